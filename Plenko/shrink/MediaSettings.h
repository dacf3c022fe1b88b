// The settings of Shrink Media. The model itself is not available yet in this build (it holds
// no settings); its choice types and the plain value that carries one full set of choices
// inside ShrinkOptions exist, for the Photos library's shrinking in place.
#pragma once

#include <QObject>

class MediaSettings final : public QObject {
    Q_OBJECT

  public:
    // The choice types, their cases in the order the pickers list them.
    enum class ImageFormat { autoFormat, keep, jxl, avif, heic, webp, jpeg, png };
    enum class VideoFormat { hevc, h264, webm, av1 };
    enum class RateControl { quality, vbr, cbr, lossless };
    enum class EncodeSpeed { fast, balanced, small };
    enum class Audio { copy, k96, k128, k160, k256, none };
    enum class AudioFormat { flac, alac, aac, opus, mp3 };

    // One full set of media choices, with the settings' defaults.
    struct Values {
        ImageFormat imageFormat = ImageFormat::autoFormat;
        double quality = 0.75;  // a fraction
        int maxSide = 0;        // pixels; 0: no limit
        bool keepMetadata = true;
        bool lossless = true;
        VideoFormat videoFormat = VideoFormat::hevc;
        int maxHeight = 0;  // pixels; 0: no limit
        RateControl rate = RateControl::quality;
        double videoQuality = 0.75;  // a fraction
        int bitrate = 8000;          // kbit/s
        EncodeSpeed speed = EncodeSpeed::balanced;
        Audio audio = Audio::k160;
        int maxFPS = 0;  // 0: no cap
        AudioFormat audioFormat = AudioFormat::flac;
        bool audioLossy = false;
        bool photosConvertRaw = false;  // RAW photos of the photo library are converted, not skipped
        bool photosDownload = false;    // originals only in the cloud are fetched to be shrunk

        bool operator==(const Values&) const = default;
    };

    explicit MediaSettings(QObject* parent = nullptr) : QObject(parent) {}
};
