#include "maker/face.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>
#include <string>

#include "maker/lab.h"

namespace kivro::service::maker {

namespace {

// Debian's opencv-data puts the cascades here.
constexpr const char* cascade_folder = "/usr/share/opencv4/haarcascades/";
// Faces are searched on a copy at most this many pixels on its longer side: a pet's face in a pet photo is large.
constexpr int face_search_side = 240;

// One cascade, loaded on first use; detection holds a lock because a classifier keeps its working buffers in
// itself. A missing or unreadable file finds nothing.
class Cascade {
public:
    explicit Cascade(const std::string& file) {
        try {
            loaded_ = classifier_.load(cascade_folder + file);
        } catch (const cv::Exception&) {
            loaded_ = false;
        }
    }

    // Detections with how many neighbouring windows agreed on each, largest first, then top to bottom.
    std::vector<std::pair<cv::Rect, int>> detect(const cv::Mat& gray, double step, int neighbours, cv::Size smallest) {
        std::vector<std::pair<cv::Rect, int>> out;
        if (!loaded_) return out;
        std::vector<cv::Rect> found;
        std::vector<int> votes;
        {
            const std::lock_guard lock(mutex_);
            try {
                classifier_.detectMultiScale(gray, found, votes, step, neighbours, 0, smallest);
            } catch (const cv::Exception&) {
                return out;
            }
        }
        for (std::size_t i = 0; i < found.size(); ++i) out.emplace_back(found[i], i < votes.size() ? votes[i] : 0);
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
            if (a.first.area() != b.first.area()) return a.first.area() > b.first.area();
            return std::pair(a.first.y, a.first.x) < std::pair(b.first.y, b.first.x);
        });
        return out;
    }

private:
    std::mutex mutex_;
    cv::CascadeClassifier classifier_;
    bool loaded_ = false;
};

Cascade& cat_faces() {
    static Cascade cascade("haarcascade_frontalcatface_extended.xml");
    return cascade;
}

Cascade& person_faces_cascade() {
    static Cascade cascade("haarcascade_frontalface_alt2.xml");
    return cascade;
}

// Faces turned to the side (the cascade finds those turned to the photo's left; a mirrored copy the others).
Cascade& profile_faces_cascade() {
    static Cascade cascade("haarcascade_profileface.xml");
    return cascade;
}

struct Searched {
    cv::Mat gray;
    double scale = 1;  // searched pixels per photo pixel
};

Searched face_search_copy(const cv::Mat& bgr) {
    Searched searched;
    searched.scale = std::min(1.0, double(face_search_side) / std::max(bgr.cols, bgr.rows));
    cv::Mat small;
    cv::resize(bgr, small, cv::Size(), searched.scale, searched.scale, cv::INTER_AREA);
    cv::cvtColor(small, searched.gray, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(searched.gray, searched.gray);
    return searched;
}

cv::Rect to_photo(const cv::Rect& box, double scale, const cv::Size& size) {
    const cv::Rect out(int(std::lround(box.x / scale)), int(std::lround(box.y / scale)),
                       int(std::lround(box.width / scale)), int(std::lround(box.height / scale)));
    return out & cv::Rect(0, 0, size.width, size.height);
}

// A person's face is skin: the middle of the box is a warm, moderately saturated colour.
bool skin_coloured(const cv::Mat& bgr, const cv::Rect& face) {
    const cv::Rect middle(face.x + face.width / 4, face.y + face.height / 3, face.width / 2, face.height / 2);
    if (middle.empty()) return false;
    const cv::Scalar mean = cv::mean(bgr(middle));
    const cv::Vec3f lab = to_lab({uint8_t(mean[2]), uint8_t(mean[1]), uint8_t(mean[0])});
    return lab[0] > 25 && lab[0] < 92 && lab[1] > 4 && lab[1] < 35 && lab[2] > 6 && lab[2] < 40 &&
           lab[2] > 0.5f * lab[1];
}

struct Blob {
    cv::Point2f centre;
    float radius;    // of a disc of the same area
    float contrast;  // mean darkness against the surroundings, 0–255
    float glint;     // 0–1: how clearly a catch-light shines in it
    float round;     // 0–1: how much of its bounding box it fills
};

// Dark blobs no larger than the probe: black-hat (closing minus the image) picks out what is darker than its
// surroundings within the probe's reach.
std::vector<Blob> dark_blobs(const cv::Mat& gray, const cv::Mat& inside, int kernel) {
    cv::Mat darkness;
    cv::morphologyEx(gray, darkness, cv::MORPH_BLACKHAT,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(kernel * 2 + 1, kernel * 2 + 1)));
    darkness.setTo(0, inside == 0);
    double strongest = 0;
    cv::minMaxLoc(darkness, nullptr, &strongest);
    std::vector<Blob> blobs;
    if (strongest < 30) return blobs;
    const cv::Mat marked = darkness >= std::max(24.0, strongest * 0.4);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(marked, labels, stats, centroids, 8, CV_32S);
    const cv::Rect frame(0, 0, gray.cols, gray.rows);
    for (int label = 1; label < count && blobs.size() < 64; ++label) {
        const int area = stats.at<int>(label, cv::CC_STAT_AREA);
        const int w = stats.at<int>(label, cv::CC_STAT_WIDTH), h = stats.at<int>(label, cv::CC_STAT_HEIGHT);
        if (area < 4) continue;
        const double fill = double(area) / (w * h);
        const double aspect = double(w) / h;
        if (fill < 0.35 || aspect < 0.45 || aspect > 3) continue;
        const auto radius = static_cast<float>(std::sqrt(area / std::numbers::pi));
        if (radius > float(kernel) * 1.1f) continue;  // larger than the probe: a shadow or a patch of dark fur
        const cv::Rect box(stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP), w, h);
        const auto contrast = static_cast<float>(cv::mean(darkness(box), labels(box) == label)[0]);
        const cv::Point2f centre(float(centroids.at<double>(label, 0)), float(centroids.at<double>(label, 1)));
        // A catch-light: a bright speck within the eye, well above the eye's own dark.
        const int reach = std::max(2, int(std::ceil(radius * 1.4f)));
        const cv::Rect around =
            cv::Rect(int(centre.x) - reach, int(centre.y) - reach, 2 * reach + 1, 2 * reach + 1) & frame;
        double darkest = 0, brightest = 0;
        cv::minMaxLoc(gray(around), &darkest, &brightest);
        const double dark_level = cv::mean(gray(box), labels(box) == label)[0];
        const auto glint = static_cast<float>(std::clamp((brightest - dark_level - 40) / 60, 0.0, 1.0));
        blobs.push_back({centre, radius, contrast, glint, static_cast<float>(std::min(1.0, fill / 0.78))});
    }
    return blobs;
}

}  // namespace

std::vector<cv::Rect> person_faces(const cv::Mat& bgr) {
    std::vector<cv::Rect> out;
    if (bgr.empty()) return out;
    const Searched searched = face_search_copy(bgr);
    const int smallest = std::max(20, std::min(searched.gray.cols, searched.gray.rows) / 9);
    for (const auto& [box, votes] :
         person_faces_cascade().detect(searched.gray, 1.1, 3, cv::Size(smallest, smallest))) {
        const cv::Rect face = to_photo(box, searched.scale, bgr.size());
        if (votes >= 3 && skin_coloured(bgr, face)) out.push_back(face);
    }
    // Someone speaking or turned to a neighbour shows a profile; only large ones count (small ones are ears,
    // shoulders and folds of cloth as often as faces).
    const int smallest_profile = std::max(24, std::min(searched.gray.cols, searched.gray.rows) / 5);
    cv::Mat mirrored;
    cv::flip(searched.gray, mirrored, 1);
    for (const bool flipped : {false, true}) {
        for (const auto& [box, votes] : profile_faces_cascade().detect(flipped ? mirrored : searched.gray, 1.15, 4,
                                                                       cv::Size(smallest_profile, smallest_profile))) {
            cv::Rect seen = box;
            if (flipped) seen.x = mirrored.cols - box.x - box.width;
            const cv::Rect face = to_photo(seen, searched.scale, bgr.size());
            if (votes >= 5 && skin_coloured(bgr, face)) out.push_back(face);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
    return out;
}

std::optional<Face> find_face(const cv::Mat& bgr, Looked looked) {
    if (bgr.empty()) return std::nullopt;
    std::optional<Face> cat;
    if (looked != Looked::people) {
        const Searched searched = face_search_copy(bgr);
        // A cat's face in a cat photo is large; small detections are fur and furniture.
        const int smallest_cat = std::max(24, std::min(searched.gray.cols, searched.gray.rows) / 6);
        for (const auto& [box, votes] :
             cat_faces().detect(searched.gray, 1.15, 5, cv::Size(smallest_cat, smallest_cat))) {
            if (votes < 6) continue;
            cat = Face{to_photo(box, searched.scale, bgr.size()), FaceKind::cat};
            break;
        }
    }
    if (looked == Looked::cats) return cat;
    const std::vector<cv::Rect> people = person_faces(bgr);
    if (!people.empty() && (!cat || people.front().area() * 2 >= cat->box.area())) {
        return Face{people.front(), FaceKind::person};
    }
    return cat;
}

std::vector<Eye> find_eyes(const cv::Mat& bgr, const cv::Mat& mask, cv::Rect subject, const std::optional<Face>& face) {
    std::vector<Eye> none;
    const cv::Rect frame(0, 0, bgr.cols, bgr.rows);
    // Where eyes may be: the upper part of the face, or of the subject.
    cv::Rect area = face ? cv::Rect(face->box.x, face->box.y, face->box.width, face->box.height * 7 / 10)
                         : cv::Rect(subject.x, subject.y, subject.width, subject.height * 13 / 20);
    area &= frame;
    const int reference = face ? face->box.width : std::min(subject.width, subject.height * 3 / 2);
    if (area.width < 16 || area.height < 12 || reference < 16) return none;
    try {
        // Searched at a size where the reference width is at most 200 pixels.
        const double scale = std::min(1.0, 200.0 / reference);
        cv::Mat colour, gray, inside;
        cv::resize(bgr(area), colour, cv::Size(), scale, scale, cv::INTER_AREA);
        cv::cvtColor(colour, gray, cv::COLOR_BGR2GRAY);
        const cv::Mat lab = lab_image(colour);
        const cv::Rect searched(0, 0, gray.cols, gray.rows);
        // Two eyes are alike: the same colour, and each the other's mirror image (compared at one size, as one eye
        // may look smaller than the other in a turned head).
        const auto likeness = [&](const Blob& a, const Blob& b) {
            std::array<cv::Vec3f, 2> colours;
            std::array<cv::Mat, 2> patches;
            for (std::size_t k = 0; k < 2; ++k) {
                const Blob& blob = k == 0 ? a : b;
                const int reach = std::max(2, int(std::ceil(blob.radius * 1.5f)));
                const cv::Rect patch(int(blob.centre.x) - reach, int(blob.centre.y) - reach, 2 * reach + 1,
                                     2 * reach + 1);
                if ((patch & searched) != patch) return 0.0;
                cv::Mat disc = cv::Mat::zeros(patch.size(), CV_8UC1);
                cv::circle(disc, {reach, reach}, std::max(1, int(blob.radius)), cv::Scalar(255), cv::FILLED);
                const cv::Scalar mean = cv::mean(lab(patch), disc);
                colours[k] = cv::Vec3f(float(mean[0]), float(mean[1]), float(mean[2]));
                cv::resize(gray(patch), patches[k], cv::Size(16, 16), 0, 0, cv::INTER_AREA);
            }
            cv::Mat mirrored, correlation;
            cv::flip(patches[1], mirrored, 1);
            cv::matchTemplate(patches[0], mirrored, correlation, cv::TM_CCOEFF_NORMED);
            const double shape = std::max(0.0f, correlation.at<float>(0, 0));
            return std::exp(-delta_e(colours[0], colours[1]) / 20) * (0.3 + 0.7 * shape);
        };
        cv::GaussianBlur(gray, gray, cv::Size(3, 3), 0);
        if (face) {
            inside = cv::Mat(gray.size(), CV_8UC1, cv::Scalar(255));
        } else {
            cv::resize(mask(area), inside, gray.size(), 0, 0, cv::INTER_NEAREST);
            // Well inside the subject: its outline against a light background is dark too.
            cv::erode(inside, inside,
                      cv::getStructuringElement(cv::MORPH_ELLIPSE,
                                                cv::Size(1, 1) * std::max(3, int(reference * scale / 30) | 1)));
        }
        const double width = reference * scale;
        const std::array<double, 4> shares = face ? std::array<double, 4>{0.05, 0.08, 0.12, 0.17}
                                                  : std::array<double, 4>{1.0 / 32, 1.0 / 20, 1.0 / 13, 1.0 / 8};
        const float smallest_radius = float(width * (face ? 0.025 : 0.01));
        const float largest_radius = float(width * (face ? 0.17 : 0.09));

        double best_score = 0;
        std::array<Blob, 2> best{};
        double best_single = 0;
        Blob single{};
        // The dark blobs at every probe size, together: one eye may stand out at one size and its partner, in
        // another light, at the next.
        std::vector<Blob> blobs;
        for (const double share : shares) {
            const int kernel = std::max(2, int(width * share));
            const std::vector<Blob> found = dark_blobs(gray, inside, kernel);
            for (const Blob& one : found) {
                if (one.radius < smallest_radius || one.radius > largest_radius) continue;
                // A blob with many look-alikes around it is one of a coat's spots, not an eye.
                const bool spotted = std::count_if(found.begin(), found.end(), [&](const Blob& other) {
                                         return other.contrast > one.contrast * 0.7f &&
                                                other.radius > one.radius * 0.6f && other.radius < one.radius * 1.6f &&
                                                other.round > 0.6f;
                                     }) > 5;
                if (!face && spotted) continue;
                blobs.push_back(one);
            }
        }
        for (std::size_t i = 0; i < blobs.size(); ++i) {
            const Blob& one = blobs[i];
            const float height = one.centre.y / float(gray.rows);
            // One eye alone (a head in profile): round, clearly dark, with a clear catch-light, high up.
            if (!face && one.glint >= 0.99f && one.round > 0.85f && one.contrast > 120 && height < 0.6f &&
                one.radius > float(width) * 0.015f) {
                const double score = one.contrast * one.round;
                if (score > best_single) best_single = score, single = one;
            }
            for (std::size_t j = i + 1; j < blobs.size(); ++j) {
                const Blob& a = blobs[i].centre.x < blobs[j].centre.x ? blobs[i] : blobs[j];
                const Blob& b = blobs[i].centre.x < blobs[j].centre.x ? blobs[j] : blobs[i];
                const float dx = b.centre.x - a.centre.x, dy = std::abs(b.centre.y - a.centre.y);
                const float radius = (a.radius + b.radius) / 2;
                const float similar = std::min(a.radius, b.radius) / std::max(a.radius, b.radius);
                if (similar < 0.55f || dy > 0.7f * dx) continue;
                if (dx < 2.5f * radius || dx > 12.0f * radius) continue;
                if (face ? (dx < 0.22f * float(width) || dx > 0.75f * float(width)) : dx > 0.6f * float(width))
                    continue;
                const float weaker = std::min(a.contrast, b.contrast) / 100;
                const float glint = std::min(a.glint, b.glint);
                // Without a face to search in, only eyes that shine: fur, grass and fingers have dark spots.
                if (!face && glint < 0.8f) continue;
                const float middle = (a.centre.y + b.centre.y) / 2 / float(gray.rows);
                const double before = 100.0 * weaker * weaker * similar * (1.0 - 0.6 * dy / dx) *
                                      (0.35 + 0.65 * glint) * std::min(a.round, b.round) * (1.1 - 0.3 * middle);
                if (before <= best_score) continue;  // likeness only lowers it
                const double score = before * likeness(a, b);
                if (score > best_score) best_score = score, best = {a, b};
            }
        }
        const auto back = [&](const Blob& blob) {
            return Eye{
                cv::Point2f(float(area.x) + blob.centre.x / float(scale), float(area.y) + blob.centre.y / float(scale)),
                blob.radius / float(scale)};
        };
        // A weak pair is more likely two dark spots of a coat, or a nose and a shadow, than a face.
        if (best_score >= (face ? 8 : 45)) return {back(best[0]), back(best[1])};
        if (best_single > 0) {
            // One clear eye: its partner may lie past the subject's outline as found (a pale face against a pale
            // table) or shine less; it is looked for beside it, level with it, as dark, as large and alike.
            const cv::Mat everywhere(gray.size(), CV_8UC1, cv::Scalar(255));
            double best_partner = 0;
            Blob partner{};
            for (const double share : shares) {
                const int kernel = std::max(2, int(width * share));
                for (const Blob& other : dark_blobs(gray, everywhere, kernel)) {
                    const float dx = std::abs(other.centre.x - single.centre.x);
                    const float dy = std::abs(other.centre.y - single.centre.y);
                    const float size = other.radius / single.radius;
                    if (size < 0.55f || size > 1.8f || dx < 2.5f * single.radius || dx > 9 * single.radius ||
                        dy > 0.35f * dx || other.glint < 0.5f || other.round < 0.45f ||
                        other.contrast < 0.45f * single.contrast)
                        continue;
                    const Blob& left = other.centre.x < single.centre.x ? other : single;
                    const Blob& right = other.centre.x < single.centre.x ? single : other;
                    const double alike = likeness(left, right);
                    if (alike < 0.3) continue;
                    const double score = other.contrast * other.round * alike;
                    if (score > best_partner) best_partner = score, partner = other;
                }
            }
            if (best_partner > 0) {
                if (partner.centre.x < single.centre.x) return {back(partner), back(single)};
                return {back(single), back(partner)};
            }
            return {back(single)};
        }
    } catch (const cv::Exception&) {
    }
    return none;
}

std::optional<Rgb> eye_colour(const cv::Mat& bgr, const std::vector<Eye>& eyes) {
    std::vector<cv::Vec3f> iris;
    const cv::Rect frame(0, 0, bgr.cols, bgr.rows);
    for (const Eye& eye : eyes) {
        // The blob found is the dark of the eye: pupil and iris, and a catch-light.
        const float reach = std::max(2.0f, eye.radius * 1.2f);
        const cv::Rect box =
            cv::Rect(int(eye.centre.x - reach), int(eye.centre.y - reach), int(2 * reach) + 1, int(2 * reach) + 1) &
            frame;
        if (box.width < 3 || box.height < 3) continue;
        const cv::Mat lab = lab_image(bgr(box));
        std::vector<cv::Vec3f> disc;
        for (int y = 0; y < lab.rows; ++y) {
            for (int x = 0; x < lab.cols; ++x) {
                const float dx = float(box.x + x) - eye.centre.x, dy = float(box.y + y) - eye.centre.y;
                if (dx * dx + dy * dy <= reach * reach) disc.push_back(lab.at<cv::Vec3f>(y, x));
            }
        }
        if (disc.size() < 6) continue;
        std::sort(disc.begin(), disc.end(), [](const cv::Vec3f& a, const cv::Vec3f& b) { return a[0] < b[0]; });
        // An eye a few pixels across shows no iris apart from its pupil: it reads as its dark. A larger one's
        // iris is what is left without the pupil (the darkest sixth) and the catch-light (the brightest tenth),
        // and of that the most colourful third (lids and fur around are greyer).
        if (eye.radius < 7) {
            iris.insert(iris.end(), disc.begin(), disc.begin() + std::ptrdiff_t(disc.size() / 2));
            continue;
        }
        std::vector<cv::Vec3f> ring(disc.begin() + std::ptrdiff_t(disc.size() / 6),
                                    disc.begin() + std::ptrdiff_t(disc.size() * 9 / 10));
        std::sort(ring.begin(), ring.end(),
                  [](const cv::Vec3f& a, const cv::Vec3f& b) { return chroma(a) > chroma(b); });
        iris.insert(iris.end(), ring.begin(), ring.begin() + std::ptrdiff_t(std::max<std::size_t>(1, ring.size() / 3)));
    }
    if (iris.size() < 3) return std::nullopt;
    cv::Vec3f sum(0, 0, 0);
    for (const cv::Vec3f& c : iris) sum += c;
    cv::Vec3f colour = sum / float(iris.size());
    // A drawn eye's colour: a touch more vivid than the photo's, a coloured iris as light as it looks beside the
    // pupil (the photo's is in the shade of the brow), and never so dark that the eye reads as a hole.
    colour[1] *= 1.3f;
    colour[2] *= 1.3f;
    if (chroma(colour) > 20) colour[0] += (62 - colour[0]) * 0.35f;
    colour[0] = std::clamp(colour[0], 16.0f, 70.0f);
    return to_rgb(colour);
}

}  // namespace kivro::service::maker
