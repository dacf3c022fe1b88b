/*
 * Keeps the media choices in memory and mirrors them in the settings store. The constructor fills
 * m_values key by key, and each setter goes through assign(), whose result decides whether
 * changed() is emitted. Constructor and setters name the same keys, so a renamed key must change
 * in both places. options() corrects a copy and leaves the stored choices alone, so a pick the
 * current format cannot honour takes effect again once the format allows it.
 */
#include "MediaSettings.h"

#include "SettingsStore.h"
#include "ShrinkOptions.h"
#include "Tools.h"

namespace {

using namespace SettingsStore;

bool hasFFmpeg() {
    return Tools::find(QStringLiteral("ffmpeg")).has_value();
}

}  // namespace

// Only jpeg differs from its raw value. autoFormat and keep give "auto" and "keep", which are no
// file extensions, so a caller has to settle on a real format first.
QString MediaSettings::ext(ImageFormat format) {
    return format == ImageFormat::jpeg ? QStringLiteral("jpg") : rawValue(format);
}

QString MediaSettings::label(ImageFormat format) {
    switch (format) {
        case ImageFormat::autoFormat:
            return QStringLiteral("Auto (best)");
        case ImageFormat::keep:
            return QStringLiteral("Same as original");
        case ImageFormat::jxl:
            return QStringLiteral("JPEG XL");
        case ImageFormat::avif:
            return QStringLiteral("AVIF");
        case ImageFormat::heic:
            return QStringLiteral("HEIC");
        case ImageFormat::webp:
            return QStringLiteral("WebP");
        case ImageFormat::jpeg:
            return QStringLiteral("JPEG");
        case ImageFormat::png:
            return QStringLiteral("PNG (lossless)");
    }
    // Reached only by a value outside the enum. The switch has no default case, which lets the
    // compiler warn when a new format lacks a label.
    return QString();
}

// keep is not among them, so options() switches lossless off for it just as for avif, heic and
// jpeg.
bool MediaSettings::supportsLossless(ImageFormat format) {
    return format == ImageFormat::autoFormat || format == ImageFormat::jxl || format == ImageFormat::webp ||
           format == ImageFormat::png;
}

bool MediaSettings::supports(VideoFormat format, RateControl rate) {
    return format != VideoFormat::av1 || rate == RateControl::quality || rate == RateControl::vbr;
}

QString MediaSettings::label(RateControl rate) {
    switch (rate) {
        case RateControl::quality:
            return QStringLiteral("Constant quality (CRF)");
        case RateControl::vbr:
            return QStringLiteral("Average bitrate (VBR)");
        case RateControl::cbr:
            return QStringLiteral("Constant bitrate (CBR)");
        case RateControl::lossless:
            return QStringLiteral("Lossless");
    }
    return QString();
}

// copy and none have no bitrate to set and give null, so a caller must handle null apart from the
// four numbers.
std::optional<int> MediaSettings::kbps(Audio audio) {
    switch (audio) {
        case Audio::k96:
            return 96;
        case Audio::k128:
            return 128;
        case Audio::k160:
            return 160;
        case Audio::k256:
            return 256;
        case Audio::copy:
        case Audio::none:
            return std::nullopt;
    }
    return std::nullopt;
}

bool MediaSettings::lossless(AudioFormat format) {
    return format == AudioFormat::flac || format == AudioFormat::alac;
}

MediaSettings::MediaSettings(Defaults& defaults, QObject* parent)
    : StoredShrinkSettings(defaults, "cmpOutput", "cmpFolder", parent) {
    Values& v = m_values;
    // Supplies the defaults from the struct's own initialisers, so most of them are written down
    // only in the header.
    const Values fallback;
    v.imageFormat = choice(m_d, "cmpImageFormat", fallback.imageFormat);
    v.quality = m_d.number(QStringLiteral("cmpQuality")).value_or(fallback.quality);
    v.maxSide = integer(m_d, "cmpMaxSide").value_or(fallback.maxSide);
    v.keepMetadata = m_d.strictBool(QStringLiteral("cmpKeepMetadata")).value_or(fallback.keepMetadata);
    v.lossless = m_d.strictBool(QStringLiteral("cmpJxlLossless")).value_or(fallback.lossless);
    v.videoFormat = choice(m_d, "cmpVideoFormat", fallback.videoFormat);
    v.maxHeight = integer(m_d, "cmpMaxHeight").value_or(fallback.maxHeight);
    v.rate = choice(m_d, "cmpRate", fallback.rate);
    // A user who never set a video quality starts from the photo quality.
    v.videoQuality = m_d.number(QStringLiteral("cmpVideoQuality"))
                         .value_or(m_d.number(QStringLiteral("cmpQuality")).value_or(0.75));
    v.bitrate = integer(m_d, "cmpBitrate").value_or(fallback.bitrate);
    v.speed = choice(m_d, "cmpSpeed", fallback.speed);
    v.audio = choice(m_d, "cmpAudio", fallback.audio);
    v.maxFPS = integer(m_d, "cmpMaxFPS").value_or(fallback.maxFPS);
    v.audioFormat = choice(m_d, "cmpAudioFormat", fallback.audioFormat);
    // This switch and the two photo library ones below do not use `fallback`: a changed default in
    // the struct would not reach them here.
    v.audioLossy = m_d.boolValue(QStringLiteral("cmpAudioLossy"));
    v.photosConvertRaw = m_d.boolValue(QStringLiteral("photosConvertRaw"));
    v.photosDownload = m_d.boolValue(QStringLiteral("photosDownloadOriginals"));
}

// The pattern of every setter here: assign() gets the store, the field, the new value and the key,
// and changed() follows only when it returns true. Values are passed on as given; corrections wait
// for options().
void MediaSettings::setImageFormat(ImageFormat v) {
    if (assign(m_d, m_values.imageFormat, v, "cmpImageFormat")) emit changed();
}
void MediaSettings::setQuality(double v) {
    if (assign(m_d, m_values.quality, v, "cmpQuality")) emit changed();
}
void MediaSettings::setMaxSide(int v) {
    if (assign(m_d, m_values.maxSide, v, "cmpMaxSide")) emit changed();
}
void MediaSettings::setKeepMetadata(bool v) {
    if (assign(m_d, m_values.keepMetadata, v, "cmpKeepMetadata")) emit changed();
}
// The key speaks of one format, but the switch counts for each format supportsLossless() accepts.
// Another key would lose the choices already stored.
void MediaSettings::setLossless(bool v) {
    if (assign(m_d, m_values.lossless, v, "cmpJxlLossless")) emit changed();
}
void MediaSettings::setVideoFormat(VideoFormat v) {
    if (assign(m_d, m_values.videoFormat, v, "cmpVideoFormat")) emit changed();
}
void MediaSettings::setMaxHeight(int v) {
    if (assign(m_d, m_values.maxHeight, v, "cmpMaxHeight")) emit changed();
}
void MediaSettings::setRate(RateControl v) {
    if (assign(m_d, m_values.rate, v, "cmpRate")) emit changed();
}
// Once this key is stored, the constructor no longer falls back to the photo quality.
void MediaSettings::setVideoQuality(double v) {
    if (assign(m_d, m_values.videoQuality, v, "cmpVideoQuality")) emit changed();
}
void MediaSettings::setBitrate(int v) {
    if (assign(m_d, m_values.bitrate, v, "cmpBitrate")) emit changed();
}
void MediaSettings::setSpeed(EncodeSpeed v) {
    if (assign(m_d, m_values.speed, v, "cmpSpeed")) emit changed();
}
void MediaSettings::setAudio(Audio v) {
    if (assign(m_d, m_values.audio, v, "cmpAudio")) emit changed();
}
void MediaSettings::setMaxFPS(int v) {
    if (assign(m_d, m_values.maxFPS, v, "cmpMaxFPS")) emit changed();
}
void MediaSettings::setAudioFormat(AudioFormat v) {
    if (assign(m_d, m_values.audioFormat, v, "cmpAudioFormat")) emit changed();
}
void MediaSettings::setAudioLossy(bool v) {
    if (assign(m_d, m_values.audioLossy, v, "cmpAudioLossy")) emit changed();
}
void MediaSettings::setPhotosConvertRaw(bool v) {
    if (assign(m_d, m_values.photosConvertRaw, v, "photosConvertRaw")) emit changed();
}
void MediaSettings::setPhotosDownload(bool v) {
    if (assign(m_d, m_values.photosDownload, v, "photosDownloadOriginals")) emit changed();
}
ShrinkOptions MediaSettings::options() const {
    ShrinkOptions o;
    o.output = output();
    o.folder = folder();
    // Set on the options themselves and, through the copy of m_values on the next line, in `media`
    // too.
    o.keepMetadata = m_values.keepMetadata;
    // The whole set is copied first; the corrections below must come after this line or it would
    // overwrite them.
    o.media = m_values;
    o.media.lossless = m_values.lossless && supportsLossless(m_values.imageFormat);
    // av1 with cbr or lossless goes out as constant quality, while m_values keeps the user's pick.
    if (!supports(m_values.videoFormat, m_values.rate)) o.media.rate = RateControl::quality;
    // A stored 50 goes out as 100, though values() still reports 50.
    o.media.bitrate = std::max(m_values.bitrate, 100);
    if (!available(m_values.audioFormat)) o.media.audioFormat = AudioFormat::flac;
    // This model holds no document choices, so that part gets its plain defaults.
    o.docs = DocSettings::Values{};
    return o;
}

// The order of the tests matters. png comes first because quality means nothing to it whatever the
// switch says. A switch left on has no effect for a format without a lossless mode, so heic with
// lossless on still gives true. After jxl and webp only autoFormat is left, and there the answer
// depends on cjxl.
bool MediaSettings::imageQualityMatters() const {
    const ImageFormat f = m_values.imageFormat;
    if (f == ImageFormat::png) return false;
    if (!m_values.lossless) return true;
    if (!supportsLossless(f)) return true;
    if (f == ImageFormat::jxl || f == ImageFormat::webp) return false;
    // Without cjxl, automatic lossless still turns JPEG sources into AVIF at this quality.
    return !Tools::find(QStringLiteral("cjxl")).has_value();
}

// The argument only selects the overload: each format gets the same answer, whether ffmpeg is
// found.
bool MediaSettings::available(AudioFormat) {
    return hasFFmpeg();
}

bool MediaSettings::available(VideoFormat) {
    return hasFFmpeg();
}
