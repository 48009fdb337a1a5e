// The photo half of reading the pet: the face and the subject first, then the coat's colours and pattern sampled
// from the subject alone, the eyes' colour from the eyes found, and the body plan when the words name none.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>

#include "maker/coat.h"
#include "maker/face.h"
#include "maker/lab.h"
#include "maker/reader.h"
#include "maker/sample.h"
#include "maker/subject.h"

namespace kivro::service::maker {

namespace {

constexpr const char* no_pet_text =
    "Kivro couldn't find a pet in that photo. Try one where your pet fills most of the picture.";

// The traits the reader accounts for: each ends up marked as read from the words, the photo, or a fallback.
constexpr const char* trait_names[] = {"plan",    "species", "ears",       "muzzle", "fur",        "tail",
                                       "build",   "shell",   "head_ratio", "base",   "second",     "third",
                                       "pattern", "eyes",    "skin",       "hair",   "hairstyle",  "accessories"};

bool said(const Traits& traits, const std::string& key) {
    const auto found = traits.sources.find(key);
    return found != traits.sources.end() && found->second == Source::words;
}

Box box_of(const cv::Rect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

// The middle of the frame, for a subject that fills it (a close-up) or that nothing told from its background.
cv::Mat middle_of(const cv::Size& size) {
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    cv::ellipse(mask, cv::Point(size.width / 2, size.height / 2),
                cv::Size(size.width * 36 / 100, size.height * 40 / 100), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    return mask;
}

// Of several animals in one mask, the one the words ask for.
cv::Mat picked(const cv::Mat& bgr, const cv::Mat& mask, Pick pick) {
    if (pick == Pick::any) return mask;
    cv::Mat parts, stats, centres;
    const int count = cv::connectedComponentsWithStats(mask, parts, stats, centres, 8, CV_32S);
    if (count <= 2) return mask;
    int largest = 0;
    for (int i = 1; i < count; ++i) largest = std::max(largest, stats.at<int>(i, cv::CC_STAT_AREA));
    int best = -1;
    double best_value = 0;
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    for (int i = 1; i < count; ++i) {
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area * 4 < largest) continue;
        double value = 0;
        switch (pick) {
            case Pick::darkest:
                value = -cv::mean(gray, parts == i)[0];
                break;
            case Pick::lightest:
                value = cv::mean(gray, parts == i)[0];
                break;
            case Pick::leftmost:
                value = -centres.at<double>(i, 0);
                break;
            case Pick::rightmost:
                value = centres.at<double>(i, 0);
                break;
            case Pick::largest:
                value = area;
                break;
            case Pick::smallest:
                value = -area;
                break;
            case Pick::any:
                break;
        }
        if (best < 0 || value > best_value) best = i, best_value = value;
    }
    return best < 0 ? mask : cv::Mat(parts == best);
}

// The colours of `area` in the photo, most of it first, for people's skin, hair and clothes.
std::vector<CoatColour> colours_in(const cv::Mat& bgr, cv::Rect area) {
    area &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (area.width < 4 || area.height < 4) return {};
    SampleHints hints;
    hints.fur = false;
    return sample_coat(bgr(area), cv::Mat(area.size(), CV_8UC1, cv::Scalar(255)), hints).colours;
}

void read_person(const cv::Mat& bgr, const cv::Rect& face, Traits& traits) {
    const int w = face.width, h = face.height;
    if (!said(traits, "skin")) {
        // The middle of the face, as the photo shows it (a livelier skin reads as a tan), a little lifted out of
        // the shadow faces are usually in.
        const auto skin = colours_in(bgr, cv::Rect(face.x + w / 4, face.y + h * 2 / 5, w / 2, h * 2 / 5));
        if (!skin.empty()) {
            cv::Vec3f colour = skin.front().raw;
            colour[0] += (78 - colour[0]) * 0.25f;
            colour[1] *= 0.85f;
            colour[2] *= 0.85f;
            traits.skin = to_rgb(colour);
            traits.sources["skin"] = Source::photo;
        }
    }
    if (!said(traits, "hair")) {
        // Around the top of the face box (a frontal box starts at the brows, a profile's takes in the hair): the
        // hair, the forehead and whatever is behind the head; hair is the darkest of them.
        const auto above = colours_in(bgr, cv::Rect(face.x + w / 6, face.y - h / 5, w * 2 / 3, h * 2 / 5));
        const CoatColour* hair = nullptr;
        for (const CoatColour& colour : above) {
            if (colour.share >= 0.15 && (!hair || colour.lab[0] < hair->lab[0])) hair = &colour;
        }
        if (hair) {
            traits.hair = to_rgb(hair->lab);
            traits.sources["hair"] = Source::photo;
        }
    }
    // What they wear: below the chin, across the shoulders. A top the words did not name is the one the photo
    // shows.
    bool dressed = false;
    if (!said(traits, "base")) {
        const auto clothes = colours_in(bgr, cv::Rect(face.x - w / 4, face.y + h * 13 / 10, w * 3 / 2, h));
        if (!clothes.empty()) {
            traits.base = to_rgb(clothes.front().lab);
            traits.sources["base"] = Source::photo;
            dressed = true;
        }
    }
    const bool refused = said(traits, "accessories") && traits.accessories.empty();  // "no jacket"
    const bool top = std::any_of(traits.accessories.begin(), traits.accessories.end(), [](const Accessory& a) {
        return a.kind == AccessoryKind::jacket || a.kind == AccessoryKind::sweater;
    });
    if (dressed && !top && !refused) {
        traits.accessories.push_back({AccessoryKind::sweater, traits.base});
        if (!said(traits, "accessories")) traits.sources["accessories"] = Source::photo;
    }
}

// Where the head is: the face, or around the eyes found.
std::optional<cv::Rect> head_of(const std::optional<Face>& face, const std::vector<Eye>& eyes) {
    if (face) return face->box;
    if (eyes.empty()) return std::nullopt;
    cv::Point2f middle(0, 0);
    for (const Eye& eye : eyes) middle += eye.centre * (1.0f / float(eyes.size()));
    const float reach = eyes.size() == 2 ? float(cv::norm(eyes[0].centre - eyes[1].centre)) * 1.2f : eyes[0].radius * 5;
    return cv::Rect(int(middle.x - reach), int(middle.y - reach * 0.6f), int(2 * reach), int(2 * reach));
}

void read_coat(const cv::Mat& bgr, const cv::Mat& mask, const std::optional<Face>& face, const std::vector<Eye>& eyes,
               Traits& traits) {
    SampleHints hints;
    hints.head = head_of(face, eyes);
    hints.fur = traits.plan != Plan::bird && traits.plan != Plan::person;
    if (said(traits, "accessories")) {
        for (const Accessory& accessory : traits.accessories) hints.worn.push_back(to_lab(accessory.colour));
    }
    const Coat coat = sample_coat(bgr, mask, hints);
    if (coat.colours.empty()) return;
    const bool base_said = said(traits, "base");
    if (!base_said) {
        // Of two animals the photo does not show apart, the darker or the lighter one's coat is its darkest or
        // lightest main colour.
        std::size_t main = 0;
        for (std::size_t i = 1; i < coat.colours.size(); ++i) {
            if (coat.colours[i].share < 0.15) continue;
            const float l = coat.colours[i].lab[0], best = coat.colours[main].lab[0];
            if ((traits.pick == Pick::darkest && l < best) || (traits.pick == Pick::lightest && l > best)) main = i;
        }
        // A coloured coat in light and in shade, each over much of it, is seen as the colour between the two.
        cv::Vec3f sum = coat.colours[main].lab * float(coat.colours[main].share);
        double weight = coat.colours[main].share;
        for (std::size_t i = 0; i < coat.colours.size(); ++i) {
            const CoatColour& colour = coat.colours[i];
            if (i == main || colour.share < coat.colours[main].share * 0.5 ||
                !shade_of(colour.lab, coat.colours[main].lab))
                continue;
            sum += colour.lab * float(colour.share);
            weight += colour.share;
        }
        traits.base = to_rgb(sum / float(weight));
        traits.sources["base"] = Source::photo;
    }
    const cv::Vec3f base = to_lab(traits.base);
    // The photo's other colours, most of the coat first, without the one the base already is, in its light or in
    // its shade.
    std::vector<cv::Vec3f> others;
    for (const CoatColour& colour : coat.colours) {
        if (delta_e(colour.lab, base) >= 20 && !shade_of(colour.lab, base)) others.push_back(colour.lab);
    }
    Pattern pattern = coat.pattern;
    // A breed of one colour stays so unless the photo shows a second colour over a good part of the coat.
    if (traits.usual_pattern == Pattern::solid && pattern != Pattern::solid &&
        (coat.colours.size() < 2 || coat.colours[1].share < 0.25 || others.empty()))
        pattern = Pattern::solid;
    // Of two animals side by side, a second colour is as likely the other animal's coat as a marking.
    if (traits.pick != Pick::any && (pattern == Pattern::bicolour || pattern == Pattern::tuxedo))
        pattern = Pattern::solid;
    if (coat.stripes && (pattern == Pattern::solid) && traits.plan == Plan::cat) pattern = Pattern::tabby;
    if (!said(traits, "pattern")) {
        traits.pattern = pattern;
        traits.sources["pattern"] = Source::photo;
    }
    const bool striped = traits.pattern == Pattern::tabby && coat.stripes;
    if (!said(traits, "second")) {
        if (striped) {
            traits.second = to_rgb(*coat.stripes);
            traits.sources["second"] = Source::photo;
        } else if (traits.pattern == Pattern::tabby) {
            // Stripes the photo does not show apart: the base's own darker shade.
            cv::Vec3f darker = base;
            darker[0] = std::max(8.0f, base[0] - 28);
            traits.second = to_rgb(darker);
            traits.sources["second"] = Source::fallback;
        } else if (!others.empty()) {
            traits.second = to_rgb(others.front());
            traits.sources["second"] = Source::photo;
        }
    }
    if (!said(traits, "third")) {
        // A third colour is a calico's third patch, or else a dark accent (a beagle's black saddle); another
        // colour the photo shows is more often its light or its background than the coat.
        const cv::Vec3f second = to_lab(traits.second);
        for (const cv::Vec3f& colour : others) {
            if (delta_e(colour, second) < 20) continue;
            if (traits.pattern != Pattern::calico && colour[0] > 30) continue;
            traits.third = to_rgb(colour);
            traits.sources["third"] = Source::photo;
            break;
        }
    }

    traits.parts = lay_out_coat(traits);
    // What the photo shows of the head, muzzle and chest, when the face tells where they are and the words said
    // nothing of the coat (their colours are trusted over a photo's light).
    if (!face || base_said || said(traits, "second") || said(traits, "pattern")) return;
    const cv::Rect f = face->box;
    const auto part = [&](const char* name, cv::Rect area) {
        const std::string key = std::string("parts.") + name;
        if (said(traits, key)) return;
        if (const auto main = coat.main_in(area)) {
            *part_colour(traits.parts, name) = to_rgb(coat.colours[*main].lab);
            traits.sources[key] = Source::photo;
        }
    };
    part("head", cv::Rect(f.x + f.width / 6, f.y, f.width * 2 / 3, f.height / 2));
    part("muzzle", cv::Rect(f.x + f.width / 3, f.y + f.height * 3 / 5, f.width / 3, f.height / 3));
    part("chest", cv::Rect(f.x + f.width / 4, f.y + f.height * 6 / 5, f.width / 2, f.height / 2));
}

}  // namespace

Traits read_photo(const Photo& photo, Traits traits) {
    const cv::Mat& bgr = photo.bgr;
    traits.parts = lay_out_coat(traits);
    if (!bgr.empty() && bgr.type() == CV_8UC3) {
        // The words' plan says whose face to look for: a cat's for a cat, a person's for a person, both when they
        // name neither; a dog, a rabbit or a bird has neither face, and its eyes are found on the subject alone.
        std::optional<Face> face;
        const Plan said_plan = said(traits, "plan") ? traits.plan : Plan::creature;
        if (said_plan == Plan::cat) face = find_face(bgr, Looked::cats);
        if (said_plan == Plan::person) face = find_face(bgr, Looked::people);
        if (said_plan == Plan::creature) face = find_face(bgr, Looked::both);
        SubjectHints hints;
        if (face) hints.face = face->box;
        if (said(traits, "base")) hints.colours.push_back(to_lab(traits.base));
        if (said(traits, "second")) hints.colours.push_back(to_lab(traits.second));
        Subject subject = find_subject(bgr, hints);
        if (!photo.alpha.empty() && photo.alpha.size() == bgr.size()) {
            // A photo with its own transparency has its subject cut out already.
            const cv::Mat opaque = photo.alpha >= 128;
            const double share = cv::countNonZero(opaque) / double(bgr.total());
            if (share > 0.02 && share < 0.98) {
                subject.mask = opaque;
                subject.box = cv::boundingRect(opaque);
                subject.found = true;
            }
        }
        const double share = cv::countNonZero(subject.mask) / double(bgr.total());
        // A close-up fills the frame and touches its edges all round, so little of it stands out from "the
        // background": its colours are read from the middle of the frame instead.
        const bool weak = !subject.found || (!face && share < 0.1 && subject.salience < 0.6);
        cv::Mat coat_mask = weak ? middle_of(bgr.size()) : picked(bgr, subject.mask, traits.pick);
        if (face && weak) {
            // The face is surely the pet's: it and what is below it.
            const cv::Rect f = face->box;
            cv::ellipse(coat_mask, cv::Point(f.x + f.width / 2, f.y + f.height), cv::Size(f.width * 3 / 4, f.height), 0,
                        0, 360, cv::Scalar(255), cv::FILLED);
        }

        traits.findings.subject = box_of(subject.found ? subject.box : cv::Rect(0, 0, bgr.cols, bgr.rows));
        traits.findings.subject_found = subject.found;
        if (face) traits.findings.face = box_of(face->box);

        if (!said(traits, "plan") && face) {
            traits.plan = face->kind == FaceKind::cat ? Plan::cat : Plan::person;
            traits.sources["plan"] = Source::photo;
        }

        const std::vector<Eye> eyes =
            find_eyes(bgr, weak ? coat_mask : subject.mask, weak ? cv::boundingRect(coat_mask) : subject.box, face);
        for (const Eye& eye : eyes) {
            const int r = std::max(1, int(std::lround(eye.radius)));
            traits.findings.eyes.push_back(
                {int(std::lround(eye.centre.x)) - r, int(std::lround(eye.centre.y)) - r, 2 * r, 2 * r});
        }
        if (!said(traits, "eyes")) {
            if (const auto colour = eye_colour(bgr, eyes)) {
                traits.eyes = *colour;
                traits.sources["eyes"] = Source::photo;
            }
        }

        if (traits.plan == Plan::person && face && face->kind == FaceKind::person) {
            read_person(bgr, face->box, traits);
            traits.parts = lay_out_coat(traits);
        } else {
            read_coat(bgr, coat_mask, face, eyes, traits);
        }
    }
    for (const char* key : trait_names) {
        if (!traits.sources.contains(key)) traits.sources[key] = Source::fallback;
    }
    // A part the photo did not show on its own wears what the layout gave it, from the base and the pattern.
    for (const std::string_view name : part_names) {
        const std::string key = "parts." + std::string(name);
        if (name != "tail_tip" && !traits.sources.contains(key)) traits.sources[key] = traits.sources["base"];
    }
    return traits;
}

std::optional<std::string> refusal(const Traits& traits) {
    if (said(traits, "plan")) return std::nullopt;
    const Findings& found = traits.findings;
    if (found.subject_found || found.face || !found.eyes.empty()) return std::nullopt;
    return no_pet_text;
}

}  // namespace kivro::service::maker
