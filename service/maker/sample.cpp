#include "maker/sample.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "maker/lab.h"

namespace kivro::service::maker {

namespace {

constexpr int sample_side = 200;  // colours are sampled on a copy this size: plenty for a coat's markings
constexpr int clusters = 7;
constexpr int rounds = 12;
constexpr double least_share = 0.07;  // a colour covering less of the subject is a detail, not the coat's
constexpr float distinct = 22;        // ΔE between two colours of the coat that a person names differently

// Two shades of one colour: lightness counts half, since the lit and the shaded side of one coat differ mostly in
// it.
float shade_distance(const cv::Vec3f& a, const cv::Vec3f& b) {
    const cv::Vec3f d = a - b;
    return std::sqrt(d[0] * d[0] * 0.36f + d[1] * d[1] + d[2] * d[2]);
}

bool whitish(const cv::Vec3f& c) {
    return c[0] > 72 && chroma(c) < 16;
}
bool darkish(const cv::Vec3f& c) {
    return c[0] < 36;
}
bool gingerish(const cv::Vec3f& c) {
    return c[1] > 8 && c[2] > 18 && c[0] > 35;
}

// Fur's colours: greys, browns, and from red-brown through orange to cream; never vivid, and only the warm ones
// strong (a ginger cat's orange, not a red hammock's).
bool fur_like(const cv::Vec3f& c) {
    const float hue = std::atan2(c[2], c[1]) * 180 / float(CV_PI);
    const float strength = chroma(c);
    return strength < 12 || (hue > 15 && hue < 100 && strength < 30) || (hue > 45 && hue < 100 && strength < 60);
}

struct Cluster {
    cv::Vec3f centre;
    int count = 0;
    int family = 0;
};

// k-means from a deterministic start: the centres spread over the colours by the farthest-first rule.
std::vector<Cluster> kmeans(const std::vector<cv::Vec3f>& pixels, std::vector<int>& assigned) {
    std::vector<Cluster> out;
    if (pixels.empty()) return out;
    std::vector<cv::Vec3f> centres;
    {
        cv::Vec3f sum(0, 0, 0);
        for (const cv::Vec3f& p : pixels) sum += p;
        const cv::Vec3f mean = sum / float(pixels.size());
        std::size_t first = 0;
        float nearest = std::numeric_limits<float>::max();
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const float d = delta_e(pixels[i], mean);
            if (d < nearest) nearest = d, first = i;
        }
        centres.push_back(pixels[first]);
    }
    std::vector<float> gap(pixels.size(), std::numeric_limits<float>::max());
    while (int(centres.size()) < clusters) {
        std::size_t far = 0;
        float farthest = -1;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            gap[i] = std::min(gap[i], delta_e(pixels[i], centres.back()));
            if (gap[i] > farthest) farthest = gap[i], far = i;
        }
        if (farthest < 4) break;
        centres.push_back(pixels[far]);
    }
    assigned.assign(pixels.size(), 0);
    for (int round = 0; round < rounds; ++round) {
        std::vector<cv::Vec3d> sum(centres.size(), cv::Vec3d(0, 0, 0));
        std::vector<int> count(centres.size(), 0);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            int best = 0;
            float nearest = std::numeric_limits<float>::max();
            for (std::size_t k = 0; k < centres.size(); ++k) {
                const cv::Vec3f d = pixels[i] - centres[k];
                const float value = d.dot(d);
                if (value < nearest) nearest = value, best = int(k);
            }
            assigned[i] = best;
            sum[std::size_t(best)] += cv::Vec3d(pixels[i]);
            ++count[std::size_t(best)];
        }
        for (std::size_t k = 0; k < centres.size(); ++k) {
            if (count[k] > 0) centres[k] = cv::Vec3f(sum[k] / count[k]);
        }
    }
    for (std::size_t k = 0; k < centres.size(); ++k) {
        out.push_back({centres[k], int(std::count(assigned.begin(), assigned.end(), int(k))), int(k)});
    }
    return out;
}

}  // namespace

cv::Vec3f cleaned(cv::Vec3f lab) {
    const float c = chroma(lab);
    if (lab[0] > 72 && c < 14) {
        // White fur in the photo's light is a grey-white; a person calls it white, or cream when it is warm (a
        // cool cast is the sky's or the grass's, not the fur's).
        // A warm one leans to yellow, as cream does: a pink cast is skin showing through thin fur, or the light.
        const bool warm = lab[2] > 3 && lab[1] > -3;
        lab[0] = lab[0] + (97 - lab[0]) * 0.55f;
        lab[1] *= warm ? 0.5f : 0.4f;
        lab[2] = warm ? std::max(lab[2] * 0.8f, std::min(lab[2] * 1.2f, 9.0f)) : lab[2] * 0.4f;
        return lab;
    }
    // Dark fur in a photo is lifted by its sheen and the light; a person calls it black, or a deep brown.
    if (lab[0] < 36 && c < 12) lab[0] *= 0.8f;
    if (c < 6) {
        lab[1] *= 0.5f;  // near-greys are grey
        lab[2] *= 0.5f;
        return lab;
    }
    const float boost = std::min(1.25f, (c + 8) / c);
    lab[1] *= boost;
    lab[2] *= boost;
    return lab;
}

std::optional<std::size_t> Coat::main_in(const cv::Rect& area) const {
    if (labels.empty() || colours.empty()) return std::nullopt;
    const cv::Rect scaled = cv::Rect(int(area.x * scale), int(area.y * scale), std::max(1, int(area.width * scale)),
                                     std::max(1, int(area.height * scale))) &
                            cv::Rect(0, 0, labels.cols, labels.rows);
    if (scaled.empty()) return std::nullopt;
    std::vector<int> count(colours.size(), 0);
    int on = 0;
    for (int y = scaled.y; y < scaled.y + scaled.height; ++y) {
        for (int x = scaled.x; x < scaled.x + scaled.width; ++x) {
            const int label = labels.at<int>(y, x);
            if (label < 0) continue;
            ++count[std::size_t(label)];
            ++on;
        }
    }
    if (on < 12 || on * 4 < scaled.area()) return std::nullopt;
    return std::size_t(std::max_element(count.begin(), count.end()) - count.begin());
}

Coat sample_coat(const cv::Mat& bgr, const cv::Mat& mask, const SampleHints& hints) {
    Coat coat;
    if (bgr.empty() || cv::countNonZero(mask) == 0) return coat;
    coat.scale = std::min(1.0, double(sample_side) / std::max(bgr.cols, bgr.rows));
    cv::Mat small, inside;
    cv::resize(bgr, small, cv::Size(), coat.scale, coat.scale, cv::INTER_AREA);
    cv::resize(mask, inside, small.size(), 0, 0, cv::INTER_AREA);
    inside = inside >= 250;  // away from the outline, where the background bleeds in
    if (cv::countNonZero(inside) < 50) {
        cv::resize(mask, inside, small.size(), 0, 0, cv::INTER_NEAREST);
    }
    const cv::Mat lab = lab_image(small);

    std::vector<cv::Vec3f> pixels;
    std::vector<cv::Point> where;
    for (int y = 0; y < lab.rows; ++y) {
        for (int x = 0; x < lab.cols; ++x) {
            if (!inside.at<uint8_t>(y, x)) continue;
            pixels.push_back(lab.at<cv::Vec3f>(y, x));
            where.emplace_back(x, y);
        }
    }
    if (pixels.size() < 20) return coat;
    // Highlights and the deepest shadows are the light, not the coat: the brightest and darkest 2 % go.
    std::vector<float> lightness(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) lightness[i] = pixels[i][0];
    std::vector<float> sorted = lightness;
    std::sort(sorted.begin(), sorted.end());
    const float low = sorted[sorted.size() / 50], high = sorted[sorted.size() - 1 - sorted.size() / 50];
    std::vector<cv::Vec3f> kept;
    std::vector<cv::Point> kept_where;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (lightness[i] < low || lightness[i] > high) continue;
        kept.push_back(pixels[i]);
        kept_where.push_back(where[i]);
    }
    std::vector<int> assigned;
    std::vector<Cluster> found = kmeans(kept, assigned);

    // Families: shades of one colour join, nearest first.
    std::vector<int> family(found.size());
    std::iota(family.begin(), family.end(), 0);
    std::vector<cv::Vec3d> family_sum(found.size());
    std::vector<int> family_count(found.size());
    for (std::size_t k = 0; k < found.size(); ++k) {
        family_sum[k] = cv::Vec3d(found[k].centre) * found[k].count;
        family_count[k] = found[k].count;
    }
    const auto family_colour = [&](int f) {
        return cv::Vec3f(family_sum[std::size_t(f)] / std::max(1, family_count[std::size_t(f)]));
    };
    for (;;) {
        float nearest = 11;
        int a = -1, b = -1;
        for (std::size_t i = 0; i < found.size(); ++i) {
            for (std::size_t j = i + 1; j < found.size(); ++j) {
                if (family[i] != int(i) || family[j] != int(j) || family_count[i] == 0 || family_count[j] == 0)
                    continue;
                const float d = shade_distance(family_colour(int(i)), family_colour(int(j)));
                if (d < nearest) nearest = d, a = int(i), b = int(j);
            }
        }
        if (a < 0) break;
        family_sum[std::size_t(a)] += family_sum[std::size_t(b)];
        family_count[std::size_t(a)] += family_count[std::size_t(b)];
        family_count[std::size_t(b)] = 0;
        for (int& f : family) {
            if (f == b) f = a;
        }
    }
    // Each family's colour as a person names it: its most common shade, not the mean of all, which shadows and
    // highlights drag towards grey.
    struct Family {
        int id;
        cv::Vec3f colour;
        double share;
    };
    std::vector<Family> families;
    const double total = double(kept.size());
    for (std::size_t f = 0; f < found.size(); ++f) {
        if (family[f] != int(f) || family_count[f] == 0) continue;
        std::size_t common = f;
        for (std::size_t k = 0; k < found.size(); ++k) {
            if (family[k] == int(f) && found[k].count > found[common].count) common = k;
        }
        families.push_back({int(f), found[common].centre, family_count[f] / total});
    }
    // How much of each family lies in pieces that run out to the photo's edge: a table, a floor or a wall that
    // the subject's outline took in does, a pet framed whole does not.
    std::vector<double> edge_share(found.size(), 0);
    {
        cv::Mat of_family(small.size(), CV_32S, cv::Scalar(-1));
        for (std::size_t i = 0; i < kept.size(); ++i) {
            of_family.at<int>(kept_where[i]) = family[std::size_t(assigned[i])];
        }
        for (const Family& f : families) {
            cv::Mat parts;
            const int pieces = cv::connectedComponents(of_family == f.id, parts, 8, CV_32S);
            std::vector<char> reaches(std::size_t(pieces), 0);
            for (int x = 0; x < parts.cols; ++x) {
                reaches[std::size_t(parts.at<int>(0, x))] = 1;
                reaches[std::size_t(parts.at<int>(parts.rows - 1, x))] = 1;
            }
            for (int y = 0; y < parts.rows; ++y) {
                reaches[std::size_t(parts.at<int>(y, 0))] = 1;
                reaches[std::size_t(parts.at<int>(y, parts.cols - 1))] = 1;
            }
            int on = 0, out = 0;
            for (int y = 0; y < parts.rows; ++y) {
                for (int x = 0; x < parts.cols; ++x) {
                    const int piece = parts.at<int>(y, x);
                    if (piece == 0) continue;
                    ++on;
                    out += reaches[std::size_t(piece)];
                }
            }
            edge_share[std::size_t(f.id)] = on > 0 ? double(out) / on : 0;
        }
    }
    // Which colour is the coat's main one: the most of the subject, counting more what the head shows (a pet's
    // head is rarely dressed) and less what no fur is coloured like (a sweater, a harness, a hammock).
    std::vector<double> head_share(found.size(), 0);
    if (hints.head) {
        const cv::Rect head = cv::Rect(int(hints.head->x * coat.scale), int(hints.head->y * coat.scale),
                                       int(hints.head->width * coat.scale), int(hints.head->height * coat.scale));
        int on = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (!head.contains(kept_where[i])) continue;
            head_share[std::size_t(family[std::size_t(assigned[i])])] += 1;
            ++on;
        }
        for (double& share : head_share) share /= std::max(1, on);
    }
    const auto score = [&](const Family& f) {
        const bool worn = std::any_of(hints.worn.begin(), hints.worn.end(),
                                      [&](const cv::Vec3f& colour) { return delta_e(colour, f.colour) < 18; });
        return (f.share * (hints.fur && !fur_like(f.colour) ? 0.35 : 1.0) * (worn ? 0.2 : 1.0) +
                0.6 * head_share[std::size_t(f.id)]) *
               (1 - 0.7 * edge_share[std::size_t(f.id)]);
    };
    std::sort(families.begin(), families.end(), [&](const Family& x, const Family& y) {
        return score(x) != score(y) ? score(x) > score(y) : x.id < y.id;
    });

    // The coat's colours: the largest family, then the next ones that are large enough and clearly different.
    std::vector<Family> chosen;
    for (const Family& f : families) {
        if (!chosen.empty() && f.share < least_share) continue;
        // On a furred animal a vivid colour beside its coat is what it wears or what shows behind it; so is a
        // colour the words give to what it wears.
        if (!chosen.empty() && hints.fur && !fur_like(f.colour)) continue;
        if (std::any_of(hints.worn.begin(), hints.worn.end(),
                        [&](const cv::Vec3f& worn) { return delta_e(worn, f.colour) < 18; }) &&
            &f != &families.back()) {
            continue;
        }
        bool different = true;
        for (const Family& c : chosen) different = different && delta_e(c.colour, f.colour) >= distinct;
        if (different) chosen.push_back(f);
        if (chosen.size() == 3) break;
    }
    std::vector<int> colour_of_family(found.size(), -1);
    for (std::size_t c = 0; c < chosen.size(); ++c) {
        coat.colours.push_back({cleaned(chosen[c].colour), chosen[c].colour, chosen[c].share});
    }
    // Every family belongs to the nearest chosen colour, for the map of where each colour is.
    for (std::size_t f = 0; f < found.size(); ++f) {
        if (family[f] != int(f) || family_count[f] == 0) continue;
        float nearest = std::numeric_limits<float>::max();
        for (std::size_t c = 0; c < chosen.size(); ++c) {
            const float d = delta_e(family_colour(int(f)), chosen[c].colour);
            if (d < nearest) nearest = d, colour_of_family[f] = int(c);
        }
    }
    coat.labels = cv::Mat(small.size(), CV_32S, cv::Scalar(-1));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        coat.labels.at<int>(kept_where[i]) = colour_of_family[std::size_t(family[std::size_t(assigned[i])])];
    }

    // The pattern, from where the colours lie.
    if (coat.colours.size() >= 2) {
        const cv::Vec3f first = coat.colours[0].lab, second = coat.colours[1].lab;
        const double second_share = coat.colours[1].share;
        // Spots: the second colour in many small separate blobs over the first.
        cv::Mat spots = coat.labels == 1;
        cv::Mat parts, stats, centres;
        const int pieces = cv::connectedComponentsWithStats(spots, parts, stats, centres, 8, CV_32S);
        const int on = cv::countNonZero(coat.labels >= 0);
        int small_pieces = 0, in_small = 0, all = 0;
        for (int i = 1; i < pieces; ++i) {
            const int area = stats.at<int>(i, cv::CC_STAT_AREA);
            const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
            all += area;
            // A spot is small and roundish; shading and a patch are neither.
            if (area >= 3 && area * 60 < on && area * 2 >= w * h && std::max(w, h) <= 2 * std::min(w, h)) {
                ++small_pieces;
                in_small += area;
            }
        }
        // Many spots, or, on a densely spotted coat where neighbouring spots run together, still a good many.
        const bool spotted = (small_pieces >= 12 && in_small * 2 >= all) || (small_pieces >= 10 && in_small * 6 >= all);
        const bool three = coat.colours.size() >= 3 && coat.colours[2].share >= least_share;
        if (spotted && second_share < 0.45 && std::abs(first[0] - second[0]) > 30) {
            coat.pattern = Pattern::spots;
        } else if (three &&
                   std::any_of(coat.colours.begin(), coat.colours.begin() + 3,
                               [](const CoatColour& c) { return whitish(c.lab); }) &&
                   std::any_of(coat.colours.begin(), coat.colours.begin() + 3,
                               [](const CoatColour& c) { return gingerish(c.lab); }) &&
                   std::any_of(coat.colours.begin(), coat.colours.begin() + 3,
                               [](const CoatColour& c) { return darkish(c.lab); }) &&
                   coat.colours[2].share >= 0.12) {
            coat.pattern = Pattern::calico;
        } else if (whitish(first) != whitish(second)) {
            // White markings on a coloured coat: the coloured part is the base (a black-and-white coat is drawn
            // black with white markings even where the photo shows more white), unless the head, which is rarely
            // dressed, shows almost none of it (a cream dog in a grey sweater).
            const auto in_head = [&](int colour) {
                if (!hints.head) return 1.0;
                const cv::Rect head =
                    cv::Rect(int(hints.head->x * coat.scale), int(hints.head->y * coat.scale),
                             int(hints.head->width * coat.scale), int(hints.head->height * coat.scale)) &
                    cv::Rect(0, 0, coat.labels.cols, coat.labels.rows);
                if (head.empty()) return 1.0;
                return double(cv::countNonZero(coat.labels(head) == colour)) / head.area();
            };
            const bool undressed_head = in_head(1) < 0.25 * in_head(0);
            if (whitish(first) && !undressed_head &&
                second_share * (darkish(second) ? 3.5 : 1.6) >= coat.colours[0].share) {
                std::swap(coat.colours[0], coat.colours[1]);
                for (auto label = coat.labels.begin<int>(); label != coat.labels.end<int>(); ++label) {
                    if (*label == 0 || *label == 1) *label = 1 - *label;
                }
            }
            if (!whitish(coat.colours[0].lab)) {
                coat.pattern = darkish(coat.colours[0].lab) ? Pattern::tuxedo : Pattern::bicolour;
            }
        } else if (second_share >= 0.15 && delta_e(first, second) >= 30 && !shade_of(first, second) &&
                   !(chroma(first) < 12 && chroma(second) < 12 && std::abs(first[0] - second[0]) < 35)) {
            // Two colours, neither white, clearly apart: two greys of one coat in its light and shade are one
            // colour, and so are the lit and the shadowed folds of a curly or long coloured coat.
            coat.pattern = Pattern::bicolour;
        }
    }
    // Stripes: on the main colour, many narrow marks clearly darker than the fur around them.
    if (!coat.colours.empty()) {
        cv::Mat shade(small.size(), CV_32F), around;
        cv::extractChannel(lab, shade, 0);
        cv::GaussianBlur(shade, around, cv::Size(), 4);
        cv::Mat marks = cv::Mat::zeros(small.size(), CV_8UC1);
        cv::Vec3d sum(0, 0, 0);
        int main_pixels = 0, marked = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const cv::Point at = kept_where[i];
            const int label = coat.labels.at<int>(at);
            const bool on_main =
                label == 0 || (label > 0 && delta_e(coat.colours[std::size_t(label)].lab, coat.colours[0].lab) < 35 &&
                               darkish(coat.colours[std::size_t(label)].lab));
            if (!on_main) continue;
            ++main_pixels;
            if (shade.at<float>(at) < around.at<float>(at) - 7) {
                marks.at<uint8_t>(at) = 255;
                sum += cv::Vec3d(kept[i]);
                ++marked;
            }
        }
        cv::Mat parts, stats, centres;
        const int pieces = cv::connectedComponentsWithStats(marks, parts, stats, centres, 8, CV_32S);
        int narrow = 0;
        for (int i = 1; i < pieces; ++i) {
            const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
            if (stats.at<int>(i, cv::CC_STAT_AREA) >= 6 && std::max(w, h) >= std::min(w, h) * 2) ++narrow;
        }
        const double coverage = main_pixels > 0 ? double(marked) / main_pixels : 0;
        if (narrow >= 6 && coverage >= 0.08 && coverage <= 0.45) {
            cv::Vec3f mark = cv::Vec3f(sum / marked);
            // A drawn stripe is clearly darker than the coat, though the photo's is softened by the fur between.
            mark[0] = std::max(8.0f, std::min(mark[0], coat.colours[0].lab[0] - 22));
            coat.stripes = cleaned(mark);
        }
    }
    return coat;
}

}  // namespace kivro::service::maker
