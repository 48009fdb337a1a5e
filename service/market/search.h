// Search text as typed, turned into bound values for the SQLite store. Nothing of it ever becomes SQL text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivro::service::market {

// One word of the search. A pet has it when a word of its name or description begins with it (accents folded, by
// the word index) or when it appears anywhere in them, inside another word too ("mo" finds "Smoke").
struct SearchWord {
    std::string text;   // as typed
    std::string match;  // FTS5 expression: the word as one quoted prefix term (its own quotes doubled)
    std::string like;   // LIKE pattern (escape character '\'): the word anywhere
};

struct Search {
    // The words that hold a letter or digit, all required, in any order.
    std::vector<SearchWord> words;
    // LIKE pattern (escape character '\') for the whole text, when it holds ASCII punctuation: what the word
    // index cannot see must then appear literally. Empty: no such condition.
    std::string like;
};

Search search_terms(std::string_view text);

// The same words for PostgreSQL's `to_tsquery('simple', …)`: each run of letters and digits as a quoted prefix
// lexeme ('run':*), all required (&). A run holds no quote nor backslash, so no input changes the query's shape.
// Empty: no word search. The `like` pattern of `search_terms` applies beside it unchanged.
std::string tsquery_terms(std::string_view text);

}  // namespace kivro::service::market
