// A posed pet: one frame as vector parts, stacked back to front, in the sheet pixels of one 192 × 208 cell (x to
// the right, y down). The rig builds it from the traits and the frame; a renderer turns it into pixels in its
// style. The rig decides what is drawn and where; the renderer decides how it looks (outline, shading, texture).
#pragma once

#include <string>
#include <vector>

#include "maker/traits.h"

namespace kivro::service::maker {

struct Point {
    double x = 0, y = 0;
};

// A path of cubic Bézier segments: `points[0]` is the start, then three points per segment (two controls and the
// end). A straight segment has its controls on the line. Closed paths are filled; open ones are stroked.
struct Path {
    std::vector<Point> points;
    bool closed = true;
};

// What a part is made of: renderers shade and texture by material (fur gets plush's fabric and toy3d's gloss,
// eyes get a catch-light, ink stays flat).
enum class Material {
    fur,        // body, head, ears, legs, tail, muzzle: the animal itself
    skin,       // noses, paw pads, inner ears, a person's face and hands, beaks and feet
    eye,        // the white or the iris of an open eye
    pupil,      // the pupil and dark of an eye
    ink,        // lines: closed eyes, mouths, whiskers, brows (open paths, `line_width` wide)
    cloth,      // collars, sweaters, jackets, bows, scarves, hats
    metal,      // bells, tags, glasses' rims
    effect,     // Z's, hearts, sparkles, tears, dust, motion marks: drawn over the pet, never part of its outline
};

struct Part {
    std::string name;         // stable across frames ("body", "head", "ear-left", "leg-front-near", "tail"...)
    Path path;
    Rgb colour;
    Material material = Material::fur;
    double line_width = 0;    // open paths only, in sheet pixels
    int clip = -1;            // index of an earlier part this one is painted inside (markings, muzzle patch), or -1
    bool outlined = true;     // closed parts that get the style's outline (markings clipped to a part do not)
    int group = 0;            // parts with the same group are outlined as one shape (a head with its muzzle)
};

struct Scene {
    std::vector<Part> parts;  // back to front
    double ground_y = 0;      // the line the feet stand on (standing frames), in sheet pixels from the cell's top
    bool facing_left = false; // which way the pet looks
    bool eyes_closed = false; // sleep, blinks, the happy ^^
};

}  // namespace kivro::service::maker
