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

bool is_break(const Token& token) {
    return token.text == "," || token.text == ".";
}

// The words of `text`, lower case, with "," for a comma and "." for the end of a sentence or an aside. Hyphens and
// underscores split words ("shih-tzu" is "shih tzu"), "/", "&" and "+" are "and", "n't" is "not", "'s" goes.
std::vector<Token> split_points(std::vector<Token> tokens);

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    Token word;
    auto end_word = [&] {
        if (!word.text.empty()) tokens.push_back(word);
        word = {};
    };
    auto mark = [&](std::string_view what) {
        end_word();
        tokens.push_back({std::string(what)});
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        bool apostrophe = c == '\'';
        // Typographic apostrophes, dashes and quotes in UTF-8: E2 80 98/99, 93/94, 9C/9D.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const auto d = static_cast<unsigned char>(text[i + 2]);
            i += 2;
            apostrophe = d == 0x98 || d == 0x99;
            if (!apostrophe) {
                if (d == 0x93 || d == 0x94) {
                    mark(",");
                } else {
                    end_word();
                }
                continue;
            }
        }
        if (apostrophe) {
            // "isn't" → "is not"; "dog's" → "dog"; "o'clock" → "oclock".
            const size_t next = i + 1;
            const bool t_follows =
                next < text.size() && (text[next] == 't' || text[next] == 'T') &&
                (next + 1 >= text.size() || !std::isalnum(static_cast<unsigned char>(text[next + 1])));
            const bool s_follows =
                next < text.size() && (text[next] == 's' || text[next] == 'S') &&
                (next + 1 >= text.size() || !std::isalnum(static_cast<unsigned char>(text[next + 1])));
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
    end_word();
    return split_points(std::move(tokens));
}

// "Sealpoint", "bluepoints": a colour and its points, written as one word.
std::vector<Token> split_points(std::vector<Token> tokens) {
    std::vector<Token> out;
    for (Token& token : tokens) {
        for (const std::string_view ending : {"points", "point"}) {
            const std::string& text = token.text;
            if (text.size() <= ending.size() + 2 || !text.ends_with(ending)) continue;
            const Term* colour = find(std::string_view(text).substr(0, text.size() - ending.size()));
            if (!colour || colour->kind != Term::Kind::colour) continue;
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
    const Term* term = nullptr;
    bool after_colour = false;  // directly after a colour term ("golden brown" mixes the two)
};

bool is(const Item& item, Kind kind) {
    return item.what == Item::What::term && item.term->kind == kind;
}

const Term* find_phrase(const std::vector<Token>& tokens, size_t at, size_t length) {
    std::string phrase;
    for (size_t k = at; k < at + length; ++k) {
        if (is_break(tokens[k])) return nullptr;
        if (!phrase.empty()) phrase += ' ';
        phrase += tokens[k].text;
    }
    if (const Term* term = find(phrase)) return term;
    const std::string& last = tokens[at + length - 1].text;
    for (const std::string& singular : singulars(last)) {
        const std::string stem = phrase.substr(0, phrase.size() - last.size()) + singular;
        if (const Term* term = find(stem)) return term;
    }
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
    if (!term) return true;
    if (term->kind != Kind::colour && term->kind != Kind::shade) {
        // A noun after its colour is the word, not the name ("Mittens ... with white mittens").
        const Term* before = at > 0 ? find(tokens[at - 1].text) : nullptr;
        return !before || (before->kind != Kind::colour && before->kind != Kind::shade &&
                           before->kind != Kind::adjective && before->kind != Kind::sparkle);
    }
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
        size_t length = std::min<size_t>(longest_phrase, tokens.size() - at);
        for (; length > 0; --length)
            if ((term = find_phrase(tokens, at, length))) break;
        Item item{term ? Item::What::term : Item::What::unknown, term};
        item.after_colour = !items.empty() && is(items.back(), Kind::colour);
        items.push_back(item);
        at += std::max<size_t>(length, 1);
    }
    return items;
}

// ---------------------------------------------------------------------------------------------------------------
// Colours.

double luma(Rgb c) {
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

uint8_t channel(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

Rgb mix(Rgb a, Rgb b, double t) {
    return {channel(a.r + (b.r - a.r) * t), channel(a.g + (b.g - a.g) * t), channel(a.b + (b.b - a.b) * t)};
}

Rgb darker(Rgb c, double factor) {
    return {channel(c.r * factor), channel(c.g * factor), channel(c.b * factor)};
}

Rgb lighter(Rgb c, double t) {
    return mix(c, Rgb{255, 255, 255}, t);
}

Rgb brighter(Rgb c) {
    const double mean = (c.r + c.g + c.b) / 3.0;
    return {channel(mean + (c.r - mean) * 1.3), channel(mean + (c.g - mean) * 1.3), channel(mean + (c.b - mean) * 1.3)};
}

// The stripes or the darker markings of a coat of `base`.
Rgb markings_of(Rgb base) {
    return darker(base, luma(base) > 150 ? 0.42 : 0.52);
}

// A colour word as written: the colour, its shade ("dark grey"), whether it mixes into the one before ("golden
// brown").
struct Said {
    const Term* term;
    std::optional<Shade> shade;
    bool mixed = false;
};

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

class Reader {
public:
    Reader(std::vector<Item> items, std::string_view name) : items_(std::move(items)), name_(name) {}

    Traits read() {
        choose_subject();
        if (subject_) {
            apply_plan_priors();
            apply_subject();
        }
        for (size_t i = 0; i < items_.size(); ++i) {
            // "A white patch on her chest": a mark on a part is that part's colour.
            if (is(items_[i], Kind::markings))
                if (const std::optional<Part> part = part_after_on(i)) {
                    describe_part(*part, pending_);
                    pending_ = {};
                    continue;
                }
            take(items_[i]);
        }
        flush();
        finish();
        return traits_;
    }

private:
    // The animal (or person) the words are about: the first animal named, in its most precise naming ("a collie
    // puppy": the collie); a person only when no animal is named.
    void choose_subject() {
        // "Not a cat": an animal named after a negation is not the subject.
        std::vector<bool> denied(items_.size(), false);
        for (size_t i = 0, negated = 0; i < items_.size(); ++i) {
            const Item& item = items_[i];
            if (is(item, Kind::negation)) {
                negated = 1;
            } else if (!is(item, Kind::filler)) {
                denied[i] = negated && is(item, Kind::animal);
                negated = 0;
            }
        }
        auto named = [&](size_t i) { return is(items_[i], Kind::animal) && !denied[i]; };
        const Animal* first = nullptr;
        for (size_t i = 0; i < items_.size() && !first; ++i)
            if (named(i) && items_[i].term->animal->rank > 0) first = items_[i].term->animal;
        for (size_t i = 0; i < items_.size() && !first; ++i)
            if (named(i)) first = items_[i].term->animal;
        if (!first) {
            // "A calico", "a tortie": only a cat is.
            for (const Item& item : items_)
                if (is(item, Kind::coat) &&
                    (item.term->coat == CoatWord::calico || item.term->coat == CoatWord::tortoiseshell)) {
                    subject_ = find("cat")->animal;
                    species_ = "cat";
                    plan_ = Plan::cat;
                    return;
                }
            return;
        }
        plan_ = first->plan;
        for (size_t i = 0; i < items_.size(); ++i) {
            const Item& item = items_[i];
            if (!named(i) || item.term->animal->plan != plan_) continue;
            const Animal* animal = item.term->animal;
            if (!subject_ || animal->rank > subject_->rank) {
                subject_ = animal;
                species_ = item.term->word;
            }
            young_ = young_ || animal->young;
        }
        vivid_ = subject_->vivid;
    }

    // The part named by "on (his, the...) <part>" right after item `at`, if any.
    std::optional<Part> part_after_on(size_t at) const {
        size_t i = at + 1;
        if (i >= items_.size() || !is(items_[i], Kind::clause) || items_[i].term->word != "on") return std::nullopt;
        for (++i; i < items_.size() && is(items_[i], Kind::filler); ++i) {
        }
        if (i < items_.size() && is(items_[i], Kind::part)) return items_[i].term->part;
        return std::nullopt;
    }

    bool about_subject(const Term& term) const { return subject_ && term.animal->plan == plan_; }

    void take(const Item& item) {
        const bool after_one = after_one_;
        after_one_ = false;
        take(item, after_one);
    }

    void take(const Item& item, bool after_one) {
        if (item.what == Item::What::comma) {
            if (!pending_.colours.empty() && !pending_.joined) {
                pending_.held_at = pending_.colours.size();  // "a red, sparkly collar": wait for the noun
            } else {
                flush();
            }
            clause_ = false;
            return;
        }
        if (item.what == Item::What::stop) {
            flush();
            clause_ = false;
            return;
        }
        if (item.what == Item::What::unknown) {
            pending_ = {};  // colours of something we do not know ("a green chair")
            return;
        }
        const Term& term = *item.term;
        switch (term.kind) {
            case Kind::animal:
                if (about_subject(term)) describe_subject(pending_);
                pending_ = {};
                break;
            case Kind::colour:
                pending_.colours.push_back({&term, pending_.shade, item.after_colour});
                pending_.shade.reset();
                break;
            case Kind::shade:
                if (pending_.shade) pending_.lone_shade = pending_.shade;
                pending_.shade = term.shade;
                break;
            case Kind::coat:
                pending_.coats.push_back(term.coat);
                break;
            case Kind::pattern_adjective:
                pending_.patterns.push_back(term.pattern);
                break;
            case Kind::adjective:
                pending_.adjectives.push_back(term.adjective);
                break;
            case Kind::sparkle:
                pending_.sparkly = true;
                break;
            case Kind::negation:
                pending_.negated = true;
                break;
            case Kind::side:
                if (after_one) {
                    // "the one on the left"
                    traits_.pick = term.side == Side::left ? Pick::leftmost : Pick::rightmost;
                    said("pick");
                } else {
                    pending_.side = term.side;
                }
                break;
            case Kind::and_:
            case Kind::or_:
                if (!pending_.colours.empty()) {
                    pending_.joined = true;
                } else {
                    pending_.and_first = true;
                }
                break;
            case Kind::with:
                flush();
                clause_ = false;
                break;
            case Kind::clause:
                flush();
                clause_ = true;
                break;
            case Kind::filler:
                break;
            case Kind::part:
                describe_part(term.part, pending_);
                pending_ = {};
                break;
            case Kind::accessory:
                describe_accessory(term, pending_);
                pending_ = {};
                break;
            case Kind::pattern_noun:
                describe_pattern(term.pattern, pending_);
                pending_ = {};
                break;
            case Kind::markings:
                describe_markings(pending_);
                pending_ = {};
                break;
            case Kind::one:
                describe_one(pending_);
                pending_ = {};
                after_one_ = true;
                break;
        }
    }

    // What is left waiting at a break describes the subject ("Corgi, orange and white, short legs"), unless it is
    // in a clause about something else ("who loves the snow").
    void flush() {
        if (!clause_) describe_subject(pending_);
        pending_ = {};
    }

    // ---- colours as written

    Rgb colour_of(const Said& said, Palette palette) const {
        const Colour& colour = *said.term->colour;
        std::optional<Rgb> rgb;
        switch (palette) {
            case Palette::coat:
                rgb = vivid_ ? colour.vivid : plan_ == Plan::cat && colour.cat ? *colour.cat : colour.coat;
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
        if (!rgb) rgb = palette == Palette::eyes ? colour.vivid : colour.coat;
        if (said.shade == Shade::dark) rgb = darker(*rgb, 0.62);
        if (said.shade == Shade::light) rgb = lighter(*rgb, 0.42);
        if (said.shade == Shade::bright && palette != Palette::coat) rgb = brighter(*rgb);
        return *rgb;
    }

    struct Resolved {
        Rgb rgb;
        bool white;
    };

    // The colours of `said` in `palette`, "golden brown" mixed into one.
    std::vector<Resolved> resolve(std::span<const Said> said, Palette palette) const {
        std::vector<Resolved> out;
        for (const Said& one : said) {
            const Rgb rgb = colour_of(one, palette);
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
        if (pending.negated) {
            for (Pattern pattern : pending.patterns) refused_patterns_.insert(pattern);
            return;
        }
        if (!pending.colours.empty()) {
            coat_runs_.push_back(resolve(pending.colours, Palette::coat));
            // "Tabby and white", "brindle and white": white below a coat said in other words.
            const auto& run = coat_runs_.back();
            white_after_and_ = white_after_and_ || (pending.and_first && run.size() == 1 && run[0].white);
        }
        const std::optional<Shade> shade = pending.lone_shade ? pending.lone_shade : pending.shade;
        if (shade && pending.colours.empty()) lone_shades_.push_back(*shade);
        for (Pattern pattern : pending.patterns) said_pattern_ = pattern;
        for (CoatWord coat : pending.coats) coat_words_.push_back(coat);
        for (Adjective adjective : pending.adjectives) describe_subject(adjective);
    }

    void describe_subject(Adjective adjective) {
        switch (adjective) {
            case Adjective::floppy:
                say_ears(plan_ == Plan::rabbit ? Ears::lop : Ears::floppy);
                break;
            case Adjective::pointed:
                say_ears(Ears::pointed);
                break;
            case Adjective::upright:
                say_ears(plan_ == Plan::rabbit ? Ears::long_upright : Ears::pointed);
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
                small_ = true;
                break;
            case Adjective::big:
                big_ = true;
                break;
            case Adjective::young:
                young_ = true;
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
        if (pending.negated) {
            if (part == Part::tail) say_tail(Tail::none);
            return;
        }
        const std::vector<Said> colours = own_colours(pending);
        for (Adjective adjective : pending.adjectives) describe_part(part, adjective, pending);
        if (part == Part::nose) return;
        if (colours.empty()) {
            // "darker ears": the coat's colour, darker, once the coat is known.
            const std::optional<Shade> shade = pending.lone_shade ? pending.lone_shade : pending.shade;
            const std::string_view name = part_name(part);
            if (shade && *shade != Shade::bright && !name.empty()) shaded_parts_[std::string(name)] = *shade;
            return;
        }
        auto first = [&](Palette palette) { return resolve(colours, palette).front().rgb; };
        switch (part) {
            case Part::eyes:
                traits_.eyes = first(Palette::eyes);
                said("eyes");
                return;
            case Part::fur:
                if (plan_ == Plan::person) {
                    traits_.hair = first(Palette::hair);
                    said("hair");
                } else {
                    coat_runs_.push_back(resolve(colours, Palette::coat));
                }
                return;
            case Part::shell:
                coat_runs_.push_back(resolve(colours, Palette::coat));
                traits_.shell = true;
                said("shell");
                return;
            case Part::hair:
                if (plan_ == Plan::person) {
                    traits_.hair = first(Palette::hair);
                    said("hair");
                } else {
                    coat_runs_.push_back(resolve(colours, Palette::coat));
                }
                return;
            case Part::skin:
                if (plan_ == Plan::person) {
                    traits_.skin = first(Palette::skin);
                    said("skin");
                } else {
                    coat_runs_.push_back(resolve(colours, Palette::coat));
                }
                return;
            case Part::tail:
                if (pending.has(Adjective::tipped)) {
                    said_parts_["tail_tip"] = first(Palette::coat);
                    return;
                }
                break;
            default:
                break;
        }
        const Rgb rgb = first(Palette::coat);
        switch (part) {
            case Part::head:
                said_parts_["head"] = rgb;
                said_parts_.try_emplace("ears", rgb);  // a ginger head has ginger ears unless they are said
                if (plan_ == Plan::bird) said_parts_.try_emplace("muzzle", rgb);  // a bird's face is its head
                break;
            case Part::ears:
                said_parts_["ears"] = rgb;
                break;
            case Part::muzzle:
                said_parts_["muzzle"] = rgb;
                break;
            case Part::chest:
                said_parts_["chest"] = rgb;
                break;
            case Part::body:
                said_parts_["body"] = rgb;
                if (coat_runs_.empty()) coat_runs_.push_back({{rgb, resolve(colours, Palette::coat).front().white}});
                break;
            case Part::legs:
                said_parts_["legs"] = rgb;
                said_parts_.try_emplace("paws", rgb);
                break;
            case Part::paws:
                said_parts_["paws"] = rgb;
                break;
            case Part::tail:
                said_parts_["tail"] = rgb;
                break;
            case Part::tail_tip:
                said_parts_["tail_tip"] = rgb;
                break;
            default:
                break;
        }
    }

    void describe_part(Part part, Adjective adjective, const Pending& pending) {
        using enum Adjective;
        switch (part) {
            case Part::ears:
                switch (adjective) {
                    case floppy:
                        say_ears(plan_ == Plan::rabbit ? Ears::lop : Ears::floppy);
                        break;
                    case pointed:
                        say_ears(plan_ == Plan::rabbit ? Ears::long_upright : Ears::pointed);
                        break;
                    case upright:
                        say_ears(plan_ == Plan::rabbit ? Ears::long_upright : Ears::pointed);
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
                        if (pending.has(floppy) || pending.has(pointed) || pending.has(upright)) break;
                        say_ears(plan_ == Plan::dog   ? Ears::floppy
                                 : plan_ == Plan::cat ? Ears::pointed
                                                      : Ears::long_upright);
                        break;
                    case big:
                        if (pending.has(floppy) || pending.has(folded) || pending.has(lop)) break;
                        if (plan_ == Plan::dog || plan_ == Plan::cat) say_ears(Ears::pointed);
                        if (plan_ == Plan::rabbit) say_ears(Ears::long_upright);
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
                if (plan_ == Plan::person) break;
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
            refused_accessories_.insert(kind);
            return;
        }
        const std::vector<Said> colours = own_colours(pending);
        Accessory accessory{kind, term.accessory_colour, pending.sparkly};
        if (!colours.empty()) {
            accessory.colour = resolve(colours, Palette::vivid).front().rgb;
        } else if (pending.sparkly) {
            accessory.colour = Rgb{232, 62, 146};
        }
        add(accessory);
    }

    void add(const Accessory& accessory) {
        const auto same = std::find_if(accessories_.begin(), accessories_.end(),
                                       [&](const Accessory& other) { return other.kind == accessory.kind; });
        if (same != accessories_.end()) {
            *same = accessory;  // "a collar, a red one": the later, more precise
        } else {
            accessories_.push_back(accessory);
        }
    }

    void describe_pattern(Pattern pattern, const Pending& pending) {
        if (pending.negated) {
            refused_patterns_.insert(pattern);
            return;
        }
        said_pattern_ = pattern;
        const std::vector<Said> colours = own_colours(pending);
        if (colours.empty()) return;
        std::vector<Resolved> resolved = resolve(colours, Palette::coat);
        if (pattern == Pattern::points && resolved.size() > 1) {
            // "cream and red point": a cream coat with red points.
            coat_runs_.push_back({resolved.front()});
            resolved.erase(resolved.begin(), resolved.end() - 1);
        }
        markings_ = resolved[0].rgb;
        if (resolved.size() > 1) markings_third_ = resolved[1].rgb;
    }

    // "white markings": a second colour without a pattern of its own.
    void describe_markings(const Pending& pending) {
        if (pending.negated) return;
        const std::vector<Said> colours = own_colours(pending);
        if (colours.empty()) return;
        markings_ = resolve(colours, Palette::coat).front().rgb;
        if (!said_pattern_) {
            said_pattern_ = Pattern::bicolour;
            pattern_of_markings_ = true;
        }
    }

    // "Make the dark one", "the one on the left": which animal of several, and what it looks like.
    void describe_one(const Pending& pending) {
        const std::optional<Shade> shade = pending.lone_shade ? pending.lone_shade : pending.shade;
        if (!pending.colours.empty()) {
            const double light = luma(resolve(pending.colours, Palette::coat).front().rgb);
            if (light < 90) traits_.pick = Pick::darkest;
            if (light > 200) traits_.pick = Pick::lightest;
        } else if (shade == Shade::dark) {
            traits_.pick = Pick::darkest;
        } else if (shade == Shade::light) {
            traits_.pick = Pick::lightest;
        }
        if (pending.has(Adjective::big)) traits_.pick = Pick::largest;
        if (pending.has(Adjective::small)) traits_.pick = Pick::smallest;
        if (pending.side) traits_.pick = *pending.side == Side::left ? Pick::leftmost : Pick::rightmost;
        if (traits_.pick != Pick::any) said("pick");
        Pending colours = pending;
        colours.adjectives.clear();
        describe_subject(colours);
    }

    // ---- what is said

    void said(const std::string& key) { traits_.sources[key] = Source::words; }
    void say_ears(Ears ears) { said_ears_ = ears; }
    void say_tail(Tail tail) { said_tail_ = tail; }
    void say_fur(Fur fur) {
        // The most telling wins: "long fluffy fur" is fluffy, "fluffy curly" curly.
        auto weight = [](Fur f) { return f == Fur::curly ? 3 : f == Fur::fluffy ? 2 : f == Fur::long_ ? 1 : 0; };
        if (!said_fur_ || weight(fur) > weight(*said_fur_)) said_fur_ = fur;
    }
    void say_build(Build build) {
        if (said_build_ == Build::short_legged) return;  // short legs are what a rig can show; keep them
        said_build_ = build;
    }
    void say_muzzle(Muzzle muzzle) { said_muzzle_ = muzzle; }

    // ---- putting it together

    void finish() {
        apply_features();
        apply_coat();
        if (traits_.sources.contains("base"))
            for (const auto& [part, shade] : shaded_parts_)
                said_parts_.try_emplace(part,
                                        shade == Shade::dark ? darker(traits_.base, 0.6) : lighter(traits_.base, 0.45));
        apply_name();
        for (const auto& [part, rgb] : said_parts_) {
            if (Rgb* slot = part_colour(traits_.parts, part)) *slot = rgb;
            said("parts." + part);
        }
        traits_.parts = lay_out_coat(traits_);
        for (const Accessory& accessory : accessories_)
            if (!refused_accessories_.contains(accessory.kind)) traits_.accessories.push_back(accessory);
        if (!traits_.accessories.empty()) said("accessories");
        if (!refused_accessories_.empty() && traits_.accessories.empty()) said("accessories");  // "no collar"
    }

    // What every animal of a plan is like unless seen otherwise: left for the photo (not marked as said).
    void apply_plan_priors() {
        switch (plan_) {
            case Plan::cat:
                traits_.eyes = {196, 168, 64};
                break;
            case Plan::dog:
                traits_.ears = Ears::folded;
                traits_.eyes = {92, 60, 36};
                break;
            case Plan::rabbit:
            case Plan::rodent:
            case Plan::bear:
            case Plan::bird:
            case Plan::creature:
                traits_.eyes = {36, 28, 26};
                break;
            case Plan::person:
                traits_.eyes = {84, 56, 36};
                break;
        }
    }

    void apply_subject() {
        const Animal& animal = *subject_;
        traits_.plan = plan_;
        traits_.species = std::string(species_);
        said("plan");
        said("species");
        if (animal.ears) set(traits_.ears, *animal.ears, "ears");
        if (animal.muzzle) set(traits_.muzzle, *animal.muzzle, "muzzle");
        if (animal.fur) set(traits_.fur, *animal.fur, "fur");
        if (animal.tail) set(traits_.tail, *animal.tail, "tail");
        if (animal.build) set(traits_.build, *animal.build, "build");
        if (animal.shell) {
            traits_.shell = true;
            said("shell");
        }
        if (animal.eyes) {
            traits_.eyes = *animal.eyes;
            if (animal.fixed) said("eyes");
        }
    }

    template <typename Value>
    void set(Value& slot, Value value, const std::string& key) {
        slot = value;
        said(key);
    }

    void apply_features() {
        if (said_ears_) set(traits_.ears, *said_ears_, "ears");
        if (said_tail_) set(traits_.tail, *said_tail_, "tail");
        if (said_fur_) set(traits_.fur, *said_fur_, "fur");
        if (said_build_) set(traits_.build, *said_build_, "build");
        if (said_muzzle_) set(traits_.muzzle, *said_muzzle_, "muzzle");
        // Head to body: a breed's own, bigger for the young and the small (chibi), smaller for the big.
        const std::optional<double> own = subject_ ? subject_->head_ratio : std::nullopt;
        double ratio = own.value_or(0.5);
        if (small_) ratio = std::min(ratio + 0.08, 0.72);
        if (young_) ratio = std::max(ratio + 0.06, small_ ? 0.74 : 0.68);
        if (big_ && !young_ && !small_) ratio = std::max(ratio - 0.08, 0.36);
        if (own || small_ || young_ || big_) set(traits_.head_ratio, std::round(ratio * 100) / 100, "head_ratio");
    }

    void apply_coat() {
        const Animal* animal = subject_;
        // The breed's own coat: said when it is fixed, else a guess for the photo to replace.
        bool breed_base = false;
        if (animal) {
            const bool fixed = animal->fixed;
            if (animal->base) {
                put(traits_.base, *animal->base, "base", fixed);
                breed_base = true;
            }
            if (animal->second) put(traits_.second, *animal->second, "second", fixed);
            if (animal->third) put(traits_.third, *animal->third, "third", fixed);
            if (animal->pattern) put(traits_.pattern, *animal->pattern, "pattern", fixed || animal->fixed_pattern);
        }
        // Coat words ("calico", "brindle") before the colours written beside them.
        for (CoatWord coat : coat_words_) apply(coat);

        std::vector<Resolved> colours;
        for (const auto& run : coat_runs_)
            for (const Resolved& colour : run)
                if (colours.empty() || !(colours.back().rgb == colour.rgb)) colours.push_back(colour);
        if (colours.size() > 3) colours.resize(3);
        std::optional<Pattern> pattern;
        if (said_pattern_ && !refused_patterns_.contains(*said_pattern_)) pattern.emplace(*said_pattern_);
        const Pattern current = pattern ? *pattern : traits_.pattern;
        bool tricolour = animal && animal->tricolour && (colours.empty() || colours.size() == 3) && !tricolour_off_;
        tricolour = tricolour || tricolour_on_;

        const bool patterned = current == Pattern::tabby || current == Pattern::spots || !coat_words_.empty();
        if (colours.size() == 1 && white_after_and_ && patterned) {
            for (const char* part : {"chest", "muzzle", "paws"}) said_parts_.try_emplace(part, colours[0].rgb);
            colours.clear();
        }
        const bool colours_said = !colours.empty();
        if (colours.size() == 1) {
            put(traits_.base, colours[0].rgb, "base", true);
        } else if (colours.size() == 2) {
            Resolved a = colours[0], b = colours[1];
            const bool pairs_by_part = current != Pattern::spots && current != Pattern::points &&
                                       current != Pattern::tabby && current != Pattern::calico;
            if (pairs_by_part && a.white && !b.white) std::swap(a, b);
            if (current == Pattern::tabby && (a.white || b.white)) {
                // "grey and white tabby": a grey tabby with a white chest, muzzle and paws.
                const Resolved coat = a.white ? b : a;
                const Resolved white = a.white ? a : b;
                put(traits_.base, coat.rgb, "base", true);
                put(traits_.second, markings_of(coat.rgb), "second", true);
                for (const char* part : {"chest", "muzzle", "paws"}) said_parts_.try_emplace(part, white.rgb);
            } else {
                put(traits_.base, a.rgb, "base", true);
                put(traits_.second, b.rgb, "second", true);
                if (!pattern && animal && animal->pattern && animal->pattern != Pattern::solid) {
                    pattern = traits_.pattern;  // the breed's own ("black and white Boston terrier": tuxedo)
                } else if (!pattern) {
                    const bool tuxedo = plan_ == Plan::cat && luma(a.rgb) < 70 && b.white;
                    pattern = tuxedo ? Pattern::tuxedo : Pattern::bicolour;
                }
            }
        } else if (colours.size() == 3) {
            auto white = std::find_if(colours.begin(), colours.end(), [](const Resolved& c) { return c.white; });
            if (plan_ == Plan::cat) {
                // White, ginger and black: a calico's white base and its two colours of patches.
                if (white != colours.end()) std::rotate(colours.begin(), white, white + 1);
                put(traits_.base, colours[0].rgb, "base", true);
                put(traits_.second, colours[1].rgb, "second", true);
                put(traits_.third, colours[2].rgb, "third", true);
                if (!pattern) pattern = Pattern::calico;
            } else {
                Rgb second = colours[1].rgb;
                std::vector<Rgb> others;
                for (auto it = colours.begin(); it != colours.end(); ++it)
                    if (it != white) others.push_back(it->rgb);
                if (white != colours.end()) second = white->rgb;
                if (others.size() == 3) others.erase(others.begin() + 1);
                if (plan_ == Plan::dog && white != colours.end()) {
                    // Black, white and tan: tan head, black back, white below.
                    if (luma(others[0]) < luma(others[1])) std::swap(others[0], others[1]);
                    tricolour = true;
                }
                put(traits_.base, others[0], "base", true);
                put(traits_.second, second, "second", true);
                put(traits_.third, others[1], "third", true);
                if (!pattern && !tricolour) pattern = Pattern::bicolour;
            }
        }
        // "The dark one", "a dark tabby": the coat said or guessed, darker.
        for (Shade shade : lone_shades_) {
            if (colours_said) break;
            const Rgb from = breed_base || traits_.sources.contains("base") ? traits_.base : shade_alone(shade);
            put(traits_.base, shade == Shade::dark ? darker(from, 0.55) : lighter(from, 0.45), "base", true);
        }
        if (markings_) put(traits_.second, *markings_, "second", true);
        if (markings_third_) put(traits_.third, *markings_third_, "third", true);
        if (pattern == Pattern::bicolour && pattern_of_markings_ && markings_ &&
            luma(traits_.base) > luma(*markings_) + 60)
            pattern = Pattern::spots;  // "a white cat with a ginger patch"
        if (pattern) put(traits_.pattern, *pattern, "pattern", true);
        if (tricolour) {
            put(traits_.pattern, Pattern::bicolour, "pattern", true);
            for (const char* part : {"head", "ears"}) said_parts_.try_emplace(part, traits_.base);
            for (const char* part : {"body", "tail"}) said_parts_.try_emplace(part, traits_.third);
            for (const char* part : {"chest", "muzzle", "legs", "paws", "tail_tip"})
                said_parts_.try_emplace(part, traits_.second);
        }
        // "Without stripes": not that pattern, and none other said.
        if (refused_patterns_.contains(traits_.pattern) ||
            (!refused_patterns_.empty() && !traits_.sources.contains("pattern")))
            put(traits_.pattern, Pattern::solid, "pattern", true);

        // Markings that follow the coat: stripes darker than a said base, points on a said base.
        const bool base_said = colours_said || !lone_shades_.empty();
        if (base_said && !markings_ && colours.size() < 2) {
            if (traits_.pattern == Pattern::tabby) put(traits_.second, markings_of(traits_.base), "second", true);
            if (traits_.pattern == Pattern::spots && !(animal && animal->second))
                put(traits_.second, luma(traits_.base) > 150 ? Rgb{40, 36, 36} : markings_of(traits_.base), "second",
                    true);
            if (traits_.pattern == Pattern::points && !(animal && animal->second))
                put(traits_.second, Rgb{78, 56, 46}, "second", true);
        }
        // A breed's own part colours, unless the words gave it another coat.
        if (animal && !base_said)
            for (const Paint& paint : animal->paint)
                if (!paint.part.empty() && animal->fixed)
                    said_parts_.try_emplace(std::string(paint.part), paint.colour);
        if (plan_ == Plan::person) {
            // People's colours are their skin, hair and clothes: the coat stays unsaid.
            for (const char* key : {"base", "second", "third", "pattern"}) traits_.sources.erase(key);
        }
    }

    template <typename Value>
    void put(Value& slot, Value value, const std::string& key, bool is_said) {
        slot = value;
        if (is_said) said(key);
    }

    void apply(CoatWord coat) {
        constexpr Rgb white{246, 244, 238}, black{40, 37, 40}, ginger{218, 132, 58};
        switch (coat) {
            case CoatWord::calico:
                if (plan_ == Plan::person) return;
                put(traits_.base, white, "base", true);
                put(traits_.second, ginger, "second", true);
                put(traits_.third, black, "third", true);
                said_pattern_ = Pattern::calico;
                break;
            case CoatWord::tortoiseshell:
                put(traits_.base, Rgb{58, 44, 40}, "base", true);
                put(traits_.second, ginger, "second", true);
                put(traits_.third, Rgb{150, 96, 56}, "third", true);
                said_pattern_ = Pattern::calico;
                break;
            case CoatWord::brindle:
                put(traits_.base, Rgb{140, 100, 62}, "base", true);
                put(traits_.second, Rgb{60, 44, 32}, "second", true);
                said_pattern_ = Pattern::tabby;
                break;
            case CoatWord::merle:
                put(traits_.base, Rgb{136, 142, 156}, "base", true);
                put(traits_.second, Rgb{40, 38, 40}, "second", true);
                said_pattern_ = Pattern::spots;
                break;
            case CoatWord::tricolour:
                if (plan_ == Plan::cat) {
                    apply(CoatWord::calico);
                    return;
                }
                if (!subject_ || !subject_->tricolour) {
                    put(traits_.base, Rgb{196, 134, 70}, "base", true);
                    put(traits_.second, white, "second", true);
                    put(traits_.third, black, "third", true);
                }
                tricolour_on_ = true;
                break;
            case CoatWord::tuxedo:
                if (plan_ == Plan::person) {
                    add({AccessoryKind::jacket, Rgb{34, 34, 40}});
                    return;
                }
                put(traits_.base, black, "base", true);
                put(traits_.second, white, "second", true);
                said_pattern_ = Pattern::tuxedo;
                break;
            case CoatWord::salt_and_pepper:
                put(traits_.base, Rgb{150, 150, 152}, "base", true);
                break;
        }
    }

    // The name hints at a coat only when nothing else does ("Snowball"): a guess for the photo, not said.
    void apply_name() {
        if (traits_.sources.contains("base") || plan_ == Plan::person) return;
        if (subject_ && subject_->fixed) return;
        for (const Token& token : tokenize(name_)) {
            if (is_break(token)) continue;
            if (const Colour* colour = colour_of_name(token.text)) {
                traits_.base = vivid_ ? colour->vivid : plan_ == Plan::cat && colour->cat ? *colour->cat : colour->coat;
                return;
            }
        }
    }

    std::vector<Item> items_;
    std::string_view name_;
    Traits traits_;
    Pending pending_;
    bool clause_ = false;
    bool after_one_ = false;  // the last term was "one" ("the one on the left")

    Plan plan_ = Plan::creature;
    const Animal* subject_ = nullptr;
    std::string_view species_;
    bool vivid_ = false;
    bool young_ = false, small_ = false, big_ = false;

    std::vector<std::vector<Resolved>> coat_runs_;
    std::vector<Shade> lone_shades_;
    std::vector<CoatWord> coat_words_;
    std::optional<Pattern> said_pattern_;
    std::set<Pattern> refused_patterns_;
    std::optional<Rgb> markings_, markings_third_;
    bool tricolour_on_ = false, tricolour_off_ = false;
    std::map<std::string, Rgb> said_parts_;
    std::map<std::string, Shade> shaded_parts_;
    bool white_after_and_ = false;
    bool pattern_of_markings_ = false;  // the pattern is only "markings" said: bicolour, or patches on a light coat
    std::optional<Ears> said_ears_;
    std::optional<Tail> said_tail_;
    std::optional<Fur> said_fur_;
    std::optional<Build> said_build_;
    std::optional<Muzzle> said_muzzle_;
    std::vector<Accessory> accessories_;
    std::set<AccessoryKind> refused_accessories_;
};

}  // namespace

Traits read_words(std::string_view notes, std::string_view name) {
    std::set<std::string> name_words;
    for (const Token& token : tokenize(name))
        if (!is_break(token)) name_words.insert(token.text);
    return Reader(terms_of(tokenize(notes), name_words), name).read();
}

}  // namespace kivro::service::maker
