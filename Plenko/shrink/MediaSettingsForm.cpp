/*
 * Turns the media settings into what a form draws (picker rows, current rows, captions, flags) and
 * the user's picks back into setter calls. Pickers go by name, and rows(), current() and choose()
 * must agree on each name and on the row order, because a pick arrives as a bare row number.
 * Choices are not copied here: getters read values(), which falls back to the defaults while there
 * are no settings. A new settings object or engine goes to m_follower first and is then announced
 * through bump().
 */
#include "MediaSettingsForm.h"

#include <QLocale>

#include "FormRows.h"
#include "ShrinkEngine.h"
#include "Tools.h"

namespace {

using Values = MediaSettings::Values;
using ImageFormat = MediaSettings::ImageFormat;
using VideoFormat = MediaSettings::VideoFormat;
using RateControl = MediaSettings::RateControl;
using AudioFormat = MediaSettings::AudioFormat;

// Tests presence only; the location found is dropped.
bool found(const char* tool) {
    return Tools::find(QString::fromLatin1(tool)).has_value();
}

using FormRows::row;

// The integer pickers: their rows' texts and values.
struct IntChoice {
    // Read as Latin-1 by intRows(), so a character outside that set would come out garbled.
    const char* text;
    // The number that is stored; 0 stands for no limit.
    int value;
};
// The order here is the row order: intRows() lists the table, intRow() searches it and choose()
// indexes it. Since the number is stored and not the row, rows can be moved or added without
// changing what a stored setting means.
constexpr IntChoice kMaxSides[] = {
    {"Original", 0}, {"6000 px", 6000}, {"4096 px", 4096}, {"2560 px", 2560}, {"1920 px", 1920}};
constexpr IntChoice kFrameRates[] = {
    {"Original", 0}, {"60 fps max", 60}, {"30 fps max", 30}, {"24 fps max", 24}};
constexpr IntChoice kResolutions[] = {{"Original", 0}, {"4K", 2160}, {"1080p", 1080}, {"720p", 720}};
// In kbit/s, like the stored bitrate. The texts are made by bitratePresetText(), which shows whole
// Mbps, so a preset should be a multiple of 1000.
constexpr int kBitratePresets[] = {2000, 4000, 8000, 12000, 16000, 25000, 40000};

// The array's length is deduced from the argument, so a longer table needs no count changed here.
template <std::size_t N>
QVariantList intRows(const IntChoice (&choices)[N]) {
    QVariantList out;
    for (const IntChoice& c : choices) out.append(row(QString::fromLatin1(c.text)));
    return out;
}

// Only an exact match counts: a stored side of 4096 is row 2, while 3000 gives -1, so no row is
// reported as current rather than the nearest one.
template <std::size_t N>
int intRow(const IntChoice (&choices)[N], int value) {
    for (std::size_t i = 0; i < N; ++i)
        if (choices[i].value == value) return int(i);
    return -1;
}

// Also opens the sentence in rateCaption(), as in "AV1 (MP4) doesn't support this here", so a
// label has to read well there too.
QString videoLabel(VideoFormat f) {
    switch (f) {
        case VideoFormat::hevc:
            return QStringLiteral("HEVC (MP4)");
        case VideoFormat::h264:
            return QStringLiteral("H.264 (MP4)");
        case VideoFormat::webm:
            return QStringLiteral("WebM (VP9)");
        case VideoFormat::av1:
            return QStringLiteral("AV1 (MP4)");
    }
    return QString();
}

QString speedLabel(MediaSettings::EncodeSpeed s) {
    switch (s) {
        case MediaSettings::EncodeSpeed::fast:
            return QStringLiteral("Faster");
        case MediaSettings::EncodeSpeed::balanced:
            return QStringLiteral("Balanced");
        case MediaSettings::EncodeSpeed::small:
            return QStringLiteral("Smaller files (slower)");
    }
    return QString();
}

// The rates repeat the numbers of MediaSettings::kbps() as plain text; a change there must be made
// here by hand.
QString trackLabel(MediaSettings::Audio a) {
    using A = MediaSettings::Audio;
    switch (a) {
        case A::copy:
            return QStringLiteral("Keep original");
        case A::k96:
            return QStringLiteral("96 kbps");
        case A::k128:
            return QStringLiteral("128 kbps");
        case A::k160:
            return QStringLiteral("160 kbps");
        case A::k256:
            return QStringLiteral("256 kbps");
        case A::none:
            return QStringLiteral("Remove audio");
    }
    return QString();
}

// The rates in these texts are fixed. They do not follow the choice labelled by trackLabel(),
// which is a separate setting.
QString audioLabel(AudioFormat f) {
    switch (f) {
        case AudioFormat::flac:
            return QStringLiteral("FLAC (lossless)");
        case AudioFormat::alac:
            return QStringLiteral("Apple Lossless");
        case AudioFormat::aac:
            return QStringLiteral("AAC 256 kbps");
        case AudioFormat::opus:
            return QStringLiteral("Opus 128 kbps");
        case AudioFormat::mp3:
            return QStringLiteral("MP3 (VBR ~245 kbps)");
    }
    return QString();
}

// Begins with a space because rows() glues it straight onto a label.
const QString kNeedsFFmpeg = QStringLiteral(" (needs ffmpeg)");

}  // namespace

MediaSettingsForm::MediaSettingsForm(QObject* parent) : QObject(parent) {}

// A false result from the follower ends the call without a signal. Otherwise the follower is
// already updated when settingsChanged() goes out, and the general changed() comes last.
void MediaSettingsForm::setSettings(MediaSettings* settings) {
    if (!m_follower.setSettings(settings)) return;
    emit settingsChanged();
    bump();
}

void MediaSettingsForm::setEngine(ShrinkEngine* engine) {
    if (!m_follower.setEngine(engine)) return;
    emit engineChanged();
    bump();
}

// The count goes up before the signal, so a slot that reads it during changed() sees the new
// number.
void MediaSettingsForm::bump() {
    ++m_revision;
    emit changed();
}

// Announces a change although no setting moved. Answers that rest on a tool lookup, such as the
// rows' enabled state or ffmpegMissing(), can differ while every choice stays the same.
void MediaSettingsForm::refresh() {
    bump();
}

// Returns a reference, hence the static set of defaults, which outlives the call. Getters can
// therefore read on without a null check; setters have to test settings() themselves. The
// reference belongs to the current settings object, so do not keep it past a call to
// setSettings().
const MediaSettings::Values& MediaSettingsForm::values() const {
    static const Values defaults;
    return settings() ? settings()->values() : defaults;
}

// Only a running engine disables the form; with no engine set it stays enabled.
bool MediaSettingsForm::enabled() const {
    return !(engine() && engine()->running());
}

// Lists unusable rows as disabled instead of leaving them out, so a row number means the same
// choice whichever tools are present. That is what lets choose() work from the number alone. An
// unknown picker name gives an empty list.
QVariantList MediaSettingsForm::rows(const QString& picker) const {
    QVariantList out;
    if (picker == QLatin1String("imageFormat")) {
        // Looked up once before the loop rather than for each format.
        const bool cjxl = found("cjxl"), cwebp = found("cwebp");
        for (ImageFormat f : allCases<ImageFormat>()) {
            QString text = MediaSettings::label(f);
            bool enabled = true;
            // The comma puts both assignments under the one `if`: without cjxl the text gets its
            // hint and the row is disabled.
            if (f == ImageFormat::jxl && !cjxl) text += QStringLiteral(" (needs cjxl)"), enabled = false;
            if (f == ImageFormat::webp && !cwebp) text += QStringLiteral(" (needs cwebp)"), enabled = false;
            out.append(row(text, enabled));
        }
    } else if (picker == QLatin1String("maxSide")) {
        out = intRows(kMaxSides);
    } else if (picker == QLatin1String("videoFormat")) {
        for (VideoFormat f : allCases<VideoFormat>()) {
            const bool ok = MediaSettings::available(f);
            out.append(row(videoLabel(f) + (ok ? QString() : kNeedsFFmpeg), ok));
        }
    } else if (picker == QLatin1String("rate")) {
        // Depends on another picker: with av1 chosen, the cbr and lossless rows are disabled. A
        // rate stored before the switch to av1 stays stored, and rateCaption() then says what is
        // used instead.
        for (RateControl r : allCases<RateControl>())
            out.append(row(MediaSettings::label(r), MediaSettings::supports(values().videoFormat, r)));
    } else if (picker == QLatin1String("speed")) {
        for (MediaSettings::EncodeSpeed s : allCases<MediaSettings::EncodeSpeed>())
            out.append(row(speedLabel(s)));
    } else if (picker == QLatin1String("maxFPS")) {
        out = intRows(kFrameRates);
    } else if (picker == QLatin1String("audio")) {
        for (MediaSettings::Audio a : allCases<MediaSettings::Audio>()) out.append(row(trackLabel(a)));
    } else if (picker == QLatin1String("maxHeight")) {
        out = intRows(kResolutions);
    } else if (picker == QLatin1String("audioFormat")) {
        for (AudioFormat f : allCases<AudioFormat>()) {
            const bool ok = MediaSettings::available(f);
            out.append(row(audioLabel(f) + (ok ? QString() : kNeedsFFmpeg), ok));
        }
    } else if (picker == QLatin1String("bitratePresets")) {
        for (int kbps : kBitratePresets) out.append(row(bitratePresetText(kbps)));
    }
    return out;
}

// "bitratePresets" is not handled and gives -1 like an unknown name: a preset merely writes a
// number into the bitrate, so there is no chosen row to report. The integer pickers can give -1 as
// well, when the stored value is not in their table.
int MediaSettingsForm::current(const QString& picker) const {
    const Values& v = values();
    if (picker == QLatin1String("imageFormat")) return FormRows::rowOf(v.imageFormat);
    if (picker == QLatin1String("maxSide")) return intRow(kMaxSides, v.maxSide);
    if (picker == QLatin1String("videoFormat")) return FormRows::rowOf(v.videoFormat);
    if (picker == QLatin1String("rate")) return FormRows::rowOf(v.rate);
    if (picker == QLatin1String("speed")) return FormRows::rowOf(v.speed);
    if (picker == QLatin1String("maxFPS")) return intRow(kFrameRates, v.maxFPS);
    if (picker == QLatin1String("audio")) return FormRows::rowOf(v.audio);
    if (picker == QLatin1String("maxHeight")) return intRow(kResolutions, v.maxHeight);
    if (picker == QLatin1String("audioFormat")) return FormRows::rowOf(v.audioFormat);
    return -1;
}

// The way back from rows(). The list is built afresh to test the picked row, so the check sees the
// tools and the video format as they are now, not as they were when the list was drawn. Row 1 of
// "maxSide" stores 6000. Without settings, or with an unknown picker name, nothing is stored.
void MediaSettingsForm::choose(const QString& picker, int row) {
    // A row shown as unavailable is never stored, however it was picked.
    if (!settings() || row < 0 || FormRows::disabledAt(rows(picker), row)) return;
    MediaSettings& s = *settings();
    if (picker == QLatin1String("imageFormat")) {
        // caseAt() returns an optional, tested here so that a row without a case stores nothing.
        if (auto f = FormRows::caseAt<ImageFormat>(row)) s.setImageFormat(*f);
    } else if (picker == QLatin1String("maxSide")) {
        // Keeps the index inside the table; negative rows have already been turned away above.
        if (row < int(std::size(kMaxSides))) s.setMaxSide(kMaxSides[row].value);
    } else if (picker == QLatin1String("videoFormat")) {
        if (auto f = FormRows::caseAt<VideoFormat>(row)) s.setVideoFormat(*f);
    } else if (picker == QLatin1String("rate")) {
        if (auto r = FormRows::caseAt<RateControl>(row)) s.setRate(*r);
    } else if (picker == QLatin1String("speed")) {
        if (auto e = FormRows::caseAt<MediaSettings::EncodeSpeed>(row)) s.setSpeed(*e);
    } else if (picker == QLatin1String("maxFPS")) {
        if (row < int(std::size(kFrameRates))) s.setMaxFPS(kFrameRates[row].value);
    } else if (picker == QLatin1String("audio")) {
        if (auto a = FormRows::caseAt<MediaSettings::Audio>(row)) s.setAudio(*a);
    } else if (picker == QLatin1String("maxHeight")) {
        if (row < int(std::size(kResolutions))) s.setMaxHeight(kResolutions[row].value);
    } else if (picker == QLatin1String("audioFormat")) {
        if (auto f = FormRows::caseAt<AudioFormat>(row)) s.setAudioFormat(*f);
    } else if (picker == QLatin1String("bitratePresets")) {
        // Overwrites the same bitrate that setBitrateText() sets: row 2 stores 8000.
        if (row < int(std::size(kBitratePresets))) s.setBitrate(kBitratePresets[row]);
    }
}

QString MediaSettingsForm::imageNote() const {
    switch (values().imageFormat) {
        case ImageFormat::autoFormat:
            return QStringLiteral(
                "Lossless on: every photo → lossless JPEG XL (JPEGs re-packed bit-exactly, ~15–35% smaller). "
                "Off: AVIF "
                "at the quality below, much smaller.");
        case ImageFormat::keep:
            return QStringLiteral("Re-encodes in the same format (WebP and others become JPEG).");
        case ImageFormat::jxl:
            return QStringLiteral(
                "Next-gen JPEG. JPEGs can be re-packed without losing anything, and the exact original can "
                "be "
                "restored. Opens on macOS 14 and later.");
        case ImageFormat::avif:
            return QStringLiteral("Smallest files. Works on current macOS, iOS and browsers.");
        case ImageFormat::heic:
            return QStringLiteral(
                "About half the size of JPEG at the same quality. Apple devices open it natively.");
        case ImageFormat::webp:
            // The install hint is part of the text whether or not cwebp is present; the "(needs
            // cwebp)" mark in rows() is what depends on the lookup.
            return QStringLiteral("Small and widely supported on the web. Uses cwebp (") +
                   Tools::installHint(QStringLiteral("webp"), QStringLiteral("webp")) + QStringLiteral(").");
        case ImageFormat::jpeg:
            return QStringLiteral("Opens everywhere. Good for big JPEGs straight off a camera.");
        case ImageFormat::png:
            return QStringLiteral("Lossless. Only helps screenshots and graphics saved inefficiently.");
    }
    return QString();
}

// png is left out because it is lossless either way and a switch would change nothing. That leaves
// autoFormat, jxl and webp.
bool MediaSettingsForm::losslessShown() const {
    const ImageFormat f = values().imageFormat;
    return MediaSettings::supportsLossless(f) && f != ImageFormat::png;
}

// Has a text for exactly the formats losslessShown() accepts. The default case hides a missing one
// from the compiler, so a format added there needs its note added here by hand.
QString MediaSettingsForm::losslessNote() const {
    switch (values().imageFormat) {
        case ImageFormat::autoFormat:
            return QStringLiteral(
                "On: identical pixels as JPEG XL (JPEGs can be restored exactly). Off: AVIF at the "
                "quality below.");
        case ImageFormat::jxl:
            return QStringLiteral(
                "JPEGs are re-packed bit-exactly (djxl restores the original); other photos keep "
                "identical pixels.");
        case ImageFormat::webp:
            return QStringLiteral(
                "Identical pixels. Great for screenshots and graphics; photos usually get bigger.");
        default:
            return QString();
    }
}

// The counterpart of losslessShown(): filled only where there is no lossless mode, as in "AVIF has
// no lossless mode." For png this is empty and the switch is hidden too, so neither appears.
QString MediaSettingsForm::noLosslessCaption() const {
    const ImageFormat f = values().imageFormat;
    if (MediaSettings::supportsLossless(f)) return QString();
    return MediaSettings::label(f) +
           QStringLiteral(" has no lossless mode. Pick JPEG XL, WebP or PNG for identical pixels.");
}

// The stored switch, not its effect: it can be true under avif, where MediaSettings::options()
// hands out false.
bool MediaSettingsForm::lossless() const {
    return values().lossless;
}

// Does nothing without settings. No signal is sent from here; MediaSettings emits its own
// changed() if the value differs. The other switch setters work the same way.
void MediaSettingsForm::setLossless(bool on) {
    if (MediaSettings* s = settings()) s->setLossless(on);
}

// False without settings, unlike the getters that fall back to the defaults. For autoFormat with
// lossless on, it is true only while cjxl is missing.
bool MediaSettingsForm::qualityShown() const {
    return settings() && settings()->imageQualityMatters();
}

QString MediaSettingsForm::qualityTitle() const {
    return values().imageFormat == ImageFormat::autoFormat ? QStringLiteral("Quality (other photos)")
                                                           : QStringLiteral("Quality");
}

double MediaSettingsForm::quality() const {
    return values().quality;
}

void MediaSettingsForm::setQuality(double v) {
    if (MediaSettings* s = settings()) s->setQuality(v);
}

// Describes the stored quality; the static overload takes any value, so a text can be had for one
// that is not stored.
QString MediaSettingsForm::qualityDescription() const {
    return qualityDescription(values().quality);
}

// Each bound belongs to the step above it: 0.54 is still "Small files", 0.55 is "Good for
// sharing", and the default 0.75 already "Looks like the original". The tests must stay in rising
// order, since the first match returns.
QString MediaSettingsForm::qualityDescription(double q) {
    if (q < 0.30) return QStringLiteral("Tiny files; obvious blocks and smearing.");
    if (q < 0.55) return QStringLiteral("Small files; visible softening up close.");
    if (q < 0.75) return QStringLiteral("Good for sharing and archives.");
    if (q < 0.88) return QStringLiteral("Looks like the original on screen.");
    return QStringLiteral("Near-lossless; smaller savings.");
}

QString MediaSettingsForm::videoNote() const {
    switch (values().videoFormat) {
        case VideoFormat::hevc:
            return QStringLiteral(
                "Plays on every Apple device; about half the size of H.264. Keeps iPhone HDR and Dolby "
                "Vision. Best "
                "all-round choice.");
        case VideoFormat::h264:
            return QStringLiteral(
                "Plays anywhere, but larger than HEVC. 8-bit only: HDR videos lose their HDR.");
        case VideoFormat::webm:
            return QStringLiteral(
                "Open web format. Slow to encode. Keeps HDR (not Dolby Vision). Uses ffmpeg.");
        case VideoFormat::av1:
            return QStringLiteral(
                "Smallest videos, slowest to encode. Keeps HDR (not Dolby Vision). Uses ffmpeg.");
    }
    return QString();
}

bool MediaSettingsForm::ffmpegMissing() const {
    return !found("ffmpeg");
}

QString MediaSettingsForm::ffmpegNote() {
    return QStringLiteral(
        "Bitrate, speed and audio options need ffmpeg. Without it videos and audio can't be shrunk.");
}

QString MediaSettingsForm::rateCaption() const {
    const Values& v = values();
    // Comes before the switch because the stored rate is not the one that will be used: for av1
    // with cbr, options() puts constant quality in its place, and the cbr text below would
    // mislead.
    if (!MediaSettings::supports(v.videoFormat, v.rate))
        return videoLabel(v.videoFormat) +
               QStringLiteral(" doesn't support this here; constant quality is used.");
    switch (v.rate) {
        case RateControl::quality:
            return QStringLiteral("Same look throughout; size follows the content. Best for archiving.");
        case RateControl::vbr:
            return QStringLiteral(
                "Aims for the bitrate below on average, spending more on busy scenes (peaks up to 1.5×).");
        case RateControl::cbr:
            return QStringLiteral(
                "The same bitrate the whole time. For streaming or devices that need it; least efficient.");
        case RateControl::lossless:
            return QStringLiteral(
                "Every frame identical to the decoded original. Usually larger than phone videos, which are "
                "already "
                "compressed, so those get skipped.");
    }
    return QString();
}

// Names the control that goes with the rate: "quality" for constant quality, "bitrate" for vbr and
// cbr, empty for lossless, which has nothing to adjust. It goes by the stored rate alone and does
// not look at the video format.
QString MediaSettingsForm::rateSlot() const {
    switch (values().rate) {
        case RateControl::quality:
            return QStringLiteral("quality");
        case RateControl::vbr:
        case RateControl::cbr:
            return QStringLiteral("bitrate");
        case RateControl::lossless:
            return QString();
    }
    return QString();
}

QString MediaSettingsForm::bitrateLabel() const {
    return values().rate == RateControl::vbr ? QStringLiteral("Average") : QStringLiteral("Bitrate");
}

double MediaSettingsForm::videoQuality() const {
    return values().videoQuality;
}

void MediaSettingsForm::setVideoQuality(double v) {
    if (MediaSettings* s = settings()) s->setVideoQuality(v);
}

// Written in the default locale without group separators, so 8000 does not turn into "8,000".
// setBitrateText() parses with the default locale too, so an untouched text reads back as the same
// number.
QString MediaSettingsForm::bitrateText() const {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(values().bitrate);
}

// Spaces around the number are ignored; empty text, letters or a number too large for an int fail
// to parse. In that case no setting changes and none would send a signal, so bump() is what makes
// the field read bitrateText() again. A number below 100 is stored as typed and raised only in
// MediaSettings::options().
void MediaSettingsForm::setBitrateText(const QString& text) {
    bool ok = false;
    const int kbps = QLocale().toInt(text.trimmed(), &ok);
    if (MediaSettings* s = settings(); ok && s) s->setBitrate(kbps);
    // A text that is no number shows the stored value again.
    if (!ok) bump();
}

// Bounds are exclusive and the first match wins: 2000 gives "2 Mbps · 720p", 8000 gives "8 Mbps ·
// 1080p", 16000 gives "16 Mbps · 1080p high / 4K" and 25000 gives "25 Mbps · 4K high".
QString MediaSettingsForm::bitratePresetText(int kbps) {
    const char* hint = kbps < 3000    ? " · 720p"
                       : kbps < 9000  ? " · 1080p"
                       : kbps < 20000 ? " · 1080p high / 4K"
                                      : " · 4K high";
    // The division drops the remainder, so 2500 would read "2 Mbps". The hint needs fromUtf8()
    // because its "·" is more than one byte in the source text.
    return QString::number(kbps / 1000) + QStringLiteral(" Mbps") + QString::fromUtf8(hint);
}

QString MediaSettingsForm::audioNote() const {
    switch (values().audioFormat) {
        case AudioFormat::flac:
            return QStringLiteral(
                "Identical sound, about half the size of WAV or AIFF. Plays in Music, QuickTime, VLC and "
                "most players.");
        case AudioFormat::alac:
            return QStringLiteral(
                "Identical sound, a little larger than FLAC. Best if you only use Apple devices and Music.");
        case AudioFormat::aac:
            return QStringLiteral(
                "ffmpeg's AAC encoder at a high bitrate: indistinguishable for most listening, about a fifth "
                "of WAV.");
        case AudioFormat::opus:
            return QStringLiteral(
                "Smallest at this quality; great for speech and podcasts. Current players and browsers play "
                "it; some older devices don't. Uses ffmpeg.");
        case AudioFormat::mp3:
            return QStringLiteral("Plays on anything, including old players and car stereos. Uses ffmpeg.");
    }
    return QString();
}

bool MediaSettingsForm::audioLossy() const {
    return values().audioLossy;
}

void MediaSettingsForm::setAudioLossy(bool on) {
    if (MediaSettings* s = settings()) s->setAudioLossy(on);
}

// True for aac, opus and mp3. The stored switch is left alone while disabled, so going from mp3 to
// flac and back finds it as it was.
bool MediaSettingsForm::audioLossyEnabled() const {
    return !MediaSettings::lossless(values().audioFormat);
}

QString MediaSettingsForm::audioLossyCaption() const {
    // Same test as audioLossyEnabled(), so a disabled switch comes with the text saying why. The
    // other text explains both positions and need not follow the switch.
    if (MediaSettings::lossless(values().audioFormat))
        return QStringLiteral(
            "MP3, AAC and other already-compressed files are skipped: lossless would only make them bigger.");
    return QStringLiteral(
        "Off: MP3, AAC, Opus and similar files are skipped, since a second lossy pass only loses quality. "
        "On: "
        "they're converted too.");
}

bool MediaSettingsForm::photosConvertRaw() const {
    return values().photosConvertRaw;
}

// Concerns items of the photo library only, as does setPhotosDownload(); both are stored under
// keys without the "cmp" prefix.
void MediaSettingsForm::setPhotosConvertRaw(bool on) {
    if (MediaSettings* s = settings()) s->setPhotosConvertRaw(on);
}

bool MediaSettingsForm::photosDownload() const {
    return values().photosDownload;
}

void MediaSettingsForm::setPhotosDownload(bool on) {
    if (MediaSettings* s = settings()) s->setPhotosDownload(on);
}

// Reads true without settings, since that is the default, whereas the two photo library switches
// above read false then.
bool MediaSettingsForm::keepMetadata() const {
    return values().keepMetadata;
}

void MediaSettingsForm::setKeepMetadata(bool on) {
    if (MediaSettings* s = settings()) s->setKeepMetadata(on);
}
