// Reading the description: words → terms of the vocabulary → what each noun is said to be, with the colours and
// features written before it ("a black cat with a green collar": black goes to the cat, green to the collar).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "maker/coat.h"
#include "maker/reader.h"
#include "maker/vocabulary.h"

namespace kivro::service::maker {
namespace {

using namespace vocabulary;
using Kind = Term::Kind;

// ---------------------------------------------------------------------------------------------------------------
// Words.

struct Token {
    std::string text;  // a lower-case word, "," or "."
    bool capital = false;
};

// Tokenize builds words from letters, digits and bytes above 0x7F, so a text of "," or "." can
// stand for nothing but a break.
bool is_break(const Token& token) {
    return token.text == "," || token.text == ".";
}

// The words of `text`, lower case, with "," for a comma and "." for the end of a sentence or an aside. Hyphens and
// underscores split words ("shih-tzu" is "shih tzu"), "/", "&" and "+" are "and", "n't" is "not", "'s" goes.
std::vector<Token> split_points(std::vector<Token> tokens);

// One pass over the bytes: letters collect in `word`, and a separator closes it, with or without a
// break token. split_points runs last on the finished list, so callers get "sealpoint" already as
// two words.
std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    Token word;
    // An empty word is not pushed, so a run of spaces or a comma followed by a space leaves no
    // empty token. The reset also clears the capital flag for the next word.
    auto end_word = [&] {
        if (!word.text.empty()) tokens.push_back(word);
        word = {};
    };
    auto mark = [&](std::string_view what) {
        end_word();
        tokens.push_back({std::string(what)});
    };
    for (size_t i = 0; i < text.size(); ++i) {
        // The cast comes first because std::isalnum and std::tolower are undefined for negative
        // values, and a plain char may be signed. The comparisons with 0xE2 and 0x80 need it as
        // well.
        const auto c = static_cast<unsigned char>(text[i]);
        bool apostrophe = c == '\'';
        // Typographic apostrophes, dashes and quotes in UTF-8: E2 80 98/99, 93/94, 9C/9D.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const auto d = static_cast<unsigned char>(text[i + 2]);
            // Steps onto the last byte of the three-byte sequence. A typographic apostrophe then
            // falls through to the code for a plain one, where i + 1 is again the character after
            // the apostrophe.
            i += 2;
            apostrophe = d == 0x98 || d == 0x99;
            if (!apostrophe) {
                if (d == 0x93 || d == 0x94) {
                    mark(",");
                } else {
                    // Other characters of this block, the curly double quotes among them, end the
                    // word without a break, so a quoted word still joins its neighbours in a
                    // phrase.
                    end_word();
                }
                continue;
            }
        }
        if (apostrophe) {
            // "isn't" → "is not"; "dog's" → "dog"; "o'clock" → "oclock".
            const size_t next = i + 1;
            // The "t" must end its word, otherwise a quoted word that starts with "t" would count
            // as a negation. The end of the text counts as an end of word too.
            const bool t_follows =
                next < text.size() && (text[next] == 't' || text[next] == 'T') &&
                (next + 1 >= text.size() || !std::isalnum(static_cast<unsigned char>(text[next + 1])));
            const bool s_follows =
                next < text.size() && (text[next] == 's' || text[next] == 'S') &&
                (next + 1 >= text.size() || !std::isalnum(static_cast<unsigned char>(text[next + 1])));
            // For "isn't" the word so far is "isn": dropping the "n" leaves "is", then "not" is
            // pushed as a token of its own and the "t" is skipped. Without an "n" before it the
            // apostrophe just vanishes.
            if (t_follows && word.text.ends_with('n')) {
                word.text.pop_back();
                end_word();
                tokens.push_back({"not"});
                ++i;
            } else if (s_follows) {
                ++i;
            }
            continue;
        }
        // Bytes from 0x80 up are parts of UTF-8 letters and stay in the word; without that test an
        // accented letter would cut a word in two.
        if (std::isalnum(c) || c >= 0x80) {
            if (word.text.empty()) word.capital = std::isupper(c);
            word.text += static_cast<char>(std::tolower(c));
            continue;
        }
        if (c == '/' || c == '&' || c == '+') {
            mark("and");
        } else if (c == ',') {
            mark(",");
        } else if (c == '.' || c == ';' || c == ':' || c == '!' || c == '?' || c == '(' || c == ')' || c == '[' ||
                   c == ']' || c == '\n') {
            mark(".");
        } else {
            end_word();
        }
    }
    // Text that does not end in a separator still has its last word open here.
    end_word();
    return split_points(std::move(tokens));
}

// "Sealpoint", "bluepoints": a colour and its points, written as one word.
std::vector<Token> split_points(std::vector<Token> tokens) {
    std::vector<Token> out;
    for (Token& token : tokens) {
        for (const std::string_view ending : {"points", "point"}) {
            const std::string& text = token.text;
            // At least three letters must remain before the ending: "redpoint" has 8 letters, more
            // than 5 + 2, and leaves "red", while "point" by itself is passed over.
            if (text.size() <= ending.size() + 2 || !text.ends_with(ending)) continue;
            const Term* colour = find(std::string_view(text).substr(0, text.size() - ending.size()));
            // Only a colour before the ending splits the word, so "viewpoint" stays whole.
            if (!colour || colour->kind != Term::Kind::colour) continue;
            // `text` refers into `token`, so the colour must be copied out before the next line
            // overwrites the token with the ending. The ending itself is pushed after the loop,
            // like any word left unsplit.
            out.push_back({text.substr(0, text.size() - ending.size()), token.capital});
            token = {std::string(ending)};
            break;
        }
        out.push_back(std::move(token));
    }
    return out;
}

// Singular forms to try for a word the vocabulary does not know as written: "patches" → "patch", "puppies" →
// "puppy", "ferrets" → "ferret".
std::vector<std::string> singulars(const std::string& word) {
    // The forms are guesses and may be nonsense: "puppies" gives "puppy", "puppi" and "puppie", in
    // this order. That does no harm because find_phrase looks them up in turn and takes the first
    // the vocabulary knows. A word in "ss" does not lose its last letter.
    std::vector<std::string> forms;
    if (word.size() > 4 && word.ends_with("ies")) forms.push_back(word.substr(0, word.size() - 3) + "y");
    if (word.size() > 3 && word.ends_with("es")) forms.push_back(word.substr(0, word.size() - 2));
    if (word.size() > 2 && word.ends_with('s') && !word.ends_with("ss"))
        forms.push_back(word.substr(0, word.size() - 1));
    return forms;
}

// ---------------------------------------------------------------------------------------------------------------
// Terms: the words as the vocabulary knows them, longest phrase first.

struct Item {
    enum class What { term, comma, stop, unknown } what = What::unknown;
    // Null unless `what` is term, which is why is() tests `what` before it looks at the kind.
    const Term* term = nullptr;
    bool after_colour = false;  // directly after a colour term ("golden brown" mixes the two)
};

bool is(const Item& item, Kind kind) {
    return item.what == Item::What::term && item.term->kind == kind;
}

// Needs a length of at least 1 and `at + length` within the tokens; terms_of keeps both. A break
// inside the range gives null, so no phrase reaches across a comma or the end of a sentence.
const Term* find_phrase(const std::vector<Token>& tokens, size_t at, size_t length) {
    std::string phrase;
    for (size_t k = at; k < at + length; ++k) {
        if (is_break(tokens[k])) return nullptr;
        if (!phrase.empty()) phrase += ' ';
        phrase += tokens[k].text;
    }
    // The phrase as written goes first, so a word the vocabulary lists with its final "s" is found
    // before the ending is cut off.
    if (const Term* term = find(phrase)) return term;
    const std::string& last = tokens[at + length - 1].text;
    for (const std::string& singular : singulars(last)) {
        // Only the last word changes: "guinea pigs" has 11 characters, less 4 for "pigs" leaves
        // "guinea " with its space, and "pig" is put back.
        const std::string stem = phrase.substr(0, phrase.size() - last.size()) + singular;
        if (const Term* term = find(stem)) return term;
    }
    // "greenish" gives "green" at once. "reddish" gives "redd", and when that is not known the
    // doubled "d" is dropped and "red" is tried. Words of five letters or fewer are left alone.
    if (length == 1 && last.size() > 5 && last.ends_with("ish")) {
        // "greenish", "reddish": the colour without the ending (and its doubled consonant).
        std::string stem = last.substr(0, last.size() - 3);
        if (const Term* term = find(stem)) return term;
        if (stem.size() > 2 && stem[stem.size() - 1] == stem[stem.size() - 2]) stem.pop_back();
        if (const Term* term = find(stem)) return term;
    }
    return nullptr;
}

// The pet's name in the description says nothing about it ("Tiger is lazy"), unless it is a colour word used as
// one ("ginger and white cat" from Ginger's owner).
bool is_name_here(const std::vector<Token>& tokens, size_t at, const std::set<std::string>& name_words) {
    if (!name_words.contains(tokens[at].text)) return false;
    const Term* term = find(tokens[at].text);
    // A name the vocabulary does not know can't be an ordinary word of the description, so it
    // goes.
    if (!term) return true;
    if (term->kind != Kind::colour && term->kind != Kind::shade) {
        // A noun after its colour is the word, not the name ("Mittens ... with white mittens").
        const Term* before = at > 0 ? find(tokens[at - 1].text) : nullptr;
        return !before || (before->kind != Kind::colour && before->kind != Kind::shade &&
                           before->kind != Kind::adjective && before->kind != Kind::sparkle);
    }
    // From here the word is a colour or a shade. It counts as one only when something it can
    // describe or join follows: "ginger cat" and "ginger and white" keep it, "Ginger is lazy" does
    // not. As the last word it has nothing to describe.
    if (at + 1 >= tokens.size()) return true;
    const Term* next = find(tokens[at + 1].text);
    if (!next) return true;
    switch (next->kind) {
        case Kind::animal:
        case Kind::colour:
        case Kind::and_:
        case Kind::pattern_adjective:
        case Kind::pattern_noun:
        case Kind::part:
        case Kind::accessory:
        case Kind::adjective:
            return false;
        default:
            return true;
    }
}

// Turns tokens into items from left to right, giving a phrase of several words one item. Breaks
// become items of their own, because the reader decides at them who gets the waiting words.
std::vector<Item> terms_of(const std::vector<Token>& tokens, const std::set<std::string>& name_words) {
    std::vector<Item> items;
    for (size_t at = 0; at < tokens.size();) {
        if (tokens[at].text == ",") {
            items.push_back({Item::What::comma});
            ++at;
            continue;
        }
        if (tokens[at].text == ".") {
            items.push_back({Item::What::stop});
            ++at;
            continue;
        }
        if (is_name_here(tokens, at, name_words)) {
            ++at;
            continue;
        }
        const Term* term = nullptr;
        // Limited by the tokens left, so find_phrase never reads past the end. Lengths are tried
        // downwards, so "guinea pig" is found before "guinea" gets a chance to count as an unknown
        // word.
        size_t length = std::min<size_t>(longest_phrase, tokens.size() - at);
        for (; length > 0; --length)
            if ((term = find_phrase(tokens, at, length))) break;
        Item item{term ? Item::What::term : Item::What::unknown, term};
        // Looks at the item just before, so "golden brown" mixes while "golden, brown" and "golden
        // and brown" do not: there the previous item is the comma or the "and".
        item.after_colour = !items.empty() && is(items.back(), Kind::colour);
        items.push_back(item);
        // `length` is 0 when nothing matched; the minimum of 1 steps over the unknown word,
        // without which the loop would never end.
        at += std::max<size_t>(length, 1);
    }
    return items;
}

// ---------------------------------------------------------------------------------------------------------------
// Colours.

double luma(Rgb c) {
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

// Rounds, then clamps, because brighter() can leave the range: for (250, 10, 10) the mean is 90,
// so red becomes 298 and is held at 255, and green becomes -14 and is held at 0.
uint8_t channel(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// `t` is the share of `b`: 0 gives `a`, 1 gives `b`.
Rgb mix(Rgb a, Rgb b, double t) {
    return {channel(a.r + (b.r - a.r) * t), channel(a.g + (b.g - a.g) * t), channel(a.b + (b.b - a.b) * t)};
}

// `factor` is what remains of the colour, so a smaller one is darker. In lighter() below, `t` is
// the share of white, so a larger one is lighter.
Rgb darker(Rgb c, double factor) {
    return {channel(c.r * factor), channel(c.g * factor), channel(c.b * factor)};
}

Rgb lighter(Rgb c, double t) {
    return mix(c, Rgb{255, 255, 255}, t);
}

// Moves the channels 30% further from their mean, which strengthens the hue and leaves a pure grey
// as it is.
Rgb brighter(Rgb c) {
    const double mean = (c.r + c.g + c.b) / 3.0;
    return {channel(mean + (c.r - mean) * 1.3), channel(mean + (c.g - mean) * 1.3), channel(mean + (c.b - mean) * 1.3)};
}

// The stripes or the darker markings of a coat of `base`.
Rgb markings_of(Rgb base) {
    // A light coat is darkened more: a grey of 200 gets markings of 84, a grey of 100 gets 52.
    return darker(base, luma(base) > 150 ? 0.42 : 0.52);
}

// A colour word as written: the colour, its shade ("dark grey"), whether it mixes into the one before ("golden
// brown").
struct Said {
    // Must be a term of kind colour: colour_of follows its `colour` pointer without a test.
    const Term* term;
    std::optional<Shade> shade;
    bool mixed = false;
};

// Which table colour_of reads a colour word from. Only `coat` depends on the animal; the other
// four give the same answer whatever the subject is.
enum class Palette { coat, vivid, eyes, hair, skin };

// ---------------------------------------------------------------------------------------------------------------
// The reader.

// Modifiers waiting for the noun they describe.
struct Pending {
    std::vector<Said> colours;
    size_t held_at = 0;   // colours before this index came before a comma ("a red, sparkly collar")
    bool joined = false;  // "and" joined colours: a comma after them ends the phrase
    std::vector<Adjective> adjectives;
    std::vector<Pattern> patterns;
    std::vector<CoatWord> coats;
    std::optional<Shade> shade;       // waiting for its colour
    std::optional<Shade> lone_shade;  // a shade that found no colour ("the dark one")
    std::optional<Side> side;
    bool negated = false;
    bool sparkly = false;
    bool and_first = false;  // "and" came before the first colour ("tabby and white")

    bool has(Adjective adjective) const {
        return std::find(adjectives.begin(), adjectives.end(), adjective) != adjectives.end();
    }
};

// The name in `part_names` of a part the coat colours, or empty.
std::string_view part_name(Part part) {
    switch (part) {
        case Part::head:
            return "head";
        case Part::ears:
            return "ears";
        case Part::muzzle:
            return "muzzle";
        case Part::chest:
            return "chest";
        case Part::body:
            return "body";
        case Part::legs:
            return "legs";
        case Part::paws:
            return "paws";
        case Part::tail:
            return "tail";
        case Part::tail_tip:
            return "tail_tip";
        default:
            return {};
    }
}

// Works in three steps: pick the subject from the whole list, walk the items while modifiers
// gather in m_pending until a noun or a break uses them, then settle the coat and features in
// finish(). What is said piles up in the members and is never reset, so one Reader reads one
// description.
class Reader {
public:
    // `m_name` is a view, so the name must outlive the reader. read_words builds and reads within
    // one expression.
    Reader(std::vector<Item> items, std::string_view name) : m_items(std::move(items)), m_name(name) {}

    // The subject comes first because its plan decides what later words mean: "floppy" is lop ears
    // on a rabbit, and a colour may have its own value for a cat. The plan's usual looks go in
    // before the breed's, so the breed's overwrite them.
    Traits read() {
        choose_subject();
        if (m_subject) {
            apply_plan_priors();
            apply_subject();
        }
        for (size_t i = 0; i < m_items.size(); ++i) {
            // "A white patch on her chest": a mark on a part is that part's colour.
            if (is(m_items[i], Kind::markings))
                if (const std::optional<Part> part = part_after_on(i)) {
                    // Only the markings item is used up here. The "on her chest" after it still
                    // passes through take(), but with nothing pending, so the chest is then
                    // described with no colours and keeps the one just given.
                    describe_part(*part, m_pending);
                    m_pending = {};
                    continue;
                }
            take(m_items[i]);
        }
        // The end of the text works like a full stop: "cat, orange and white" has its colours
        // still waiting here.
        flush();
        finish();
        return m_traits;
    }

private:
    // The animal (or person) the words are about: the first animal named, in its most precise naming ("a collie
    // puppy": the collie); a person only when no animal is named.
    void choose_subject() {
        // "Not a cat": an animal named after a negation is not the subject.
        std::vector<bool> denied(m_items.size(), false);
        // `negated` is a flag that lives through filler words and is cleared by any other item, so
        // a negation reaches only the next word that matters.
        for (size_t i = 0, negated = 0; i < m_items.size(); ++i) {
            const Item& item = m_items[i];
            if (is(item, Kind::negation)) {
                negated = 1;
            } else if (!is(item, Kind::filler)) {
                denied[i] = negated && is(item, Kind::animal);
                negated = 0;
            }
        }
        auto named = [&](size_t i) { return is(m_items[i], Kind::animal) && !denied[i]; };
        const Animal* first = nullptr;
        // Two passes: an animal or a hint of one wins wherever it stands, and a person's word,
        // rank 0, counts only if the first pass finds nothing. So "my daughter's rabbit" would be
        // about the rabbit.
        for (size_t i = 0; i < m_items.size() && !first; ++i)
            if (named(i) && m_items[i].term->animal->rank > 0) first = m_items[i].term->animal;
        for (size_t i = 0; i < m_items.size() && !first; ++i)
            if (named(i)) first = m_items[i].term->animal;
        if (!first) {
            // "A calico", "a tortie": only a cat is.
            for (const Item& item : m_items)
                if (is(item, Kind::coat) &&
                    (item.term->coat == CoatWord::calico || item.term->coat == CoatWord::tortoiseshell)) {
                    // Relies on the vocabulary having "cat" as an animal; the result is used
                    // without a test.
                    m_subject = find("cat")->animal;
                    m_species = "cat";
                    m_plan = Plan::cat;
                    return;
                }
            // No subject at all: read() then skips the priors and the breed, and the plan stays
            // `creature`.
            return;
        }
        m_plan = first->plan;
        for (size_t i = 0; i < m_items.size(); ++i) {
            const Item& item = m_items[i];
            // Names of another plan can't refine the subject. Among the rest a strictly higher
            // rank wins, so of two breeds the first named stays. "Young" is gathered from all of
            // them: in "a collie puppy" the collie gives the breed and the puppy the youth.
            if (!named(i) || item.term->animal->plan != m_plan) continue;
            const Animal* animal = item.term->animal;
            if (!m_subject || animal->rank > m_subject->rank) {
                m_subject = animal;
                m_species = item.term->word;
            }
            m_young = m_young || animal->young;
        }
        m_vivid = m_subject->vivid;
    }

    // The part named by "on (his, the...) <part>" right after item `at`, if any.
    std::optional<Part> part_after_on(size_t at) const {
        size_t i = at + 1;
        // The "on" must follow the mark directly, and after it only filler words are skipped.
        // Anything else before the part, such as an adjective, means no part is found and the mark
        // is read as a plain marking.
        if (i >= m_items.size() || !is(m_items[i], Kind::clause) || m_items[i].term->word != "on") return std::nullopt;
        for (++i; i < m_items.size() && is(m_items[i], Kind::filler); ++i) {
        }
        if (i < m_items.size() && is(m_items[i], Kind::part)) return m_items[i].term->part;
        return std::nullopt;
    }

    // Keeps another animal's colours off the subject: in "a grey cat and a brown dog" the subject
    // is a cat, so take() drops "brown" at "dog". Valid only for terms of kind animal.
    bool about_subject(const Term& term) const { return m_subject && term.animal->plan == m_plan; }

    // The flag is read and cleared before the item is handled, so only the item directly after
    // "one" sees it, and the "one" case can set it afresh.
    void take(const Item& item) {
        const bool after_one = m_after_one;
        m_after_one = false;
        take(item, after_one);
    }

    void take(const Item& item, bool after_one) {
        if (item.what == Item::What::comma) {
            // In "a red, sparkly collar" one colour waits and held_at becomes 1, to be settled by
            // the noun. In "orange and white, short legs" the "and" has closed the phrase, so both
            // colours go to the subject now. With no colours waiting, the adjectives go to the
            // subject as well.
            if (!m_pending.colours.empty() && !m_pending.joined) {
                m_pending.held_at = m_pending.colours.size();  // "a red, sparkly collar": wait for the noun
            } else {
                flush();
            }
            m_clause = false;
            return;
        }
        if (item.what == Item::What::stop) {
            // The flush has to come before m_clause is cleared, because it reads the flag to tell
            // whether the leftover words are about the subject.
            flush();
            m_clause = false;
            return;
        }
        // Everything pending goes, adjectives and negation included. A word that may stand between
        // a colour and its noun must therefore be in the vocabulary, at least as a filler, or the
        // colour is lost.
        if (item.what == Item::What::unknown) {
            m_pending = {};  // colours of something we do not know ("a green chair")
            return;
        }
        const Term& term = *item.term;
        switch (term.kind) {
            case Kind::animal:
                if (about_subject(term)) describe_subject(m_pending);
                m_pending = {};
                break;
            case Kind::colour:
                m_pending.colours.push_back({&term, m_pending.shade, item.after_colour});
                // A shade serves one colour: in "dark grey and white" the white is not dark.
                m_pending.shade.reset();
                break;
            case Kind::shade:
                // A second shade before any colour pushes the first aside, and the first then
                // counts as the one said alone.
                if (m_pending.shade) m_pending.lone_shade = m_pending.shade;
                m_pending.shade = term.shade;
                break;
            case Kind::coat:
                m_pending.coats.push_back(term.coat);
                break;
            case Kind::pattern_adjective:
                m_pending.patterns.push_back(term.pattern);
                break;
            case Kind::adjective:
                m_pending.adjectives.push_back(term.adjective);
                break;
            case Kind::sparkle:
                m_pending.sparkly = true;
                break;
            case Kind::negation:
                m_pending.negated = true;
                break;
            case Kind::side:
                if (after_one) {
                    // "the one on the left"
                    m_traits.pick = term.side == Side::left ? Pick::leftmost : Pick::rightmost;
                    said("pick");
                } else {
                    m_pending.side = term.side;
                }
                break;
            case Kind::and_:
            // In "tabby and white" no colour waits yet at the "and", so and_first is set and the
            // white is later taken for the parts below the tabby coat. "Or" is treated the same
            // way.
            case Kind::or_:
                if (!m_pending.colours.empty()) {
                    m_pending.joined = true;
                } else {
                    m_pending.and_first = true;
                }
                break;
            // Closes what came before, so words left waiting describe the subject and not the noun
            // after "with".
            case Kind::with:
                flush();
                m_clause = false;
                break;
            // From here to the next comma, stop or "with", leftover words are dropped. Parts,
            // accessories and patterns named inside the clause are still described.
            case Kind::clause:
                flush();
                m_clause = true;
                break;
            case Kind::filler:
                break;
            case Kind::part:
                describe_part(term.part, m_pending);
                m_pending = {};
                break;
            case Kind::accessory:
                describe_accessory(term, m_pending);
                m_pending = {};
                break;
            case Kind::pattern_noun:
                describe_pattern(term.pattern, m_pending);
                m_pending = {};
                break;
            case Kind::markings:
                describe_markings(m_pending);
                m_pending = {};
                break;
            case Kind::one:
                describe_one(m_pending);
                m_pending = {};
                m_after_one = true;
                break;
        }
    }

    // What is left waiting at a break describes the subject ("Corgi, orange and white, short legs"), unless it is
    // in a clause about something else ("who loves the snow").
    void flush() {
        if (!m_clause) describe_subject(m_pending);
        m_pending = {};
    }

    // ---- colours as written

    Rgb colour_of(const Said& said, Palette palette) const {
        const Colour& colour = *said.term->colour;
        std::optional<Rgb> rgb;
        switch (palette) {
            case Palette::coat:
                // Feathers and scales come first, then the cat's own value if the word has one,
                // then plain fur.
                rgb = m_vivid ? colour.vivid : m_plan == Plan::cat && colour.cat ? *colour.cat : colour.coat;
                break;
            case Palette::vivid:
                rgb = colour.vivid;
                break;
            case Palette::eyes:
                rgb = eye_colour(said.term->word);
                break;
            case Palette::hair:
                rgb = hair_colour(said.term->word);
                break;
            case Palette::skin:
                rgb = skin_colour(said.term->word);
                break;
        }
        // The word names no eye, hair or skin colour: eyes fall back to the bright value, hair and
        // skin to the coat value.
        if (!rgb) rgb = palette == Palette::eyes ? colour.vivid : colour.coat;
        // Dark keeps 62% of a channel, so 200 becomes 124. Light goes 42% of the way to white, so
        // 100 becomes 165. "Bright" changes nothing on a coat.
        if (said.shade == Shade::dark) rgb = darker(*rgb, 0.62);
        if (said.shade == Shade::light) rgb = lighter(*rgb, 0.42);
        if (said.shade == Shade::bright && palette != Palette::coat) rgb = brighter(*rgb);
        return *rgb;
    }

    struct Resolved {
        Rgb rgb;
        // Carried along from the word, because after shading and mixing the RGB value no longer
        // tells whether white or cream was said.
        bool white;
    };

    // The colours of `said` in `palette`, "golden brown" mixed into one.
    std::vector<Resolved> resolve(std::span<const Said> said, Palette palette) const {
        std::vector<Resolved> out;
        for (const Said& one : said) {
            const Rgb rgb = colour_of(one, palette);
            // The later word weighs more: "golden brown" is 40% golden and 60% brown. A mixed
            // colour that opens the span has nothing to mix into and stands alone. Some input thus
            // always gives some output, which the callers that take front() depend on.
            if (one.mixed && !out.empty()) {
                out.back().rgb = mix(out.back().rgb, rgb, 0.6);
                out.back().white = one.term->colour->white;
            } else {
                out.push_back({rgb, one.term->colour->white});
            }
        }
        return out;
    }

    // The colours of a noun: those after a held comma when there are any, else all of them; the ones before the
    // comma describe the subject ("White, green eyes").
    std::vector<Said> own_colours(const Pending& pending) {
        // With held_at at 0 there was no comma; equal to the size, no colour followed it, so the
        // held ones belong to the noun ("a red, sparkly collar"). For "White, green eyes" it is 1
        // of 2: white goes to the subject and green is returned.
        if (pending.held_at == 0 || pending.held_at >= pending.colours.size()) return pending.colours;
        Pending before;
        before.colours.assign(pending.colours.begin(), pending.colours.begin() + static_cast<long>(pending.held_at));
        before.joined = true;
        before.and_first = pending.and_first;
        describe_subject(before);
        return {pending.colours.begin() + static_cast<long>(pending.held_at), pending.colours.end()};
    }

    // ---- nouns

    void describe_subject(const Pending& pending) {
        // A negation keeps only the patterns, as refused ones. Negated colours and adjectives are
        // dropped without being turned into anything.
        if (pending.negated) {
            for (Pattern pattern : pending.patterns) m_refused_patterns.insert(pattern);
            return;
        }
        if (!pending.colours.empty()) {
            // Phrases add up instead of replacing each other; apply_coat joins the runs in the
            // order said.
            m_coat_runs.push_back(resolve(pending.colours, Palette::coat));
            // "Tabby and white", "brindle and white": white below a coat said in other words.
            const auto& run = m_coat_runs.back();
            m_white_after_and = m_white_after_and || (pending.and_first && run.size() == 1 && run[0].white);
        }
        const std::optional<Shade> shade = pending.lone_shade ? pending.lone_shade : pending.shade;
        // A shade counts alone only when the phrase has no colour; beside one it was already used
        // by that colour.
        if (shade && pending.colours.empty()) m_lone_shades.push_back(*shade);
        for (Pattern pattern : pending.patterns) m_said_pattern = pattern;
        for (CoatWord coat : pending.coats) m_coat_words.push_back(coat);
        for (Adjective adjective : pending.adjectives) describe_subject(adjective);
    }

    // An adjective with no part after it goes to the feature it fits: "floppy" to the ears,
    // "bushy" to the tail, "curly" to the fur. Small, big and young only set flags, which
    // apply_features turns into a head size.
    void describe_subject(Adjective adjective) {
        switch (adjective) {
            case Adjective::floppy:
                say_ears(m_plan == Plan::rabbit ? Ears::lop : Ears::floppy);
                break;
            case Adjective::pointed:
                say_ears(Ears::pointed);
                break;
            case Adjective::upright:
                say_ears(m_plan == Plan::rabbit ? Ears::long_upright : Ears::pointed);
                break;
            case Adjective::folded:
                say_ears(Ears::folded);
                break;
            case Adjective::lop:
                say_ears(Ears::lop);
                break;
            case Adjective::round:
            case Adjective::chubby:
                say_build(Build::chubby);
                break;
            case Adjective::slim:
                say_build(Build::slim);
                break;
            case Adjective::bushy:
                say_tail(Tail::bushy);
                break;
            case Adjective::stub:
                say_tail(Tail::stub);
                break;
            case Adjective::tailless:
                say_tail(Tail::none);
                break;
            case Adjective::curly:
            case Adjective::wire:
                say_fur(Fur::curly);
                break;
            case Adjective::fluffy:
                say_fur(Fur::fluffy);
                break;
            case Adjective::shaggy:
                say_fur(Fur::long_);
                break;
            case Adjective::smooth:
                say_fur(Fur::short_);
                break;
            case Adjective::small:
                m_small = true;
                break;
            case Adjective::big:
                m_big = true;
                break;
            case Adjective::young:
                m_young = true;
                break;
            case Adjective::long_:
            case Adjective::short_:
            case Adjective::curled:
            case Adjective::flat:
            case Adjective::tipped:
                break;  // "curled up", "a long dog": nothing about a part
        }
    }

    void describe_part(Part part, const Pending& pending) {
        // "No tail" is the one negated part with an effect; for the others the colours and
        // adjectives are dropped.
        if (pending.negated) {
            if (part == Part::tail) say_tail(Tail::none);
            return;
        }
        // Runs before the nose returns below, because it also delivers held colours: in "White,
        // pink nose" white still reaches the subject, and only the pink is let go.
        const std::vector<Said> colours = own_colours(pending);
        for (Adjective adjective : pending.adjectives) describe_part(part, adjective, pending);
        if (part == Part::nose) return;
        if (colours.empty()) {
            // "darker ears": the coat's colour, darker, once the coat is known.
            const std::optional<Shade> shade = pending.lone_shade ? pending.lone_shade : pending.shade;
            const std::string_view name = part_name(part);
            if (shade && *shade != Shade::bright && !name.empty()) m_shaded_parts[std::string(name)] = *shade;
            return;
        }
        // A part takes one colour, the first said: a "black and white tail" is black. The return
        // above makes sure there is one.
        auto first = [&](Palette palette) { return resolve(colours, palette).front().rgb; };
        switch (part) {
            case Part::eyes:
                // Odd eyes ("one blue eye and one brown eye"): the rig draws one colour, the first said.
                if (!m_eyes_said) m_traits.eyes = first(Palette::eyes);
                m_eyes_said = true;
                said("eyes");
                return;
            case Part::fur:
                if (m_plan == Plan::person) {
                    m_traits.hair = first(Palette::hair);
                    said("hair");
                } else {
                    m_coat_runs.push_back(resolve(colours, Palette::coat));
                }
                return;
            case Part::shell:
                m_coat_runs.push_back(resolve(colours, Palette::coat));
                m_traits.shell = true;
                said("shell");
                return;
            case Part::hair:
                if (m_plan == Plan::person) {
                    m_traits.hair = first(Palette::hair);
                    said("hair");
                } else {
                    m_coat_runs.push_back(resolve(colours, Palette::coat));
                }
                return;
            case Part::skin:
                if (m_plan == Plan::person) {
                    m_traits.skin = first(Palette::skin);
                    said("skin");
                } else {
                    m_coat_runs.push_back(resolve(colours, Palette::coat));
                }
                return;
            case Part::tail:
                if (pending.has(Adjective::tipped)) {
                    // "White tipped tail" colours the tip alone; the tail keeps the colour it gets
                    // from the coat.
                    m_said_parts["tail_tip"] = first(Palette::coat);
                    return;
                }
                break;
            default:
                break;
        }
        const Rgb rgb = first(Palette::coat);
        switch (part) {
            case Part::head:
                // A colour said for a part itself is assigned, while one passed on from a larger
                // part uses try_emplace. So "black ears" win over a ginger head whichever comes
                // first.
                m_said_parts["head"] = rgb;
                m_said_parts.try_emplace("ears", rgb);  // a ginger head has ginger ears unless they are said
                if (m_plan == Plan::bird) m_said_parts.try_emplace("muzzle", rgb);  // a bird's face is its head
                break;
            case Part::ears:
                m_said_parts["ears"] = rgb;
                break;
            case Part::muzzle:
                m_said_parts["muzzle"] = rgb;
                break;
            case Part::chest:
                m_said_parts["chest"] = rgb;
                break;
            case Part::body:
                m_said_parts["body"] = rgb;
                // With no coat colour said so far, the body's becomes the coat as well, so the
                // base is not left to a guess. Colours said later are added after it.
                if (m_coat_runs.empty()) m_coat_runs.push_back({{rgb, resolve(colours, Palette::coat).front().white}});
                break;
            case Part::legs:
                m_said_parts["legs"] = rgb;
                m_said_parts.try_emplace("paws", rgb);
                break;
            case Part::paws:
                m_said_parts["paws"] = rgb;
                break;
            case Part::tail:
                m_said_parts["tail"] = rgb;
                break;
            case Part::tail_tip:
                m_said_parts["tail_tip"] = rgb;
                break;
            default:
                break;
        }
    }

    // Called for one adjective at a time, in the order written. The ears and the tail keep the
    // last value said, so adjectives that would undo a more telling one have to check `pending`
    // for it.
    void describe_part(Part part, Adjective adjective, const Pending& pending) {
        using enum Adjective;
        switch (part) {
            case Part::ears:
                switch (adjective) {
                    case floppy:
                        say_ears(m_plan == Plan::rabbit ? Ears::lop : Ears::floppy);
                        break;
                    case pointed:
                        say_ears(m_plan == Plan::rabbit ? Ears::long_upright : Ears::pointed);
                        break;
                    case upright:
                        say_ears(m_plan == Plan::rabbit ? Ears::long_upright : Ears::pointed);
                        break;
                    case folded:
                        say_ears(Ears::folded);
                        break;
                    case lop:
                        say_ears(Ears::lop);
                        break;
                    case round:
                        say_ears(Ears::round);
                        break;
                    case long_:
                        // "Floppy long ears" on a rabbit would otherwise end as long_upright,
                        // because "long" is read last. Alone, "long" means what suits the plan:
                        // floppy on a dog, pointed on a cat, upright on the rest.
                        if (pending.has(floppy) || pending.has(pointed) || pending.has(upright)) break;
                        say_ears(m_plan == Plan::dog   ? Ears::floppy
                                 : m_plan == Plan::cat ? Ears::pointed
                                                       : Ears::long_upright);
                        break;
                    case big:
                        // "Big" yields to a shape said beside it in the same way. Alone it says
                        // something for dogs, cats and rabbits; elsewhere it is ignored.
                        if (pending.has(floppy) || pending.has(folded) || pending.has(lop)) break;
                        if (m_plan == Plan::dog || m_plan == Plan::cat) say_ears(Ears::pointed);
                        if (m_plan == Plan::rabbit) say_ears(Ears::long_upright);
                        break;
                    default:
                        break;
                }
                break;
            case Part::tail:
                switch (adjective) {
                    case bushy:
                    case fluffy:
                    case shaggy:
                        say_tail(Tail::bushy);
                        break;
                    case curled:
                    case curly:
                        say_tail(Tail::curled);
                        break;
                    case stub:
                    case short_:
                    case small:
                        say_tail(Tail::stub);
                        break;
                    case long_:
                        say_tail(Tail::long_);
                        break;
                    default:
                        break;
                }
                break;
            case Part::legs:
            case Part::paws:
                if (adjective == short_ || adjective == small || adjective == stub) say_build(Build::short_legged);
                if (adjective == long_ && part == Part::legs) say_build(Build::slim);
                break;
            case Part::muzzle:
            case Part::nose:
                if (adjective == flat || adjective == short_) say_muzzle(Muzzle::flat);
                if (adjective == long_ || adjective == pointed) say_muzzle(Muzzle::long_);
                break;
            case Part::fur:
            case Part::hair:
                if (m_plan == Plan::person) {
                    say_hairstyle(adjective);
                    break;
                }
                switch (adjective) {
                    case long_:
                    case shaggy:
                        say_fur(Fur::long_);
                        break;
                    case fluffy:
                        say_fur(Fur::fluffy);
                        break;
                    case curly:
                    case curled:
                    case wire:
                        say_fur(Fur::curly);
                        break;
                    case short_:
                    case smooth:
                        say_fur(Fur::short_);
                        break;
                    default:
                        break;
                }
                break;
            default:
                break;
        }
    }

    void describe_accessory(const Term& term, const Pending& pending) {
        AccessoryKind kind = term.accessory;
        if (pending.negated) {
            // Refuses the whole kind: finish() leaves out accessories of this kind even if another
            // sentence describes one, before or after.
            m_refused_accessories.insert(kind);
            return;
        }
        const std::vector<Said> colours = own_colours(pending);
        Accessory accessory{kind, term.accessory_colour, pending.sparkly};
        if (!colours.empty()) {
            accessory.colour = resolve(colours, Palette::vivid).front().rgb;
        } else if (pending.sparkly) {
            // Sparkly with no colour named: this pink takes the place of the accessory's usual
            // colour.
            accessory.colour = Rgb{232, 62, 146};
        }
        add(accessory);
    }

    // Keeps at most one accessory of a kind, in the place where that kind was first named.
    void add(const Accessory& accessory) {
        const auto same = std::find_if(m_accessories.begin(), m_accessories.end(),
                                       [&](const Accessory& other) { return other.kind == accessory.kind; });
        if (same != m_accessories.end()) {
            *same = accessory;  // "a collar, a red one": the later, more precise
        } else {
            m_accessories.push_back(accessory);
        }
    }

    void describe_pattern(Pattern pattern, const Pending& pending) {
        if (pending.negated) {
            m_refused_patterns.insert(pattern);
            return;
        }
        m_said_pattern = pattern;
        const std::vector<Said> colours = own_colours(pending);
        if (colours.empty()) return;
        std::vector<Resolved> resolved = resolve(colours, Palette::coat);
        if (pattern == Pattern::points && resolved.size() > 1) {
            // "cream and red point": a cream coat with red points.
            m_coat_runs.push_back({resolved.front()});
            // Only the last colour stays as the points' colour, so the lines below set m_markings
            // to red and leave the third unset.
            resolved.erase(resolved.begin(), resolved.end() - 1);
        }
        m_markings = resolved[0].rgb;
        // "Black and tan spots" give the second and the third coat colour; a further colour is
        // ignored.
        if (resolved.size() > 1) m_markings_third = resolved[1].rgb;
    }

    // "white markings": a second colour without a pattern of its own.
    void describe_markings(const Pending& pending) {
        if (pending.negated) return;
        const std::vector<Said> colours = own_colours(pending);
        if (colours.empty()) return;
        m_markings = resolve(colours, Palette::coat).front().rgb;
        // A pattern already said is kept. The flag marks bicolour as merely assumed, so apply_coat
        // may still turn it into spots.
        if (!m_said_pattern) {
            m_said_pattern = Pattern::bicolour;
            m_pattern_of_markings = true;
        }
    }

    // "Make the dark one", "the one on the left": which animal of several, and what it looks like.
    void describe_one(const Pending& pending) {
        const std::optional<Shade> shade = pending.lone_shade ? pending.lone_shade : pending.shade;
        if (!pending.colours.empty()) {
            // A brightness between 90 and 200 picks nobody: among several animals a mid brown is
            // neither the darkest nor the lightest.
            const double light = luma(resolve(pending.colours, Palette::coat).front().rgb);
            if (light < 90) m_traits.pick = Pick::darkest;
            if (light > 200) m_traits.pick = Pick::lightest;
        } else if (shade == Shade::dark) {
            m_traits.pick = Pick::darkest;
        } else if (shade == Shade::light) {
            m_traits.pick = Pick::lightest;
        }
        // Later tests overwrite earlier ones, so a side beats a size and a size beats a colour.
        if (pending.has(Adjective::big)) m_traits.pick = Pick::largest;
        if (pending.has(Adjective::small)) m_traits.pick = Pick::smallest;
        if (pending.side) m_traits.pick = *pending.side == Side::left ? Pick::leftmost : Pick::rightmost;
        if (m_traits.pick != Pick::any) said("pick");
        // Size words here compare animals with each other. Cleared, they don't reach m_big or
        // m_small and alter the head; the colours and shades still describe the coat.
        Pending colours = pending;
        colours.adjectives.clear();
        describe_subject(colours);
    }

    // ---- what is said

    void said(const std::string& key) { m_traits.sources[key] = Source::words; }
    // Features wait in the m_said members until apply_features, so they win over the breed's own.
    // For ears, tail and muzzle the last one said counts.
    void say_ears(Ears ears) { m_said_ears = ears; }
    void say_tail(Tail tail) { m_said_tail = tail; }
    void say_fur(Fur fur) {
        // The most telling wins: "long fluffy fur" is fluffy, "fluffy curly" curly.
        auto weight = [](Fur f) { return f == Fur::curly ? 3 : f == Fur::fluffy ? 2 : f == Fur::long_ ? 1 : 0; };
        // At equal weight the first stays, so "short", with weight 0, never replaces another fur
        // already said.
        if (!m_said_fur || weight(fur) > weight(*m_said_fur)) m_said_fur = fur;
    }
    // A person's hair: "long" or "curly" (curls win: "long curly hair" is curly), "short".
    void say_hairstyle(Adjective adjective) {
        using enum Adjective;
        Hairstyle style;
        if (adjective == curly || adjective == curled || adjective == wire) {
            style = Hairstyle::curly;
        } else if (adjective == long_ || adjective == shaggy) {
            style = Hairstyle::long_;
        } else if (adjective == short_) {
            style = Hairstyle::short_;
        } else {
            return;
        }
        // Checks that the words said it, not just its value, because the field holds some value
        // before any word is read.
        if (said_key("hairstyle") && m_traits.hairstyle == Hairstyle::curly) return;
        m_traits.hairstyle = style;
        said("hairstyle");
    }
    bool said_key(const std::string& key) const {
        const auto found = m_traits.sources.find(key);
        return found != m_traits.sources.end() && found->second == Source::words;
    }
    void say_build(Build build) {
        if (m_said_build == Build::short_legged) return;  // short legs are what a rig can show; keep them
        m_said_build = build;
    }
    void say_muzzle(Muzzle muzzle) { m_said_muzzle = muzzle; }

    // ---- putting it together

    void finish() {
        apply_features();
        apply_coat();
        // A base that is only guessed is not used here: "darker ears" on an unsaid coat are left
        // out. Parts with a colour of their own keep it, thanks to try_emplace.
        if (m_traits.sources.contains("base"))
            for (const auto& [part, shade] : m_shaded_parts)
                m_said_parts.try_emplace(
                    part, shade == Shade::dark ? darker(m_traits.base, 0.6) : lighter(m_traits.base, 0.45));
        apply_name();
        for (const auto& [part, rgb] : m_said_parts) {
            if (Rgb* slot = part_colour(m_traits.parts, part)) *slot = rgb;
            said("parts." + part);
        }
        m_traits.parts = lay_out_coat(m_traits);
        for (const Accessory& accessory : m_accessories)
            if (!m_refused_accessories.contains(accessory.kind)) m_traits.accessories.push_back(accessory);
        if (!m_traits.accessories.empty()) said("accessories");
        // An empty list marked as said differs from an empty list nobody spoke of: here the words
        // ruled the accessory out.
        if (!m_refused_accessories.empty() && m_traits.accessories.empty()) said("accessories");  // "no collar"
    }

    // What every animal of a plan is like unless seen otherwise: left for the photo (not marked as said).
    void apply_plan_priors() {
        switch (m_plan) {
            case Plan::cat:
                m_traits.eyes = {196, 168, 64};
                break;
            case Plan::dog:
                m_traits.ears = Ears::folded;
                m_traits.eyes = {92, 60, 36};
                break;
            case Plan::rabbit:
            case Plan::rodent:
            case Plan::bear:
            case Plan::bird:
            case Plan::creature:
                m_traits.eyes = {36, 28, 26};
                break;
            case Plan::person:
                m_traits.eyes = {84, 56, 36};
                break;
        }
    }

    void apply_subject() {
        const Animal& animal = *m_subject;
        m_traits.plan = m_plan;
        m_traits.species = std::string(m_species);
        said("plan");
        said("species");
        // Features that come with the breed are marked as said, since naming the breed names them
        // too. apply_features may still overwrite them later.
        if (animal.ears) set(m_traits.ears, *animal.ears, "ears");
        if (animal.muzzle) set(m_traits.muzzle, *animal.muzzle, "muzzle");
        if (animal.fur) set(m_traits.fur, *animal.fur, "fur");
        if (animal.tail) set(m_traits.tail, *animal.tail, "tail");
        if (animal.build) set(m_traits.build, *animal.build, "build");
        if (animal.shell) {
            m_traits.shell = true;
            said("shell");
        }
        if (animal.eyes) {
            m_traits.eyes = *animal.eyes;
            // Where the coat may vary the eye colour is set but left unmarked, so it remains a
            // guess.
            if (animal.fixed) said("eyes");
        }
    }

    // Writes and marks as said without condition; put() below leaves the mark to its caller. A key
    // missing from `sources` is what tells a guess from a statement.
    template <typename Value>
    void set(Value& slot, Value value, const std::string& key) {
        slot = value;
        said(key);
    }

    void apply_features() {
        if (m_said_ears) set(m_traits.ears, *m_said_ears, "ears");
        if (m_said_tail) set(m_traits.tail, *m_said_tail, "tail");
        if (m_said_fur) set(m_traits.fur, *m_said_fur, "fur");
        if (m_said_build) set(m_traits.build, *m_said_build, "build");
        if (m_said_muzzle) set(m_traits.muzzle, *m_said_muzzle, "muzzle");
        // Head to body: a breed's own, bigger for the young and the small (chibi), smaller for the big.
        const std::optional<double> own = m_subject ? m_subject->head_ratio : std::nullopt;
        // Starting from 0.5, small gives 0.58 and young gives 0.68, because 0.56 is raised to the
        // minimum. Small and young together give 0.74, and big gives 0.42. Big is ignored beside
        // either of the others.
        double ratio = own.value_or(0.5);
        if (m_small) ratio = std::min(ratio + 0.08, 0.72);
        if (m_young) ratio = std::max(ratio + 0.06, m_small ? 0.74 : 0.68);
        if (m_big && !m_young && !m_small) ratio = std::max(ratio - 0.08, 0.36);
        // With no breed ratio and no size word the default stays and remains unsaid. Rounding to
        // two decimals removes floating-point remainders.
        if (own || m_small || m_young || m_big) set(m_traits.head_ratio, std::round(ratio * 100) / 100, "head_ratio");
    }

    // Works from the weakest source to the strongest, and later steps overwrite earlier ones: the
    // breed's coat, coat words, colours, lone shades, then markings. Pattern and part colours
    // derived from the coat come after that, when base, second and third are settled.
    void apply_coat() {
        const Animal* animal = m_subject;
        // The breed's own coat: said when it is fixed, else a guess for the photo to replace.
        bool breed_base = false;
        if (animal) {
            const bool fixed = animal->fixed;
            if (animal->base) {
                put(m_traits.base, *animal->base, "base", fixed);
                breed_base = true;
            }
            if (animal->second) put(m_traits.second, *animal->second, "second", fixed);
            if (animal->third) put(m_traits.third, *animal->third, "third", fixed);
            if (animal->pattern) {
                put(m_traits.pattern, *animal->pattern, "pattern", fixed || animal->fixed_pattern);
                // Remembers the breed's likely pattern apart from `pattern`, which stays unmarked
                // here.
                if (!fixed && !animal->fixed_pattern) m_traits.usual_pattern = *animal->pattern;
            }
        }
        // Coat words ("calico", "brindle") before the colours written beside them.
        for (CoatWord coat : m_coat_words) apply(coat);

        // Joins the phrases into at most three colours, one for each coat slot. Only neighbours
        // that are equal merge: black, black, white become black and white.
        std::vector<Resolved> colours;
        for (const auto& run : m_coat_runs)
            for (const Resolved& colour : run)
                if (colours.empty() || !(colours.back().rgb == colour.rgb)) colours.push_back(colour);
        if (colours.size() > 3) colours.resize(3);
        std::optional<Pattern> pattern;
        // A pattern both said and refused counts as refused. The coat words had to be applied
        // before this, because they set m_said_pattern themselves.
        if (m_said_pattern && !m_refused_patterns.contains(*m_said_pattern)) pattern.emplace(*m_said_pattern);
        // The pattern known so far, from the words or else the breed. It decides below what a pair
        // of colours means.
        const Pattern current = pattern ? *pattern : m_traits.pattern;
        // A tricolour breed keeps its layout when no colours are said, or exactly three; one or
        // two colours describe another coat. The word "tricolour" itself switches it on in any
        // case.
        bool tricolour = animal && animal->tricolour && (colours.empty() || colours.size() == 3);
        tricolour = tricolour || m_tricolour_on;

        const bool patterned = current == Pattern::tabby || current == Pattern::spots || !m_coat_words.empty();
        // In "tabby and white" the white is the only colour, so it would become the base. It goes
        // to the chest, muzzle and paws instead, and clearing the list leaves the base to the
        // breed or the coat word.
        if (colours.size() == 1 && m_white_after_and && patterned) {
            for (const char* part : {"chest", "muzzle", "paws"}) m_said_parts.try_emplace(part, colours[0].rgb);
            colours.clear();
        }
        const bool colours_said = !colours.empty();
        if (colours.size() == 1) {
            put(m_traits.base, colours[0].rgb, "base", true);
        } else if (colours.size() == 2) {
            Resolved a = colours[0], b = colours[1];
            // For a bicolour or tuxedo the order of words carries no meaning, so white moves to
            // second place: "white and ginger" gets a ginger base. With spots, points, tabby and
            // calico the first colour is the ground and the order stays.
            const bool pairs_by_part = current != Pattern::spots && current != Pattern::points &&
                                       current != Pattern::tabby && current != Pattern::calico;
            if (pairs_by_part && a.white && !b.white) std::swap(a, b);
            if (current == Pattern::tabby && (a.white || b.white)) {
                // "grey and white tabby": a grey tabby with a white chest, muzzle and paws.
                const Resolved coat = a.white ? b : a;
                const Resolved white = a.white ? a : b;
                put(m_traits.base, coat.rgb, "base", true);
                put(m_traits.second, markings_of(coat.rgb), "second", true);
                for (const char* part : {"chest", "muzzle", "paws"}) m_said_parts.try_emplace(part, white.rgb);
            } else {
                put(m_traits.base, a.rgb, "base", true);
                put(m_traits.second, b.rgb, "second", true);
                if (!pattern && animal && animal->pattern && animal->pattern != Pattern::solid) {
                    pattern = m_traits.pattern;  // the breed's own ("black and white Boston terrier": tuxedo)
                } else if (!pattern) {
                    // A cat needs a coat darker than 70 with white as its second colour to become
                    // a tuxedo; a grey and white one of more brightness is a plain bicolour.
                    const bool tuxedo = m_plan == Plan::cat && luma(a.rgb) < 70 && b.white;
                    pattern = tuxedo ? Pattern::tuxedo : Pattern::bicolour;
                }
            }
        } else if (colours.size() == 3) {
            auto white = std::find_if(colours.begin(), colours.end(), [](const Resolved& c) { return c.white; });
            if (m_plan == Plan::cat) {
                // White, ginger and black: a calico's white base and its two colours of patches.
                if (white != colours.end()) std::rotate(colours.begin(), white, white + 1);
                // With no white among them the three colours keep the order in which they were
                // said.
                put(m_traits.base, colours[0].rgb, "base", true);
                put(m_traits.second, colours[1].rgb, "second", true);
                put(m_traits.third, colours[2].rgb, "third", true);
                if (!pattern) pattern = Pattern::calico;
            } else {
                Rgb second = colours[1].rgb;
                std::vector<Rgb> others;
                for (auto it = colours.begin(); it != colours.end(); ++it)
                    if (it != white) others.push_back(it->rgb);
                if (white != colours.end()) second = white->rgb;
                // With no white, nothing was left out of `others` and its middle colour is already
                // `second`. Removing it leaves two entries in both cases, as the lines below need.
                if (others.size() == 3) others.erase(others.begin() + 1);
                // For "black, white and tan" `others` is black and tan. Black is the darker, so
                // they swap: the base is tan, the third black and the second white.
                if (m_plan == Plan::dog && white != colours.end()) {
                    // Black, white and tan: tan head, black back, white below.
                    if (luma(others[0]) < luma(others[1])) std::swap(others[0], others[1]);
                    tricolour = true;
                }
                put(m_traits.base, others[0], "base", true);
                put(m_traits.second, second, "second", true);
                put(m_traits.third, others[1], "third", true);
                if (!pattern && !tricolour) pattern = Pattern::bicolour;
            }
        }
        // "The dark one", "a dark tabby": the coat said or guessed, darker.
        for (Shade shade : m_lone_shades) {
            // With a colour said, a shade standing alone elsewhere does not change the coat.
            if (colours_said) break;
            const Rgb from = breed_base || m_traits.sources.contains("base") ? m_traits.base : shade_alone(shade);
            put(m_traits.base, shade == Shade::dark ? darker(from, 0.55) : lighter(from, 0.45), "base", true);
        }
        // Markings overwrite the second colour of a pair, since they name outright what the second
        // colour is for.
        if (m_markings) put(m_traits.second, *m_markings, "second", true);
        if (m_markings_third) put(m_traits.third, *m_markings_third, "third", true);
        // With the white and ginger that apply() uses, the brightness is about 244 against 149,
        // more than 60 apart, so the mark becomes patches. White markings on a black coat stay a
        // bicolour. This must come before the pattern is stored below.
        if (pattern == Pattern::bicolour && m_pattern_of_markings && m_markings &&
            luma(m_traits.base) > luma(*m_markings) + 60)
            pattern = Pattern::spots;  // "a white cat with a ginger patch"
        if (pattern) put(m_traits.pattern, *pattern, "pattern", true);
        // Spreads the three colours over the parts. Parts coloured by the words are already in
        // m_said_parts, and try_emplace leaves those alone.
        if (tricolour) {
            put(m_traits.pattern, Pattern::bicolour, "pattern", true);
            for (const char* part : {"head", "ears"}) m_said_parts.try_emplace(part, m_traits.base);
            for (const char* part : {"body", "tail"}) m_said_parts.try_emplace(part, m_traits.third);
            for (const char* part : {"chest", "muzzle", "legs", "paws", "tail_tip"})
                m_said_parts.try_emplace(part, m_traits.second);
        }
        // "Without stripes": not that pattern, and none other said.
        if (m_refused_patterns.contains(m_traits.pattern) ||
            (!m_refused_patterns.empty() && !m_traits.sources.contains("pattern")))
            put(m_traits.pattern, Pattern::solid, "pattern", true);

        // Markings that follow the coat: stripes darker than a said base, points on a said base.
        const bool base_said = colours_said || !m_lone_shades.empty();
        // Runs only when the words changed the base but gave no colour for the markings; otherwise
        // the second colour would be overwritten with a derived one.
        if (base_said && !m_markings && colours.size() < 2) {
            if (m_traits.pattern == Pattern::tabby) put(m_traits.second, markings_of(m_traits.base), "second", true);
            // On a coat brighter than 150 the spots are near black, on a darker one a deeper tone
            // of the coat. A breed's own second colour stays.
            if (m_traits.pattern == Pattern::spots && !(animal && animal->second))
                put(m_traits.second, luma(m_traits.base) > 150 ? Rgb{40, 36, 36} : markings_of(m_traits.base), "second",
                    true);
            if (m_traits.pattern == Pattern::points && !(animal && animal->second))
                put(m_traits.second, Rgb{78, 56, 46}, "second", true);
        }
        // A breed's own part colours, unless the words gave it another coat.
        if (animal && !base_said)
            for (const Paint& paint : animal->paint)
                if (!paint.part.empty() && animal->fixed)
                    m_said_parts.try_emplace(std::string(paint.part), paint.colour);
        if (m_plan == Plan::person) {
            // People's colours are their skin, hair and clothes: the coat stays unsaid.
            for (const char* key : {"base", "second", "third", "pattern"}) m_traits.sources.erase(key);
        }
    }

    template <typename Value>
    void put(Value& slot, Value value, const std::string& key, bool is_said) {
        slot = value;
        if (is_said) said(key);
    }

    // Must run before apply_coat reads m_said_pattern: a coat word replaces a pattern said
    // elsewhere. The colours set here can still be overwritten by colour words.
    void apply(CoatWord coat) {
        constexpr Rgb white{246, 244, 238}, black{40, 37, 40}, ginger{218, 132, 58};
        switch (coat) {
            case CoatWord::calico:
                if (m_plan == Plan::person) return;
                put(m_traits.base, white, "base", true);
                put(m_traits.second, ginger, "second", true);
                put(m_traits.third, black, "third", true);
                m_said_pattern = Pattern::calico;
                break;
            case CoatWord::tortoiseshell:
                put(m_traits.base, Rgb{58, 44, 40}, "base", true);
                put(m_traits.second, ginger, "second", true);
                put(m_traits.third, Rgb{150, 96, 56}, "third", true);
                m_said_pattern = Pattern::calico;
                break;
            // Brindle has no pattern of its own and uses the tabby's stripes, just as merle uses
            // spots and tortoiseshell the calico patches.
            case CoatWord::brindle:
                put(m_traits.base, Rgb{140, 100, 62}, "base", true);
                put(m_traits.second, Rgb{60, 44, 32}, "second", true);
                m_said_pattern = Pattern::tabby;
                break;
            case CoatWord::merle:
                put(m_traits.base, Rgb{136, 142, 156}, "base", true);
                put(m_traits.second, Rgb{40, 38, 40}, "second", true);
                m_said_pattern = Pattern::spots;
                break;
            case CoatWord::tricolour:
                if (m_plan == Plan::cat) {
                    apply(CoatWord::calico);
                    return;
                }
                // A breed that is tricolour by itself keeps its own three colours; the others get
                // tan, white and black.
                if (!m_subject || !m_subject->tricolour) {
                    put(m_traits.base, Rgb{196, 134, 70}, "base", true);
                    put(m_traits.second, white, "second", true);
                    put(m_traits.third, black, "third", true);
                }
                m_tricolour_on = true;
                break;
            case CoatWord::tuxedo:
                if (m_plan == Plan::person) {
                    // On a person the word means clothing. The accessory is still in time, because
                    // finish() copies the list after the coat is done.
                    add({AccessoryKind::jacket, Rgb{34, 34, 40}});
                    return;
                }
                put(m_traits.base, black, "base", true);
                put(m_traits.second, white, "second", true);
                m_said_pattern = Pattern::tuxedo;
                break;
            case CoatWord::salt_and_pepper:
                // Only the base is given; the pattern stays with the breed or with what else is
                // said.
                put(m_traits.base, Rgb{150, 150, 152}, "base", true);
                break;
        }
    }

    // The name hints at a coat only when nothing else does ("Snowball"): a guess for the photo, not said.
    void apply_name() {
        if (m_traits.sources.contains("base") || m_plan == Plan::person) return;
        // A breed whose coat is fixed keeps it, whatever its name suggests.
        if (m_subject && m_subject->fixed) return;
        for (const Token& token : tokenize(m_name)) {
            if (is_break(token)) continue;
            if (const Colour* colour = colour_of_name(token.text)) {
                m_traits.base = m_vivid                              ? colour->vivid
                                : m_plan == Plan::cat && colour->cat ? *colour->cat
                                                                     : colour->coat;
                return;
            }
        }
    }

    std::vector<Item> m_items;
    std::string_view m_name;
    Traits m_traits;
    Pending m_pending;
    bool m_clause = false;
    bool m_after_one = false;  // the last term was "one" ("the one on the left")

    Plan m_plan = Plan::creature;
    // Points into the vocabulary; null when the description names no animal.
    const Animal* m_subject = nullptr;
    std::string_view m_species;
    bool m_vivid = false;
    bool m_young = false, m_small = false, m_big = false;

    // One entry for each phrase that coloured the coat, in the order said.
    std::vector<std::vector<Resolved>> m_coat_runs;
    std::vector<Shade> m_lone_shades;
    std::vector<CoatWord> m_coat_words;
    std::optional<Pattern> m_said_pattern;
    std::set<Pattern> m_refused_patterns;
    std::optional<Rgb> m_markings, m_markings_third;
    bool m_tricolour_on = false;
    bool m_eyes_said = false;
    // Colours by part name. Those from the words are entered first, and the coat and breed only
    // fill gaps with try_emplace, so the order of insertion is the order of priority.
    std::map<std::string, Rgb> m_said_parts;
    std::map<std::string, Shade> m_shaded_parts;
    bool m_white_after_and = false;
    bool m_pattern_of_markings = false;  // the pattern is only "markings" said: bicolour, or patches on a light coat
    std::optional<Ears> m_said_ears;
    std::optional<Tail> m_said_tail;
    std::optional<Fur> m_said_fur;
    std::optional<Build> m_said_build;
    std::optional<Muzzle> m_said_muzzle;
    std::vector<Accessory> m_accessories;
    std::set<AccessoryKind> m_refused_accessories;
};

}  // namespace

// Words of the name are compared one by one, so either word of a two-word name is recognised by
// itself. The items hold pointers into the vocabulary and not into the tokens, so the temporary
// token list may go once terms_of returns.
Traits read_words(std::string_view notes, std::string_view name) {
    std::set<std::string> name_words;
    for (const Token& token : tokenize(name))
        if (!is_break(token)) name_words.insert(token.text);
    return Reader(terms_of(tokenize(notes), name_words), name).read();
}

}  // namespace kivro::service::maker
