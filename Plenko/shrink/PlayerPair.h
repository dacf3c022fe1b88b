// The two players of a video comparison, kept in step: `a` plays the first side with its sound
// and is the master; `b` plays the second side silently and follows a's clock. A 100 ms tick
// reports a's position, ends a preview clip (the original stops where the 6 s preview stops)
// and re-seeks b when it drifts more than 0.08 s while playing; at a's end both loop from 0.
// Pause, seeks, frame steps and starts put b on a's exact time. The players are reached
// through PairPlayer, so that tests can drive the pair with fakes; the application's are
// QMediaPlayers (QtMultimedia over GStreamer), attached to one VideoOutput per pane.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

// One player as the pair uses it; times in seconds.
class PairPlayer : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    virtual void setSource(const QUrl& url) = 0;
    // A player without sound never makes any.
    virtual void setSilent(bool silent) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Exact to the millisecond.
    virtual void seek(double seconds) = 0;
    virtual double position() const = 0;
    // 0 while unknown or unreadable.
    virtual double duration() const = 0;
    // Frames per second of the video; 0 when unknown.
    virtual double frameRate() const = 0;
    // Shows the video in a QML VideoOutput.
    virtual void setVideoOutput(QObject* output) = 0;

  signals:
    void durationChanged();
    // The file played to its end.
    void ended();
};

class PlayerPair : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the compare sheet")
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(double position READ position NOTIFY changed)
    Q_PROPERTY(double duration READ duration NOTIFY changed)
    // The slider's upper end: the duration, at least 0.1.
    Q_PROPERTY(double sliderEnd READ sliderEnd NOTIFY changed)
    // "3.2 / 12.0s".
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)

  public:
    static constexpr int tickMs = 100;
    static constexpr double drift = 0.08;
    // Played within this of the end, play starts again from 0.
    static constexpr double endMargin = 0.05;

    using PlayerMaker = std::function<std::unique_ptr<PairPlayer>()>;
    // `make` empty: QMediaPlayers.
    explicit PlayerPair(PlayerMaker make = {}, QObject* parent = nullptr);
    ~PlayerPair() override;

    PairPlayer* a() const { return m_a.get(); }
    PairPlayer* b() const { return m_b.get(); }
    bool playing() const { return m_playing; }
    double position() const { return m_position; }
    double duration() const { return m_duration; }
    double sliderEnd() const { return std::max(m_duration, 0.1); }
    QString timeText() const;

    // Loads the two files and starts following a; `clip` (seconds) limits the first to the
    // length of a preview of its first seconds. Every load is paired with one stop().
    void load(const QUrl& first, const QUrl& second, std::optional<double> clip);
    // Pauses both and stops following a; `playing` stays as it was.
    void stop();
    bool following() const { return m_following; }

    Q_INVOKABLE void toggle();
    Q_INVOKABLE void seek(double seconds);
    // Pauses, then moves both players by `frames` frames (1/fps each).
    Q_INVOKABLE void step(int frames);
    // The panes' VideoOutputs.
    Q_INVOKABLE void attach(QObject* first, QObject* second);

    // One tick of the 100 ms timer (tests call it directly).
    void tick();

  signals:
    void changed();

  private:
    void durationKnown();
    void loop();
    void setPosition(double seconds);

    std::unique_ptr<PairPlayer> m_a;
    std::unique_ptr<PairPlayer> m_b;
    QTimer m_timer;
    bool m_playing = false;
    bool m_following = false;
    double m_position = 0;
    double m_duration = 0;
    std::optional<double> m_clip;
    std::optional<double> m_endAt;  // where a stops short of its real end
};
