/*
 * Both functions walk the text byte by byte and share is_word_byte, but they cut it differently.
 * search_terms splits at ASCII whitespace and builds an FTS5 expression and a LIKE pattern per
 * word, then one pattern for the whole text if punctuation turned up. tsquery_terms ends a run at
 * any byte that is neither letter nor digit, so "mo-ka" is one word to the first and two lexemes
 * to the second.
 */
#include "market/search.h"

namespace kivro::service::market {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Letters and digits as the word index sees them: ASCII ones, and any byte of a non-ASCII character.
bool is_word_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

Search search_terms(std::string_view text) {
    Search search;
    bool punctuation = false;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_space(text[at])) ++at;
        const std::size_t start = at;
        while (at < text.size() && !is_space(text[at])) ++at;
        const std::string_view word = text.substr(start, at - start);
        bool has_word_byte = false;
        for (const char c : word) {
            if (is_word_byte(c))
                has_word_byte = true;
            else
                punctuation = true;
        }
        // Punctuation alone makes no term, yet the flag is already set, so the whole-text pattern
        // still asks for it.
        if (!has_word_byte) continue;
        SearchWord term{std::string(word), "\"", "%"};
        // Inside a quoted FTS5 string every character is literal except the quote, written twice.
        for (const char c : word) {
            if (c == '"') term.match += '"';
            term.match += c;
            // The backslash escapes itself as well. The word 50%_ becomes %50\%\_%.
            if (c == '%' || c == '_' || c == '\\') term.like += '\\';
            term.like += c;
        }
        term.match += "\"*";
        term.like += '%';
        search.words.push_back(std::move(term));
    }
    // Only the outer whitespace is cut; spaces between words stay, so the pattern needs them
    // exactly as typed.
    if (punctuation) {
        std::size_t begin = 0;
        std::size_t end = text.size();
        while (begin < end && is_space(text[begin])) ++begin;
        while (end > begin && is_space(text[end - 1])) --end;
        search.like.push_back('%');
        for (const char c : text.substr(begin, end - begin)) {
            if (c == '%' || c == '_' || c == '\\') search.like += '\\';
            search.like += c;
        }
        search.like += '%';
    }
    return search;
}

std::string tsquery_terms(std::string_view text) {
    std::string query;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && !is_word_byte(text[at])) ++at;
        const std::size_t start = at;
        while (at < text.size() && is_word_byte(text[at])) ++at;
        if (at == start) break;
        if (!query.empty()) query += " & ";
        query += '\'';
        query += text.substr(start, at - start);
        query += "':*";
    }
    return query;
}

}  // namespace kivro::service::market
