/*
 * Backs the media page's controls: it recognises a preset in the current settings, writes a preset
 * out as settings, and queues the index's biggest files. preset() and apply() are two halves of
 * one table; a compared value changed in only one of them makes the menu say "Custom" right after
 * a preset is applied. Add Biggest is a coroutine that waits for the index query and holds page,
 * notices and engine through guarded pointers, since they may be destroyed meanwhile. `m_adding`
 * is both the text shown and the mark that an add is running.
 */
#include "ShrinkMediaPage.h"

#include "IndexBiggest.h"
#include "MediaSettings.h"
#include "Notices.h"
#include "ShrinkEngine.h"

namespace {

using Values = MediaSettings::Values;

// The Add Biggest items in menu order.
struct BiggestItem {
    const char* title;
    const char* kind;
    int minMB;
};
// Rows are chosen by position: addBiggestItems() lists the titles in this order and addBiggest()
// gets the index back. The progress text and the toast are built from `kind` and `minMB`, so a
// title has to be kept in step with them by hand.
constexpr BiggestItem kBiggest[] = {{"Photos over 2 MB", "image", 2},
                                    {"Photos over 10 MB", "image", 10},
                                    {"Videos over 100 MB", "video", 100},
                                    {"Videos over 1 GB", "video", 1000},
                                    {"Audio over 20 MB", "audio", 20}};

QString nounOf(const QString& kind) {
    if (kind == QLatin1String("image")) return QStringLiteral("photos");
    if (kind == QLatin1String("video")) return QStringLiteral("videos");
    return QStringLiteral("audio files");
}

// Counts 1000 MB to the GB and divides whole: 100 gives "100 MB" and 1000 gives "1 GB", but 1500
// would give "1 GB" too.
QString sizeLabel(int minMB) {
    return minMB < 1000 ? QString::number(minMB) + QStringLiteral(" MB")
                        : QString::number(minMB / 1000) + QStringLiteral(" GB");
}

// Raises the first letter and each one after a space: "audio files" becomes "Audio Files".
QString titleCase(const QString& text) {
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (i == 0 || out[i - 1] == QLatin1Char(' ')) out[i] = out[i].toUpper();
    return out;
}

// Asked by both preset() and apply(), so the two agree on the format as long as MP3's availability
// does not change in between.
MediaSettings::AudioFormat compatibleAudio() {
    return MediaSettings::available(MediaSettings::AudioFormat::mp3) ? MediaSettings::AudioFormat::mp3
                                                                     : MediaSettings::AudioFormat::aac;
}

}  // namespace

ShrinkMediaPage::ShrinkMediaPage(QObject* parent) : QObject(parent) {}

Notices* ShrinkMediaPage::notices() const {
    return m_notices;
}

void ShrinkMediaPage::setNotices(Notices* notices) {
    if (m_notices == notices) return;
    m_notices = notices;
    emit noticesChanged();
}

void ShrinkMediaPage::setSettings(MediaSettings* settings) {
    if (!m_follower.setSettings(settings)) return;
    emit settingsChanged();
    // Another model may match another preset. Changes within the same model reach this signal
    // through the follower's callback instead.
    emit presetChanged();
}

void ShrinkMediaPage::setEngine(ShrinkEngine* engine) {
    if (!m_follower.setEngine(engine)) return;
    emit engineChanged();
    // presetsEnabled() depends on whether this engine runs and notifies through the same signal.
    emit presetChanged();
}

std::optional<ShrinkMediaPage::Preset> ShrinkMediaPage::preset(const MediaSettings& settings) {
    using M = MediaSettings;
    const Values& v = settings.values();
    // What all three presets share is tested first. The image and video qualities are not
    // compared, so settings that differ from a preset only there still count as that preset.
    if (v.rate != M::RateControl::quality || v.speed != M::EncodeSpeed::balanced ||
        v.audio != M::Audio::k160 || v.maxFPS != 0)
        return std::nullopt;
    if (v.imageFormat == M::ImageFormat::autoFormat && v.lossless && v.maxSide == 0 &&
        v.videoFormat == M::VideoFormat::hevc && v.maxHeight == 0 && v.audioFormat == M::AudioFormat::flac)
        return Preset::bestQuality;
    if (v.imageFormat == M::ImageFormat::autoFormat && !v.lossless && v.maxSide == 4096 &&
        v.videoFormat == M::VideoFormat::hevc && v.maxHeight == 1080 && v.audioFormat == M::AudioFormat::aac)
        return Preset::smaller;
    // No settings can pass two of these tests: the first two differ in `lossless`, and this one
    // needs JPEG where they need the automatic format.
    if (v.imageFormat == M::ImageFormat::jpeg && v.maxSide == 0 && v.videoFormat == M::VideoFormat::h264 &&
        v.maxHeight == 0 && v.audioFormat == compatibleAudio())
        return Preset::mostCompatible;
    return std::nullopt;
}

void ShrinkMediaPage::apply(MediaSettings& s, Preset preset) {
    using M = MediaSettings;
    // Each field that preset() compares is written below, so nothing of earlier custom settings is
    // left to spoil the match.
    const bool best = preset == Preset::bestQuality, smaller = preset == Preset::smaller;
    s.setRate(M::RateControl::quality);
    s.setSpeed(M::EncodeSpeed::balanced);
    s.setAudio(M::Audio::k160);
    s.setMaxFPS(0);
    s.setImageFormat(preset == Preset::mostCompatible ? M::ImageFormat::jpeg : M::ImageFormat::autoFormat);
    s.setLossless(best);
    s.setQuality(smaller ? 0.72 : 0.85);
    s.setMaxSide(smaller ? 4096 : 0);
    s.setVideoFormat(preset == Preset::mostCompatible ? M::VideoFormat::h264 : M::VideoFormat::hevc);
    s.setVideoQuality(smaller ? 0.72 : 0.85);
    s.setMaxHeight(smaller ? 1080 : 0);
    s.setAudioFormat(best ? M::AudioFormat::flac : smaller ? M::AudioFormat::aac : compatibleAudio());
}

QString ShrinkMediaPage::name(Preset preset) {
    switch (preset) {
        case Preset::bestQuality:
            return QStringLiteral("Best Quality");
        case Preset::smaller:
            return QStringLiteral("Smaller");
        case Preset::mostCompatible:
            return QStringLiteral("Most Compatible");
    }
    return QString();
}

QString ShrinkMediaPage::presetTitle() const {
    const std::optional<Preset> p = m_follower.settings() ? preset(*m_follower.settings()) : std::nullopt;
    return p ? name(*p) : QStringLiteral("Custom");
}

// Without an engine nothing can be running, so the presets stay enabled.
bool ShrinkMediaPage::presetsEnabled() const {
    return !(m_follower.engine() && m_follower.engine()->running());
}

QVariantList ShrinkMediaPage::presetItems() const {
    // The order has to be that of the Preset enum, because applyPreset() casts the menu index: 1
    // becomes Preset::smaller.
    const std::pair<Preset, const char*> items[] = {
        {Preset::bestQuality,
         "Looks and sounds the same. JPEGs, PNGs and WAVs shrink without losing anything."},
        {Preset::smaller, "Much smaller files, sized for screens (4K photos, 1080p video, AAC audio)."},
        {Preset::mostCompatible, "JPEG, H.264 and MP3 open on any device."}};
    QVariantList out;
    for (const auto& [p, description] : items)
        out.append(QVariantMap{{QStringLiteral("title"), name(p)},
                               {QStringLiteral("description"), QString::fromUtf8(description)}});
    return out;
}

void ShrinkMediaPage::applyPreset(int index) {
    // 2 is the last Preset, so a fourth one needs a higher bound. Whether the engine runs is asked
    // again here, as it may have started while the menu was open.
    if (!m_follower.settings() || index < 0 || index > 2 || !presetsEnabled()) return;
    apply(*m_follower.settings(), Preset(index));
}

QVariantList ShrinkMediaPage::addBiggestItems() const {
    QVariantList out;
    for (const BiggestItem& item : kBiggest) out.append(QString::fromLatin1(item.title));
    return out;
}

void ShrinkMediaPage::addBiggest(int index) {
    if (m_adding || index < 0 || index >= int(std::size(kBiggest))) return;
    // The returned task is dropped, which does not stop the coroutine: it runs to its first wait
    // within this call and goes on from the event loop.
    addFromIndex(this, m_notices, m_follower.engine(), QString::fromLatin1(kBiggest[index].kind),
                 kBiggest[index].minMB);
}

void ShrinkMediaPage::setAdding(const std::optional<QString>& text) {
    if (m_adding == text) return;
    m_adding = text;
    emit addingChanged();
}

// The parameters are taken by value because the coroutine outlives the call; references could
// dangle after the first wait.
QCoro::Task<void> ShrinkMediaPage::addFromIndex(QPointer<ShrinkMediaPage> page, QPointer<Notices> notices,
                                                QPointer<ShrinkEngine> engine, QString kind, int minMB) {
    if (!notices || !engine) co_return;
    const QString noun = nounOf(kind);
    const QString size = sizeLabel(minMB);
    if (page) page->setAdding(titleCase(noun) + QStringLiteral(" over ") + size);
    QCoro::Task<std::optional<QList<TrashItem>>> query = IndexBiggest::query(engine->core(), kind, minMB);
    const std::optional<QList<TrashItem>> found = co_await std::move(query);
    // Tested again after the wait, since a QPointer turns null when its object is destroyed. A
    // failed query has no value, while an empty list means that nothing was large enough.
    if (found && notices && engine) {
        engine->add(*found);
        if (found->isEmpty())
            notices->setToast(Toast(QStringLiteral("No ") + noun + QStringLiteral(" over ") + size +
                                    QStringLiteral(" in the index")));
    }
    // Reached after a failed query as well; with the text left set, addBiggest() would refuse each
    // later add.
    if (page) page->setAdding(std::nullopt);
}
