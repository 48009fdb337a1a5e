/*
 * Turns a sprite sheet and its manifest into one preview picture. The manifest's states become a
 * list sorted by sheet row, whose length sets the canvas height. Each listed state's frames are
 * then cropped, scaled and blended straight onto the checkerboard, so the background must be
 * painted first. Alpha is dropped only at the end.
 */
#include "maker/contact.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "pet_format/sheet_layout.h"

namespace kivro::service::maker {

using sheet_layout::cell_height;
using sheet_layout::cell_width;

cv::Mat contact_sheet(const cv::Mat& sheet, const Json& manifest, int cell_display_width) {
    struct Row {
        std::string name;
        int row;
        int frames;
    };
    std::vector<Row> rows;
    if (manifest.is_object() && manifest.contains("states") && manifest["states"].is_object()) {
        for (const auto& [name, state] : manifest["states"].items()) {
            if (!state.is_object() || !state.contains("row") || !state["row"].is_number_integer() ||
                !state.contains("frames") || !state["frames"].is_number_integer()) {
                continue;
            }
            // Clamping keeps the crops below within the layout's grid: a row of -1 becomes 0. The
            // sheet itself must span that whole grid, since OpenCV throws on a crop outside the
            // image.
            rows.push_back({name, std::clamp(state["row"].get<int>(), 0, sheet_layout::rows - 1),
                            std::clamp(state["frames"].get<int>(), 0, sheet_layout::columns)});
        }
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.row < b.row; });

    const int label = 120;
    const int cw = cell_display_width;
    const int ch = cell_display_width * cell_height / cell_width;
    cv::Mat out(ch * static_cast<int>(rows.size()), label + cw * sheet_layout::columns, CV_8UC4,
                cv::Scalar(255, 255, 255, 255));
    for (int y = 0; y < out.rows; ++y) {
        for (int x = label; x < out.cols; ++x) {
            // Squares are 8 pixels wide: 8 pixels right of the label strip at y = 0 the sum is 1,
            // so tinted; 8 further down it is 2, so white.
            if (((x - label) / 8 + y / 8) % 2) out.at<cv::Vec4b>(y, x) = {236, 232, 232, 255};
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int top = static_cast<int>(i) * ch;
        for (int frame = 0; frame < rows[i].frames; ++frame) {
            cv::Mat cell;
            cv::resize(sheet(cv::Rect(frame * cell_width, rows[i].row * cell_height, cell_width, cell_height)), cell,
                       cv::Size(cw, ch), 0, 0, cv::INTER_AREA);
            // A view into `out`, not a copy, so the blend below writes to the final picture.
            cv::Mat target = out(cv::Rect(label + frame * cw, top, cw, ch));
            for (int y = 0; y < ch; ++y) {
                for (int x = 0; x < cw; ++x) {
                    const cv::Vec4b p = cell.at<cv::Vec4b>(y, x);
                    cv::Vec4b& q = target.at<cv::Vec4b>(y, x);
                    // Straight-alpha blend: colour 100 at alpha 51 over 255 gives (5100 + 52020) /
                    // 255 = 224. The canvas's own alpha is left at 255.
                    for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((p[c] * p[3] + q[c] * (255 - p[3])) / 255);
                }
            }
        }
        cv::line(out, {0, top}, {out.cols, top}, cv::Scalar(200, 190, 190, 255));
        cv::putText(out, std::to_string(rows[i].row) + " " + rows[i].name, {8, top + ch / 2 - 4},
                    cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(20, 20, 20, 255), 1, cv::LINE_AA);
        cv::putText(out, std::to_string(rows[i].frames) + " frames", {8, top + ch / 2 + 14}, cv::FONT_HERSHEY_SIMPLEX,
                    0.4, cv::Scalar(110, 110, 110, 255), 1, cv::LINE_AA);
    }
    cv::Mat opaque;
    cv::cvtColor(out, opaque, cv::COLOR_BGRA2BGR);
    return opaque;
}

}  // namespace kivro::service::maker
