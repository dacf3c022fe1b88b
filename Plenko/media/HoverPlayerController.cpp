#include "HoverPlayerController.h"

#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>
#include <memory>
#include <utility>

#include "AccessTime.h"
#include "ThumbStore.h"

namespace {

// A QMediaPlayer without an audio output (so it never makes a sound); its first frame is the
// first valid frame its VideoOutput's sink receives for the current item.
class MediaHoverPlayer final : public HoverPlayer {
  public:
    explicit MediaHoverPlayer(QObject* parent = nullptr) : HoverPlayer(parent) {
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::EndOfMedia) emit ended();
            if (s == QMediaPlayer::InvalidMedia) emit failed();
        });
        connect(&m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
            if (error != QMediaPlayer::NoError) emit failed();
        });
    }

    // The player reads the file it plays by name: the file keeps its access time from before
    // the player opens it until the player has let go of it, a turn of the event loop after
    // the next source (none when stopped) replaced it.
    void setSource(const QUrl& url) override {
        m_framed = false;
        std::shared_ptr<AccessTime::Keeper> kept;
        if (url.isLocalFile()) kept = std::make_shared<AccessTime::Keeper>(url.toLocalFile());
        m_player.setSource(url);
        std::shared_ptr<AccessTime::Keeper> previous = std::exchange(m_kept, std::move(kept));
        if (previous)
            QMetaObject::invokeMethod(
                this, [previous] {}, Qt::QueuedConnection);
    }
    void play() override { m_player.play(); }
    void stop() override {
        m_player.stop();
        setSource(QUrl());
    }
    void seekToStart() override { m_player.setPosition(0); }
    void setVideoOutput(QObject* output) override {
        if (m_sink) disconnect(m_sink, nullptr, this, nullptr);
        m_player.setVideoOutput(output);
        m_sink = m_player.videoSink();
        if (!m_sink) return;
        connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            if (m_framed || !frame.isValid() || m_player.source().isEmpty()) return;
            m_framed = true;
            emit firstFrame();
        });
    }

  private:
    // Before the player, so that it goes after the player has closed the file.
    std::shared_ptr<AccessTime::Keeper> m_kept;  // the file played now
    QMediaPlayer m_player;
    QPointer<QVideoSink> m_sink;
    bool m_framed = false;
};

}  // namespace

HoverPlayerController::HoverPlayerController(QObject* parent)
    : HoverPlayerController(
          Links{std::make_unique<MediaHoverPlayer>(),
                [](QString path, Cancelled cancelled) {
                    return ThumbStore::shared().playbackItem(std::move(path), std::move(cancelled));
                },
                [](QString path, Cancelled cancelled) {
                    return ThumbStore::shared().motionProxy(std::move(path), std::move(cancelled));
                }},
          parent) {}

HoverPlayerController::HoverPlayerController(Links links, QObject* parent)
    : QObject(parent), m_links(std::move(links)) {
    HoverPlayer* player = m_links.player.get();
    connect(player, &HoverPlayer::firstFrame, this, [this] {
        if (m_attached) setReady(true);
    });
    connect(player, &HoverPlayer::ended, this, [this] {
        if (!m_attached) return;
        m_links.player->seekToStart();
        m_links.player->play();
    });
    connect(player, &HoverPlayer::failed, this, &HoverPlayerController::playerFailed);
}

HoverPlayerController::~HoverPlayerController() {
    stopPlayback();
}

void HoverPlayerController::setPath(const QString& path) {
    if (path == m_path) return;
    m_path = path;
    emit pathChanged();
    update(m_path, m_fill);
}

void HoverPlayerController::setFill(bool fill) {
    update(m_current, fill);
}

void HoverPlayerController::setVideoOutput(QObject* output) {
    if (output == m_output) return;
    m_output = output;
    m_links.player->setVideoOutput(output);
    emit videoOutputChanged();
}

void HoverPlayerController::update(const QString& path, bool fill) {
    if (fill != m_fill) {
        m_fill = fill;
        emit fillChanged();
    }
    if (path == m_current) return;
    m_current = path;
    stopPlayback();
    ++m_generation;
    if (path.isEmpty()) return;
    m_cancel = std::make_shared<CancelFlag>();
    prepare(this, m_links.item, path, m_generation, m_cancel, false);
}

void HoverPlayerController::dismantle() {
    m_current.clear();
    stopPlayback();
}

QCoro::Task<void> HoverPlayerController::prepare(QPointer<HoverPlayerController> self, ItemSource source,
                                                 QString path, int generation,
                                                 std::shared_ptr<CancelFlag> flag, bool proxy) {
    // The test is made in its own statement: g++ 12 destroys twice a lambda made inside the
    // co_await expression (bound to std::function's reference parameter), and with it its
    // copy of the flag, which would free the flag while the source still asks it.
    Cancelled cancelled = [flag] { return flag->isSet(); };
    const std::optional<QUrl> item = co_await source(path, std::move(cancelled));
    // The host may be gone, stopped or showing a newer path by now.
    if (!self || self->m_generation != generation || flag->isSet()) co_return;
    self->attach(item, proxy);
}

void HoverPlayerController::attach(const std::optional<QUrl>& item, bool proxy) {
    m_onProxy = proxy;
    if (!item) {
        setReady(false);
        return;
    }
    m_attached = true;
    m_item = *item;
    m_links.player->setSource(*item);
    m_links.player->play();
}

void HoverPlayerController::playerFailed() {
    if (!m_attached) return;
    const QUrl failed = m_item;
    m_attached = false;
    m_links.player->stop();
    setReady(false);
    // Once per path: the file itself failed, so ask for a proxy of it.
    if (m_onProxy || !failed.isLocalFile() || !m_links.proxy || !m_cancel) return;
    prepare(this, m_links.proxy, failed.toLocalFile(), m_generation, m_cancel, true);
}

void HoverPlayerController::stopPlayback() {
    ++m_generation;
    if (m_cancel) m_cancel->set();
    m_cancel.reset();
    m_links.player->stop();
    m_attached = false;
    m_onProxy = false;
    m_item = QUrl();
    setReady(false);
}

void HoverPlayerController::setReady(bool ready) {
    if (ready == m_ready) return;
    m_ready = ready;
    emit readyChanged();
}
