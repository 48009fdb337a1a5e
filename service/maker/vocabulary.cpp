/*
 * Turns words and short phrases from a description into typed meanings, using fixed tables of
 * animals, colours, body parts, features, patterns, accessories and small grammar words. The first
 * `find` flattens the tables into one hash map, animals first, then colours, then the rest; the
 * first entry to claim a phrase keeps it, so table order carries meaning. `colour_of_name` asks
 * its own table of pet names first and falls back on `find`. The eye, hair and skin lookups are
 * keyed by the first name of a colour entry, which `find` gives as the term's `word`. The tables
 * are built on first use and not changed afterwards, so returned pointers stay valid while the
 * program runs.
 */
#include "maker/vocabulary.h"

#include <deque>
#include <unordered_map>
#include <vector>

namespace kivro::service::maker::vocabulary {
namespace {

// Takes plain ints so the tables can be written without a cast at every number, and is constexpr
// so the palette below is worked out at compile time.
constexpr Rgb rgb(int r, int g, int b) {
    // The casts are needed because braces refuse to narrow an int to uint8_t. They also silence
    // any range check: a mistyped 300 would compile and wrap to 44 (300 - 256), so keep every
    // channel within 0 to 255.
    return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

// Coat colours as they look on an animal, not as crayons.
constexpr Rgb white = rgb(246, 244, 238), cream = rgb(238, 224, 196), black = rgb(40, 37, 40),
              grey = rgb(140, 140, 146), blue_grey = rgb(128, 140, 156), silver = rgb(194, 196, 202),
              ginger = rgb(218, 132, 58), brown = rgb(124, 84, 54), dark_brown = rgb(70, 50, 40),
              chocolate = rgb(92, 58, 38), tan = rgb(200, 146, 88), fawn = rgb(214, 178, 132),
              golden = rgb(220, 166, 84), yellow_lab = rgb(232, 198, 136), apricot = rgb(236, 172, 112),
              red_dog = rgb(166, 84, 46), sable = rgb(150, 106, 66), agouti = rgb(146, 110, 76), seal = rgb(78, 56, 46),
              tabby_brown = rgb(152, 116, 76), tabby_stripe = rgb(66, 48, 36);
// Bright colours: feathers, scales, clothes.
constexpr Rgb red = rgb(204, 42, 52), green = rgb(62, 150, 72), bright_blue = rgb(48, 104, 204),
              yellow = rgb(246, 206, 52), orange = rgb(244, 132, 36), pink = rgb(242, 128, 172),
              purple = rgb(132, 72, 178), gold = rgb(236, 184, 48), navy = rgb(38, 52, 104);
// Eyes.
constexpr Rgb blue_eyes = rgb(86, 150, 214), green_eyes = rgb(112, 176, 84), amber_eyes = rgb(214, 160, 48),
              copper_eyes = rgb(204, 116, 44), brown_eyes = rgb(96, 62, 38), dark_eyes = rgb(36, 28, 26);

using enum Plan;

// Every species and breed. Names are separated by "|"; the first is the species as read.
struct AnimalEntry {
    // Long lists run over several adjacent string literals, which the compiler joins with nothing
    // in between. Each piece has to end with its own "|" unless a name is meant to run on: "self "
    // followed by "portrait|man" gives the one name "self portrait". A forgotten bar would fuse
    // two names into one that nobody types.
    std::string_view names;
    // The animal's usual look. Designated initialisers must follow the order in which `Animal`
    // declares its fields, so a new field goes in at its declared place or the entry does not
    // compile. A field left out takes the default of `Animal`, which is why the labrador and the
    // poodle write `Pattern::solid` out instead of dropping it.
    Animal animal;
};

// Entries run from general words to breeds within each group. `rank` separates them: "siamese" has
// 3, "cat" leaves the default and "person" has 0. `paint` overrides single parts by the names of
// the fields of `PartColours`: the fox has a base of (208, 104, 40), but paws of (48, 38, 34) and
// a white tail tip. `head_ratio` is given just for unusual proportions, from 0.4 for the great
// dane to 0.62 for the chihuahua.
const std::vector<AnimalEntry>& animal_entries() {
    // Built on the first call and const from then on. The lexicon keeps the address of each
    // entry's `animal`, so this vector must never grow or be rebuilt once the lexicon exists: a
    // reallocation would leave every animal term pointing at freed memory.
    static const std::vector<AnimalEntry> entries = {
        // Cats.
        {"cat|kitty|kitties|moggy|moggie|puss|pussy|pussycat|feline|purr|meow|miaow|tomcat|tom cat|tom|queen cat",
         {.plan = cat}},
        {"kitten|kittie|kitteh", {.plan = cat, .young = true}},
        {"tabby|tabby cat|tiger cat|tiger striped cat",
         {.plan = cat, .base = tabby_brown, .second = tabby_stripe, .pattern = Pattern::tabby, .fixed_pattern = true}},
        {"siamese|siamese cat|thai cat",
         {.plan = cat,
          .rank = 3,
          .build = Build::slim,
          .base = cream,
          .second = seal,
          .pattern = Pattern::points,
          .eyes = blue_eyes,
          .fixed = true}},
        {"persian|persian cat",
         {.plan = cat,
          .rank = 3,
          .muzzle = Muzzle::flat,
          .fur = Fur::fluffy,
          .build = Build::chubby,
          .base = rgb(242, 236, 226),
          .eyes = copper_eyes}},
        {"himalayan|himalayan cat",
         {.plan = cat,
          .rank = 3,
          .muzzle = Muzzle::flat,
          .fur = Fur::fluffy,
          .build = Build::chubby,
          .base = cream,
          .second = seal,
          .pattern = Pattern::points,
          .eyes = blue_eyes,
          .fixed = true}},
        {"exotic shorthair|exotic",
         {.plan = cat, .rank = 3, .muzzle = Muzzle::flat, .build = Build::chubby, .eyes = copper_eyes}},
        {"maine coon|maine coon cat|coon cat",
         {.plan = cat,
          .rank = 3,
          .fur = Fur::fluffy,
          .tail = Tail::bushy,
          .head_ratio = 0.44,
          .base = tabby_brown,
          .second = tabby_stripe,
          .pattern = Pattern::tabby}},
        {"norwegian forest cat|wegie|siberian cat|siberian forest cat",
         {.plan = cat, .rank = 3, .fur = Fur::fluffy, .tail = Tail::bushy}},
        {"ragdoll|ragdoll cat|birman|birman cat",
         {.plan = cat,
          .rank = 3,
          .fur = Fur::fluffy,
          .tail = Tail::bushy,
          .base = rgb(240, 232, 218),
          .second = rgb(104, 80, 66),
          .pattern = Pattern::points,
          .eyes = blue_eyes,
          .fixed = true}},
        {"bengal|bengal cat|leopard cat|ocicat|savannah cat",
         {.plan = cat,
          .rank = 3,
          .build = Build::slim,
          .base = rgb(214, 160, 92),
          .second = rgb(62, 42, 30),
          .pattern = Pattern::spots,
          .eyes = green_eyes,
          .fixed = true}},
        {"egyptian mau|mau|egyptian cat",
         {.plan = cat,
          .rank = 3,
          .base = rgb(196, 196, 198),
          .second = rgb(72, 72, 78),
          .pattern = Pattern::spots,
          .eyes = green_eyes,
          .fixed = true}},
        {"british shorthair|british blue|british short hair|chartreux",
         {.plan = cat, .rank = 3, .build = Build::chubby, .base = blue_grey, .eyes = copper_eyes, .fixed = true}},
        {"russian blue|russian blue cat|russian|blue russian|korat|nebelung",
         {.plan = cat, .rank = 3, .build = Build::slim, .base = blue_grey, .eyes = green_eyes, .fixed = true}},
        {"sphynx|sphinx cat|hairless cat|sphynx cat",
         {.plan = cat,
          .rank = 3,
          .fur = Fur::short_,
          .build = Build::slim,
          .base = rgb(226, 190, 178),
          .eyes = green_eyes,
          .fixed = true}},
        {"scottish fold|fold", {.plan = cat, .rank = 3, .ears = Ears::folded, .build = Build::chubby}},
        {"abyssinian|abyssinian cat|somali",
         {.plan = cat, .rank = 3, .build = Build::slim, .base = rgb(182, 112, 62), .eyes = amber_eyes, .fixed = true}},
        {"bombay|bombay cat|black panther cat",
         {.plan = cat, .rank = 3, .base = black, .eyes = copper_eyes, .fixed = true}},
        {"burmese|burmese cat|tonkinese",
         {.plan = cat, .rank = 3, .base = rgb(104, 72, 52), .eyes = amber_eyes, .fixed = true}},
        {"oriental|oriental shorthair|oriental cat", {.plan = cat, .rank = 3, .build = Build::slim}},
        {"devon rex|cornish rex|selkirk rex|rex cat", {.plan = cat, .rank = 3, .fur = Fur::curly}},
        {"manx|manx cat|cymric", {.plan = cat, .rank = 3, .tail = Tail::none}},
        {"japanese bobtail|american bobtail|bobcat", {.plan = cat, .rank = 3, .tail = Tail::stub}},
        {"munchkin|munchkin cat", {.plan = cat, .rank = 3, .build = Build::short_legged}},
        {"turkish van",
         {.plan = cat,
          .rank = 3,
          .base = white,
          .fixed = true,
          .paint = {{{"head", ginger}, {"tail", ginger}, {"ears", ginger}}}}},
        {"turkish angora|angora cat", {.plan = cat, .rank = 3, .fur = Fur::fluffy, .base = white}},
        {"tiger|tigers|tigress",
         {.plan = cat,
          .base = rgb(222, 124, 44),
          .second = rgb(34, 28, 26),
          .pattern = Pattern::tabby,
          .eyes = amber_eyes,
          .fixed = true}},
        {"lion|lions|lioness",
         {.plan = cat, .fur = Fur::fluffy, .base = rgb(206, 160, 96), .eyes = amber_eyes, .fixed = true}},
        {"leopard|cheetah|jaguar|snow leopard|ocelot|serval",
         {.plan = cat,
          .build = Build::slim,
          .base = rgb(222, 178, 104),
          .second = rgb(46, 36, 30),
          .pattern = Pattern::spots,
          .eyes = amber_eyes,
          .fixed = true}},
        {"lynx|caracal", {.plan = cat, .tail = Tail::stub, .base = rgb(184, 146, 104), .fixed = true}},
        {"panther|black panther", {.plan = cat, .base = black, .eyes = amber_eyes, .fixed = true}},

        // Dogs.
        {"dog|doggy|doggie|doggo|pooch|pupper|hound|mutt|mongrel|cur|canine|woof|good boy|good girl|goodest boy|"
         "best boy|best girl|good doggy|bestest boy|rescue dog",
         {.plan = dog}},
        {"puppy|pup|puppies|puppie|pupperino", {.plan = dog, .young = true}},
        {"chihuahua|chi|teacup chihuahua",
         {.plan = dog, .rank = 3, .ears = Ears::pointed, .head_ratio = 0.62, .base = rgb(214, 172, 120)}},
        {"shih tzu|shihtzu|shitzu|shih tsu|shi tzu|lhasa apso|lhasa|pekingese|peke",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::floppy,
          .muzzle = Muzzle::flat,
          .fur = Fur::long_,
          .tail = Tail::curled,
          .base = rgb(214, 174, 116),
          .second = white,
          .pattern = Pattern::bicolour}},
        {"beagle|beagles|harrier|foxhound",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::floppy,
          .muzzle = Muzzle::long_,
          .base = rgb(196, 134, 70),
          .second = white,
          .third = black,
          .pattern = Pattern::bicolour,
          .tricolour = true,
          .fixed = true}},
        {"basset|basset hound",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::floppy,
          .muzzle = Muzzle::long_,
          .build = Build::short_legged,
          .base = rgb(190, 124, 64),
          .second = white,
          .third = black,
          .pattern = Pattern::bicolour,
          .tricolour = true,
          .fixed = true}},
        {"boston terrier|boston bull|boston bull terrier|boston",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::pointed,
          .muzzle = Muzzle::flat,
          .tail = Tail::stub,
          .base = rgb(34, 32, 34),
          .second = white,
          .pattern = Pattern::tuxedo,
          .fixed = true}},
        {"labrador|lab|labrador retriever|labradors|labs|lab retriever",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::floppy,
          .muzzle = Muzzle::long_,
          .base = yellow_lab,
          .pattern = Pattern::solid}},
        {"golden retriever|retriever|flat coated retriever|nova scotia duck tolling retriever",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::floppy,
          .muzzle = Muzzle::long_,
          .fur = Fur::long_,
          .tail = Tail::bushy,
          .base = rgb(214, 156, 80),
          .fixed = true}},
        {"border collie|collie|rough collie|bearded collie",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::folded,
          .muzzle = Muzzle::long_,
          .fur = Fur::long_,
          .tail = Tail::bushy,
          .base = rgb(34, 32, 34),
          .second = white,
          .pattern = Pattern::bicolour,
          .fixed = true}},
        {"sheltie|shetland sheepdog|lassie",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::folded,
          .muzzle = Muzzle::long_,
          .fur = Fur::long_,
          .tail = Tail::bushy,
          .base = rgb(194, 128, 66),
          .second = white,
          .pattern = Pattern::bicolour,
          .fixed = true}},
        {"husky|siberian husky|huskies|alaskan husky|malamute|alaskan malamute|sled dog",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::pointed,
          .muzzle = Muzzle::long_,
          .tail = Tail::curled,
          .base = rgb(118, 122, 130),
          .second = white,
          .pattern = Pattern::bicolour,
          .eyes = blue_eyes,
          .paint = {{{"legs", white}}}}},
        {"dalmatian|dalmation|dalmatians",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::floppy,
          .muzzle = Muzzle::long_,
          .build = Build::slim,
          .base = white,
          .second = rgb(30, 28, 30),
          .pattern = Pattern::spots,
          .fixed = true}},
        {"samoyed|samoyeds|sammy|spitz|american eskimo|japanese spitz",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::pointed,
          .fur = Fur::fluffy,
          .tail = Tail::curled,
          .base = rgb(248, 246, 240),
          .fixed = true}},
        {"corgi|corgis|pembroke|pembroke welsh corgi|welsh corgi|cardigan corgi|cardigan welsh corgi",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::pointed,
          .muzzle = Muzzle::long_,
          .tail = Tail::stub,
          .build = Build::short_legged,
          .base = rgb(212, 130, 62),
          .second = white,
          .pattern = Pattern::bicolour,
          .fixed = true}},
        {"poodle|toy poodle|miniature poodle|standard poodle|poodles",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::floppy,
          .fur = Fur::curly,
          .tail = Tail::stub,
          .base = apricot,
          .pattern = Pattern::solid}},
        {"labradoodle|goldendoodle|cockapoo|cavapoo|maltipoo|doodle|schnoodle|bernedoodle",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::floppy,
          .fur = Fur::curly,
          .base = rgb(214, 160, 96),
          .pattern = Pattern::solid}},
        {"bichon|bichon frise|maltese|coton de tulear|havanese",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::floppy,
          .fur = Fur::fluffy,
          .tail = Tail::curled,
          .base = white,
          .fixed = true}},
        {"pug|pugs",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::folded,
          .muzzle = Muzzle::flat,
          .tail = Tail::curled,
          .build = Build::chubby,
          .base = rgb(218, 186, 140),
          .fixed = true,
          .paint = {{{"muzzle", rgb(50, 42, 40)}, {"ears", rgb(50, 42, 40)}}}}},
        {"dachshund|sausage dog|wiener dog|weiner dog|doxie|daxie|dachsund|teckel",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::floppy,
          .muzzle = Muzzle::long_,
          .build = Build::short_legged,
          .base = rgb(164, 84, 44)}},
        {"pomeranian|pom|pomeranians",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::pointed,
          .fur = Fur::fluffy,
          .tail = Tail::curled,
          .head_ratio = 0.6,
          .base = rgb(228, 146, 64)}},
        {"french bulldog|frenchie|frenchy|french bull dog",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::pointed,
          .muzzle = Muzzle::flat,
          .tail = Tail::stub,
          .build = Build::chubby,
          .base = rgb(214, 182, 140)}},
        {"bulldog|english bulldog|british bulldog|bull dog",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::folded,
          .muzzle = Muzzle::flat,
          .tail = Tail::stub,
          .build = Build::chubby,
          .base = rgb(216, 176, 128),
          .second = white,
          .pattern = Pattern::bicolour}},
        {"boxer|boxers",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::folded,
          .muzzle = Muzzle::flat,
          .tail = Tail::stub,
          .base = rgb(190, 124, 64),
          .second = white,
          .pattern = Pattern::bicolour}},
        {"german shepherd|alsatian|gsd|german shepard|shepherd|belgian malinois|malinois",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::pointed,
          .muzzle = Muzzle::long_,
          .tail = Tail::bushy,
          .base = rgb(192, 134, 72),
          .fixed = true,
          .paint = {{{"body", rgb(40, 34, 32)}, {"muzzle", rgb(48, 40, 36)}, {"tail", rgb(52, 44, 38)}}}}},
        {"rottweiler|rottie|rotty|doberman|dobermann|doberman pinscher|miniature pinscher|min pin",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::folded,
          .muzzle = Muzzle::long_,
          .base = rgb(34, 30, 30),
          .second = rgb(170, 98, 50),
          .pattern = Pattern::bicolour,
          .fixed = true}},
        {"bernese|bernese mountain dog|berner|swiss mountain dog",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::floppy,
          .fur = Fur::long_,
          .tail = Tail::bushy,
          .base = rgb(34, 30, 30),
          .second = white,
          .third = rgb(170, 90, 44),
          .pattern = Pattern::bicolour,
          .fixed = true,
          .paint = {{{"legs", rgb(170, 90, 44)}}}}},
        {"saint bernard|st bernard",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::floppy,
          .head_ratio = 0.42,
          .base = rgb(176, 92, 50),
          .second = white,
          .pattern = Pattern::bicolour,
          .fixed = true}},
        {"great dane|mastiff|irish wolfhound|newfoundland|newfie|great pyrenees",
         {.plan = dog, .rank = 3, .ears = Ears::floppy, .head_ratio = 0.4}},
        {"greyhound|whippet|italian greyhound|saluki|lurcher|borzoi|afghan hound|afghan",
         {.plan = dog, .rank = 3, .ears = Ears::folded, .muzzle = Muzzle::long_, .build = Build::slim}},
        {"spaniel|cocker spaniel|cocker|springer spaniel|springer|english springer",
         {.plan = dog, .rank = 3, .ears = Ears::floppy, .fur = Fur::long_, .base = rgb(196, 128, 66)}},
        {"cavalier|cavalier king charles|cavalier king charles spaniel|king charles spaniel|king charles",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::floppy,
          .fur = Fur::long_,
          .base = rgb(166, 86, 44),
          .second = white,
          .pattern = Pattern::bicolour}},
        {"terrier|terriers|border terrier|airedale|cairn terrier|cairn|norfolk terrier|norwich terrier",
         {.plan = dog, .rank = 3, .ears = Ears::folded, .fur = Fur::curly, .base = rgb(192, 146, 96)}},
        {"jack russell|jack russell terrier|jack russel|parson russell|rat terrier|fox terrier",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::folded,
          .base = white,
          .fixed = true,
          .paint = {{{"head", rgb(190, 124, 66)}, {"ears", rgb(150, 92, 52)}}}}},
        {"yorkshire terrier|yorkie|yorkies|silky terrier",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::pointed,
          .fur = Fur::long_,
          .head_ratio = 0.6,
          .base = rgb(204, 152, 92),
          .fixed = true,
          .paint = {{{"body", rgb(96, 104, 118)}, {"tail", rgb(96, 104, 118)}}}}},
        {"westie|west highland terrier|west highland white terrier",
         {.plan = dog, .rank = 3, .ears = Ears::pointed, .fur = Fur::fluffy, .base = white, .fixed = true}},
        {"scottie|scottish terrier|scotty dog|scottie dog",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::pointed,
          .fur = Fur::curly,
          .build = Build::short_legged,
          .base = rgb(36, 34, 36),
          .fixed = true}},
        {"schnauzer|miniature schnauzer|mini schnauzer",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::folded,
          .fur = Fur::curly,
          .base = rgb(128, 128, 132),
          .fixed = true,
          .paint = {{{"muzzle", rgb(206, 206, 206)}}}}},
        {"shiba|shiba inu|akita|akita inu|shibe|jindo",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::pointed,
          .tail = Tail::curled,
          .base = rgb(208, 126, 58),
          .second = rgb(246, 238, 222),
          .pattern = Pattern::bicolour,
          .fixed = true}},
        {"australian shepherd|aussie|aussie shepherd|blue heeler|australian cattle dog|cattle dog|heeler",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::folded,
          .muzzle = Muzzle::long_,
          .base = rgb(136, 142, 156),
          .second = rgb(40, 38, 40),
          .pattern = Pattern::spots}},
        {"pit bull|pitbull|pittie|staffie|staffy|staffordshire terrier|staffordshire bull terrier|amstaff|"
         "american bully|bully",
         {.plan = dog, .rank = 3, .ears = Ears::folded, .build = Build::chubby, .base = rgb(126, 128, 136)}},
        {"bloodhound|coonhound|vizsla|weimaraner|pointer|setter|irish setter|red setter|ridgeback|"
         "rhodesian ridgeback",
         {.plan = dog,
          .rank = 3,
          .ears = Ears::floppy,
          .muzzle = Muzzle::long_,
          .build = Build::slim,
          .base = rgb(166, 90, 48)}},
        {"papillon|sheltie puppy", {.plan = dog, .rank = 3, .ears = Ears::pointed, .fur = Fur::long_}},
        {"wolf|wolves|coyote|dingo|jackal",
         {.plan = dog,
          .ears = Ears::pointed,
          .muzzle = Muzzle::long_,
          .tail = Tail::bushy,
          .base = rgb(128, 122, 116),
          .second = rgb(222, 212, 194),
          .pattern = Pattern::bicolour,
          .eyes = amber_eyes,
          .fixed = true}},
        {"fox|foxes|red fox|vixen",
         {.plan = dog,
          .ears = Ears::pointed,
          .muzzle = Muzzle::long_,
          .tail = Tail::bushy,
          .base = rgb(208, 104, 40),
          .second = white,
          .pattern = Pattern::bicolour,
          .eyes = amber_eyes,
          .fixed = true,
          .paint = {{{"paws", rgb(48, 38, 34)}, {"tail_tip", white}}}}},
        {"arctic fox",
         {.plan = dog,
          .ears = Ears::pointed,
          .muzzle = Muzzle::long_,
          .tail = Tail::bushy,
          .base = white,
          .fixed = true}},

        // Rabbits.
        {"rabbit|bunny|bunnies|bunbun|rabbits|bunny rabbit",
         {.plan = rabbit, .ears = Ears::long_upright, .tail = Tail::stub}},
        {"hare|hares|jackrabbit|jack rabbit|wild rabbit|cottontail",
         {.plan = rabbit,
          .rank = 3,
          .ears = Ears::long_upright,
          .tail = Tail::stub,
          .build = Build::slim,
          .base = agouti,
          .second = rgb(226, 208, 178),
          .pattern = Pattern::bicolour,
          .fixed = true}},
        {"angora|angora rabbit|angora bunny|lionhead|lionhead rabbit|jersey wooly",
         {.plan = rabbit,
          .rank = 3,
          .ears = Ears::long_upright,
          .fur = Fur::fluffy,
          .tail = Tail::stub,
          .base = white,
          .fixed = true}},
        {"lop|holland lop|mini lop|french lop|english lop|lop rabbit|lop bunny|lop eared rabbit|lionhead lop",
         {.plan = rabbit, .rank = 3, .ears = Ears::lop, .tail = Tail::stub, .build = Build::chubby}},
        {"dutch rabbit|dutch|dutch bunny",
         {.plan = rabbit,
          .rank = 3,
          .ears = Ears::long_upright,
          .tail = Tail::stub,
          .base = rgb(40, 36, 38),
          .second = white,
          .pattern = Pattern::bicolour,
          .fixed = true}},
        {"netherland dwarf|dwarf rabbit|dwarf bunny|mini rex|rex rabbit",
         {.plan = rabbit, .rank = 3, .ears = Ears::pointed, .tail = Tail::stub, .head_ratio = 0.6}},
        {"flemish giant|giant rabbit",
         {.plan = rabbit,
          .rank = 3,
          .ears = Ears::long_upright,
          .tail = Tail::stub,
          .head_ratio = 0.44,
          .base = rgb(128, 126, 128)}},

        // Small animals.
        {"hamster|hamsters|hammy|syrian hamster|dwarf hamster|roborovski|teddy bear hamster",
         {.plan = rodent,
          .ears = Ears::round,
          .tail = Tail::none,
          .build = Build::chubby,
          .base = rgb(214, 160, 94),
          .second = white,
          .pattern = Pattern::bicolour,
          .eyes = dark_eyes}},
        {"guinea pig|guinea pigs|guineapig|cavy|cavies|piggie|piggies",
         {.plan = rodent,
          .ears = Ears::round,
          .tail = Tail::none,
          .build = Build::chubby,
          .base = rgb(168, 108, 62),
          .second = white,
          .pattern = Pattern::bicolour,
          .eyes = dark_eyes}},
        {"ferret|ferrets|polecat|stoat|weasel|mink",
         {.plan = rodent,
          .ears = Ears::round,
          .muzzle = Muzzle::long_,
          .tail = Tail::long_,
          .build = Build::slim,
          .base = sable,
          .second = rgb(236, 222, 196),
          .pattern = Pattern::bicolour,
          .eyes = dark_eyes}},
        {"ferret|black footed ferret|black-footed ferret",
         {.plan = rodent,
          .ears = Ears::round,
          .muzzle = Muzzle::long_,
          .tail = Tail::long_,
          .build = Build::slim,
          .base = rgb(196, 160, 112),
          .second = rgb(236, 222, 196),
          .pattern = Pattern::bicolour,
          .eyes = dark_eyes,
          .fixed = true,
          .paint = {{{"paws", rgb(40, 34, 30)}, {"legs", rgb(52, 42, 36)}}}}},
        {"mouse|mice|mousey",
         {.plan = rodent, .ears = Ears::round, .tail = Tail::long_, .base = rgb(150, 144, 140), .eyes = dark_eyes}},
        {"rat|rats|ratty|fancy rat",
         {.plan = rodent,
          .ears = Ears::round,
          .tail = Tail::long_,
          .base = rgb(136, 128, 124),
          .second = white,
          .eyes = dark_eyes}},
        {"gerbil|gerbils|jird|jerboa|degu|degus",
         {.plan = rodent, .ears = Ears::round, .tail = Tail::long_, .base = rgb(196, 156, 104), .eyes = dark_eyes}},
        {"chinchilla|chinchillas",
         {.plan = rodent,
          .ears = Ears::round,
          .fur = Fur::fluffy,
          .tail = Tail::bushy,
          .build = Build::chubby,
          .base = rgb(162, 164, 170),
          .eyes = dark_eyes}},
        {"squirrel|squirrels|chipmunk|red squirrel|grey squirrel",
         {.plan = rodent, .ears = Ears::pointed, .tail = Tail::bushy, .base = rgb(176, 104, 56), .eyes = dark_eyes}},
        {"capybara|capybaras",
         {.plan = rodent,
          .ears = Ears::round,
          .tail = Tail::none,
          .build = Build::chubby,
          .base = rgb(150, 106, 68),
          .eyes = dark_eyes}},

        // Birds.
        {"bird|birdie|birdy|birb|birds|songbird|finch|sparrow|wren", {.plan = bird, .vivid = true, .ears = Ears::none}},
        {"parrot|parrots|african grey|amazon parrot|conure|lovebird|quaker|parrotlet|kakapo|kea",
         {.plan = bird, .rank = 3, .vivid = true, .ears = Ears::none, .base = rgb(72, 168, 72)}},
        {"macaw|macaws|scarlet macaw",
         {.plan = bird,
          .rank = 3,
          .vivid = true,
          .ears = Ears::none,
          .tail = Tail::long_,
          .base = rgb(214, 40, 40),
          .second = rgb(246, 200, 44),
          .third = rgb(48, 104, 204),
          .pattern = Pattern::bicolour}},
        {"budgie|budgies|budgerigar|parakeet|parakeets|budgy",
         {.plan = bird,
          .rank = 3,
          .vivid = true,
          .ears = Ears::none,
          .base = rgb(120, 200, 80),
          .second = rgb(246, 224, 76),
          .pattern = Pattern::bicolour,
          .paint = {{{"head", rgb(246, 224, 76)}}}}},
        {"cockatiel|cockatiels|tiel",
         {.plan = bird,
          .rank = 3,
          .vivid = true,
          .ears = Ears::none,
          .base = rgb(150, 150, 152),
          .fixed = true,
          .paint = {{{"head", rgb(244, 216, 104)}}}}},
        {"cockatoo|cockatoos|galah", {.plan = bird, .rank = 3, .vivid = true, .ears = Ears::none, .base = white}},
        {"canary|canaries", {.plan = bird, .rank = 3, .vivid = true, .ears = Ears::none, .base = yellow}},
        {"duck|ducks|ducky|quack|pekin duck|call duck|runner duck",
         {.plan = bird, .ears = Ears::none, .tail = Tail::stub, .base = white}},
        {"mallard|mallards|drake|drakes|mallard duck",
         {.plan = bird,
          .rank = 3,
          .vivid = true,
          .ears = Ears::none,
          .tail = Tail::stub,
          .base = rgb(150, 136, 118),
          .second = rgb(122, 74, 48),
          .pattern = Pattern::bicolour,
          .fixed = true,
          .paint = {{{"head", rgb(34, 108, 66)}, {"muzzle", rgb(34, 108, 66)}}}}},
        {"duckling|ducklings|chick|chicks|baby chick",
         {.plan = bird,

          .young = true,
          .ears = Ears::none,
          .tail = Tail::stub,
          .base = rgb(250, 214, 84)}},
        {"hen|hens|chicken|chickens|chook|rooster|cockerel|bantam|pullet",
         {.plan = bird, .ears = Ears::none, .base = rgb(168, 94, 52)}},
        {"penguin|penguins|puffin",
         {.plan = bird,
          .rank = 3,
          .vivid = true,
          .ears = Ears::none,
          .tail = Tail::stub,
          .base = rgb(36, 38, 46),
          .second = white,
          .pattern = Pattern::tuxedo,
          .fixed = true}},
        {"owl|owls|owlet",
         {.plan = bird,
          .rank = 3,
          .vivid = true,
          .ears = Ears::none,
          .tail = Tail::stub,
          .base = rgb(140, 104, 70),
          .second = rgb(224, 204, 164),
          .pattern = Pattern::bicolour,
          .eyes = amber_eyes}},
        {"pigeon|pigeons|dove|doves", {.plan = bird, .ears = Ears::none, .base = rgb(150, 152, 160)}},
        {"crow|crows|ravens|magpie|blackbird|jackdaw",
         {.plan = bird, .ears = Ears::none, .base = rgb(34, 34, 40), .fixed = true}},
        {"robin|robins",
         {.plan = bird,

          .ears = Ears::none,
          .base = rgb(132, 100, 70),
          .fixed = true,
          .paint = {{{"chest", rgb(230, 110, 50)}}}}},
        {"goose|geese|swan|swans", {.plan = bird, .ears = Ears::none, .base = white}},
        {"flamingo|flamingos",
         {.plan = bird, .vivid = true, .ears = Ears::none, .base = rgb(242, 140, 150), .fixed = true}},
        {"peacock|peafowl", {.plan = bird, .vivid = true, .ears = Ears::none, .base = rgb(30, 92, 172), .fixed = true}},
        {"toucan|toucans",
         {.plan = bird,
          .vivid = true,
          .ears = Ears::none,
          .base = rgb(30, 30, 34),
          .second = white,
          .pattern = Pattern::bicolour,
          .fixed = true}},
        {"eagle|hawk|falcon|kestrel|vulture", {.plan = bird, .ears = Ears::none, .base = rgb(110, 76, 48)}},
        {"turkey|quail|pheasant|partridge", {.plan = bird, .ears = Ears::none, .base = rgb(130, 90, 58)}},

        // Bears and teddies.
        {"bear|bears|brown bear|grizzly|grizzly bear|black bear|cub|bear cub",
         {.plan = bear, .ears = Ears::round, .tail = Tail::stub, .base = rgb(112, 76, 50)}},
        {"teddy|teddy bear|teddybear|teddies|plush bear|stuffed bear|plushie|plush toy|stuffed animal|stuffie|"
         "soft toy|cuddly toy|stuffed toy",
         {.plan = bear, .ears = Ears::round, .fur = Fur::fluffy, .tail = Tail::stub, .base = rgb(178, 126, 72)}},
        {"panda|pandas|giant panda|red panda",
         {.plan = bear,
          .rank = 3,
          .ears = Ears::round,
          .fur = Fur::fluffy,
          .tail = Tail::stub,
          .base = white,
          .fixed = true,
          .paint = {{{"ears", rgb(34, 32, 34)}, {"legs", rgb(34, 32, 34)}, {"paws", rgb(34, 32, 34)}}}}},
        {"polar bear|polar bears",
         {.plan = bear, .rank = 3, .ears = Ears::round, .tail = Tail::stub, .base = rgb(244, 240, 228), .fixed = true}},
        {"koala|koalas",
         {.plan = bear,
          .rank = 3,
          .ears = Ears::round,
          .fur = Fur::fluffy,
          .tail = Tail::none,
          .base = rgb(150, 150, 156),
          .fixed = true}},

        // People: "me", "Grandma", "the groom". A person is read only when no animal is named.
        {"person|me|myself|selfie|self "
         "portrait|man|woman|men|women|boy|girl|boys|girls|kid|kids|child|children|toddler|"
         "person|people|groom|bride|bridegroom|husband|wife|grandma|grandpa|granny|grandad|granddad|grandmother|"
         "grandfather|nan|nana|nanna|gran|mum|mom|mother|mommy|mummy|dad|father|daddy|papa|son|daughter|uncle|"
         "aunt|auntie|aunty|brother|sister|friend|bestie|lady|guy|gentleman|teenager|teen|boyfriend|girlfriend|"
         "partner|family|baby girl|baby boy|grandson|granddaughter|niece|nephew|cousin|human|king|queen|prince|"
         "princess",
         {.plan = person, .rank = 0, .vivid = true, .ears = Ears::round, .muzzle = Muzzle::flat, .tail = Tail::none}},

        // Anything else: the round creature, with the animal's own colours.
        {"turtle|turtles|tortoise|tortoises|terrapin|box turtle|sea turtle|red eared slider|slider",
         {.plan = creature,
          .vivid = true,
          .ears = Ears::none,
          .tail = Tail::stub,
          .shell = true,
          .base = rgb(116, 88, 54),
          .second = rgb(200, 164, 70),
          .third = rgb(136, 136, 82)}},
        {"fish|betta|guppy|fishes|fishy|tropical fish",
         {.plan = creature, .vivid = true, .ears = Ears::none, .base = rgb(244, 138, 40)}},
        {"goldfish|koi|koi carp",
         {.plan = creature, .vivid = true, .ears = Ears::none, .base = rgb(244, 138, 40), .fixed = true}},
        {"frog|frogs|froggy|tree frog|toad|toads",
         {.plan = creature,
          .vivid = true,
          .ears = Ears::none,
          .tail = Tail::none,
          .base = rgb(98, 160, 64),
          .second = rgb(222, 226, 150),
          .pattern = Pattern::bicolour}},
        {"snake|snakes|python|boa|corn snake|serpent",
         {.plan = creature, .vivid = true, .ears = Ears::none, .base = rgb(96, 144, 64)}},
        {"lizard|lizards|iguana|chameleon|anole",
         {.plan = creature, .vivid = true, .ears = Ears::none, .base = rgb(104, 164, 72)}},
        {"gecko|leopard gecko|geckos",
         {.plan = creature,
          .vivid = true,
          .ears = Ears::none,
          .base = rgb(232, 198, 112),
          .second = rgb(50, 40, 36),
          .pattern = Pattern::spots}},
        {"bearded dragon|beardie|dragon|dinosaur|dino|t rex|trex",
         {.plan = creature, .vivid = true, .ears = Ears::none, .base = rgb(200, 160, 100)}},
        {"axolotl|axolotls", {.plan = creature, .vivid = true, .ears = Ears::none, .base = rgb(242, 172, 186)}},
        {"hedgehog|hedgehogs|hedgie|porcupine",
         {.plan = creature,
          .ears = Ears::round,
          .tail = Tail::none,
          .base = rgb(138, 108, 82),
          .second = rgb(234, 220, 196),
          .pattern = Pattern::bicolour}},
        {"horse|horses|pony|ponies|foal|mare|stallion",
         {.plan = creature, .ears = Ears::pointed, .base = rgb(132, 84, 50)}},
        {"donkey|donkeys|mule", {.plan = creature, .ears = Ears::long_upright, .base = rgb(140, 134, 130)}},
        {"cow|cows|calf|cattle",
         {.plan = creature, .ears = Ears::floppy, .base = white, .second = rgb(36, 34, 36), .pattern = Pattern::spots}},
        {"pig|pigs|piglet|piggy|hog|mini pig|micro pig",
         {.plan = creature, .ears = Ears::floppy, .tail = Tail::curled, .base = rgb(242, 176, 170)}},
        {"sheep|lamb|lambs|ewe|alpaca|llama|alpacas|llamas",
         {.plan = creature, .ears = Ears::floppy, .fur = Fur::curly, .base = rgb(240, 232, 214)}},
        {"goat|goats|kid goat", {.plan = creature, .ears = Ears::floppy, .base = rgb(232, 228, 220)}},
        {"monkey|monkeys|chimp|chimpanzee|ape|gorilla|orangutan|lemur|marmoset",
         {.plan = creature, .ears = Ears::round, .base = rgb(120, 84, 56)}},
        {"elephant|elephants", {.plan = creature, .ears = Ears::floppy, .base = rgb(148, 146, 150)}},
        {"raccoon|racoon|raccoons",
         {.plan = creature,
          .ears = Ears::round,
          .tail = Tail::bushy,
          .base = rgb(128, 126, 126),
          .fixed = true,
          .paint = {{{"muzzle", rgb(40, 36, 36)}}}}},
        {"otter|otters|sea lion|beaver", {.plan = creature, .ears = Ears::round, .base = rgb(120, 90, 64)}},
        {"skunk|skunks|badger",
         {.plan = creature,
          .ears = Ears::round,
          .tail = Tail::bushy,
          .base = rgb(36, 34, 36),
          .second = white,
          .pattern = Pattern::bicolour}},
        {"deer|fawn deer|reindeer|moose|kangaroo|wallaby",
         {.plan = creature, .ears = Ears::pointed, .base = rgb(168, 112, 66)}},
        {"sloth|sloths", {.plan = creature, .ears = Ears::none, .base = rgb(150, 124, 96)}},
        {"bat|bats", {.plan = creature, .ears = Ears::pointed, .base = rgb(70, 58, 54)}},
        {"giraffe|giraffes",
         {.plan = creature,
          .ears = Ears::pointed,
          .base = rgb(232, 186, 100),
          .second = rgb(140, 86, 44),
          .pattern = Pattern::spots,
          .fixed = true}},
        {"zebra|zebras",
         {.plan = creature,
          .ears = Ears::pointed,
          .base = white,
          .second = rgb(30, 28, 30),
          .pattern = Pattern::tabby,
          .fixed = true}},
        {"unicorn|unicorns", {.plan = creature, .ears = Ears::pointed, .base = white}},
        {"octopus|squid|crab|crabs|lobster|shrimp|snail|slug|spider|tarantula|bee|bumblebee|ladybug|ladybird|"
         "butterfly|caterpillar|beetle|ant|jellyfish|starfish|shark|dolphin|whale|platypus|mole|meerkat|possum|"
         "opossum|armadillo|pangolin|anteater|hippo|rhino|camel|monster|alien|robot|blob",
         {.plan = creature, .vivid = true, .ears = Ears::none}},
    };
    // Returned by reference, not by value, because callers take addresses inside the table. A copy
    // would die at the end of the caller's statement and take those addresses with it.
    return entries;
}

// Colour words: coat, vivid, cat, white.
struct ColourEntry {
    // The first name does more than label the entry: it becomes the `word` of every alias and is
    // the key of the eye, hair and skin tables. Renaming "yellow" or moving "blonde" ahead of it
    // would make blonde hair miss its entry there without any compile error.
    std::string_view names;
    // Filled by position, so the order of the values matters. "blue" shows why there are two
    // readings: on a coat it is the blue-grey (128, 140, 156), as a vivid colour (48, 104, 204).
    // "red" adds a reading for cats, ginger (218, 132, 58), where the plain coat reading is a
    // red-brown (166, 84, 46).
    Colour colour;
};

// Compound shades such as "dark brown", "light grey" or "navy blue" are entries of their own with
// hand-picked values, not a shade word applied to a base colour. They match as whole phrases, so
// "dark brown" gives (92, 58, 38), while "brown" by itself gives (124, 84, 54).
const std::vector<ColourEntry>& colour_entries() {
    // The last value of a row is true for the white and cream entries and false for the others. A
    // new near-white colour has to decide on it, since nothing derives the flag from the channels.
    static const std::vector<ColourEntry> entries = {
        {"white|snow white|snowy|pure white|whitish|alabaster|albino", {white, rgb(250, 250, 250), {}, true}},
        {"cream|creamy|ivory|off white|eggshell|vanilla|creme|milky", {cream, rgb(246, 234, 204), {}, true}},
        {"black|jet black|pitch black|jet|ebony|coal|inky|sooty|blackish|raven|onyx|midnight",
         {black, rgb(30, 30, 34), {}, false}},
        {"grey|gray|greyish|grayish|greyey|ash|ashy|dove grey|dove gray", {grey, rgb(128, 128, 136), {}, false}},
        {"silver|silvery|platinum", {silver, rgb(202, 206, 214), {}, false}},
        {"charcoal|dark grey|dark gray|slate|gunmetal", {rgb(80, 80, 86), rgb(72, 72, 80), {}, false}},
        {"light grey|light gray|pale grey|pale gray", {rgb(196, 196, 198), rgb(200, 200, 204), {}, false}},
        {"smoke|smoky|smokey", {rgb(110, 110, 116), rgb(110, 110, 116), {}, false}},
        {"blue|bluish|blueish", {blue_grey, bright_blue, {}, false}},
        {"blue grey|blue gray|grey blue|gray blue|steel|steel blue",
         {rgb(118, 132, 150), rgb(96, 120, 150), {}, false}},
        {"red|reddish|ruddy", {red_dog, red, ginger, false}},
        {"ginger|marmalade|orange|orangey|orangy|orangish|flame|tangerine", {ginger, orange, {}, false}},
        {"apricot|peach|peachy", {apricot, rgb(250, 180, 130), {}, false}},
        {"brown|brownish|brunette", {brown, rgb(132, 84, 46), {}, false}},
        {"dark brown|chocolate|choc|choco|cocoa|mocha|liver|seal", {chocolate, rgb(96, 60, 36), {}, false}},
        {"light brown|fawn|beige|taupe|oatmeal|sandy|buff|wheaten", {fawn, rgb(214, 184, 140), {}, false}},
        {"tan|caramel|toffee|camel|cinnamon|butterscotch|honey|amber", {tan, rgb(206, 140, 64), {}, false}},
        {"chestnut|mahogany|auburn|rust|rusty|copper|coppery|russet|bay",
         {rgb(150, 76, 40), rgb(184, 96, 46), {}, false}},
        {"golden|gold|goldish", {golden, gold, {}, false}},
        {"yellow|yellowish|blonde|blond|mustard", {yellow_lab, yellow, {}, false}},
        {"sable", {sable, rgb(150, 106, 66), {}, false}},
        {"hazel", {rgb(150, 118, 60), rgb(150, 118, 60), {}, false}},
        {"agouti|ticked|wild colour|wild color", {agouti, agouti, {}, false}},
        {"lilac|lavender", {rgb(196, 184, 192), rgb(184, 150, 216), {}, false}},
        {"green|greenish|emerald|forest green|lime|olive", {green, green, {}, false}},
        {"teal|turquoise|aqua|cyan|mint", {rgb(52, 170, 168), rgb(48, 176, 176), {}, false}},
        {"navy|navy blue|dark blue|royal blue|cobalt", {navy, navy, {}, false}},
        {"light blue|baby blue|sky blue|pale blue", {rgb(150, 186, 222), rgb(132, 186, 236), {}, false}},
        {"purple|purplish|violet|plum|mauve|indigo", {purple, purple, {}, false}},
        {"pink|pinkish|rosy|blush|salmon|coral", {rgb(236, 176, 180), pink, {}, false}},
        {"hot pink|fuchsia|magenta|neon pink", {rgb(232, 70, 150), rgb(232, 62, 146), {}, false}},
        {"maroon|burgundy|crimson|scarlet|ruby", {rgb(140, 34, 48), rgb(176, 30, 50), {}, false}},
        {"khaki|camo|camouflage", {rgb(176, 162, 112), rgb(150, 140, 96), {}, false}},
        {"rainbow|multicoloured|multicolored|colourful|colorful", {rgb(230, 80, 160), rgb(230, 80, 160), {}, false}},
    };
    // Colour terms point at the `colour` inside these entries, and `colour_of_name` hands such
    // pointers on to its callers, so this too has to be the one lasting table and not a copy.
    return entries;
}

struct Entry {
    // These names are equals, unlike those of animals and colours: the first has no special role,
    // because the lexicon gives each name itself as its `word`.
    std::string_view names;
    // A template shared by all names of the entry. Its `word` is not set here; `lexicon` fills it
    // in on a copy, once per name.
    Term term;
};

using Kind = Term::Kind;

// This helper and the ones below set `kind` and the one field that goes with it together. A reader
// of a term looks at `kind` to know which field counts, so a term built by hand with the kind
// alone would carry a default payload that looks real.
Term accessory(AccessoryKind kind, Rgb colour) {
    Term term{.kind = Kind::accessory};
    term.accessory = kind;
    // The usual colour belongs to the entry and not to the kind, so one kind can have several: a
    // jacket is (64, 92, 150), a raincoat yellow and a leather jacket nearly black, though all
    // three are `AccessoryKind::jacket`.
    term.accessory_colour = colour;
    return term;
}
// Many words fold into one part: "blaze", "mask" and "beard" all give the muzzle, "belly" and
// "bib" the chest, "hooves" the paws. `Part` is wider than `PartColours`: eyes, nose, fur, hair,
// skin and shell have terms here but no field of their own there.
Term part(Part which) {
    Term term{.kind = Kind::part};
    term.part = which;
    return term;
}
// The term says which quality is meant, not what it describes. "floppy" and "floppy eared" share
// one entry and give the same adjective, so the body part has to come from the words around it or
// from `word`.
Term adjective(Adjective which) {
    Term term{.kind = Kind::adjective};
    term.adjective = which;
    return term;
}
// Keeps describing words apart from things that can have a colour of their own: "striped" is a
// pattern adjective and "stripes" a pattern noun, both with `Pattern::tabby`. In "grey with black
// stripes" the black belongs to the noun, which the adjective form could not show.
Term pattern(Pattern which, bool noun) {
    // Solid and bicolour have entries in the adjective form alone, while tabby, spots and points
    // have both. Code that handles patterns therefore has to accept either kind.
    Term term{.kind = noun ? Kind::pattern_noun : Kind::pattern_adjective};
    term.pattern = which;
    return term;
}
// For coat names that say more than a `Pattern` can. Brindle, merle, tortoiseshell, tricolour and
// salt and pepper have no `Pattern` value at all. Tuxedo and calico do have one, yet their words
// still arrive as coat terms, so checking the pattern kinds alone would miss them.
Term coat(CoatWord which) {
    Term term{.kind = Kind::coat};
    term.coat = which;
    return term;
}
// A shade standing by itself. "dark" gives a shade term, but "dark brown" and "dark grey" are
// colour phrases in the colour table, so a lookup that tries the longer phrase first never has to
// combine the two.
Term shade(Shade which) {
    Term term{.kind = Kind::shade};
    term.shade = which;
    return term;
}
// Place words for telling several animals apart. "on the left" is listed whole because "on" by
// itself is a clause word; looked up word by word, the phrase would fall into a clause word, a
// filler and a side.
Term side(Side which) {
    Term term{.kind = Kind::side};
    term.side = which;
    return term;
}
// For words whose kind says everything, such as negations, joining words, fillers, markings and
// sparkle. The payload fields stay at their defaults and mean nothing in such a term.
Term of_kind(Kind kind) {
    return Term{.kind = kind};
}

// Whole phrases here often mean something else than their parts, so they need their own entries:
// "bow" is a bow but "bow tie" a tie, "collar" is worn but "collar of fur" is the chest, "crown"
// is a hat but "crown of the head" is the head. "socks", "boots", "mittens" and "gloves" are read
// as paws, not as clothes.
const std::vector<Entry>& other_entries() {
    using enum Adjective;
    using A = AccessoryKind;
    // A word listed twice counts where it comes first. "bit" stands under markings and again among
    // the fillers, so it is a marking, while "a bit" is a filler; "rotund" is round before it is
    // chubby. Moving an entry up or down can therefore change what a word means, even if no entry
    // is edited.
    static const std::vector<Entry> entries = {
        // Parts of the body.
        {"head|heads|crown of the head|headed", part(Part::head)},
        {"ear|ears|eared|ear tips", part(Part::ears)},
        {"eye|eyes|eyed", part(Part::eyes)},
        {"muzzle|snout|face|chin|mouth|blaze|faced|mask|masked|cheeks|cheek|beard|bearded|whiskers",
         part(Part::muzzle)},
        {"chest|bib|breast|front|throat|neck|chested|belly|tummy|stomach|underside|underbelly|bellied|tum|chin and "
         "chest|neck ring|collar of fur",
         part(Part::chest)},
        {"body|back|saddle|sides|flanks|torso|wings|wing|winged|bodied", part(Part::body)},
        {"leg|legs|legged|stockings", part(Part::legs)},
        {"paw|paws|foot|feet|footed|pawed|socks|sock|boots|mittens|gloves|toes|booties|toe beans|hooves",
         part(Part::paws)},
        {"tail|tails|tailed", part(Part::tail)},
        {"nose|nosed|button nose|nose leather", part(Part::nose)},
        {"tail tip|tip of the tail|tip of his tail|tip of her tail|tip of its tail|tip of tail|tail tips|tip|tips|"
         "tip on his tail|tip on her tail|tip on its tail|tip on the tail|tip to his tail|tip to her tail",
         part(Part::tail_tip)},
        {"fur|coat|fleece|wool|furred|coated|pelt|feathers|feathered|plumage|spines|quills|scales|colouring|"
         "coloring|colour|color|colours|colors|coloured|colored",
         part(Part::fur)},
        {"hair|haired|curls|locks", part(Part::hair)},
        {"skin|skinned|complexion|skin tone", part(Part::skin)},
        {"shell|shells|carapace|shelled", part(Part::shell)},

        // Features.
        {"floppy|droopy|hanging|drooping|dangly|floppy eared", adjective(floppy)},
        {"pointy|pointed|pricked|prick|erect|perky|sharp|triangle|triangular|bat ears|bat eared", adjective(pointed)},
        {"upright|standing|stand up|straight", adjective(upright)},
        {"folded|fold|folded over|tipped over|button|half folded", adjective(folded)},
        {"lop|lopped|lops|lop eared", adjective(lop)},
        {"round|rounded|roundish|rotund|spherical", adjective(round)},
        {"long|longer|lengthy", adjective(long_)},
        {"short|shorter|stubby|stumpy|low", adjective(short_)},
        {"bushy|plumed|plumy|feathery|brushy", adjective(bushy)},
        {"curled|curling|corkscrew|ring|twirly", adjective(curled)},
        {"curly|wavy|frizzy|poofy|kinky|ringlets", adjective(curly)},
        {"stub|bob|bobbed|docked|nub|nubby|bobtail|bobtailed|stub tail|bob tail|stumpy tail", adjective(stub)},
        {"tailless|no tail|without a tail|without tail|no tail at all", adjective(tailless)},
        {"flat|flattened|squashed|squished|smushed|smooshed|pushed in|snub|flat faced|brachycephalic", adjective(flat)},
        {"fluffy|fuzzy|furry|fluffball|floof|floofy|fluff|fluffiest|fluffier|fuzzball|puffy|woolly|wooly|downy|"
         "plush|soft",
         adjective(fluffy)},
        {"shaggy|longhaired|longhair|long haired|hairy|silky|flowing", adjective(shaggy)},
        {"smooth|sleek|shorthaired|shorthair|short haired|shiny|glossy|velvety|hairless|bald", adjective(smooth)},
        {"wire|wiry|wirehaired|wire haired|scruffy|rough|coarse|bristly", adjective(wire)},
        {"chubby|fat|plump|chunky|chonky|chonk|chonker|tubby|pudgy|podgy|stocky|stout|portly|rotund|overweight|"
         "heavy|hefty|thicc|roly poly|fatty|big boned|well fed|round bellied",
         adjective(chubby)},
        {"slim|skinny|lean|thin|slender|lanky|svelte|athletic|leggy|bony|scrawny|petite", adjective(slim)},
        {"tiny|small|little|wee|mini|miniature|teeny|teensy|itty bitty|smol|teacup|toy|pocket|littlest|smallest|"
         "dwarf|pint sized",
         adjective(small)},
        {"big|large|huge|giant|massive|enormous|great big|biggest|hulking|gigantic", adjective(big)},
        {"baby|young|chibi|babyish|newborn|juvenile|little baby|infant", adjective(young)},
        {"tipped", adjective(tipped)},

        // Patterns.
        {"striped|stripy|stripey|tiger striped|tiger stripe|mackerel|classic tabby|tabby striped|banded|barred",
         pattern(Pattern::tabby, false)},
        {"stripe|stripes|stripeys|tiger stripes|bands|bars|swirls", pattern(Pattern::tabby, true)},
        {"spotted|spotty|speckled|dotted|dappled|freckled|flecked|mottled|splotchy|leopard print|patchy|patched|"
         "piebald|pied|rosetted",
         pattern(Pattern::spots, false)},
        {"spot|spots|dots|dot|speckles|freckles|flecks|patches|splotches|blotches|rosettes|"
         "polka dots",
         pattern(Pattern::spots, true)},
        {"bicolour|bicolor|bi colour|bi color|two tone|two toned|two coloured|two colored|parti|particolour|"
         "particolor|parti coloured",
         pattern(Pattern::bicolour, false)},
        {"solid|plain|self coloured|self colored|all over|uniform|single coloured|single colored|entirely",
         pattern(Pattern::solid, false)},
        {"colourpoint|colorpoint|colour point|color point|colour pointed|color pointed|pointed coat",
         pattern(Pattern::points, false)},
        {"point|points", pattern(Pattern::points, true)},
        {"markings|marking|marks|star|flash|splash|bits|patch|splotch|blotch|bit", of_kind(Kind::markings)},

        {"calico|calicos", coat(CoatWord::calico)},
        {"tortoiseshell|tortie|torty|tortoise shell|torbie|tortie tabby", coat(CoatWord::tortoiseshell)},
        {"brindle|brindled|brindle coloured|tiger brindle", coat(CoatWord::brindle)},
        {"merle|blue merle|red merle|merled", coat(CoatWord::merle)},
        {"tricolour|tricolor|tri colour|tri color|three coloured|three colored|tri coloured|tri colored|tri",
         coat(CoatWord::tricolour)},
        {"tuxedo|tux|tuxie", coat(CoatWord::tuxedo)},
        {"salt and pepper|salt n pepper|salt pepper|grizzled|pepper and salt", coat(CoatWord::salt_and_pepper)},

        // Shades.
        {"dark|darker|darkest|deep|dusky|dark coloured|dark colored", shade(Shade::dark)},
        {"light|lighter|lightest|pale|paler|palest|pastel|faded|washed out|fair|dilute|muted|soft coloured",
         shade(Shade::light)},
        {"bright|brighter|vivid|vibrant|neon|electric|bold|loud", shade(Shade::bright)},

        // Accessories, with their usual colour.
        {"pearls|pearl necklace|string of pearls", accessory(A::collar, rgb(246, 240, 228))},
        {"collar|collars|harness|necklace|choker|dog collar|cat collar|leash|lead", accessory(A::collar, red)},
        {"bell|bells|jingle bell|name tag|tag|dog tag|charm", accessory(A::bell, gold)},
        {"bow|bows|ribbon|ribbons|hair bow|hairbow|bowknot", accessory(A::bow, pink)},
        {"bandana|bandanna|bandanas|kerchief|neckerchief|handkerchief|hanky", accessory(A::bandana, red)},
        {"sweater|sweaters|jumper|jumpers|pullover|hoodie|cardigan|knit|knitted jumper|sweatshirt|shirt|t shirt|"
         "tshirt|tee|dress|onesie|vest|jersey|tank top|knitwear|jammies|pyjamas|pajamas|outfit|costume|clothes",
         accessory(A::sweater, rgb(190, 58, 62))},
        {"jacket|jackets|puffer|puffer jacket|blazer|suit|tux jacket|parka|anorak|gilet|"
         "overcoat|trench coat|winter coat|dog coat|fleece jacket|cape|cloak|robe",
         accessory(A::jacket, rgb(64, 92, 150))},
        {"raincoat|rain coat|rain jacket|mac", accessory(A::jacket, yellow)},
        {"leather jacket|biker jacket|tuxedo jacket|dinner jacket|black tie", accessory(A::jacket, rgb(34, 32, 36))},
        {"denim jacket|jean jacket|denim", accessory(A::jacket, rgb(74, 104, 150))},
        {"christmas jumper|christmas sweater|holiday sweater", accessory(A::sweater, rgb(190, 40, 48))},
        {"wedding dress|wedding gown|bridal gown|gown|veil", accessory(A::sweater, rgb(248, 246, 242))},
        {"scarf|scarves|scarfs|shawl|snood", accessory(A::scarf, red)},
        {"santa hat|christmas hat|elf hat", accessory(A::hat, red)},
        {"crown|tiara|golden crown", accessory(A::hat, gold)},
        {"top hat|witch hat|witches hat|bowler hat|bowler", accessory(A::hat, rgb(34, 32, 36))},
        {"cowboy hat|sombrero|straw hat|sun hat|sunhat", accessory(A::hat, rgb(214, 178, 110))},
        {"party hat|birthday hat", accessory(A::hat, pink)},
        {"hat|hats|beanie|bobble hat|cap|baseball cap|beret|bonnet|helmet|hood|fedora|headband|beenie|toque",
         accessory(A::hat, rgb(60, 88, 160))},
        {"glasses|spectacles|specs|sunglasses|shades|sunnies|goggles|monocle|eyeglasses", accessory(A::glasses, black)},
        {"flower|flowers|daisy|daisies|blossom|flower crown|bloom|posy|bouquet|lily|tulip|orchid|lotus",
         accessory(A::flower, yellow)},
        {"sunflower|sunflowers|dandelion|buttercup", accessory(A::flower, rgb(248, 196, 36))},
        {"rose|roses|poppy|poppies", accessory(A::flower, red)},
        {"tie|necktie|bow tie|bowtie|dickie bow|cravat", accessory(A::tie, rgb(176, 30, 44))},
        {"sparkly|sparkling|sparkle|sparkles|glittery|glitter|glittering|sequin|sequins|sequinned|sequined|"
         "rhinestone|rhinestones|diamond|diamonds|diamante|jewelled|jeweled|bejewelled|bejeweled|bling|blingy|"
         "studded|gem|gems|jewel|glitzy|metallic|shimmery|shimmering|glowing|twinkly|crystal",
         of_kind(Kind::sparkle)},

        // Small words.
        {"no|not|without|never|none|non|lacking|minus|sans|nope|isnt|doesnt|hasnt|lacks|free of",
         of_kind(Kind::negation)},
        {"and|n|plus|as well as|along with", of_kind(Kind::and_)},
        {"or|nor|either", of_kind(Kind::or_)},
        {"with|wearing|has|have|having|had|wears|wore|sporting|dressed in|but|is|are|was|were", of_kind(Kind::with)},
        {"in|who|which|that|where|while|when|from|on|at|by|for|to|into|under|near|outside|inside|loves|likes|"
         "likes to|loving|love|sitting|lying|laying|sleeping|playing|holding|carrying|asleep|awake|named|called|"
         "chasing|eating|running|looking|watching|hiding|enjoying|enjoys|hates|after|before|during|about|because",
         of_kind(Kind::clause)},
        {"a|an|the|my|our|his|her|its|their|your|this|these|those|very|really|so|quite|super|extra|pretty|bit|a bit|"
         "kind of|sort of|kinda|sorta|slightly|mostly|mainly|mostly all|all|almost|nearly|fully|completely|"
         "totally|somewhat|rather|too|also|both|two|three|one of|of|old|older|senior|elderly|young adult|cute|"
         "sweet|lovely|beautiful|handsome|gorgeous|pretty "
         "girl|adorable|pet|animal|critter|creature|thing|make|draw|please|happy|lazy|sleepy|grumpy|silly|goofy|"
         "naughty|cheeky|wild|tame|mixed|mix|breed|cross|crossbreed|mixed breed|purebred|pedigree|rescue|rescued|"
         "adopted|spoiled|spoilt|beloved|dear|favourite|favorite|best|good|loyal|friendly|shy|playful|curious|"
         "energetic|gentle|sassy|fierce|scared|fluffy boi|boi|baby boi|floof boi|male|female|boy cat|"
         "girl cat|hes|shes|he|she|it|they|we|us|i|im|its a|there|here|always|usually|often|just|only|like|"
         "looks like|little bit|whole|entire|big old|ol|ole|lil|teeny tiny|x|aged|year|years|month|months|"
         "week|weeks|today|now|new|newly|first|last|some|any|every|own|other|another|same|much|many|lots|"
         "lot|more|most|less|fewer|few|such|that is|what|whose",
         of_kind(Kind::filler)},
        {"one|ones", of_kind(Kind::one)},
        {"left|leftmost|left hand|on the left|at the left", side(Side::left)},
        {"right|rightmost|right hand|on the right|at the right", side(Side::right)},
    };
    // Negated phrases such as "no tail" and "without a tail" are adjectives in this table, so they
    // need no handling as a negation followed by a part; "no" followed by something unlisted, as
    // in "no collar", still comes as two terms.
    return entries;
}

// Every name of `names` ("a|b|c").
template <typename Visit>
void each_name(std::string_view names, Visit visit) {
    // Walks the list without copying: each visited name is a view into the table's own text, so it
    // lasts as long as the string literal. For "a|b|c" it visits "a", "b" and "c". An empty list
    // visits nothing and a bar at the very end adds no name, but a doubled bar in the middle would
    // visit an empty one.
    while (!names.empty()) {
        const size_t bar = names.find('|');
        // On the last name `bar` is npos, and `substr` then takes everything that is left, so a
        // list with a single name, such as "turkish van", needs no special case.
        visit(names.substr(0, bar));
        // Has to stand before the next line: npos + 1 wraps round to 0, so `remove_prefix` would
        // remove nothing and the loop would visit the last name for ever.
        if (bar == std::string_view::npos) break;
        // The extra 1 skips the bar itself. Without it the next search would find the same bar at
        // position 0 and yield an empty name, again and again.
        names.remove_prefix(bar + 1);
    }
}

// The map and the text that some of its keys point into, kept together so that they live equally
// long. It may be moved but must not be copied: the keys of a copy would still point into the
// spellings of the original and dangle once that is gone.
struct Lexicon {
    // Keys are views and own no text. Each one points either into a string literal of the tables,
    // which lasts for the whole run, or into `spellings`. Adding a key from a temporary string
    // would leave it dangling.
    std::unordered_map<std::string_view, Term> terms;
    // A deque because adding at its end never moves the strings already there. In a vector, growth
    // would move them, and a short string keeps its characters inside the string object itself, so
    // views of earlier spellings would point at freed memory.
    std::deque<std::string> spellings;  // hyphen-free spellings of names that have hyphens in the tables

    // Files one name under the spelling in which it will be looked up. Names are stored with
    // spaces where the table has hyphens or full stops, so a phrase has to be brought into the
    // same form before `find` can match it.
    void add(std::string_view name, Term term) {
        // Works on a copy because `name` views a string literal, which must not be written to.
        std::string spaced(name);
        // Each mark becomes exactly one space and runs of spaces are not joined. A table name
        // written "st. bernard" would end up with two spaces and not match "st bernard", so such
        // names are better listed without the full stop.
        for (char& c : spaced)
            if (c == '-' || c == '.') c = ' ';
        // Most names come through unchanged and keep pointing into the table; a changed one has to
        // be stored first, since `spaced` dies at the end of this function. `emplace_back` returns
        // the stored string, and `name` is set to view that one and not the local. "black-footed
        // ferret" takes this path.
        if (spaced != name) name = spellings.emplace_back(std::move(spaced));
        // `emplace` leaves an existing key alone, where assigning through `[]` would let the last
        // entry win. "ferret" is listed twice, so it keeps the sable coat (150, 106, 66) of the
        // first entry, and the lighter (196, 160, 112) is reached by "black footed ferret" alone.
        terms.emplace(name, term);  // the first entry that names a phrase keeps it
    }
};

// Gives the one shared lexicon. The three loops must keep their order, because it settles words
// that stand in several tables: "camel" is an animal as well as a kind of tan and stays an animal,
// and "lop" and "fold" are a rabbit and a cat before they are ear shapes.
const Lexicon& lexicon() {
    // A static local set by a lambda that is called at once: the whole build happens on the first
    // call, later calls just return the result, and the language makes threads that arrive
    // together wait for one build. As the tables finish building inside it, they are also
    // destroyed after it at exit, so its pointers do not outlive them.
    static const Lexicon built = [] {
        Lexicon lexicon;
        // Animals first: "fox" is an animal before it is anything else, "tabby" a cat before a pattern.
        for (const AnimalEntry& entry : animal_entries()) {
            // With no bar in the list `find` gives npos and `substr` takes the whole text, so an
            // entry with one name is its own first name.
            const std::string_view first = entry.names.substr(0, entry.names.find('|'));
            each_name(entry.names, [&](std::string_view name) {
                // Stores the address of the entry in the table. This is why the loop goes over the
                // entries by reference: with a copy as the loop variable, every animal term would
                // point at the same dead local.
                Term term{.kind = Kind::animal, .animal = &entry.animal};
                // All aliases report the first name, so "kitty" and "moggy" both read as "cat".
                // Some finer names are lost that way: "snow leopard" reads as "leopard", with that
                // entry's colours. An animal that should keep its own name or look needs an entry
                // of its own, as "arctic fox" has.
                term.word = first;
                lexicon.add(name, term);
            });
        }
        // Comes after the animals, so a colour word that is also an animal's name is dropped here
        // without notice. "raven" stays a colour because the bird entry lists just the plural
        // "ravens"; adding the singular there would take it away from black.
        for (const ColourEntry& entry : colour_entries()) {
            const std::string_view first = entry.names.substr(0, entry.names.find('|'));
            each_name(entry.names, [&](std::string_view name) {
                // Points at the table's entry, as for animals, so all aliases of a colour share
                // one `Colour`.
                Term term{.kind = Kind::colour, .colour = &entry.colour};
                // The first name acts as the colour's identity: "orange" and "marmalade" both
                // carry "ginger", and "amber" carries "tan". The eye, hair and skin tables are
                // keyed by these words and know nothing of the aliases.
                term.word = first;
                lexicon.add(name, term);
            });
        }
        // Last, so these entries get what the animals and colours left. "tabby" is a cat already,
        // while "striped" and "classic tabby" still reach the pattern entries here.
        for (const Entry& entry : other_entries()) {
            each_name(entry.names, [&](std::string_view name) {
                // A copy, because the entry's term is const and shared by all its names, while
                // `word` differs for each.
                Term term = entry.term;
                // Here `word` is the name that matched, not the first one, since these entries
                // group words with finer meanings. "darkest" and "dark" are the same shade term,
                // as "biggest" and "big" are the same adjective, so `word` is what still tells a
                // superlative from a plain word.
                term.word = name;
                lexicon.add(name, term);
            });
        }
        // The local is built in place or moved out, never copied. Moving a deque hands over its
        // blocks, so the stored spellings keep their addresses and the keys that view them stay
        // right. Giving `Lexicon` a copy constructor or a destructor of its own would stop the
        // implicit move and break this.
        return lexicon;
    }();
    return built;
}

}  // namespace

// Looks up one whole phrase exactly as given; it neither splits nor folds case. The caller has to
// pass lower case, single spaces, no hyphens and no apostrophes ("isnt", "hes"), and should try
// longer phrases before shorter ones: "good girl" is a dog but "girl" a person, and "queen cat" a
// cat but "queen" a person.
const Term* find(std::string_view phrase) {
    // The first lookup of the run pays for building the whole lexicon here; after that a call is a
    // single hash lookup.
    const auto& terms = lexicon().terms;
    const auto it = terms.find(phrase);
    // Null means the phrase is in no table, which is different from a filler word: that is known
    // and gives a term of its own kind. The pointer leads into the shared map, which does not
    // change after it is built, so it may be kept.
    return it == terms.end() ? nullptr : &it->second;
}

// Reads a colour out of a pet's name, as in a cat called "Pumpkin". It gives null when the name
// suggests none. The word has to be in lower case, as for `find`.
const Colour* colour_of_name(std::string_view word) {
    // Kept apart from the lexicon because these words suggest a colour just as names: "cookie",
    // "ghost" or "storm" in a plain sentence say nothing of a coat. Coat and vivid readings are
    // the same here, so even a name like "snowy" gives the softer white (246, 244, 238) and not
    // the vivid (250, 250, 250).
    static const std::unordered_map<std::string_view, Colour> names = {
        {"snowball", {white, white, {}, true}},
        {"snowy", {white, white, {}, true}},
        {"snow", {white, white, {}, true}},
        {"snowflake", {white, white, {}, true}},
        {"cloud", {white, white, {}, true}},
        {"ghost", {white, white, {}, true}},
        {"casper", {white, white, {}, true}},
        {"marshmallow", {white, white, {}, true}},
        {"shadow", {black, black, {}, false}},
        {"midnight", {black, black, {}, false}},
        {"raven", {black, black, {}, false}},
        {"onyx", {black, black, {}, false}},
        {"ebony", {black, black, {}, false}},
        {"coal", {black, black, {}, false}},
        {"panther", {black, black, {}, false}},
        {"sooty", {black, black, {}, false}},
        {"salem", {black, black, {}, false}},
        {"inky", {black, black, {}, false}},
        {"ginger", {ginger, ginger, {}, false}},
        {"pumpkin", {ginger, ginger, {}, false}},
        {"marmalade", {ginger, ginger, {}, false}},
        {"mango", {ginger, ginger, {}, false}},
        {"garfield", {ginger, ginger, {}, false}},
        {"rusty", {red_dog, red_dog, ginger, false}},
        {"smokey", {grey, grey, {}, false}},
        {"smoky", {grey, grey, {}, false}},
        {"ash", {grey, grey, {}, false}},
        {"misty", {grey, grey, {}, false}},
        {"storm", {grey, grey, {}, false}},
        {"stormy", {grey, grey, {}, false}},
        {"pebble", {grey, grey, {}, false}},
        {"slate", {grey, grey, {}, false}},
        {"cocoa", {chocolate, chocolate, {}, false}},
        {"mocha", {chocolate, chocolate, {}, false}},
        {"coco", {chocolate, chocolate, {}, false}},
        {"brownie", {brown, brown, {}, false}},
        {"fudge", {brown, brown, {}, false}},
        {"hershey", {chocolate, chocolate, {}, false}},
        {"biscuit", {fawn, fawn, {}, false}},
        {"cookie", {tan, tan, {}, false}},
        {"caramel", {tan, tan, {}, false}},
        {"toffee", {tan, tan, {}, false}},
        {"honey", {golden, golden, {}, false}},
        {"peanut", {tan, tan, {}, false}},
        {"sandy", {fawn, fawn, {}, false}},
        {"goldie", {golden, golden, {}, false}},
        {"nugget", {golden, golden, {}, false}},
        {"butterscotch", {tan, tan, {}, false}},
    };
    const auto it = names.find(word);
    // The table comes before the lexicon because a word may mean another colour as a name. "honey"
    // is golden (220, 166, 84) here, but an alias of tan (200, 146, 88) in the lexicon; "slate" is
    // mid grey here and a dark charcoal there. "panther" would be an animal there and give no
    // colour at all.
    if (it != names.end()) return &it->second;
    // Any colour word can serve as a name too, so a pet called "Amber" or "Hazel" needs no entry
    // in the table above.
    const Term* term = find(word);
    // The kind must be tested before `colour` is used, as that field has a meaning in colour terms
    // alone. Names such as "daisy" and "rose" are found, but as flowers, and so give null. Either
    // way the result points into a static table and must not be freed.
    return term && term->kind == Term::Kind::colour ? term->colour : nullptr;
}

// Gives the iris colour for a colour word, since coat tones look wrong in an eye: "blue" is (128,
// 140, 156) as a coat but (86, 150, 214) here. Expects the first name of a colour entry, the
// `word` of its term; passing the alias "amber" finds nothing, while its word "tan" gives amber
// eyes.
std::optional<Rgb> eye_colour(std::string_view word) {
    // Several words share one iris colour: golden and tan are both amber eyes, and ginger,
    // chestnut and apricot are copper. "copper" itself needs no key, as it is an alias of
    // "chestnut" in the colour table.
    static const std::unordered_map<std::string_view, Rgb> eyes = {
        {"blue", blue_eyes},
        {"light blue", rgb(140, 190, 232)},
        {"navy", rgb(50, 90, 170)},
        {"green", green_eyes},
        {"teal", rgb(70, 160, 150)},
        {"golden", amber_eyes},
        {"yellow", rgb(222, 196, 60)},
        {"tan", amber_eyes},
        {"ginger", copper_eyes},
        {"chestnut", copper_eyes},
        {"brown", brown_eyes},
        {"dark brown", rgb(70, 44, 30)},
        {"black", dark_eyes},
        {"grey", rgb(140, 150, 160)},
        {"silver", rgb(170, 180, 190)},
        {"light brown", rgb(150, 110, 60)},
        {"red", rgb(180, 50, 40)},
        {"pink", rgb(220, 120, 140)},
        {"purple", rgb(130, 80, 170)},
        {"apricot", copper_eyes},
    };
    const auto it = eyes.find(word);
    if (it != eyes.end()) return it->second;
    // Tested after the table, with the same effect as a row in it. The tone (150, 120, 56) is
    // close to the coat reading of "hazel", (150, 118, 60), but separate from it, so a change to
    // one does not carry over to the other.
    if (word == "hazel") return rgb(150, 120, 56);
    // Colours without an eye tone, such as white, cream or sable, end here. The caller has to test
    // the result before using it and keep the eye colour it already has, or pick another.
    return std::nullopt;
}

// The same idea for people's hair, again keyed by the first name of a colour entry. "blonde"
// arrives as "yellow" and gives (230, 200, 126), "auburn" arrives as "chestnut" and gives (130,
// 60, 34), and "brunette" arrives as "brown".
std::optional<Rgb> hair_colour(std::string_view word) {
    // Holds dyed colours next to natural ones, so pink, blue, purple and green hair work. Grey is
    // lighter here than on a coat, (176, 176, 180) against (140, 140, 146). A new key must match
    // the first name of a colour entry letter for letter, or it is never reached by way of `word`.
    static const std::unordered_map<std::string_view, Rgb> hair = {
        {"black", rgb(34, 30, 30)},         {"brown", rgb(100, 68, 44)},    {"dark brown", rgb(62, 42, 30)},
        {"light brown", rgb(150, 110, 70)}, {"yellow", rgb(230, 200, 126)}, {"golden", rgb(222, 180, 100)},
        {"ginger", rgb(190, 90, 40)},       {"red", rgb(170, 64, 36)},      {"chestnut", rgb(130, 60, 34)},
        {"grey", rgb(176, 176, 180)},       {"silver", rgb(206, 208, 212)}, {"white", rgb(236, 234, 230)},
        {"tan", rgb(170, 120, 70)},         {"cream", rgb(236, 216, 170)},  {"pink", rgb(240, 140, 180)},
        {"blue", rgb(70, 110, 200)},        {"purple", rgb(140, 80, 180)},  {"green", rgb(70, 150, 80)},
    };
    const auto it = hair.find(word);
    // The optional is spelled out because the two branches of `?:` need a common type, and
    // `nullopt` and a bare `Rgb` have none.
    return it == hair.end() ? std::nullopt : std::optional<Rgb>(it->second);
}

// Turns a colour word into a skin tone, with the same keys and the same empty result for unknown
// words. "peach" gives nothing, for example, as its word is "apricot" and that has no skin tone
// here.
std::optional<Rgb> skin_colour(std::string_view word) {
    // The values are skin tones and not the colours named: "white" is (248, 222, 204), the same as
    // "cream", and "black" is a deep brown. "green" looks odd but is needed, because "olive" is an
    // alias of green in the colour table; olive skin arrives as "green" and must come out as (200,
    // 160, 120).
    static const std::unordered_map<std::string_view, Rgb> skin = {
        {"white", rgb(248, 222, 204)},    {"cream", rgb(248, 222, 204)},  {"light brown", rgb(214, 164, 124)},
        {"tan", rgb(204, 150, 108)},      {"green", rgb(200, 160, 120)},  {"brown", rgb(160, 108, 74)},
        {"dark brown", rgb(110, 72, 48)}, {"black", rgb(96, 62, 42)},     {"pink", rgb(246, 200, 186)},
        {"golden", rgb(222, 172, 128)},   {"yellow", rgb(236, 196, 150)},
    };
    const auto it = skin.find(word);
    // Written like the hair lookup, with an empty result for a colour that has no skin tone, so
    // that the caller can leave the skin as it was.
    return it == skin.end() ? std::nullopt : std::optional<Rgb>(it->second);
}

// Gives a colour when a shade is named without one, as in "the dark one". The results are fixed
// coat tones; nothing is lightened or darkened from a colour already read.
Rgb shade_alone(Shade which) {
    switch (which) {
        // A very dark brown, (64, 50, 44), somewhat lighter and warmer than the palette's black,
        // (40, 37, 40), since "dark" does not say black.
        case Shade::dark:
            return rgb(64, 50, 44);
        // Cream, (238, 224, 196), and not white, for the same reason as above: "light" does not
        // claim a white coat.
        case Shade::light:
            return cream;
        // A coat tone again: "bright" gives ginger, (218, 132, 58), not the vivid orange, (244,
        // 132, 36), that is meant for feathers and clothes.
        case Shade::bright:
            return ginger;
    }
    // Reached just by a value outside the three shades, which an enum can hold after a cast;
    // running off the end without a return would be undefined behaviour. The switch has no default
    // on purpose worth keeping: compilers can then warn when a new shade is added but not handled.
    return cream;
}

}  // namespace kivro::service::maker::vocabulary
