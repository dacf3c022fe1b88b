// What photo analysis learns of one decoded picture: its faces (through a FaceDetector), its
// scene labels (chosen by the caller, on Linux from the embedding model's vision tower when it
// is lent for the pass, else none) and no aesthetics score, which Linux has no service for.
// The filters on the detections are these: a face counts above confidence 0.6 with a box of
// more than 0.4 % of the picture; a label counts above confidence 0.35, at most four of them.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "FaceDetector.h"

namespace VisionServices {

struct Result {
    int faces = 0;
    QStringList labels;  // at most four, "_" written as blanks
    std::optional<double> aesthetic;
    bool utility = false;  // the aesthetics service's verdict: never without one
    bool operator==(const Result&) const = default;
};

struct Label {
    QString identifier;
    double confidence = 0;
};

// The filters above over detections already made, labels in the given order.
Result filter(const std::vector<FaceDetector::Face>& faces, const std::vector<Label>& labels);

// Faces of `image` from `detector` (none when null), with `labels`, filtered. Never throws.
Result analyze(const vips::VImage& image, FaceDetector* detector, const std::vector<Label>& labels);

}  // namespace VisionServices
