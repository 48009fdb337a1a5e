// Faces and eyes in a photo: OpenCV's face cascades for cats and people (from Debian's opencv-data, loaded once per
// process; without them no face is found), and round dark eyes with a catch-light on the subject otherwise.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

#include "maker/traits.h"

namespace kivro::service::maker {

enum class FaceKind { cat, person };

struct Face {
    cv::Rect box;  // in the photo's pixels
    FaceKind kind;
};

// Which faces to look for: what the words say the pet is spares the others' search (and their false finds).
enum class Looked { cats, people, both };

// The most prominent cat or person face, checked against what a face looks like (a person's is skin-coloured).
// Deterministic and thread-safe.
std::optional<Face> find_face(const cv::Mat& bgr, Looked looked = Looked::both);

// People's faces in the photo, largest first. Deterministic and thread-safe.
std::vector<cv::Rect> person_faces(const cv::Mat& bgr);

struct Eye {
    cv::Point2f centre;
    float radius = 0;
};

// 0 to 2 eyes, left to right: a matched pair of dark round blobs (each with a catch-light or as dark as a pupil)
// in the face, or in the upper part of the subject when no face was found, or one such eye alone when it is
// unmistakable. None when unsure: fur, grass and fingers have dark spots too.
std::vector<Eye> find_eyes(const cv::Mat& bgr, const cv::Mat& mask, cv::Rect subject, const std::optional<Face>& face);

// The iris colour of the eyes found: the ring between the pupil and the white, without the catch-light.
std::optional<Rgb> eye_colour(const cv::Mat& bgr, const std::vector<Eye>& eyes);

}  // namespace kivro::service::maker
