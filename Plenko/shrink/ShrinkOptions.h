// What an encoder is told about the user's choices (a plain value copied into every job),
// and how it refuses a file.
#pragma once

#include <QString>
#include <optional>

#include "CoreError.h"
#include "DocSettings.h"
#include "MediaSettings.h"
#include "ShrinkSettings.h"

struct ShrinkOptions {
    ShrinkOutput output = ShrinkOutput::beside;
    std::optional<QString> folder;  // the target folder when output is folder
    bool keepMetadata = true;       // carry the original's metadata over to the result
    std::optional<double> clip;     // seconds: encode only the start of a video (previews)
    MediaSettings::Values media;
    DocSettings::Values docs;

    // The options for an item of the photo library: always replaced in the library, in HEIC
    // or HEVC, lossy, with its metadata; every other choice kept.
    ShrinkOptions forPhotos() const {
        ShrinkOptions o = *this;
        o.output = ShrinkOutput::replace;
        o.keepMetadata = true;
        o.media.imageFormat = MediaSettings::ImageFormat::heic;
        o.media.keepMetadata = true;
        o.media.lossless = false;
        o.media.videoFormat = MediaSettings::VideoFormat::hevc;
        return o;
    }

    bool operator==(const ShrinkOptions&) const = default;
};

// An encoder's refusal of a file, which leaves the file as it is; its message is the reason.
class ShrinkSkip : public CoreError {
  public:
    explicit ShrinkSkip(const QString& reason) : CoreError(reason) {}
};
