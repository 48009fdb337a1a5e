#include "maker/subject.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <utility>

#include "maker/lab.h"

namespace kivro::service::maker {

namespace {

// The search runs on a copy this many pixels on its longer side: enough for a pet's outline, small enough that the
// whole search takes a few milliseconds.
constexpr int search_side = 160;
// Superpixels: about this many pixels across each, kept compact by `compactness` (Lab units per grid step).
constexpr int region_step = 10;
constexpr float compactness = 10;
constexpr int slic_rounds = 6;

// Salience from robust background detection: a region is background in as much as it is connected to the photo's
// edge (the length of edge it reaches through similar colours ÷ the square root of the area it reaches).
constexpr double sigma_colour = 10;    // ΔE at which two regions stop counting as one surface
constexpr double sigma_edge = 1;       // boundary connectivity at which a region is as likely background as not
constexpr double sigma_space = 0.25;   // of the photo's longer side: how far contrast with the background reaches
constexpr double smoothing = 0.1;      // the least pull between neighbouring regions
constexpr float geodesic_floor = 3;    // ΔE between neighbours below which they are one surface (noise, grain)
constexpr double clear_contrast = 12;  // mean ΔE against the background from which a region clearly stands out
constexpr double centre_spread = 0.3;  // of the longer side: how far from the middle a subject is expected

struct Region {
    cv::Vec3f lab{0, 0, 0};
    cv::Point2f centre{0, 0};  // in units of the longer side
    int pixels = 0;
    double edge = 0;  // pixels on the photo's edge
    std::vector<int> neighbours;
};

// SLIC superpixels: k-means on colour and position, from a regular grid, each centre searching twice its step.
// Then every superpixel is made one piece: fragments are given to the neighbour they touch first.
cv::Mat superpixels(const cv::Mat& lab, int& count) {
    const int rows = lab.rows, cols = lab.cols;
    const int step = region_step;
    struct Centre {
        cv::Vec3f lab;
        float x, y;
    };
    std::vector<Centre> centres;
    for (int y = step / 2; y < rows; y += step) {
        for (int x = step / 2; x < cols; x += step) centres.push_back({lab.at<cv::Vec3f>(y, x), float(x), float(y)});
    }
    cv::Mat labels(rows, cols, CV_32S, cv::Scalar(-1));
    cv::Mat distance(rows, cols, CV_32F);
    const float spatial = (compactness / step) * (compactness / step);
    for (int round = 0; round < slic_rounds; ++round) {
        distance.setTo(std::numeric_limits<float>::max());
        for (int k = 0; k < static_cast<int>(centres.size()); ++k) {
            const Centre& c = centres[static_cast<std::size_t>(k)];
            const int x0 = std::max(0, int(c.x) - step), x1 = std::min(cols - 1, int(c.x) + step);
            const int y0 = std::max(0, int(c.y) - step), y1 = std::min(rows - 1, int(c.y) + step);
            for (int y = y0; y <= y1; ++y) {
                const auto* row = lab.ptr<cv::Vec3f>(y);
                auto* best = distance.ptr<float>(y);
                auto* label = labels.ptr<int>(y);
                for (int x = x0; x <= x1; ++x) {
                    const cv::Vec3f d = row[x] - c.lab;
                    const float dx = float(x) - c.x, dy = float(y) - c.y;
                    const float value = d.dot(d) + spatial * (dx * dx + dy * dy);
                    if (value < best[x]) best[x] = value, label[x] = k;
                }
            }
        }
        std::vector<cv::Vec3d> sum_lab(centres.size(), cv::Vec3d(0, 0, 0));
        std::vector<cv::Vec3d> sum_xy(centres.size(), cv::Vec3d(0, 0, 0));
        for (int y = 0; y < rows; ++y) {
            const auto* row = lab.ptr<cv::Vec3f>(y);
            const auto* label = labels.ptr<int>(y);
            for (int x = 0; x < cols; ++x) {
                if (label[x] < 0) continue;
                const auto k = static_cast<std::size_t>(label[x]);
                sum_lab[k] += cv::Vec3d(row[x]);
                sum_xy[k] += cv::Vec3d(x, y, 1);
            }
        }
        for (std::size_t k = 0; k < centres.size(); ++k) {
            if (sum_xy[k][2] == 0) continue;
            const double n = sum_xy[k][2];
            centres[k] = {cv::Vec3f(sum_lab[k] / n), float(sum_xy[k][0] / n), float(sum_xy[k][1] / n)};
        }
    }
    // One piece each: flood every 4-connected run of a label; a run smaller than a quarter of a cell joins the
    // region it touches first.
    cv::Mat out(rows, cols, CV_32S, cv::Scalar(-1));
    const int smallest = step * step / 4;
    count = 0;
    std::vector<cv::Point> piece;
    const cv::Point around[4] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            if (out.at<int>(y, x) >= 0) continue;
            const int label = labels.at<int>(y, x);
            int touching = -1;
            piece.clear();
            piece.push_back({x, y});
            out.at<int>(y, x) = count;
            for (std::size_t i = 0; i < piece.size(); ++i) {
                for (const cv::Point& d : around) {
                    const cv::Point p = piece[i] + d;
                    if (p.x < 0 || p.y < 0 || p.x >= cols || p.y >= rows) continue;
                    const int there = out.at<int>(p);
                    if (there >= 0) {
                        if (there != count && touching < 0) touching = there;
                        continue;
                    }
                    if (labels.at<int>(p) != label) continue;
                    out.at<int>(p) = count;
                    piece.push_back(p);
                }
            }
            if (static_cast<int>(piece.size()) < smallest && touching >= 0) {
                for (const cv::Point& p : piece) out.at<int>(p) = touching;
            } else {
                ++count;
            }
        }
    }
    return out;
}

std::vector<Region> regions_of(const cv::Mat& lab, const cv::Mat& labels, int count) {
    std::vector<Region> regions(static_cast<std::size_t>(count));
    std::vector<cv::Vec3d> sum(regions.size(), cv::Vec3d(0, 0, 0));
    std::vector<cv::Point2d> where(regions.size(), cv::Point2d(0, 0));
    const double side = std::max(lab.rows, lab.cols);
    std::vector<std::vector<char>> adjacent(regions.size(), std::vector<char>(regions.size(), 0));
    for (int y = 0; y < lab.rows; ++y) {
        for (int x = 0; x < lab.cols; ++x) {
            const int k = labels.at<int>(y, x);
            Region& region = regions[static_cast<std::size_t>(k)];
            sum[static_cast<std::size_t>(k)] += cv::Vec3d(lab.at<cv::Vec3f>(y, x));
            where[static_cast<std::size_t>(k)] += cv::Point2d(x, y);
            ++region.pixels;
            if (x == 0 || y == 0 || x == lab.cols - 1 || y == lab.rows - 1) region.edge += 1;
            for (const cv::Point d : {cv::Point(1, 0), cv::Point(0, 1)}) {
                if (x + d.x >= lab.cols || y + d.y >= lab.rows) continue;
                const int other = labels.at<int>(y + d.y, x + d.x);
                if (other == k) continue;
                adjacent[static_cast<std::size_t>(k)][static_cast<std::size_t>(other)] = 1;
                adjacent[static_cast<std::size_t>(other)][static_cast<std::size_t>(k)] = 1;
            }
        }
    }
    for (std::size_t k = 0; k < regions.size(); ++k) {
        Region& region = regions[k];
        const double n = std::max(1, region.pixels);
        region.lab = cv::Vec3f(sum[k] / n);
        region.centre = cv::Point2f(float(where[k].x / n / side), float(where[k].y / n / side));
        for (std::size_t j = 0; j < regions.size(); ++j) {
            if (adjacent[k][j]) region.neighbours.push_back(static_cast<int>(j));
        }
    }
    return regions;
}

// Shortest paths over the region graph, a step costing the colour difference between neighbours above the noise.
std::vector<std::vector<float>> geodesic(const std::vector<Region>& regions) {
    const std::size_t n = regions.size();
    std::vector<std::vector<float>> all(n, std::vector<float>(n, std::numeric_limits<float>::max()));
    using Item = std::pair<float, int>;
    for (std::size_t from = 0; from < n; ++from) {
        std::vector<float>& d = all[from];
        std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
        d[from] = 0;
        queue.push({0.0f, static_cast<int>(from)});
        while (!queue.empty()) {
            const auto [cost, at] = queue.top();
            queue.pop();
            if (cost > d[static_cast<std::size_t>(at)]) continue;
            const Region& here = regions[static_cast<std::size_t>(at)];
            for (const int next : here.neighbours) {
                const float step =
                    std::max(0.0f, delta_e(here.lab, regions[static_cast<std::size_t>(next)].lab) - geodesic_floor);
                if (cost + step < d[static_cast<std::size_t>(next)]) {
                    d[static_cast<std::size_t>(next)] = cost + step;
                    queue.push({cost + step, next});
                }
            }
        }
    }
    return all;
}

// Per region, 0 (background) to 1 (subject): the salience optimisation of robust background detection, with the
// hints pulling regions towards the subject.
// `face` is in units of the search's longer side, as the regions' centres are.
std::vector<double> salience(const std::vector<Region>& regions, const std::optional<cv::Rect2f>& face,
                             const std::vector<cv::Vec3f>& colours) {
    const std::size_t n = regions.size();
    const auto distances = geodesic(regions);
    std::vector<double> background(n), contrast(n);
    for (std::size_t p = 0; p < n; ++p) {
        double area = 0, edge = 0;
        for (std::size_t q = 0; q < n; ++q) {
            const double d = distances[p][q];
            const double w = std::exp(-d * d / (2 * sigma_colour * sigma_colour));
            // In units of a grid cell, so that the measure does not depend on the search size.
            area += w * regions[q].pixels / double(region_step * region_step);
            edge += w * regions[q].edge / double(region_step);
        }
        const double connectivity = edge / std::sqrt(std::max(area, 1e-6));
        background[p] = 1 - std::exp(-connectivity * connectivity / (2 * sigma_edge * sigma_edge));
    }
    double strongest = 0;
    for (std::size_t p = 0; p < n; ++p) {
        double sum = 0;
        for (std::size_t q = 0; q < n; ++q) {
            const cv::Point2f gap = regions[p].centre - regions[q].centre;
            const double space = std::exp(-(gap.dot(gap)) / (2 * sigma_space * sigma_space));
            sum += delta_e(regions[p].lab, regions[q].lab) * space * background[q] * regions[q].pixels;
        }
        contrast[p] = sum;
        strongest = std::max(strongest, sum);
    }
    std::vector<double> foreground(n);
    cv::Point2f middle(0, 0);
    {
        float right = 0, bottom = 0;
        for (const Region& r : regions) right = std::max(right, r.centre.x), bottom = std::max(bottom, r.centre.y);
        middle = {right / 2, bottom / 2};
    }
    double total_pixels = 0;
    for (const Region& r : regions) total_pixels += r.pixels;
    for (std::size_t p = 0; p < n; ++p) {
        // Contrast is relative to the photo's own strongest, but a photo with little contrast anywhere (a plain
        // colour, a texture) must not have its specks called a subject: it counts in ΔE too.
        const double relative = strongest > 0 ? contrast[p] / strongest : 0;
        const double absolute = contrast[p] / std::max(1.0, total_pixels);  // mean ΔE against the background
        // Photos are framed on their subject: the middle counts more, the corners less.
        const cv::Point2f off = regions[p].centre - middle;
        const double centred = 0.4 + 0.6 * std::exp(-off.dot(off) / (2 * centre_spread * centre_spread));
        foreground[p] = relative * std::min(1.0, absolute / clear_contrast) * centred;
    }
    // Hints: the face belongs to the subject; colours the words name lean towards it.
    for (std::size_t p = 0; p < n; ++p) {
        if (face && face->contains(regions[p].centre)) {
            foreground[p] = 1;
            background[p] = std::min(background[p], 0.05);
        }
        for (const cv::Vec3f& colour : colours) {
            if (delta_e(colour, regions[p].lab) < 12) foreground[p] = std::min(1.0, foreground[p] + 0.25);
        }
    }
    // Minimise Σ bg·s² + Σ fg·(s − 1)² + Σ w·(s_p − s_q)² over neighbours: (diag(bg + fg) + Laplacian) s = fg.
    cv::Mat system = cv::Mat::zeros(static_cast<int>(n), static_cast<int>(n), CV_64F);
    cv::Mat right(static_cast<int>(n), 1, CV_64F);
    for (std::size_t p = 0; p < n; ++p) {
        const int i = static_cast<int>(p);
        system.at<double>(i, i) += background[p] + foreground[p];
        right.at<double>(i) = foreground[p];
        for (const int q : regions[p].neighbours) {
            const double d = delta_e(regions[p].lab, regions[static_cast<std::size_t>(q)].lab);
            const double w = std::exp(-d * d / (2 * sigma_colour * sigma_colour)) + smoothing;
            system.at<double>(i, i) += w;
            system.at<double>(i, q) -= w;
        }
    }
    cv::Mat solved;
    cv::solve(system, right, solved, cv::DECOMP_CHOLESKY);
    std::vector<double> out(n);
    for (std::size_t p = 0; p < n; ++p) out[p] = std::clamp(solved.at<double>(static_cast<int>(p)), 0.0, 1.0);
    return out;
}

}  // namespace

Subject find_subject(const cv::Mat& bgr, const SubjectHints& hints) {
    Subject subject;
    subject.mask = cv::Mat::zeros(bgr.size(), CV_8UC1);
    subject.box = cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (bgr.empty()) return subject;

    const double shrink = std::min(1.0, double(search_side) / std::max(bgr.cols, bgr.rows));
    cv::Mat small;
    cv::resize(bgr, small, cv::Size(), shrink, shrink, cv::INTER_AREA);
    if (small.cols < 2 * region_step || small.rows < 2 * region_step) return subject;
    cv::Mat smooth;
    cv::GaussianBlur(small, smooth, cv::Size(3, 3), 0);
    const cv::Mat lab = lab_image(smooth);

    int count = 0;
    const cv::Mat labels = superpixels(lab, count);
    const std::vector<Region> regions = regions_of(lab, labels, count);
    std::optional<cv::Rect2f> face;
    if (hints.face) {
        const float unit = 1.0f / static_cast<float>(std::max(bgr.cols, bgr.rows));
        const cv::Rect2f box(*hints.face);
        face = cv::Rect2f(box.x * unit, box.y * unit, box.width * unit, box.height * unit);
    }
    const std::vector<double> salient = salience(regions, face, hints.colours);

    cv::Mat map(small.size(), CV_32F);
    for (int y = 0; y < map.rows; ++y) {
        for (int x = 0; x < map.cols; ++x) {
            map.at<float>(y, x) = static_cast<float>(salient[static_cast<std::size_t>(labels.at<int>(y, x))]);
        }
    }
    subject.salience_map = map;

    // The subject: regions clearly salient, and those fairly salient that touch them (hysteresis), so a pet's
    // shaded side stays with its lit one while the background's brighter specks stay out.
    const int total = map.rows * map.cols;
    std::vector<char> chosen(regions.size(), 0);
    std::vector<int> frontier;
    for (std::size_t p = 0; p < regions.size(); ++p) {
        if (salient[p] > 0.6) chosen[p] = 1, frontier.push_back(int(p));
    }
    while (!frontier.empty()) {
        const int p = frontier.back();
        frontier.pop_back();
        for (const int q : regions[std::size_t(p)].neighbours) {
            if (chosen[std::size_t(q)] || salient[std::size_t(q)] <= 0.45) continue;
            chosen[std::size_t(q)] = 1;
            frontier.push_back(q);
        }
    }
    cv::Mat fore(small.size(), CV_8UC1);
    for (int y = 0; y < map.rows; ++y) {
        for (int x = 0; x < map.cols; ++x) {
            fore.at<uint8_t>(y, x) = chosen[std::size_t(labels.at<int>(y, x))] ? 255 : 0;
        }
    }
    cv::morphologyEx(fore, fore, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
    if (cv::countNonZero(fore) < total / 100) return subject;  // nothing stands out

    // The pieces that matter: the one that stands out most (large, salient, and not hanging from the top edge, as
    // the sky, a wall or cars behind do), and the others nearly as salient and at least a quarter its size (two
    // pets side by side stay, specks go).
    cv::Mat parts, stats, centroids;
    const int pieces = cv::connectedComponentsWithStats(fore, parts, stats, centroids, 8, CV_32S);
    std::vector<double> piece_salience(std::size_t(std::max(pieces, 1)), 0);
    for (int y = 0; y < map.rows; ++y) {
        for (int x = 0; x < map.cols; ++x) piece_salience[std::size_t(parts.at<int>(y, x))] += map.at<float>(y, x);
    }
    const auto weight = [&](int i) {
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        const bool hangs = stats.at<int>(i, cv::CC_STAT_TOP) == 0 &&
                           stats.at<int>(i, cv::CC_STAT_TOP) + stats.at<int>(i, cv::CC_STAT_HEIGHT) < map.rows * 2 / 3;
        return piece_salience[std::size_t(i)] / std::max(1, area) * area * (hangs ? 0.4 : 1.0);
    };
    int main_piece = 0;
    for (int i = 1; i < pieces; ++i) {
        if (main_piece == 0 || weight(i) > weight(main_piece)) main_piece = i;
    }
    cv::Mat kept = cv::Mat::zeros(small.size(), CV_8UC1);
    if (main_piece > 0) {
        const double main_area = stats.at<int>(main_piece, cv::CC_STAT_AREA);
        const double main_mean = piece_salience[std::size_t(main_piece)] / main_area;
        for (int i = 1; i < pieces; ++i) {
            const double area = stats.at<int>(i, cv::CC_STAT_AREA);
            const double mean = piece_salience[std::size_t(i)] / area;
            if (i == main_piece ||
                (area * 4 >= main_area && mean >= main_mean * 0.85 && weight(i) * 3 >= weight(main_piece)))
                kept.setTo(255, parts == i);
        }
    }
    // Small holes inside the subject (its eyes, a collar) are the subject too; large ones are background seen
    // between two pets or under a branch.
    {
        cv::Mat holes = 255 - kept;
        cv::Mat hole_parts, hole_stats, hole_centres;
        const int holes_count =
            cv::connectedComponentsWithStats(holes, hole_parts, hole_stats, hole_centres, 4, CV_32S);
        const int area = cv::countNonZero(kept);
        for (int i = 1; i < holes_count; ++i) {
            const int x = hole_stats.at<int>(i, cv::CC_STAT_LEFT), y = hole_stats.at<int>(i, cv::CC_STAT_TOP);
            const int w = hole_stats.at<int>(i, cv::CC_STAT_WIDTH), h = hole_stats.at<int>(i, cv::CC_STAT_HEIGHT);
            const bool inside = x > 0 && y > 0 && x + w < kept.cols && y + h < kept.rows;
            if (inside && hole_stats.at<int>(i, cv::CC_STAT_AREA) * 20 < area) kept.setTo(255, hole_parts == i);
        }
    }
    const int area = cv::countNonZero(kept);
    if (area == 0) return subject;
    subject.salience = cv::mean(map, kept)[0];
    const double share = double(area) / total;
    subject.found = share >= 0.02 && share <= 0.95 && subject.salience >= 0.35;

    cv::Mat full;
    cv::resize(kept, full, bgr.size(), 0, 0, cv::INTER_LINEAR);
    subject.mask = full >= 128;
    subject.box = cv::boundingRect(subject.mask);
    if (subject.box.empty()) subject.box = cv::Rect(0, 0, bgr.cols, bgr.rows);
    return subject;
}

}  // namespace kivro::service::maker
