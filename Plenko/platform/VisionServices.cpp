/*
 * Reduces raw detections to a face count and a short label list; a detector that throws costs only
 * the faces.
 */
#include "VisionServices.h"

#include <vips/vips8>

namespace VisionServices {

Result filter(const std::vector<FaceDetector::Face>& faces, const std::vector<Label>& labels) {
    Result r;
    for (const FaceDetector::Face& f : faces)
        if (f.confidence > 0.6 && f.width * f.height > 0.004) ++r.faces;
    for (const Label& l : labels) {
        // Counts labels accepted, not looked at, so weak ones take no place; the first four in
        // order win, not the strongest.
        if (r.labels.size() == 4) break;
        if (l.confidence > 0.35)
            r.labels << QString(l.identifier).replace(QLatin1Char('_'), QLatin1Char(' '));
    }
    return r;
}

Result analyze(const vips::VImage& image, FaceDetector* detector, const std::vector<Label>& labels) {
    std::vector<FaceDetector::Face> faces;
    if (detector) {
        try {
            faces = detector->detect(image);
        } catch (...) {
            faces.clear();
        }
    }
    return filter(faces, labels);
}

}  // namespace VisionServices
