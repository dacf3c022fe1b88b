/*
 * Holds the state behind a view that compares an original with a result, which is either given by
 * the target or a preview encoded here. start launches run, which loads the facts of the original
 * and then those of the given result, or hands over to encode. Both coroutines hold the model by
 * QPointer and look at it and m_finished again after waiting, because the view may close
 * meanwhile. The view reads the getters again on each changed signal, while gestures go through
 * ZoomState, the split and the mode. finish ends playback and deletes a preview made here, but not
 * a given result.
 */
#include "CompareModel.h"

#include <QCoroTimer>
#include <QEasingCurve>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QTimer>
#include <QUrl>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "Activity.h"
#include "AppState.h"
#include "CoreError.h"
#include "Defaults.h"
#include "Fmt.h"
#include "MediaSettings.h"
#include "QuickLookState.h"
#include "Reveal.h"
#include "ShrinkEngine.h"

namespace {

// The mode is stored by name, and the zoom as a percentage that run divides by 100, with 0 or
// nothing meaning fit.
const QString kModeKey = QStringLiteral("compareMode");
const QString kZoomKey = QStringLiteral("compareZoom");

// E has to be registered with Qt's meta-object system. A value without a case gives an empty
// string.
template <class E>
QString caseName(E value) {
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(int(value)));
}

}  // namespace

// The view finds these values by key, so a renamed key breaks it without a compile error.
QVariantMap CompareCard::toMap() const {
    return {{QStringLiteral("title"), title},           {QStringLiteral("hasFacts"), hasFacts},
            {QStringLiteral("sizeText"), sizeText},     {QStringLiteral("change"), change},
            {QStringLiteral("changeGood"), changeGood}, {QStringLiteral("facts"), facts},
            {QStringLiteral("warning"), warning}};
}

CompareModel::CompareModel(PlayerPair::PlayerMaker players, QObject* parent)
    : QObject(parent), m_players(std::move(players)) {
    m_fitAnimation.setDuration(150);
    m_fitAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_fitAnimation, &QVariantAnimation::valueChanged, this, &CompareModel::changed);
    // paneRect follows the animation only while it is running, so the view needs one more signal
    // at the end to take up the resting rectangle.
    connect(&m_fitAnimation, &QVariantAnimation::finished, this, &CompareModel::changed);
}

// Covers an owner that never called finish; after an earlier call this does nothing.
CompareModel::~CompareModel() {
    finish();
}

PlayerPair* CompareModel::pair() const {
    // Built on the first request, so players are not set up for a comparison that does not ask for
    // them.
    if (!m_pair) m_pair = std::make_unique<PlayerPair>(m_players);
    return m_pair.get();
}

AppState* CompareModel::appState() const {
    return m_state;
}

void CompareModel::setAppState(AppState* state) {
    if (m_state == state) return;
    m_state = state;
    // Sets the field directly, because setMode would write the value just read back to the
    // defaults. A missing entry is passed on as an empty string.
    if (state && state->defaults())
        m_mode = compareModeFrom(state->defaults()->string(kModeKey).value_or(QString()));
    emit changed();
}

void CompareModel::setSettings(MediaSettings* settings) {
    if (m_settings == settings) return;
    // Without this, the settings being replaced would go on calling settingsMoved.
    QObject::disconnect(m_settingsConnection);
    m_settings = settings;
    if (settings) {
        // Taken before connecting, so the first signal is compared with the values in force now.
        m_settingsKey = settingsKey();
        m_settingsConnection = connect(settings, &MediaSettings::changed, this, &CompareModel::settingsMoved);
    }
    emit changed();
}

void CompareModel::setEngine(ShrinkEngine* engine) {
    if (m_engine == engine) return;
    m_engine = engine;
    emit changed();
}

void CompareModel::setTarget(const CompareTarget& target) {
    // One model compares one target: the owner clearing its target while the sheet closes must
    // not make a finished result look like a preview of this sheet's own (which goes at close).
    if (m_started || m_target == target) return;
    m_target = target;
    emit changed();
}

// Without an AppState nothing is marked as started, so a later call can still succeed. Afterwards
// further calls do nothing and setTarget is ignored. Nobody waits for the task run returns; it
// goes on by itself.
void CompareModel::start() {
    if (m_started || !m_state) return;
    m_started = true;
    run(this);
}

void CompareModel::finish() {
    if (m_finished) return;
    // Set before anything is torn down, as it is what tells a waiting coroutine to drop what it
    // brings back.
    m_finished = true;
    if (m_playersLoaded) {
        m_pair->stop();
        m_playersLoaded = false;
    }
    // An empty target result means the file is a preview made here. A given result belongs to the
    // caller and stays.
    if (!m_target.result && m_result) QFile::remove(*m_result);
}

// Takes a QPointer in place of a plain this, because the model can be destroyed during any of the
// waits.
QCoro::Task<void> CompareModel::run(QPointer<CompareModel> self) {
    self->m_result = self->m_target.result;
    QCoro::Task<MediaInfo> loading = MediaInfo::load(self->m_target.original, self->m_target.isVideo);
    MediaInfo before = co_await std::move(loading);
    // A null pointer means the model was destroyed, m_finished that it was closed. Either way its
    // members must not be touched further.
    if (!self || self->m_finished) co_return;
    self->m_before = std::move(before);
    // A given video result can play from here on, before its own facts are loaded. A preview has
    // no file yet, so nothing happens for it.
    self->syncPlayers();
    emit self->changed();
    if (!self->m_target.result) {
        QCoro::Task<void> encoding = encode(self);
        co_await std::move(encoding);
    } else {
        QCoro::Task<MediaInfo> other = MediaInfo::load(*self->m_result, self->m_target.isVideo);
        MediaInfo after = co_await std::move(other);
        if (!self || self->m_finished) co_return;
        self->m_after = std::move(after);
        emit self->changed();
    }
    if (!self || self->m_finished || !self->m_state || !self->m_state->defaults()) co_return;
    const double zoom = self->m_state->defaults()->number(kZoomKey).value_or(0);
    if (zoom <= 0) co_return;
    // setPercent is worked out from the size of the pane, which the view reports only once it is
    // laid out; the pause leaves time for that.
    QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::milliseconds(300));
    co_await std::move(waiting);
    // setPercent takes a fraction, so a stored 200 becomes 2.
    if (self && !self->m_finished) self->setPercent(zoom / 100);
}

// Serves both the first preview, from run, and later ones, from updatePreview. The model and the
// AppState are each held weakly, since either may go while the engine works.
QCoro::Task<void> CompareModel::encode(QPointer<CompareModel> self) {
    QPointer<AppState> state = self->m_state;
    ShrinkEngine* engine = self->engine();
    if (!state || !engine) co_return;
    self->m_working = true;
    emit self->changed();
    // Remembered but not deleted yet: the old preview file is removed only once a new one has
    // replaced it.
    const std::optional<QString> previous = self->m_result;
    // Copied out because the model may be gone by the time they are needed after the wait.
    const QString original = self->m_target.original;
    const bool video = self->m_target.isVideo;
    Activity* activity = state->activity();
    const QUuid job =
        activity->start(QStringLiteral("Encoding a preview"), QStringLiteral("rectangle.split.2x1"),
                        QFileInfo(original).fileName(), true);
    std::optional<QString> failure;
    std::optional<QString> made;
    // A failure is turned into text here, because an exception leaving the coroutine would skip
    // the lines that finish the activity and clear m_working.
    try {
        QCoro::Task<QString> previewing = engine->preview(original, clip);
        made = co_await std::move(previewing);
    } catch (const std::exception& e) {
        failure = CoreError::describe(e);
    }
    // A preview that arrives after its sheet closed is deleted at once.
    if (made && (!self || self->m_finished)) {
        QFile::remove(*made);
        made.reset();
    }
    std::optional<MediaInfo> facts;
    if (made) {
        QCoro::Task<MediaInfo> loading = MediaInfo::load(*made, video);
        facts = co_await std::move(loading);
        // The view may also close while the facts load. finish could not delete this file, as
        // m_result does not name it yet, so it has to go here.
        if (!self || self->m_finished) {
            QFile::remove(*made);
            made.reset();
        }
    }
    // Comes before the test of the model, so the activity ends even when the model is gone. A
    // preview dropped because its view closed counts as done.
    if (state) activity->finish(job, failure ? Activity::State::failed : Activity::State::done);
    if (!self) co_return;
    if (made) {
        self->m_after = std::move(facts);
        self->m_result = made;
        // A success clears an earlier failure, which would otherwise keep columnShown false.
        self->m_failure.reset();
        self->m_settingsChanged = false;
        // The path is compared first, as an engine that reuses the same path would otherwise have
        // its new file deleted.
        if (previous && *previous != *made && !self->m_target.result) QFile::remove(*previous);
        // Players showing the replaced preview start over on the new one.
        if (self->m_playersLoaded) {
            self->m_pair->stop();
            self->m_playersLoaded = false;
        }
    } else if (failure) {
        self->m_failure = failure;
    }
    self->m_working = false;
    // Loads the players on a new preview, or stops them after a failure, since columnShown has
    // just changed.
    self->syncPlayers();
    emit self->changed();
}

void CompareModel::settingsMoved() {
    const QString key = settingsKey();
    // The signal may also come for settings that settingsKey leaves out; those do not make the
    // preview out of date.
    if (key != m_settingsKey) {
        m_settingsKey = key;
        // Only a preview can be outdated by settings. Once set, the mark stays until encode brings
        // a new preview, even if the values are put back.
        m_settingsChanged = !m_target.result;
    }
    // The subtitle and the preview controls follow every setting.
    emit changed();
}

// Brings the players in line with columnShown, with m_playersLoaded as the record of their state.
// Repeated calls do nothing until one of the two changes.
void CompareModel::syncPlayers() {
    if (!isVideo() || m_finished) return;
    const bool shown = columnShown();
    if (shown && !m_playersLoaded) {
        // columnShown has made sure that m_result is set. A preview covers only the first `clip`
        // seconds, so that limit goes along with it, while a given result has none.
        pair()->load(QUrl::fromLocalFile(m_target.original), QUrl::fromLocalFile(*m_result),
                     m_target.result ? std::nullopt : std::optional<double>(clip));
        m_playersLoaded = true;
    } else if (!shown && m_playersLoaded) {
        m_pair->stop();
        m_playersLoaded = false;
    }
}

// --- header

QString CompareModel::title() const {
    return QFileInfo(m_target.original).fileName();
}

QString CompareModel::subtitle() const {
    if (m_target.subtitle) return *m_target.subtitle;
    // Labels of "Original" and "Compressed" give "Original and compressed".
    if (m_target.result)
        return m_target.originalLabel + QStringLiteral(" and ") + m_target.resultLabel.toLower();
    const ShrinkEngine* e = engine();
    const QString summary = e ? e->summary(m_target.original) : QString();
    // A file no encoder takes has no summary to follow the dot.
    if (summary.isEmpty()) return QStringLiteral("Preview with the current settings");
    return QStringLiteral("Preview with the current settings \u00B7 ") + summary;
}

QStringList CompareModel::modeNames() {
    return {compareModeName(CompareMode::split), compareModeName(CompareMode::sideBySide),
            compareModeName(CompareMode::flip)};
}

void CompareModel::setModeIndex(int index) {
    // The range is tested before the cast, so a stray index cannot become an invalid mode. This
    // relies on flip staying the last case.
    if (index >= 0 && index <= int(CompareMode::flip)) setMode(CompareMode(index));
}

void CompareModel::setMode(CompareMode mode) {
    if (mode == m_mode) return;
    m_mode = mode;
    if (m_state && m_state->defaults()) m_state->defaults()->set(kModeKey, compareModeName(mode));
    // The pane changed size: the scale stays, the centre is held for the new pane.
    m_zoom = m_zoom.held(pixelSize(), paneBox());
    emit changed();
}

QString CompareModel::zoomLabel() const {
    if (m_zoom.atFit()) return QStringLiteral("Fit");
    // The display scale turns view units into screen pixels: an effective scale of 0.5 on a
    // display of scale 2 shows one image pixel per screen pixel, so 100%.
    return QString::number(
               std::lround(m_zoom.effectiveScale(pixelSize(), paneBox()) * m_displayScale * 100)) +
           QLatin1Char('%');
}

QStringList CompareModel::zoomPresets() {
    QStringList out;
    for (double p : presets) out.append(QString::number(std::lround(p * 100)) + QLatin1Char('%'));
    return out;
}

// --- picture area

void CompareModel::setViewBox(QSizeF size) {
    if (size == m_viewBox) return;
    m_viewBox = size;
    emit changed();
}

void CompareModel::setDisplayScale(double scale) {
    // clickAt divides by this scale, so zero and negative values are not let in.
    if (scale <= 0 || scale == m_displayScale) return;
    m_displayScale = scale;
    emit changed();
}

bool CompareModel::columnShown() const {
    // m_failure comes first because an older preview may still be in m_result after a failed
    // update.
    return !m_failure && m_result && m_before;
}

bool CompareModel::panesShown() const {
    // For still images only, and only once both have decoded. columnShown has to come first, as it
    // guarantees the m_before read here.
    return columnShown() && !isVideo() && m_after && !m_before->image.isNull() && !m_after->image.isNull();
}

QSizeF CompareModel::pixelSize() const {
    // Neither side is ever 0, here or below, because the scale calculations divide by this size.
    if (!m_before) return QSizeF(1, 1);
    if (!m_before->image.isNull()) return QSizeF(m_before->image.size());
    return QSizeF(std::max(m_before->width, 1), std::max(m_before->height, 1));
}

QRectF CompareModel::paneRect() const {
    // animateToFit has already set m_zoom to its end state, so while it runs only the animation
    // knows the rectangle on screen.
    if (m_fitAnimation.state() == QAbstractAnimation::Running) return m_fitAnimation.currentValue().toRectF();
    return m_zoom.rect(pixelSize(), paneBox());
}

bool CompareModel::pixelated() const {
    return ZoomState::pixelated(paneRect().width(), pixelSize().width(), m_displayScale);
}

QString CompareModel::firstBadge() const {
    // Flip mode has a single pane, so this badge has to name whichever picture is showing, and
    // secondBadge stays empty.
    if (m_mode == CompareMode::flip && m_showAfter) return m_target.resultLabel;
    return m_target.originalLabel;
}

QString CompareModel::secondBadge() const {
    return m_mode == CompareMode::flip ? QString() : m_target.resultLabel;
}

QString CompareModel::hint() const {
    if (m_mode == CompareMode::flip) return QStringLiteral("Click or press Space to flip");
    if (m_zoom.atFit()) return QStringLiteral("Pinch or Ctrl+scroll to zoom \u00B7 double-click for 100%");
    return QString();
}

QString CompareModel::workingText() const {
    if (isVideo()) return QStringLiteral("Encoding the first %1 seconds\u2026").arg(int(clip));
    return QStringLiteral("Encoding a preview\u2026");
}

void CompareModel::setZoom(const ZoomState& zoom) {
    // Stopped first, since paneRect would go on showing the animation's value instead of the new
    // zoom.
    m_fitAnimation.stop();
    if (zoom == m_zoom) return;
    m_zoom = zoom;
    emit changed();
}

void CompareModel::animateToFit() {
    // Read before the animation is stopped and the zoom reset, so the movement starts from what is
    // on screen, even in the middle of an earlier one.
    const QRectF from = paneRect();
    m_fitAnimation.stop();
    // The zoom itself is at fit at once; only the drawn rectangle glides. The end value below is
    // worked out from this new state.
    m_zoom = ZoomState();
    m_fitAnimation.setStartValue(from);
    m_fitAnimation.setEndValue(m_zoom.rect(pixelSize(), paneBox()));
    m_fitAnimation.start();
    emit changed();
}

void CompareModel::zoomAt(double factor, QPointF point) {
    // The point arrives in view coordinates. ZoomState::local turns it into pane coordinates for
    // the current mode before the zoom is worked out.
    setZoom(m_zoom.zoomed(factor, ZoomState::local(point, m_viewBox, m_mode), pixelSize(), paneBox()));
}

void CompareModel::panBy(double dx, double dy) {
    setZoom(m_zoom.panned(QSizeF(dx, dy), pixelSize(), paneBox()));
}

void CompareModel::dragBy(QPointF start, QPointF point, double dx, double dy) {
    const double w = m_viewBox.width();
    if (m_mode == CompareMode::split && w > 0 && std::abs(start.x() - w * m_split) < splitGrip) {
        // The pointer can leave the view during a drag, hence the clamp: in a view 800 wide, x =
        // 600 gives 0.75 and x = 900 gives 1.
        const double split = std::clamp(point.x() / w, 0.0, 1.0);
        if (split != m_split) {
            m_split = split;
            emit changed();
        }
        return;
    }
    panBy(dx, dy);
}

void CompareModel::clickAt(QPointF point, int count) {
    if (count == 2) {
        // Double-clicking switches between fit and 100%: any other zoom glides back to fit, and
        // fit jumps to 100% around the point.
        if (!m_zoom.atFit()) {
            animateToFit();
            return;
        }
        // At 100% one image pixel covers one screen pixel, a scale of 1 / m_displayScale. With a
        // display scale of 2 and a fit scale of 0.25 the factor is 0.5 / 0.25 = 2.
        const double factor = (1 / m_displayScale) / ZoomState::fitScale(pixelSize(), paneBox());
        setZoom(m_zoom.zoomed(factor, ZoomState::local(point, m_viewBox, m_mode), pixelSize(), paneBox()));
        return;
    }
    if (m_mode == CompareMode::flip) {
        m_showAfter = !m_showAfter;
        emit changed();
    } else if (m_mode == CompareMode::split && m_viewBox.width() > 0) {
        m_split = std::clamp(point.x() / m_viewBox.width(), 0.0, 1.0);
        emit changed();
    }
}

void CompareModel::zoomBy(double factor) {
    const QSizeF box = paneBox();
    // There is no pointer position here, so the centre of the pane is what stays in place.
    setZoom(m_zoom.zoomed(factor, QPointF(box.width() / 2, box.height() / 2), pixelSize(), box));
}

void CompareModel::setPercent(double percent) {
    setZoom(m_zoom.atPercent(percent, m_displayScale, pixelSize(), paneBox()));
}

void CompareModel::zoomToFit() {
    // Jumps straight to fit, unlike animateToFit.
    setZoom(ZoomState());
}

// Returns true only when the key was used, so the caller can tell whether to handle it otherwise.
bool CompareModel::spaceKey() {
    if (m_mode != CompareMode::flip) return false;
    m_showAfter = !m_showAfter;
    emit changed();
    return true;
}

// --- footer

std::optional<qint64> CompareModel::estimate(const CompareTarget& target,
                                             const std::optional<MediaInfo>& before,
                                             const std::optional<MediaInfo>& after) {
    if (!after) return std::nullopt;
    // Only the start of a longer video was encoded, so its size is scaled up by duration: 4 MB for
    // 10 s of a 60 s original gives 24 MB. The test for a positive duration also prevents a
    // division by zero.
    if (!target.result && target.isVideo && before && before->duration && *before->duration > clip &&
        after->duration && *after->duration > 0)
        return qint64(double(after->size) * *before->duration / *after->duration);
    return after->size;
}

CompareCard CompareModel::card(const QString& title, const std::optional<MediaInfo>& info,
                               std::optional<qint64> size, bool highlight, qint64 beforeSize, bool approx) {
    CompareCard c;
    c.title = title.toUpper();
    // Until the facts and the size are known, the card is only a title with hasFacts false.
    if (!info || !size) return c;
    c.hasFacts = true;
    c.sizeText = (highlight && approx ? QStringLiteral("\u2248 ") : QString()) + Fmt::bytes(*size);
    // An original of 0 bytes, or of unknown size, has no percentage, and dividing by it has to be
    // avoided.
    if (highlight && beforeSize >= 1) {
        // Worked out and cut toward zero as the queue's Saved column does, so that both give
        // a pair the same percentage.
        const long p = long(std::trunc(double(beforeSize - *size) * 100.0 / double(beforeSize)));
        // From 1000 to 700 bytes gives a minus sign and 30%, from 1000 to 1055 gives "+5%". An
        // unchanged size counts as the minus case, with 0%.
        c.change = p >= 0 ? QChar(0x2212) + QString::number(p) + QLatin1Char('%')
                          : QLatin1Char('+') + QString::number(-p) + QLatin1Char('%');
        c.changeGood = p >= 5;
        // Compares the exact sizes, yet agrees with the truncated percentage: 1000 to 950 is 5%
        // and passes, 1000 to 951 is 4.9%, shown as 4%, and warns.
        if (double(beforeSize) * 0.95 < double(*size))
            c.warning = QStringLiteral("Less than 5% smaller: Shrink would leave this file alone.");
    }
    c.facts = info->detail();
    return c;
}

CompareCard CompareModel::firstCard() const {
    // The original is what the other card is measured against, so it gets no percentage and no
    // warning.
    return card(m_target.originalLabel, m_before,
                m_before ? std::optional<qint64>(m_before->size) : std::nullopt, false, 0, false);
}

CompareCard CompareModel::secondCard() const {
    // The percentage appears only when the target asks for savings. The size is marked approximate
    // for a video preview, where estimatedAfter may have been scaled up.
    return card(m_target.resultLabel, m_after, estimatedAfter(), m_target.savings,
                m_before ? m_before->size : 0, !m_target.result && m_target.isVideo);
}

QString CompareModel::arrowSymbol() const {
    return m_target.savings ? QStringLiteral("arrow.right") : QStringLiteral("arrow.left.and.right");
}

void CompareModel::revealResult() {
    if (!m_result) return;
    // A reveal function that was set takes the place of the system's file manager.
    if (m_reveal)
        m_reveal(*m_result);
    else
        Reveal::system().show({*m_result});
}

void CompareModel::quickLookBoth() {
    if (m_state && m_result) m_state->quickLook()->toggle({m_target.original, *m_result}, *m_result);
}

void CompareModel::updatePreview() {
    // A given result has nothing to encode again. Otherwise encode goes on by itself, and the old
    // preview file stays until it succeeds.
    if (!updateEnabled() || m_target.result) return;
    encode(this);
}

// --- preview controls

bool CompareModel::losslessShown() const {
    const MediaSettings* s = settings();
    if (!s || isVideo()) return false;
    const MediaSettings::ImageFormat f = s->values().imageFormat;
    // PNG is left out because it is lossless anyway, so the switch would change nothing.
    return MediaSettings::supportsLossless(f) && f != MediaSettings::ImageFormat::png;
}

bool CompareModel::lossless() const {
    return settings() && settings()->values().lossless;
}

void CompareModel::setLossless(bool on) {
    // No signal is sent from here: the change comes back through MediaSettings::changed to
    // settingsMoved, which updates the view.
    if (MediaSettings* s = settings()) s->setLossless(on);
}

bool CompareModel::qualityShown() const {
    return settings() && !isVideo() && settings()->imageQualityMatters();
}

double CompareModel::quality() const {
    return settings() ? settings()->values().quality : 0;
}

void CompareModel::setQuality(double value) {
    if (MediaSettings* s = settings()) s->setQuality(value);
}

bool CompareModel::videoQualityShown() const {
    return settings() && isVideo() && settings()->values().rate == MediaSettings::RateControl::quality;
}

double CompareModel::videoQuality() const {
    return settings() ? settings()->values().videoQuality : 0;
}

void CompareModel::setVideoQuality(double value) {
    if (MediaSettings* s = settings()) s->setVideoQuality(value);
}

QString CompareModel::rateName() const {
    // Names the rate mode only when the quality control is hidden, so the view shows one or the
    // other.
    if (!settings() || !isVideo() || videoQualityShown()) return QString();
    return MediaSettings::label(settings()->values().rate);
}

QString CompareModel::settingsKey() const {
    const MediaSettings* s = settings();
    if (!s) return QString();
    const MediaSettings::Values& v = s->values();
    // Joins the settings that can make a preview out of date. A new setting that affects the
    // encoded file has to be added here, or changing it will not set m_settingsChanged. The text
    // is only compared with an earlier key and never parsed.
    return QStringList{caseName(v.imageFormat),
                       QString::number(v.quality),
                       v.lossless ? QStringLiteral("true") : QStringLiteral("false"),
                       QString::number(v.maxSide),
                       caseName(v.videoFormat),
                       QString::number(v.videoQuality),
                       caseName(v.rate),
                       QString::number(v.bitrate),
                       caseName(v.speed),
                       QString::number(v.maxHeight),
                       QString::number(v.maxFPS),
                       caseName(v.audio)}
        .join(QLatin1Char('|'));
}
