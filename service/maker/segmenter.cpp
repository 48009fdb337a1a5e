#include "maker/segmenter.h"

#include <opencv2/imgproc.hpp>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "maker/eyes.h"

namespace kivro::service::maker {

namespace {

// Processor time of the calling thread: the guard is against photos that are slow to cut, not a busy machine, so
// the same photo gives the same mask however loaded the machine is.
std::chrono::nanoseconds cpu_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

constexpr int settle_after = 2;

// Pixels more than `band` pixels from the current outline become certainly subject or certainly background.
void settle(cv::Mat& mask, int band) {
    const cv::Mat subject = (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
    cv::Mat inside, outside;
    cv::distanceTransform(subject, inside, cv::DIST_L2, 3);
    cv::distanceTransform(~subject, outside, cv::DIST_L2, 3);
    mask.setTo(cv::GC_FGD, inside > band);
    mask.setTo(cv::GC_BGD, outside > band);
}

// Share of the frame's edge pixels on the subject.
double border_share(const cv::Mat& subject) {
    const int touching = cv::countNonZero(subject.row(0)) + cv::countNonZero(subject.row(subject.rows - 1)) +
                         cv::countNonZero(subject.col(0)) + cv::countNonZero(subject.col(subject.cols - 1));
    return touching / (2.0 * (subject.cols + subject.rows));
}

// A subject on this share of the frame's edge or more is a close-up (a face filling the picture, a person cut off
// by two sides): the first pass took it for background there.
constexpr double close_up_share = 0.3;

// `subject` grown and shrunk by `by` pixels: the band round its outline that a later pass decides again.
struct Band {
    cv::Mat grown, core;
};

Band band_round(const cv::Mat& subject, int by) {
    const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(by * 2 + 1, by * 2 + 1));
    Band band;
    cv::dilate(subject, band.grown, disc);
    cv::erode(subject, band.core, disc);
    return band;
}

// Runs GrabCut from `mask` (GC_* labels) with fresh colour models learnt from it, two iterations (later ones drift
// back towards the first answer's losses), seeded so a photo always gives the same answer; answers the subject.
cv::Mat decide_again(const cv::Mat& small, cv::Mat mask) {
    cv::theRNG().state = 0x4B6976726FULL;
    cv::Mat background_model, subject_model;
    cv::grabCut(small, mask, cv::Rect(), background_model, subject_model, 1, cv::GC_INIT_WITH_MASK);
    cv::grabCut(small, mask, cv::Rect(), background_model, subject_model, 1, cv::GC_EVAL);
    return (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
}

// The last pass when the subject is not a close-up settles its outline. The first pass's subject model learnt its
// colours from the starting ellipse, background and all, and keeps what they explain along the outline (the dark
// squares of a bold pattern beside a dark outline). This one learns new models from the answer so far, with everything
// more than `band` pixels inside it certain subject and everything more than `band` outside it certain background: only
// the outline's neighbourhood is decided again.
cv::Mat outline_pass(const cv::Mat& small, const cv::Mat& subject, int band) {
    const Band round = band_round(subject, band);
    cv::Mat mask(small.size(), CV_8UC1, cv::Scalar(cv::GC_BGD));
    mask.setTo(cv::GC_PR_BGD, round.grown);
    mask.setTo(cv::GC_PR_FGD, subject);
    mask.setTo(cv::GC_FGD, round.core);
    return decide_again(small, mask);
}

// The first pass learns its background colours from the whole frame outside the starting ellipse. In a close-up
// much of that is the subject itself, so the parts of it those colours explain (a lighter cheek, the forehead
// above the ellipse) are cut away. This pass starts again from the first one's answer with new colour models:
// "probably subject" over that answer grown by `grow` pixels, "subject" over it shrunk as much, "background" on the
// stretches of the frame's edge it left clear, "probably background" elsewhere.
// `face` (CV_8UC1, may be empty): where the subject probably is whatever its colour, even on the frame's edge (a
// close-up's ears above its eyes, against a background of their own colour).
cv::Mat second_pass(const cv::Mat& small, const cv::Mat& subject, int grow, const cv::Mat& face = {}) {
    const Band round = band_round(subject, grow);
    cv::Mat mask(small.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
    mask.setTo(cv::GC_PR_FGD, round.grown);
    mask.setTo(cv::GC_FGD, round.core);
    cv::Mat edge = cv::Mat::zeros(small.size(), CV_8UC1);
    cv::rectangle(edge, cv::Rect(0, 0, small.cols, small.rows), cv::Scalar(255), 4);
    mask.setTo(cv::GC_BGD, edge & (subject == 0));
    if (!face.empty()) mask.setTo(cv::GC_PR_FGD, face & (mask != cv::GC_FGD));
    return decide_again(small, mask);
}

class GrabCut final : public Segmenter {
public:
    explicit GrabCut(GrabCutOptions options) : m_options(options) {}

    Result<cv::Mat> segment(const cv::Mat& photo) const override {
        try {
            return run(photo);
        } catch (const cv::Exception& error) {
            return fail(std::string("GrabCut failed: ") + error.what());
        }
    }

private:
    Result<cv::Mat> run(const cv::Mat& photo) const {
        if (photo.empty() || photo.type() != CV_8UC3) return fail("GrabCut needs a BGR photo");
        const auto started = cpu_time();
        const int longer = std::max(photo.cols, photo.rows);
        const double scale = std::min({1.0, static_cast<double>(m_options.working_side) / longer,
                                       std::sqrt(static_cast<double>(m_options.working_pixels) /
                                                 (static_cast<double>(photo.cols) * photo.rows))});
        cv::Mat small;
        if (scale < 1.0) {
            cv::resize(photo, small,
                       cv::Size(std::max(8, static_cast<int>(photo.cols * scale + 0.5)),
                                std::max(8, static_cast<int>(photo.rows * scale + 0.5))),
                       0, 0, cv::INTER_AREA);
        } else {
            small = photo;
        }
        // A light blur evens out JPEG noise and fur texture, which otherwise split the colour models.
        cv::GaussianBlur(small, small, cv::Size(3, 3), 0);

        const int width = small.cols, height = small.rows;
        cv::Mat mask(small.size(), CV_8UC1, cv::Scalar(cv::GC_PR_BGD));
        const cv::Point centre(width / 2, height / 2 + height / 20);
        cv::ellipse(mask, centre, cv::Size(width * 42 / 100, height * 46 / 100), 0, 0, 360, cv::Scalar(cv::GC_PR_FGD),
                    cv::FILLED);
        cv::ellipse(mask, centre, cv::Size(std::max(1, width / 12), std::max(1, height / 10)), 0, 0, 360,
                    cv::Scalar(cv::GC_FGD), cv::FILLED);
        // GrabCut seeds its colour models with k-means from OpenCV's per-thread generator: fix it, so that the same
        // photo always gives the same mask.
        cv::theRNG().state = 0x4B6976726FULL;
        cv::Mat background_model, subject_model;
        // The first iterations decide the subject; later ones only move its outline. So after `settle_after`
        // iterations, pixels far from the outline keep their side as certain, and the rest skip their colour
        // likelihoods (the bulk of an iteration's cost). Processor time is checked between iterations.
        cv::grabCut(small, mask, cv::Rect(), background_model, subject_model, 1, cv::GC_INIT_WITH_MASK);
        for (int done = 1; done < m_options.iterations && cpu_time() - started < m_options.budget; ++done) {
            if (done == settle_after) settle(mask, std::max(4, std::max(width, height) / 40));
            cv::grabCut(small, mask, cv::Rect(), background_model, subject_model, 1, cv::GC_EVAL);
        }

        cv::Mat subject = (mask == cv::GC_FGD) | (mask == cv::GC_PR_FGD);
        // One more pass from this answer, with colour models learnt from it: a close-up decides again over a wide
        // band round it, anything else only along its outline.
        if (cpu_time() - started < m_options.budget && cv::countNonZero(subject) > 0) {
            const int side = std::max(width, height);
            if (border_share(subject) >= close_up_share) {
                // A face in close-up has its ears or hair above and outward of its eyes, often against a blurred
                // background of the same colour: those regions are probably the subject. Eyes are looked for over
                // the whole frame, as the first answer may have lost the upper face round them.
                cv::Mat face;
                const Eyes eyes = find_eyes(small, cv::Mat(small.size(), CV_8UC1, cv::Scalar(255)));
                if (eyes.found) {
                    face = cv::Mat::zeros(small.size(), CV_8UC1);
                    const float apart = static_cast<float>(cv::norm(eyes.right - eyes.left));
                    for (const auto& [eye, out] : {std::pair{eyes.left, -1.0f}, std::pair{eyes.right, 1.0f}}) {
                        const cv::Point seed(static_cast<int>(eye.x + out * apart * 0.35f),
                                             static_cast<int>(eye.y - apart * 0.8f));
                        cv::ellipse(face, seed,
                                    cv::Size(static_cast<int>(apart * 0.4f), static_cast<int>(apart * 0.5f)), 0, 0, 360,
                                    cv::Scalar(255), cv::FILLED);
                    }
                }
                subject = second_pass(small, subject, std::max(3, side * 8 / 100), face);
            } else {
                subject = outline_pass(small, subject, std::max(3, side * 5 / 100));
            }
        }
        if (scale >= 1.0) return subject;
        cv::Mat full;
        cv::resize(subject, full, photo.size(), 0, 0, cv::INTER_LINEAR);
        return full;
    }

    GrabCutOptions m_options;
};

}  // namespace

std::unique_ptr<Segmenter> grabcut_segmenter(GrabCutOptions options) {
    return std::make_unique<GrabCut>(options);
}

}  // namespace kivro::service::maker
