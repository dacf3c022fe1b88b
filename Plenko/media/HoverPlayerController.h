// The player behind a hover video: a silent player that shows the playback item of one path in
// a VideoOutput, starts over at its end and reports `ready` once the first frame is there.
// A new path stops what plays, bumps `generation` and sets the cancel flag of the preparation
// in flight, so its answer, whenever it comes, is dropped; the same path again only takes the
// new fill. A player that fails on the file itself asks the store for a motion proxy, once.
// Being destroyed stops playback and sets the cancel flag like a stop does: QML items may go
// without their view's tear-down.
//
// GUI thread only; the cancel flag is read by the store from any thread.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The player the controller drives; the application's is a QMediaPlayer without audio output.
class HoverPlayer : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    // An empty URL drops the item.
    virtual void setSource(const QUrl& url) = 0;
    virtual void play() = 0;
    // Pauses and drops the item.
    virtual void stop() = 0;
    virtual void seekToStart() = 0;
    // A QML VideoOutput, or null.
    virtual void setVideoOutput(QObject* output) = 0;

  signals:
    void firstFrame();  // a frame of the current item can be shown
    void ended();       // the item played to its end
    void failed();      // the item cannot be played
};

class HoverPlayerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool fill READ fill WRITE setFill NOTIFY fillChanged)
    Q_PROPERTY(QObject* videoOutput READ videoOutput WRITE setVideoOutput NOTIFY videoOutputChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

  public:
    // The preparation's cancellation test: true once its answer is no longer wanted. Any thread.
    using Cancelled = std::function<bool()>;
    // Gives what to play for a path (a playback item, or a proxy for a file that failed).
    using ItemSource = std::function<QCoro::Task<std::optional<QUrl>>(QString, Cancelled)>;

    struct Links {
        std::unique_ptr<HoverPlayer> player;
        ItemSource item;   // ThumbStore::playbackItem()
        ItemSource proxy;  // ThumbStore::motionProxy()
    };

    // Over a QMediaPlayer and ThumbStore::shared().
    explicit HoverPlayerController(QObject* parent = nullptr);
    HoverPlayerController(Links links, QObject* parent = nullptr);
    ~HoverPlayerController() override;

    QString path() const { return m_path; }
    void setPath(const QString& path);
    bool fill() const { return m_fill; }
    void setFill(bool fill);
    QObject* videoOutput() const { return m_output; }
    void setVideoOutput(QObject* output);
    bool ready() const { return m_ready; }

    // Shows `path` with `fill`: the same path as now only changes the fill.
    void update(const QString& path, bool fill);
    // The view's tear-down: forgets the path and stops.
    Q_INVOKABLE void dismantle();

    // The path shown or being prepared, and the count of stops and new paths.
    const QString& current() const { return m_current; }
    int generation() const { return m_generation; }
    // An item is attached and its observers are listening.
    bool attached() const { return m_attached; }

  signals:
    void pathChanged();
    void fillChanged();
    void videoOutputChanged();
    void readyChanged();

  private:
    class CancelFlag {
      public:
        void set() { m_flag.store(true); }
        bool isSet() const { return m_flag.load(); }

      private:
        std::atomic<bool> m_flag{false};
    };

    static QCoro::Task<void> prepare(QPointer<HoverPlayerController> self, ItemSource source, QString path,
                                     int generation, std::shared_ptr<CancelFlag> flag, bool proxy);
    void attach(const std::optional<QUrl>& item, bool proxy);
    void stopPlayback();
    void setReady(bool ready);
    void playerFailed();

    Links m_links;
    QString m_path;  // the property
    bool m_fill = false;
    QPointer<QObject> m_output;
    QString m_current;
    int m_generation = 0;
    std::shared_ptr<CancelFlag> m_cancel;
    bool m_attached = false;
    bool m_onProxy = false;  // the attached item is a proxy (or one was asked for)
    QUrl m_item;
    bool m_ready = false;
};
