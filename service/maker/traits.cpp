// `hex` and the traits.json record of what the maker read.
#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "maker/reader.h"

namespace kivro::service::maker {
namespace {

// The `name_of` overloads turn each enum into the exact text the record holds, so renaming an
// enumerator leaves the output alone while editing a literal changes it. The views point at string
// literals, which live as long as the program, so callers may keep them without copying.
std::string_view name_of(Plan plan) {
    switch (plan) {
        case Plan::cat:
            return "cat";
        case Plan::dog:
            return "dog";
        case Plan::rabbit:
            return "rabbit";
        case Plan::rodent:
            return "rodent";
        case Plan::bird:
            return "bird";
        case Plan::bear:
            return "bear";
        case Plan::person:
            return "person";
        case Plan::creature:
            return "creature";
    }
    // Reached only by a value outside the cases above, such as an integer cast to the enum. Having
    // no `default` label lets a compiler that warns about unhandled enumerators point here when
    // one is added; the overloads below follow the same pattern.
    return "creature";
}

std::string_view name_of(Ears ears) {
    switch (ears) {
        case Ears::pointed:
            return "pointed";
        case Ears::folded:
            return "folded";
        case Ears::floppy:
            return "floppy";
        // Written in camel case by hand: enum values do not pass through `camel_case`, which only
        // converts the keys of `sources`.
        case Ears::long_upright:
            return "longUpright";
        case Ears::lop:
            return "lop";
        case Ears::round:
            return "round";
        case Ears::none:
            return "none";
    }
    return "none";
}

std::string_view name_of(Hairstyle hairstyle) {
    switch (hairstyle) {
        // The trailing underscore keeps the enumerator clear of the C++ keyword `short`; the
        // recorded name drops it.
        case Hairstyle::short_:
            return "short";
        case Hairstyle::long_:
            return "long";
        case Hairstyle::curly:
            return "curly";
    }
    return "short";
}

std::string_view name_of(Muzzle muzzle) {
    switch (muzzle) {
        case Muzzle::flat:
            return "flat";
        case Muzzle::short_:
            return "short";
        case Muzzle::long_:
            return "long";
    }
    return "short";
}

std::string_view name_of(Fur fur) {
    switch (fur) {
        case Fur::short_:
            return "short";
        case Fur::long_:
            return "long";
        case Fur::fluffy:
            return "fluffy";
        case Fur::curly:
            return "curly";
    }
    return "short";
}

std::string_view name_of(Tail tail) {
    switch (tail) {
        case Tail::long_:
            return "long";
        case Tail::bushy:
            return "bushy";
        case Tail::curled:
            return "curled";
        case Tail::stub:
            return "stub";
        case Tail::none:
            return "none";
    }
    return "none";
}

std::string_view name_of(Build build) {
    switch (build) {
        case Build::slim:
            return "slim";
        case Build::normal:
            return "normal";
        case Build::chubby:
            return "chubby";
        case Build::short_legged:
            return "shortLegged";
    }
    return "normal";
}

std::string_view name_of(Pattern pattern) {
    switch (pattern) {
        case Pattern::solid:
            return "solid";
        case Pattern::tabby:
            return "tabby";
        case Pattern::spots:
            return "spots";
        case Pattern::bicolour:
            return "bicolour";
        case Pattern::tuxedo:
            return "tuxedo";
        case Pattern::calico:
            return "calico";
        case Pattern::points:
            return "points";
    }
    return "solid";
}

std::string_view name_of(AccessoryKind kind) {
    switch (kind) {
        case AccessoryKind::collar:
            return "collar";
        case AccessoryKind::bell:
            return "bell";
        case AccessoryKind::bow:
            return "bow";
        case AccessoryKind::bandana:
            return "bandana";
        case AccessoryKind::sweater:
            return "sweater";
        case AccessoryKind::jacket:
            return "jacket";
        case AccessoryKind::scarf:
            return "scarf";
        case AccessoryKind::hat:
            return "hat";
        case AccessoryKind::glasses:
            return "glasses";
        case AccessoryKind::flower:
            return "flower";
        case AccessoryKind::tie:
            return "tie";
    }
    // A kind without a case of its own would be recorded as a collar, indistinguishable from a
    // real one, so a new kind needs its case above.
    return "collar";
}

std::string_view name_of(Pick pick) {
    switch (pick) {
        case Pick::any:
            return "any";
        case Pick::darkest:
            return "darkest";
        case Pick::lightest:
            return "lightest";
        case Pick::leftmost:
            return "leftmost";
        case Pick::rightmost:
            return "rightmost";
        case Pick::largest:
            return "largest";
        case Pick::smallest:
            return "smallest";
    }
    return "any";
}

std::string_view name_of(Source source) {
    switch (source) {
        case Source::words:
            return "words";
        case Source::photo:
            return "photo";
        case Source::fallback:
            return "fallback";
    }
    return "fallback";
}

// "head_ratio" → "headRatio", "parts.tail_tip" → "parts.tailTip": a trait's key as its member in the record.
std::string camel_case(std::string_view key) {
    std::string out;
    // Set by an underscore and used up by the next other character. In "tail_tip" the underscore
    // is dropped and the following "t" becomes "T"; a run of underscores acts as one, and a
    // trailing one simply disappears.
    bool upper = false;
    for (const char c : key) {
        if (c == '_') {
            upper = true;
            continue;
        }
        // Only a–z is shifted, independent of locale; a digit or dot after an underscore passes
        // through unchanged, so "a_1b" gives "a1b". The arithmetic yields an `int`, hence the cast
        // back to `char`.
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

Json box_json(const Box& box) {
    return {{"x", box.x}, {"y", box.y}, {"width", box.width}, {"height", box.height}};
}

}  // namespace

std::string hex(Rgb colour) {
    // Seven characters and the terminating null, which fits exactly while each channel is 0–255:
    // 255, 128, 0 gives "#ff8000".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

std::string traits_json(const Traits& traits) {
    Json json = Json::object();
    json["plan"] = name_of(traits.plan);
    json["species"] = traits.species;
    json["ears"] = name_of(traits.ears);
    json["muzzle"] = name_of(traits.muzzle);
    json["fur"] = name_of(traits.fur);
    json["tail"] = name_of(traits.tail);
    json["build"] = name_of(traits.build);
    json["shell"] = traits.shell;
    // Rounds to two decimals: 0.456 becomes 45.6, then 46, then 0.46.
    json["headRatio"] = std::round(traits.head_ratio * 100) / 100;
    json["base"] = hex(traits.base);
    json["second"] = hex(traits.second);
    json["third"] = hex(traits.third);
    json["pattern"] = name_of(traits.pattern);
    const PartColours& parts = traits.parts;
    json["parts"] = {{"head", hex(parts.head)},   {"ears", hex(parts.ears)}, {"muzzle", hex(parts.muzzle)},
                     {"chest", hex(parts.chest)}, {"body", hex(parts.body)}, {"legs", hex(parts.legs)},
                     {"paws", hex(parts.paws)},   {"tail", hex(parts.tail)}};
    // Must follow the assignment of `parts` above, which replaces the whole value. Without a tail
    // tip the member is left out, whereas a missing face below is written as null.
    if (parts.tail_tip) json["parts"]["tailTip"] = hex(*parts.tail_tip);
    json["eyes"] = hex(traits.eyes);
    json["skin"] = hex(traits.skin);
    json["hair"] = hex(traits.hair);
    json["hairstyle"] = name_of(traits.hairstyle);
    // Created up front so that a subject without accessories gets an empty array instead of no
    // member at all.
    json["accessories"] = Json::array();
    for (const Accessory& accessory : traits.accessories)
        json["accessories"].push_back(
            {{"kind", name_of(accessory.kind)}, {"colour", hex(accessory.colour)}, {"sparkly", accessory.sparkly}});
    json["pick"] = name_of(traits.pick);
    const Findings& findings = traits.findings;
    // Boxes of the eyes found, kept under `findings`; the top-level `eyes` member is their colour.
    // Starting from an array makes no eyes come out as `[]`.
    Json eyes = Json::array();
    for (const Box& eye : findings.eyes) eyes.push_back(box_json(eye));
    json["findings"] = {{"subject", box_json(findings.subject)},
                        {"face", findings.face ? box_json(*findings.face) : Json(nullptr)},
                        {"eyes", eyes},
                        {"subjectFound", findings.subject_found}};
    // Starts as an object so that an empty `sources` is written as `{}`.
    json["sources"] = Json::object();
    // Keys stay flat: "parts.tail_tip" becomes one member named "parts.tailTip", not a `tailTip`
    // nested in `parts`. Two keys that convert to the same name would share one member, the later
    // source winning.
    for (const auto& [key, source] : traits.sources) json["sources"][camel_case(key)] = name_of(source);
    // `Json` keeps members in byte order of their names, as every record the service writes.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace kivro::service::maker
