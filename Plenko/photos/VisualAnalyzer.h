// Photo analysis: after a scan (or on request) a pass asks the core for the indexed photos and
// videos whose stored analysis is missing or out of date, looks at each one (faces, scene
// labels, whether it is a utility shot and, with the embedding model's vision tower lent by
// the meaning-index runner, how much it is a memory), at most four at once, and stores the
// results in batches of 64. One instance, held by the application's services; GUI thread
// only. The looks run on the blocking pool. Also removes the folder a retired image model left.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "Activity.h"
#include "FileItem.h"
#include "GemmaImageEmbedder.h"
#include "VisionServices.h"

class Core;
class Defaults;
class EmbedRunner;
class FaceDetector;
class FrameGrabber;
class IndexRevision;
namespace vips {
class VImage;
}

class VisualAnalyzer final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ statusText NOTIFY changed)
    Q_PROPERTY(bool busy READ looking NOTIFY changed)
    Q_PROPERTY(int processed READ processed NOTIFY changed)
    Q_PROPERTY(int total READ total NOTIFY changed)
    Q_PROPERTY(QString current READ currentText NOTIFY changed)
    Q_PROPERTY(int tick READ tick NOTIFY changed)
    Q_PROPERTY(bool canSearch READ canSearch NOTIFY changed)

  public:
    enum class Status { idle, loading, running, done };

    // The current analysis version; results stored under an earlier one are purged once.
    static constexpr int kVersion = 8;

    // One picture, as the core hands it out.
    struct Pending {
        QString path;
        std::optional<QString> kind;
        QString key;
    };

    // What a pass calls to look at one item (off the GUI thread): the item dictionary, or
    // none when no picture could be made. Tests give their own; empty: look().
    using Look = std::function<std::optional<nlohmann::json>(const Pending& item, bool video,
                                                             std::shared_ptr<GemmaImageEmbedder> reader)>;

    explicit VisualAnalyzer(QObject* parent = nullptr);
    ~VisualAnalyzer() override;

    void setActivity(Activity* activity);
    void setEmbed(EmbedRunner* embed);
    Activity* activity() const { return m_activity; }
    EmbedRunner* embed() const;
    void setLook(Look look) { m_look = std::move(look); }
    // What a pass reads and stores through, and the revision it raises at its end; set once by
    // the composition root (the revision is held weakly). Without a core a pass does nothing.
    void setStore(Core* core, Defaults* defaults, IndexRevision* revision);
    // The core set by setStore(); none before.
    Core* core() const { return m_core; }

    // Adds `then` to what runs once a pass ends (joining a running pass), and starts a pass
    // unless one is loading or running. Returns at once.
    void start(std::function<void()> then = {});
    // Drops what was to run after the pass (the rest of the chain, and a photo read by Ilvo
    // that waits for it), asks the pass to end at its next check and clears `current`.
    Q_INVOKABLE void stop();
    // stop(), under the name the Ilvo views call.
    void stopFromOutside() { stop(); }

    Status status() const { return m_status; }
    QString statusText() const;
    bool looking() const { return m_status == Status::loading || m_status == Status::running; }
    int processed() const { return m_processed; }
    int total() const { return m_total; }
    const std::optional<QString>& current() const { return m_current; }
    QString currentText() const { return m_current.value_or(QString()); }
    int tick() const { return m_tick; }
    // Whether the runner's chosen and installed towers both hold the vision tower.
    bool canSearch() const;

    // The photo-library pictures that best match `text`, through the runner; throws CoreError
    // "Install the Photos part of the meaning model in Settings → Search & AI to search photos
    // by content" without the vision tower, else the runner's errors.
    QCoro::Task<QList<FileItem>> search(QString text, qint64 limit);

    // --- one look (static; no state but the embedder's cache)
    // The words whose labels make a picture living, or paperwork.
    static const QStringList& living();
    static const QStringList& paperwork();
    // Whether the file name (lower-cased) begins like a screenshot's or a screen recording's.
    static bool utilityName(const QString& path);

    // The item dictionary of a look from what the vision services found and, with an
    // embedder and a non-empty vector, its zero-shot answer.
    static nlohmann::json item(const QString& path, const QString& key, bool video,
                               const VisionServices::Result& result,
                               const std::optional<GemmaImageEmbedder::ZeroShot>& answer);

    // The look: a picture (or a video's still) of at most 512 pixels (1024 with an embedder),
    // its faces from `faces` (the system cascades when null), labels and scores through the
    // embedder; none when no picture could be made. Never throws.
    static QCoro::Task<std::optional<nlohmann::json>> look(QString path, bool video, QString key,
                                                           std::shared_ptr<GemmaImageEmbedder> reader,
                                                           FaceDetector* faces = nullptr,
                                                           FrameGrabber* grabber = nullptr);
    // The look's work once a picture is decoded. Blocking.
    static nlohmann::json lookAt(const vips::VImage& image, const QString& path, bool video,
                                 const QString& key, const std::shared_ptr<GemmaImageEmbedder>& reader,
                                 FaceDetector* faces);

    // A still of the video at a third of its duration (0 s when unknown), fitted in
    // maxPixels × maxPixels; none when there is none.
    static QCoro::Task<std::optional<vips::VImage>> poster(QString path, int maxPixels,
                                                           FrameGrabber* grabber = nullptr);

    // Deletes the folder "clip" inside `support` when it exists. True when it is gone
    // afterwards or never existed; on a failure it logs why and returns false.
    static bool removeMobileCLIP(const QString& support);

  Q_SIGNALS:
    void changed();

  private:
    struct Pass;
    static QCoro::Task<void> run(std::shared_ptr<Pass> pass);
    static QCoro::Task<void> lane(std::shared_ptr<Pass> pass, std::shared_ptr<struct Batch> batch);
    static QCoro::Task<std::optional<nlohmann::json>> lookOne(std::shared_ptr<Pass> pass, Pending item);
    void setStatus(Status status);
    void setCurrent(const std::optional<QString>& current);
    void setProcessed(int processed);
    void setTotal(int total);

    QPointer<Activity> m_activity;
    QPointer<EmbedRunner> m_embed;
    Core* m_core = nullptr;
    Defaults* m_defaults = nullptr;
    QPointer<IndexRevision> m_revision;
    bool m_canSearch = false;  // canSearch() when last looked at, to signal its changes
    Status m_status = Status::idle;
    int m_processed = 0;
    int m_total = 0;
    std::optional<QString> m_current;
    int m_tick = 0;
    std::function<void()> m_followUp;
    // The running pass's stop request; none between passes.
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    Look m_look;
};
