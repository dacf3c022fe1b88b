// Face boxes in a decoded picture: what photo analysis asks of the platform's face detection.
// OpenCVFaceDetector is the Linux one, over the frontal-face cascades that opencv-data ships;
// tests give exact detections through their own FaceDetector.
#pragma once

#include <QString>
#include <vector>

namespace vips {
class VImage;
}

class FaceDetector {
  public:
    // A box in coordinates normalised to the picture (0 to 1 on both axes).
    struct Face {
        double x = 0, y = 0, width = 0, height = 0;
        double confidence = 0;
    };

    virtual ~FaceDetector() = default;
    // The faces found in `image`; empty when there are none or detection fails. Any thread.
    virtual std::vector<Face> detect(const vips::VImage& image) = 0;
};

// Two Haar cascades on the equalised gray picture, scaled to at most 512 pixels: the default
// frontal cascade's boxes count only where a box of the "alt2" cascade overlaps them (an
// intersection over union of at least 0.3), since either cascade alone sees faces in
// textures. Every kept box has confidence 1. Loaded pairs of cascades are shared between
// threads, one detection at a time each.
class OpenCVFaceDetector final : public FaceDetector {
  public:
    // `folder` holds haarcascade_frontalface_default.xml and _alt2.xml; empty: the system's.
    explicit OpenCVFaceDetector(QString folder = {});
    std::vector<Face> detect(const vips::VImage& image) override;
    // Whether both cascades load from the folder.
    bool usable() const;

    static QString systemFolder();

  private:
    QString m_folder;
};
