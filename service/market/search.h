// Search text as typed, turned into bound values for the SQLite store. Nothing of it ever becomes SQL text.
#pragma once

#include <string>
#include <string_view>

namespace kivro::service::market {

struct Search {
    // FTS5 expression: one quoted prefix term per word that holds a letter or digit (a word's own quotes
    // doubled), all required. Empty: no word search.
    std::string match;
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
