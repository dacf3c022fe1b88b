// What a thumbnail square shows and when, behind ThumbView.qml: the address of its picture,
// asked for once the view is built and its side is above 0, and again when the path, the
// thumbnail epoch or the side's pixel bucket changes (a new side in the same bucket keeps it,
// the picture already there is scaled), and whether its hover preview plays. A preview is
// allowed only at a side of 48 points or more, without reduced motion, for a video or an
// animated picture; it starts once the pointer has rested 0.12 s, and stops at once (ready
// cleared too) when the pointer leaves or the path changes. The wait goes through a
// DelayClock, so tests move time by hand.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <optional>

#include "DelayClock.h"

class ThumbViewState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(double side READ side WRITE setSide NOTIFY sideChanged)
    Q_PROPERTY(bool hovering READ hovering WRITE setHovering NOTIFY hoveringChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(QString source READ source NOTIFY sourceChanged)
    Q_PROPERTY(bool allowsPlayback READ allowsPlayback NOTIFY allowsPlaybackChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool videoReady READ videoReady WRITE setVideoReady NOTIFY videoReadyChanged)
    // The preview is a video (else the frames of an animated picture).
    Q_PROPERTY(bool video READ video NOTIFY pathChanged)
    // The pixel size frames are decoded at: ThumbStore::bucket(side).
    Q_PROPERTY(int px READ px NOTIFY sideChanged)

  public:
    static constexpr double kMinPlaybackSide = 48;
    static constexpr std::chrono::milliseconds kHoverDelay{120};

    explicit ThumbViewState(QObject* parent = nullptr);
    // Over `clock` (which must outlive it) instead of the system's.
    explicit ThumbViewState(DelayClock& clock, QObject* parent = nullptr);
    ~ThumbViewState() override;

    QString path() const { return m_path; }
    void setPath(const QString& path);
    double side() const { return m_side; }
    void setSide(double side);
    bool hovering() const { return m_hovering; }
    void setHovering(bool hovering);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    QString source() const { return m_source; }
    bool allowsPlayback() const;
    bool playing() const { return m_playing; }
    bool videoReady() const { return m_videoReady; }
    void setVideoReady(bool ready);
    bool video() const;
    int px() const;

    // Installs the "thumb" provider in the view's engine when it has none yet; from here to
    // componentComplete() nothing is loaded.
    void classBegin() override;
    void componentComplete() override;

  signals:
    void pathChanged();
    void sideChanged();
    void hoveringChanged();
    void reduceMotionChanged();
    void sourceChanged();
    void allowsPlaybackChanged();
    void playingChanged();
    void videoReadyChanged();

  private:
    void load();
    void restartHover();
    void setPlaying(bool playing);

    DelayClock& m_clock;
    bool m_built = true;  // false while QML builds it
    QString m_path;
    double m_side = 72;
    bool m_hovering = false;
    bool m_reduceMotion = false;
    QString m_source;
    bool m_playing = false;
    bool m_videoReady = false;
    std::optional<DelayClock::Ticket> m_wait;
};
