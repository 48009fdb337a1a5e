// The photo maker on a 12-megapixel JPEG, per style, as a ratio to a baseline measured in the same run: decoding
// that photo in full with the service's own decoder and encoding one 1536 × 2080 lossless WebP of that style's own
// sheet (the pet the job makes, at libwebp's default lossless settings). Runs alternate baseline and job, so a busy machine slows both;
// medians of three. Wall time is what a user waits for; processor time (every thread of the process) is the same
// figure without the noise of other programs on a shared machine. Each job also runs once in a child process of its
// own, whose peak memory is reported (the peak resident set during the job, and how much it grew over the process's
// size before the job).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/encode.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "image/encode.h"
#include "image/photo.h"
#include "maker/photo_maker.h"
#include "maker/styles.h"
#include "service/photos.h"

using namespace kivro::service;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of this process so far (all threads, user and system), in milliseconds.
double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A 12-megapixel camera-like JPEG: the astronaut photo scaled to 3464 × 3464 with a little sensor noise, quality 92.
std::string twelve_megapixel_jpeg() {
    std::ifstream in(std::string(KIVRO_SOURCE_DIR) + "/tests/service/maker_photos/astronaut.png", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto pixels = image::decode(bytes.str());
    if (!pixels) return {};
    cv::Mat rgba(static_cast<int>(pixels->height), static_cast<int>(pixels->width), CV_8UC4, pixels->rgba.data());
    cv::Mat rgb, big;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    cv::resize(rgb, big, cv::Size(3464, 3464), 0, 0, cv::INTER_CUBIC);
    cv::Mat noise(big.size(), CV_16SC3);
    cv::RNG random(12);
    random.fill(noise, cv::RNG::NORMAL, 0, 4);
    cv::Mat noisy;
    cv::add(big, noise, noisy, cv::noArray(), CV_8UC3);

    return testing::jpeg_of(noisy.data, static_cast<uint32_t>(noisy.cols), static_cast<uint32_t>(noisy.rows), 3,
                            noisy.step[0], 92);
}

// Decoding the photo in full and writing one lossless sheet: the least a photo-to-sheet job can do.
Timing baseline(const std::string& jpeg, const cv::Mat& sheet) {
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    auto pixels = image::decode(jpeg);
    uint8_t* webp = nullptr;
    const std::size_t size =
        WebPEncodeLosslessBGRA(sheet.data, sheet.cols, sheet.rows, static_cast<int>(sheet.step[0]), &webp);
    WebPFree(webp);
    const Timing took{ms_since(start), cpu_ms() - cpu_start};
    if (!pixels || size == 0) std::fprintf(stderr, "baseline failed\n");
    return took;
}

struct Stages {
    double drawing = 0;     // decode and reading the pet
    double animations = 0;  // posing and drawing the ten rows
    double encoding = 0;    // sheet and preview
    double all = 0;
    double cpu = 0;  // processor time of the whole job
};

Stages make_once(const maker::Input& input) {
    Stages stages;
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    auto last = start;
    const auto lap = [&] {
        const double took = ms_since(last);
        last = Clock::now();
        return took;
    };
    maker::Progress progress;
    progress.base_done = [&] { stages.drawing = lap(); };
    progress.assembling = [&] { stages.animations = lap(); };
    auto made = maker::make_pet(input, progress);
    stages.encoding = lap();
    stages.all = ms_since(start);
    stages.cpu = cpu_ms() - cpu_start;
    if (!made) std::fprintf(stderr, "the maker failed: %s\n", made.error().c_str());
    return stages;
}

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// Runs one job in a child process; answers its peak resident set during the job and the growth over the size it
// had before, in MiB.
std::pair<double, double> peak_memory(const maker::Input& input) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {-1, -1};
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak count (VmHWM) from the current size
        const long before = status_kib("VmRSS:");
        (void)maker::make_pet(input, {});
        const long peak = status_kib("VmHWM:");
        const long figures[2] = {peak, before};
        (void)!write(pipe_ends[1], figures, sizeof figures);
        _exit(0);
    }
    close(pipe_ends[1]);
    long figures[2] = {-1, -1};
    (void)!read(pipe_ends[0], figures, sizeof figures);
    close(pipe_ends[0]);
    waitpid(child, nullptr, 0);
    return {static_cast<double>(figures[0]) / 1024, static_cast<double>(figures[0] - figures[1]) / 1024};
}

}  // namespace

int main() {
    const std::string jpeg = twelve_megapixel_jpeg();
    if (jpeg.empty()) {
        std::fprintf(stderr, "could not build the test photo\n");
        return 1;
    }
    std::printf("photo: 3464 x 3464 JPEG, %.1f MB; baseline: decoding it + one lossless 1536 x 2080 WebP of the "
                "style's own sheet\n",
                static_cast<double>(jpeg.size()) / 1e6);
    (void)make_once({"benchbenchbenchbenchbench0", "Bench", "", "pixel", jpeg});  // warm caches and tables

    bool within = true;
    for (const maker::Style& style : maker::styles()) {
        const maker::Input input{"benchbenchbenchbenchbench0", "Bench", "A person in a white suit", style.id, jpeg};
        auto made = maker::make_pet(input, {});
        if (!made) {
            std::fprintf(stderr, "the maker failed on %s: %s\n", style.id.c_str(), made.error().c_str());
            return 1;
        }
        const cv::Mat sheet = image::decode_webp(made->sheet);
        std::vector<double> baselines, jobs, baseline_cpu, job_cpu, drawing, animations, encoding;
        for (int run = 0; run < 3; ++run) {
            const Timing base = baseline(jpeg, sheet);
            baselines.push_back(base.wall);
            baseline_cpu.push_back(base.cpu);
            const Stages stages = make_once(input);
            jobs.push_back(stages.all);
            job_cpu.push_back(stages.cpu);
            drawing.push_back(stages.drawing);
            animations.push_back(stages.animations);
            encoding.push_back(stages.encoding);
        }
        const auto [peak, growth] = peak_memory(input);
        const double ratio = median(jobs) / median(baselines);
        const double cpu_ratio = median(job_cpu) / median(baseline_cpu);
        within = within && ratio <= 5;
        std::printf(
            "%-8s photo to pet: ratio %.2f wall, %.2f processor (job %.0f ms vs baseline %.0f ms; processor %.0f vs "
            "%.0f ms; drawing %.0f, animations %.0f, encoding %.0f ms); peak memory %.0f MiB (+%.0f MiB during the "
            "job)\n",
            style.id.c_str(), ratio, cpu_ratio, median(jobs), median(baselines), median(job_cpu), median(baseline_cpu),
            median(drawing), median(animations), median(encoding), peak, growth);
    }
    std::printf("%s\n", within ? "every style within 5x the baseline" : "a style is over 5x the baseline");
    return 0;
}
