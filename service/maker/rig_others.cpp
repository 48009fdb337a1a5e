// Placeholder until the bird, person and creature rigs land: drawn on the furry rig with a bear's proportions.
#include "maker/rig_parts.h"

namespace kivro::service::maker::rig {

namespace {

void as_animal(Builder& b, Figure f, const std::string& animation, int frame) {
    f.head_rx = 50, f.head_ry = 43, f.body_rx = 38, f.body_ry = 31, f.leg = 16, f.leg_r = 11;
    if (f.ears != Ears::none) f.ears = Ears::round;
    pose_animal(b, f, animation, frame);
}

}  // namespace

void pose_bird(Builder& b, const Figure& f, const std::string& a, int i) {
    as_animal(b, f, a, i);
}
void pose_person(Builder& b, const Figure& f, const std::string& a, int i) {
    as_animal(b, f, a, i);
}
void pose_creature(Builder& b, const Figure& f, const std::string& a, int i) {
    as_animal(b, f, a, i);
}

}  // namespace kivro::service::maker::rig
