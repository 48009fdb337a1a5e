// The rig's drawing of a pet: the figure read once from the traits (colours, proportions, features) and the
// pieces every plan poses (faces, effects, accessories). Coordinates are cell pixels; the pet stands on `ground`
// around the cell's centre line `centre_x`, facing right or the viewer.
#pragma once

#include "maker/rig.h"
#include "maker/rig_shapes.h"

namespace kivro::service::maker::rig {

inline constexpr double ground = 203;
inline constexpr double centre_x = 96;

// What the rig draws from the traits, resolved once per pose call.
struct Figure {
    const Traits* traits = nullptr;
    Plan plan = Plan::creature;
    Ears ears = Ears::pointed;
    Muzzle muzzle = Muzzle::short_;
    Fur fur = Fur::short_;
    Tail tail = Tail::long_;
    Build build = Build::normal;
    Pattern pattern = Pattern::solid;
    bool shell = false;  // a turtle's shell (creature)
    bool whiskers = false;

    // Coat and details.
    Rgb head, ears_colour, muzzle_colour, chest, body, legs, paws, tail_colour;
    Rgb second, third;
    Rgb inner_ear, nose, ink, mouth, tongue, blush, iris, pupil, far_legs, stripe;

    // Proportions: the head's half sizes, the body's half sizes seen from the front, how far the legs show under
    // the body, their radius.
    double head_rx = 50, head_ry = 42;
    double body_rx = 34, body_ry = 28;
    double leg = 20, leg_r = 9;
    double side_stretch = 1.45;  // the body's length seen from the side ÷ its width from the front
};

Figure figure_of(const Traits& traits);

enum class Eyes { open, half, closed, happy, squeeze, wide, sad };
enum class Mouth { smile, open, grin, o, wail, flat };
struct Face {
    Eyes eyes = Eyes::open;
    Mouth mouth = Mouth::smile;
    double look = 0;         // -1 (to the viewer's left) .. 1 (right): where eyes, nose and muzzle sit
    bool ears_down = false;  // laid back or drooping (sad)
    bool blush = false;
};

// A husky or a malamute, and the colour of its mask, throat and chest: the coat's white, or on a coat of one colour
// a pale shade of it.
bool sled_dog(const Figure& f);
Rgb husky_mask(const Figure& f);

// A ferret, a weasel, a stoat, a mink or a polecat: long, slim and low, sitting up tall and narrow.
bool mustelid(const Figure& f);

// A breed whose long silky coat falls to the ground (a shih tzu, a Maltese, a Yorkshire terrier).
bool silky_coat(const Figure& f);

// The head of a mammal (or the creature's face), its centre at `centre`.
void draw_head(Builder& b, const Figure& f, Point centre, const Face& face, double scale = 1, double tilt = 0);
// Eyes, nose and mouth at a face centre with half sizes rx, ry (shared by every plan's face).
void draw_face(Builder& b, const Figure& f, Point centre, double rx, double ry, const Face& face, int head_part);
void draw_eyes(Builder& b, const Figure& f, Point centre, double rx, double ry, const Face& face, int head_part);
void draw_mouth(Builder& b, const Figure& f, Point at, double rx, double ry, Mouth mouth);
bool eyes_shut(Eyes eyes);

// Accessories worn at the neck (collar, bell, bow, bandana, scarf) with the chin at `chin`, neck half width `w`.
void draw_neckwear(Builder& b, const Figure& f, Point chin, double w, bool behind_head);
// Accessories on the head: hat, glasses, flower, bow (when a collar already holds the neck).
void draw_headwear(Builder& b, const Figure& f, Point centre, double rx, double ry, double look);
// Clothes over the body part `body_part`, on a body centred at `c` with half sizes rx, ry.
void draw_clothes(Builder& b, const Figure& f, int body_part, Point c, double rx, double ry);
const Accessory* accessory(const Figure& f, AccessoryKind kind);

// Lifts the parts from `first` on to hang from a hand above the cell's centre, swinging with `frame`, shrunk if
// they would not clear the ground.
void hang(Builder& b, int first, int frame);

// Effects.
void hearts(Builder& b, int frame);
void zzz(Builder& b, Point from, int frame);
void tears(Builder& b, Point left_eye, Point right_eye, double eye_rx, int frame);
void dust(Builder& b, double left, double right, double size);

// How a plan is posed in one frame; the animations choose it (rig_poses.cpp), the plans draw it.
enum class Stance { stand, sit, walk, sleep, dangle };
struct Pose {
    Stance stance = Stance::stand;
    Face face;
    int frame = 0;  // the animation's frame: the walk's step, the dangle's swing, the sleep's breath
    double breathe = 0, head_dy = 0, sway = 0;
    double lift = 0, tuck = 0;  // off the ground (a hop, a fall) and the feet drawn up under the body
    bool flail = false;         // limbs flung out in a fall, `frame` % 2 picks which are high
    int tail_pose = 0;          // 0..2, a sitting tail's tip lifting
    int wave = -1;              // the waving paw's step 0..3, or -1
};
// Where a plan drew its face, for the effects: the centre and half sizes the eyes are placed by.
struct Drawn {
    Point face;
    double rx = 0, ry = 0;
};
using Drawer = Drawn (*)(Builder&, const Figure&, const Pose&);

// The ten animations posed with a plan's drawer, effects added.
void pose_with(Builder& b, const Figure& f, const std::string& animation, int frame, Drawer draw);

// The figure at a size whose tallest pose on the ground (sitting up, breathing in) stays inside the cell: a pet
// with tall ears or a big head is drawn a little smaller in every frame, rather than shrunk in some.
Figure fitted(const Figure& f, Drawer draw);

// The plans.
Drawn draw_animal(Builder& b, const Figure& f, const Pose& pose);
Drawn draw_bird(Builder& b, const Figure& f, const Pose& pose);
Drawn draw_person(Builder& b, const Figure& f, const Pose& pose);
Drawn draw_creature(Builder& b, const Figure& f, const Pose& pose);

}  // namespace kivro::service::maker::rig
