// The settings of Shrink Media: what the user chose for photos, videos and audio, for items of
// the photo library, and where shrunk copies go. Each choice lives in the settings store under
// a key of its own (most begin with "cmp"), is read once at creation and written back on every
// assignment (observers hear of it only when the value changed). `options()` turns the
// current choices into what the media encoders are handed, correcting what cannot be
// honoured: lossless for a format without it, a rate control the video format lacks, a
// bitrate below 100 kbit/s, an audio format whose tool is missing.
//
// GUI thread only. AppState owns the instance; the media engine reads it.
#pragma once

#include <optional>

#include "StoredShrinkSettings.h"

class MediaSettings final : public StoredShrinkSettings {
    Q_OBJECT
    Q_PROPERTY(bool imageQualityMatters READ imageQualityMatters NOTIFY changed)

  public:
    // The choice types, their cases in the order the pickers list them (raw values in the
    // ChoiceTable specialisations below).
    enum class ImageFormat { autoFormat, keep, jxl, avif, heic, webp, jpeg, png };
    Q_ENUM(ImageFormat)
    enum class VideoFormat { hevc, h264, webm, av1 };
    Q_ENUM(VideoFormat)
    enum class RateControl { quality, vbr, cbr, lossless };
    Q_ENUM(RateControl)
    enum class EncodeSpeed { fast, balanced, small };
    Q_ENUM(EncodeSpeed)
    enum class Audio { copy, k96, k128, k160, k256, none };
    Q_ENUM(Audio)
    enum class AudioFormat { flac, alac, aac, opus, mp3 };
    Q_ENUM(AudioFormat)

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

    // Derived facts of the choices; none looks at a setting or a tool.
    static QString ext(ImageFormat format);    // "jpg" for jpeg, else the raw value
    static QString label(ImageFormat format);  // "Auto (best)", "JPEG XL", ...
    static bool supportsLossless(ImageFormat format);
    static bool supports(VideoFormat format, RateControl rate);  // false only for av1 with cbr or lossless
    static QString label(RateControl rate);                      // "Constant quality (CRF)", ...
    static std::optional<int> kbps(Audio audio);
    static bool lossless(AudioFormat format);

    // Reads every choice from `defaults` (which must outlive the model); writes nothing.
    explicit MediaSettings(Defaults& defaults, QObject* parent = nullptr);

    // The stored choices.
    const Values& values() const { return m_values; }
    void setImageFormat(ImageFormat v);
    void setQuality(double v);
    void setMaxSide(int v);
    void setKeepMetadata(bool v);
    void setLossless(bool v);
    void setVideoFormat(VideoFormat v);
    void setMaxHeight(int v);
    void setRate(RateControl v);
    void setVideoQuality(double v);
    void setBitrate(int v);
    void setSpeed(EncodeSpeed v);
    void setAudio(Audio v);
    void setMaxFPS(int v);
    void setAudioFormat(AudioFormat v);
    void setAudioLossy(bool v);
    void setPhotosConvertRaw(bool v);
    void setPhotosDownload(bool v);

    ShrinkOptions options() const override;

    // Whether the photo quality has any effect under the current format and lossless switch.
    bool imageQualityMatters() const;

    // Whether the target can be made with the tools present. On Linux every audio and video
    // format is made by ffmpeg.
    static bool available(AudioFormat format);
    static bool available(VideoFormat format);

  private:
    Values m_values;
};

template <>
struct ChoiceTable<MediaSettings::ImageFormat> {
    using F = MediaSettings::ImageFormat;
    static constexpr std::array<std::pair<F, const char*>, 8> cases{{{F::autoFormat, "auto"},
                                                                     {F::keep, "keep"},
                                                                     {F::jxl, "jxl"},
                                                                     {F::avif, "avif"},
                                                                     {F::heic, "heic"},
                                                                     {F::webp, "webp"},
                                                                     {F::jpeg, "jpeg"},
                                                                     {F::png, "png"}}};
};

template <>
struct ChoiceTable<MediaSettings::VideoFormat> {
    using F = MediaSettings::VideoFormat;
    static constexpr std::array<std::pair<F, const char*>, 4> cases{
        {{F::hevc, "hevc"}, {F::h264, "h264"}, {F::webm, "webm"}, {F::av1, "av1"}}};
};

template <>
struct ChoiceTable<MediaSettings::RateControl> {
    using R = MediaSettings::RateControl;
    static constexpr std::array<std::pair<R, const char*>, 4> cases{
        {{R::quality, "quality"}, {R::vbr, "vbr"}, {R::cbr, "cbr"}, {R::lossless, "lossless"}}};
};

template <>
struct ChoiceTable<MediaSettings::EncodeSpeed> {
    using S = MediaSettings::EncodeSpeed;
    static constexpr std::array<std::pair<S, const char*>, 3> cases{
        {{S::fast, "fast"}, {S::balanced, "balanced"}, {S::small, "small"}}};
};

template <>
struct ChoiceTable<MediaSettings::Audio> {
    using A = MediaSettings::Audio;
    static constexpr std::array<std::pair<A, const char*>, 6> cases{{{A::copy, "copy"},
                                                                     {A::k96, "k96"},
                                                                     {A::k128, "k128"},
                                                                     {A::k160, "k160"},
                                                                     {A::k256, "k256"},
                                                                     {A::none, "none"}}};
};

template <>
struct ChoiceTable<MediaSettings::AudioFormat> {
    using A = MediaSettings::AudioFormat;
    static constexpr std::array<std::pair<A, const char*>, 5> cases{
        {{A::flac, "flac"}, {A::alac, "alac"}, {A::aac, "aac"}, {A::opus, "opus"}, {A::mp3, "mp3"}}};
};
