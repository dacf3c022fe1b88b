/*
 * Keeps two players on one clock by treating the first as the only source of time. load() starts a
 * timer whose tick() copies the first player's position into the pair's state and corrects the
 * second; toggle(), seek() and step() command both directly and don't wait for a tick. m_following
 * gates what arrives from the timer and the first player's signals, so nothing late acts after
 * stop(). m_playing records what the user chose and decides whether a tick corrects drift or
 * loops.
 */
#include "PlayerPair.h"

#include <QAudioOutput>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A PairPlayer over QMediaPlayer; a silent one has no audio output at all.
class MediaPlayer final : public PairPlayer {
  public:
    MediaPlayer() {
        m_player.setAudioOutput(&m_audio);
        connect(&m_player, &QMediaPlayer::durationChanged, this, &PairPlayer::durationChanged);
        // Becoming seekable is the cue that the seek in showFrame() can take effect.
        connect(&m_player, &QMediaPlayer::seekableChanged, this, [this](bool can) {
            if (can) showFrame();
        });
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::EndOfMedia) emit ended();
        });
    }

    void setSource(const QUrl& url) override { m_player.setSource(url); }
    void setSilent(bool silent) override { m_player.setAudioOutput(silent ? nullptr : &m_audio); }
    void play() override { m_player.play(); }
    void pause() override { m_player.pause(); }
    // Rounds to whole milliseconds and raises negative times to 0, so 1.25 becomes 1250 and -2
    // becomes 0.
    void seek(double seconds) override { m_player.setPosition(std::llround(std::max(seconds, 0.0) * 1000)); }
    double position() const override { return double(m_player.position()) / 1000; }
    double duration() const override { return double(m_player.duration()) / 1000; }
    double frameRate() const override {
        return m_player.metaData().value(QMediaMetaData::VideoFrameRate).toDouble();
    }
    void setVideoOutput(QObject* output) override {
        m_player.setVideoOutput(output);
        showFrame();
    }

  private:
    // A paused player hands its pane no picture until it seeks: once its file is loaded, and
    // when a pane comes after that, a seek to where it stands shows that frame.
    void showFrame() {
        // A playing player delivers frames by itself, and seeking it here would make it jump.
        const auto s = m_player.mediaStatus();
        if (m_player.playbackState() == QMediaPlayer::PlayingState ||
            (s != QMediaPlayer::LoadedMedia && s != QMediaPlayer::BufferedMedia))
            return;
        // A seek to the very time it stands at is dropped, so it goes there by way of the next
        // millisecond.
        const qint64 at = m_player.position();
        m_player.setPosition(at + 1);
        m_player.setPosition(at);
    }

    QMediaPlayer m_player;
    QAudioOutput m_audio;
};

}  // namespace

PlayerPair::PlayerPair(PlayerMaker make, QObject* parent) : QObject(parent) {
    if (!make) make = [] { return std::make_unique<MediaPlayer>(); };
    m_a = make();
    m_b = make();
    m_timer.setInterval(tickMs);
    connect(&m_timer, &QTimer::timeout, this, &PlayerPair::tick);
    connect(m_a.get(), &PairPlayer::durationChanged, this, &PlayerPair::durationKnown);
    // Only the first player's end is connected; the second reaching its end first restarts
    // nothing.
    connect(m_a.get(), &PairPlayer::ended, this, [this] {
        if (m_following) loop();
    });
}

PlayerPair::~PlayerPair() = default;

QString PlayerPair::timeText() const {
    return QString::asprintf("%.1f / %.1fs", m_position, m_duration);
}

void PlayerPair::load(const QUrl& first, const QUrl& second, std::optional<double> clip) {
    m_clip = clip;
    m_endAt.reset();
    m_a->setSource(first);
    m_b->setSource(second);
    m_b->setSilent(true);
    // Paused, not stopped: each pane shows its first frame before Play.
    m_a->pause();
    m_b->pause();
    // Must be set before durationKnown() below, which returns at once when the pair isn't
    // following.
    m_following = true;
    m_timer.start();
    durationKnown();
}

void PlayerPair::stop() {
    m_a->pause();
    m_b->pause();
    m_following = false;
    m_timer.stop();
}

// With a 6 s clip, a 60 s file shows 6 and gets an end at 6; a 4 s file shows 4 and loops at its
// own end instead.
void PlayerPair::durationKnown() {
    if (!m_following) return;
    const double d = std::max(m_a->duration(), 0.0);
    const double shown = m_clip ? std::min(d, *m_clip) : d;
    // Comes before the early return because load() cleared m_endAt: a new file with the same shown
    // length still needs its end set.
    if (m_clip && d > *m_clip) m_endAt = *m_clip;
    if (shown == m_duration) return;
    m_duration = shown;
    emit changed();
}

void PlayerPair::tick() {
    if (!m_following) return;
    const double t = m_a->position();
    setPosition(t);
    if (!m_playing) return;
    // Ticks are 100 ms apart, so the position usually lands a little past the end, such as 6.04
    // for 6, and an equality test would miss it.
    if (m_endAt && t >= *m_endAt) {
        loop();
        return;
    }
    // Small differences are tolerated, since a seek on every tick would disturb playback: at 3.00
    // a second player at 2.95 is left alone, one at 2.90 is moved.
    if (std::abs(m_b->position() - t) > drift) m_b->seek(t);
}

void PlayerPair::loop() {
    seek(0);
    m_a->play();
    m_b->play();
}

void PlayerPair::toggle() {
    if (m_playing) {
        m_a->pause();
        m_b->pause();
        // Read after the pause, so the second player is put on the time where the first one
        // halted.
        m_b->seek(m_a->position());
    } else {
        // For a 6 s duration, play pressed at 5.97 restarts, since 5.97 is past 5.95.
        if (m_position >= m_duration - endMargin) seek(0);
        m_b->seek(m_a->position());
        m_a->play();
        m_b->play();
    }
    m_playing = !m_playing;
    emit changed();
}

void PlayerPair::seek(double seconds) {
    m_a->seek(seconds);
    m_b->seek(seconds);
    setPosition(seconds);
}

void PlayerPair::step(int frames) {
    if (m_playing) toggle();
    // At 25 frames per second one step from 2.00 goes to 2.04; an unknown rate counts as 30. While
    // the duration is unknown, the upper limit below is effectively none.
    const double fps = m_a->frameRate() > 0 ? m_a->frameRate() : 30;
    const double end = m_duration > 0 ? m_duration : std::numeric_limits<double>::max();
    const double t = std::clamp(m_a->position() + frames / fps, 0.0, end);
    m_a->seek(t);
    m_b->seek(t);
    setPosition(t);
}

void PlayerPair::attach(QObject* first, QObject* second) {
    m_a->setVideoOutput(first);
    m_b->setVideoOutput(second);
}

void PlayerPair::setPosition(double seconds) {
    // Ticks go on while paused, and this keeps them from notifying QML when nothing moved.
    if (seconds == m_position) return;
    m_position = seconds;
    emit changed();
}
