// Reading the pet: the description and the photo → `Traits`. The words are trusted first (people write "a chubby
// orange cat with a white chest and a green collar"); the photo fills in what they leave out, and its colours are
// sampled per part of the animal found in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "maker/load.h"
#include "maker/traits.h"

namespace kivro::service::maker {

// What the words say, and nothing else: each trait they set is marked `Source::words` in `sources`; the others keep
// their defaults and are not listed. `name` is read too ("Tiger", "Snowball" say little but something).
Traits read_words(std::string_view notes, std::string_view name);

// Fills in from the photo what the words left out (traits not marked `Source::words`), sampling the animal's
// colours per part and finding its face and eyes; sets `findings`. Every trait still unknown afterwards is marked
// `Source::fallback`, and `parts` is resolved. Deterministic and thread-safe.
Traits read_photo(const Photo& photo, Traits from_words);

// Why a pet cannot be made from this photo and these words (neither shows a pet or a person: a plain colour, a
// landscape), as the job card shows it; none when it can.
std::optional<std::string> refusal(const Traits& traits);

// The record `kivro-service make` writes as traits.json: plan, features, colours as hex, pattern, eye colour,
// accessories, findings, and the source of each trait.
std::string traits_json(const Traits& traits);

}  // namespace kivro::service::maker
