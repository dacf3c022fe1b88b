#include "ThumbViewState.h"

#include <QQmlEngine>

#include "MediaKind.h"
#include "ThumbProvider.h"
#include "ThumbStore.h"

ThumbViewState::ThumbViewState(QObject* parent) : ThumbViewState(DelayClock::system(), parent) {}

ThumbViewState::ThumbViewState(DelayClock& clock, QObject* parent) : QObject(parent), m_clock(clock) {
    connect(&ThumbEpoch::shared(), &ThumbEpoch::valueChanged, this, &ThumbViewState::load);
}

ThumbViewState::~ThumbViewState() {
    if (m_wait) m_clock.cancel(*m_wait);
}

void ThumbViewState::classBegin() {
    // Made by QML: the side may be bound after the path, so nothing is asked for before the
    // whole view is built.
    m_built = false;
    if (QQmlEngine* engine = qmlEngine(this)) ThumbProvider::install(*engine);
}

void ThumbViewState::componentComplete() {
    m_built = true;
    load();
}

void ThumbViewState::setPath(const QString& path) {
    if (path == m_path) return;
    const bool allowed = allowsPlayback();
    m_path = path;
    emit pathChanged();
    if (allowed != allowsPlayback()) emit allowsPlaybackChanged();
    load();
    restartHover();
}

void ThumbViewState::setSide(double side) {
    if (side == m_side) return;
    const bool allowed = allowsPlayback();
    const int px = this->px();
    m_side = side;
    emit sideChanged();
    if (allowed != allowsPlayback()) emit allowsPlaybackChanged();
    // A side in the same pixel bucket scales the picture already there.
    if (px != this->px()) load();
}

void ThumbViewState::setHovering(bool hovering) {
    if (hovering == m_hovering) return;
    m_hovering = hovering;
    emit hoveringChanged();
    restartHover();
}

void ThumbViewState::setReduceMotion(bool reduce) {
    if (reduce == m_reduceMotion) return;
    const bool allowed = allowsPlayback();
    m_reduceMotion = reduce;
    emit reduceMotionChanged();
    if (allowed != allowsPlayback()) emit allowsPlaybackChanged();
}

bool ThumbViewState::allowsPlayback() const {
    return m_side >= kMinPlaybackSide && !m_reduceMotion && MediaKind::isMotion(m_path);
}

bool ThumbViewState::video() const {
    return MediaKind::isVideo(m_path);
}

int ThumbViewState::px() const {
    return ThumbStore::bucket(m_side);
}

void ThumbViewState::setVideoReady(bool ready) {
    // Only a playing preview can be ready.
    ready = ready && m_playing;
    if (ready == m_videoReady) return;
    m_videoReady = ready;
    emit videoReadyChanged();
}

void ThumbViewState::load() {
    // Not yet: the side of a view still being built or laid out is not its own yet.
    if (!m_built || !(m_side > 0)) return;
    // A new address each time, so the picture of an older path, epoch or bucket is never taken.
    const QString source = Thumbs::source(m_path, m_side, ThumbEpoch::shared().value());
    if (source == m_source) return;
    m_source = source;
    emit sourceChanged();
}

void ThumbViewState::restartHover() {
    if (m_wait) m_clock.cancel(*m_wait);
    m_wait.reset();
    setPlaying(false);
    setVideoReady(false);
    if (m_hovering && allowsPlayback()) {
        m_wait = m_clock.after(kHoverDelay, [this] {
            m_wait.reset();
            setPlaying(true);
        });
    }
}

void ThumbViewState::setPlaying(bool playing) {
    if (playing == m_playing) return;
    m_playing = playing;
    emit playingChanged();
}
