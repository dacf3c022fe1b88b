// The meaning-index runner: keeps the core's store of embedding vectors filled after each scan
// (one pass at a time, batch by batch, with a job and time left), gives meaning rules their
// vectors, embeds the words of meaning searches, names the core's clusters, mirrors the
// indexing scope, and lends its one loaded engine to photo analysis, unloading it 180 s after
// the last user let go. Holds the meaning-model settings ("embedModel", "embedDim",
// "embedTowers", "embedAuto"; "embedDir" is only read) and finds the model files on disk.
//
// One instance, made by the application state's services. GUI thread only; its tasks are
// coroutines that check the pass generation and a QPointer to the runner after every
// co_await (halt() raises the generation). Model calls, loads and picture decoding run on the
// blocking pool. The members are spread over one file per area: EmbedRunner.cpp (state,
// settings, folders), EmbedRunnerEngine.cpp (loading and lending), EmbedRunnerVectors.cpp
// (file contents to vectors), EmbedRunnerPass.cpp (the indexing pass), EmbedRunnerSearch.cpp,
// EmbedRunnerClusters.cpp, EmbedRunnerScope.cpp and EmbedRunnerStats.cpp.
#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "Activity.h"
#include "DelayClock.h"
#include "EmbedCatalog.h"
#include "EmbedEngine.h"
#include "FileItem.h"
#include "GemmaConfig.h"
#include "HFDownload.h"
#include "JsonDecode.h"
#include "RateETA.h"

class IndexRevision;
class ScanRun;
class Core;
class Defaults;
class GemmaImageEmbedder;
class ImageEmbedEngine;

// The task prefix a text is embedded under.
enum class EmbedPrompt { query, document, clustering, classification };

// The exact text the model is given for `text` under `prompt`.
QString applyPrompt(EmbedPrompt prompt, const QString& text);

// What the core's store holds ("embed_stats").
struct EmbedStats {
    qint64 total = 0;    // files with an entry, with or without a vector
    qint64 text = 0;     // entries holding a vector of modality 0
    qint64 image = 0;    // ... of modality 1
    qint64 audio = 0;    // ... of modality 2
    qint64 pending = 0;  // files in scope still waiting
    qint64 bytes = 0;    // vectors, paths and keys
    std::optional<QString> sig;
    bool operator==(const EmbedStats&) const = default;
};
void decodeRecord(const nlohmann::json& j, EmbedStats& out, const JsonDecode::Path& at);

// One cluster of the core's meaning index ("clusters").
struct EmbedCluster {
    QString id;
    qint64 modality = 0;
    qint64 count = 0;
    qint64 bytes = 0;
    qint64 trash = 0;
    qint64 review = 0;
    QStringList sample;
    QString medoid;
    QString prefix;
    QStringList tokens;
    std::vector<float> centroid;
    bool operator==(const EmbedCluster&) const = default;
};
void decodeRecord(const nlohmann::json& j, EmbedCluster& out, const JsonDecode::Path& at);

class EmbedRunner final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)
    Q_PROPERTY(QString status READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString variantID READ variantID WRITE setVariantID NOTIFY variantIDChanged)
    Q_PROPERTY(int dim READ dim WRITE setDim NOTIFY dimChanged)
    Q_PROPERTY(int towers READ towersRaw WRITE setTowersRaw NOTIFY towersChanged)
    Q_PROPERTY(bool autoIndex READ autoIndex WRITE setAutoIndex NOTIFY autoChanged)
    Q_PROPERTY(QString scopeMode READ scopeMode NOTIFY scopeModeChanged)
    Q_PROPERTY(QStringList scopeExts READ scopeExts NOTIFY scopeExtsChanged)
    Q_PROPERTY(int diskTick READ diskTick NOTIFY diskTickChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY statusChanged)
    Q_PROPERTY(int installedTowers READ installedTowersRaw NOTIFY diskTickChanged)
    Q_PROPERTY(QString etaText READ etaTextOrEmpty NOTIFY etaChanged)

  public:
    enum class Kind { idle, loading, downloading, indexing, failed };
    struct Status {
        Kind kind = Kind::idle;
        double fraction = 0;  // downloading
        qint64 done = 0;      // indexing
        qint64 total = 0;     // indexing
        QString message;      // failed
        bool operator==(const Status&) const = default;
        static Status idle() { return {}; }
        static Status loading() { return {Kind::loading, 0, 0, 0, {}}; }
        static Status downloading(double f) { return {Kind::downloading, f, 0, 0, {}}; }
        static Status indexing(qint64 done, qint64 total) { return {Kind::indexing, 0, done, total, {}}; }
        static Status failed(QString m) { return {Kind::failed, 0, 0, 0, std::move(m)}; }
    };

    // One file the core offers for embedding ("embed_pending"); all five members required.
    struct Pending {
        QString path;
        QString key;
        qint64 modality = 0;  // 0 text, 1 image (pictures and movies), 2 audio
        QString title;
        QString text;
    };

    struct ScopeGroup {
        QString name;
        QStringList exts;
        bool operator==(const ScopeGroup&) const = default;
    };

    // A tower file's name, its bytes so far and its own total; called on any thread.
    using FileProgress = std::function<void(const QString& file, int64_t done, int64_t total)>;
    // Fills a model folder from a hub repository with towers (GemmaEmbedEngine::download).
    using Download = std::function<QCoro::Task<void>(QString repo, GemmaTowers towers, QString folder,
                                                     FileProgress progress)>;
    // Loads a model folder with a set of towers (blocking; runs on the blocking pool).
    using Loader = std::function<std::shared_ptr<EmbedEngine>(const QString& folder, GemmaTowers towers)>;
    // A still frame of a movie, fitted in px x px; none when there is none (asynchronous).
    using Poster = std::function<QCoro::Task<std::optional<QImage>>(QString path, int px)>;

    struct Deps {
        Core* core = nullptr;                 // none: Core::shared()
        std::function<QString()> supportDir;  // empty: Core::supportDir()
        Loader loader;                        // empty: GemmaEmbedEngine::load
        DelayClock* clock = nullptr;          // none: DelayClock::system()
        std::function<double()> now;          // seconds since 1970; empty: the system clock
        // Whether ffmpeg and ffprobe are there (movies and sound files need them); empty:
        // looks them up.
        std::function<bool()> hasFFmpeg;
        Poster poster;      // empty: ffprobe and ffmpeg, the frame at a third of the duration
        Download download;  // empty: GemmaEmbedEngine::download from download()'s hub
    };

    static constexpr std::array<int, 4> dimensions = {128, 256, 512, 768};
    static const std::vector<QString>& labels();
    static constexpr std::array<float, 3> labelMin = {0.7f, 0.55f, 0.55f};
    static constexpr int idleSeconds = 180;

    // Reads the settings from `defaults` (which must outlive the runner) and, once the event
    // loop runs, the indexing scope from the core.
    explicit EmbedRunner(Defaults& defaults, QObject* parent = nullptr);
    EmbedRunner(Defaults& defaults, Deps deps, QObject* parent = nullptr);
    ~EmbedRunner() override;

    void setActivity(Activity* activity);
    // The window the runner works for: the revision a finished pass raises and the scan a pass
    // waits behind. Set once by the composition root and held weakly; passes restart on their
    // own (after a scope change, an installation, a pass asked for meanwhile) only while set.
    void setWindow(IndexRevision* revision, ScanRun* scan);
    Activity* activity() const { return m_activity; }
    IndexRevision* revision() const;
    bool isAvailable() const { return true; }

    // --- state and settings (EmbedRunner.cpp)
    const Status& status() const { return m_status; }
    QString statusText() const;
    QString variantID() const { return m_variantID; }
    void setVariantID(const QString& id);
    int dim() const { return m_dim; }
    void setDim(int dim);
    GemmaTowers towers() const { return m_towers; }
    void setTowers(GemmaTowers towers);  // the text tower is always added
    int towersRaw() const { return int(m_towers.rawValue()); }
    void setTowersRaw(int raw) { setTowers(GemmaTowers::fromRaw(raw)); }
    bool autoIndex() const { return m_auto; }
    void setAutoIndex(bool on);
    QString scopeMode() const { return m_scopeMode; }
    QStringList scopeExts() const { return m_scopeExts; }
    const QList<ScopeGroup>& scopeGroups() const { return m_scopeGroups; }
    const RateETA& eta() const { return m_eta; }
    const std::optional<EmbedStats>& stats() const { return m_stats; }
    int diskTick() const { return m_diskTick; }
    bool running() const { return m_running; }

    // The model folder of a variant: "embedDir" (when not empty) for the chosen one, else
    // <support>/embed/models/<repo with "/" as "--">. None for an id outside the catalogue.
    std::optional<QString> directory(const QString& id) const;
    // All five files of the text model are there and not empty.
    bool isInstalled(const QString& id) const;
    // The chosen variant's towers whose files are there; empty without the configuration
    // files or the text weights.
    GemmaTowers installedTowers() const;
    int installedTowersRaw() const { return int(installedTowers().rawValue()); }
    bool isInstalled() const { return installedTowers().testFlag(GemmaTower::text); }
    // The model signature the core's store is tied to: repo|dim|p2|v70.
    QString signature() const;
    // A pass runs, or the status says indexing or loading.
    bool busy() const;
    std::optional<QString> etaText() const;
    QString etaTextOrEmpty() const { return etaText().value_or(QString()); }

    // --- indexing pass (EmbedRunnerPass.cpp)
    // Starts a pass (or marks the running one to run again) and chains `then` behind the
    // indexing chain. Without the text tower, or while downloading, the chain runs at once.
    void start(std::function<void()> then);
    // Drops the follow-up, halts the pass and leaves the status idle (unless downloading).
    Q_INVOKABLE void stop();
    // Deletes every stored vector and indexes everything again.
    void reindex();

    // The picture side of `engine` as the image embedder takes it.
    static std::shared_ptr<ImageEmbedEngine> imageSide(std::shared_ptr<EmbedEngine> engine);

    // --- engine lending (EmbedRunnerEngine.cpp)
    // The image embedder with one lease, for photo analysis; none (and no lease) without the
    // vision tower or on any failure. The borrower gives the lease back with unlease().
    QCoro::Task<std::shared_ptr<GemmaImageEmbedder>> acquireImageEmbedder();
    void unlease();
    int leases() const { return m_leases; }
    // A download of model files runs.
    bool downloading() const { return m_status.kind == Kind::downloading; }
    // The download size in bytes of each tower ("text", "vision", "audio") of the chosen variant.
    QHash<QString, qint64> variantBytes() const;
    bool engineLoaded() const { return m_engine != nullptr; }

    // --- installation and management (EmbedRunnerInstall.cpp)
    // Each of these stops indexing first and starts it again afterwards when the text tower is
    // installed, automatic indexing is on and the runner has its window. None
    // throws; a failed install ends in status failed(message) and a failed job.
    //
    // Makes `towers` (and the text tower) of the chosen variant available, downloading what is
    // missing with the job "Downloading <title> meaning model" and its progress ("<file> · 42%").
    // One download at a time: returns at once while one runs.
    QCoro::Task<void> install(GemmaTowers towers);
    // Deletes the weight files of the optional towers in `tower` (never the text tower's).
    Q_INVOKABLE void removeTower(int towerRaw) { removeTower(GemmaTowers::fromRaw(towerRaw)); }
    void removeTower(GemmaTowers tower);
    // Deletes a catalogue variant's folder below the support folder's embed/models (never
    // through a link, never the "embedDir" folder). The chosen variant stays chosen.
    Q_INVOKABLE void deleteVariant(const QString& id);
    // Makes another catalogue variant the chosen one (without downloading it).
    Q_INVOKABLE void selectVariant(const QString& id);
    // Chooses another vector length (one of `dimensions`, other than the current one; anything
    // else is ignored); the next pass rebuilds the index under the new signature.
    Q_INVOKABLE void setDimension(int d);
    // Where model files come from; tests point its hub at a local server.
    HFDownload& download() { return m_download; }

    // --- file contents to vectors (EmbedRunnerVectors.cpp)
    // One vector per item, in order: `dim` finite values, or empty when the file cannot be
    // embedded. Never throws. `hasFFmpeg` false leaves movies and sound files empty.
    static QCoro::Task<std::vector<std::vector<float>>> vectors(QList<Pending> items,
                                                                std::shared_ptr<EmbedEngine> engine,
                                                                std::shared_ptr<GemmaImageEmbedder> pictures,
                                                                int64_t dim, Poster poster = {});
    static bool isMovie(const QString& path);
    // A movie's frame at a third of its duration (at its start when that is unknown), from
    // ffprobe and ffmpeg.
    static Poster ffmpegPoster();

    // --- query vectors and search (EmbedRunnerSearch.cpp)
    // The unit vector of `text` under `prompt`, at the current length. Throws CoreError.
    QCoro::Task<std::vector<float>> vector(QString text, EmbedPrompt prompt);
    // The indexed files nearest in meaning to `text` (trimmed; empty finds nothing), best first.
    // Throws "Install the meaning model in Settings to search by meaning" without the text
    // tower, and the embedding's or the core's error.
    QCoro::Task<QList<FileItem>> search(QString text, std::optional<qint64> modality, QStringList kinds,
                                        std::optional<qint64> minSize, std::optional<QString> under,
                                        qint64 limit);
    // Photos-library pictures by content.
    QCoro::Task<QList<FileItem>> searchPhotos(QString text, qint64 limit);
    // One vector per picture path through the indexing path, without a runner (benchmarks).
    static QCoro::Task<std::vector<std::vector<float>>> benchImages(QStringList paths,
                                                                    std::shared_ptr<EmbedEngine> engine,
                                                                    int64_t dim);

    // --- clusters (EmbedRunnerClusters.cpp)
    struct NamedCluster {
        EmbedCluster cluster;
        QString name;
    };
    QCoro::Task<QList<NamedCluster>> clusters();
    // A built-in label when the centroid is clearly nearest to it, else "Like " + the
    // medoid's file name.
    static QString clusterName(const EmbedCluster& cluster,
                               const std::vector<std::vector<float>>& labelVectors);

    // --- scope and statistics (EmbedRunnerScope.cpp, EmbedRunnerStats.cpp)
    QCoro::Task<void> loadScope();
    QCoro::Task<void> setScope(QString mode, QStringList exts);
    QCoro::Task<void> refreshStats();

  Q_SIGNALS:
    void statusChanged();
    void variantIDChanged();
    void dimChanged();
    void towersChanged();
    void autoChanged();
    void scopeModeChanged();
    void scopeExtsChanged();
    void scopeGroupsChanged();
    void etaChanged();
    void statsChanged();
    void diskTickChanged();
    void runningChanged();
    void activityChanged();

  private:
    void setStatus(const Status& status);
    void setRunning(bool on);
    void setStats(const EmbedStats& stats);
    void setEta(const RateETA& eta);
    void mirrorScope(const QString& mode, const QStringList& exts);
    void raiseDiskTick();
    void halt();
    void dropEngine();
    // Starts a pass with no follow-up when the settings allow it (see install()).
    void restartIndexing();
    // <support>/embed/models/<repo with "/" as "--"> of a catalogue id.
    std::optional<QString> supportFolder(const QString& id) const;
    static QCoro::Task<void> installing(QPointer<EmbedRunner> self, EmbedVariant variant, GemmaTowers wanted,
                                        QString folder, qint64 expected, std::optional<QUuid> job);
    std::vector<int> modalities() const;
    Core& core() const;
    double nowSeconds() const;
    bool hasFFmpeg() const;
    Poster poster() const;

    // engine
    void lease();
    QCoro::Task<std::shared_ptr<EmbedEngine>> loadEngine();
    QCoro::Task<std::shared_ptr<GemmaImageEmbedder>> imageEmbedder(std::shared_ptr<EmbedEngine> engine);
    QString engineKey(GemmaTowers* load) const;

    // pass
    QCoro::Task<void> runPass(qint64 gen, std::optional<QUuid> job);
    QCoro::Task<qint64> pass(qint64 gen, std::optional<QUuid> job);
    QCoro::Task<void> ensureConfig();
    QCoro::Task<void> dropAndStart();
    QCoro::Task<void> sleepFor(std::chrono::milliseconds delay);

    // clusters
    QCoro::Task<std::vector<std::vector<float>>> labelVectors(EmbedPrompt prompt);

    struct LoadOutcome {
        std::shared_ptr<EmbedEngine> engine;
        std::exception_ptr error;
    };

    Defaults& m_defaults;
    Deps m_deps;
    Status m_status;
    QString m_variantID;
    int m_dim = 512;
    GemmaTowers m_towers;
    bool m_auto = true;
    QString m_scopeMode = QStringLiteral("only");
    QStringList m_scopeExts;
    QList<ScopeGroup> m_scopeGroups;
    RateETA m_eta;
    std::optional<EmbedStats> m_stats;
    QPointer<Activity> m_activity;
    QPointer<IndexRevision> m_revision;
    QPointer<ScanRun> m_scan;
    int m_diskTick = 0;
    bool m_running = false;

    bool m_task = false;  // a pass task exists
    qint64 m_generation = 0;
    bool m_again = false;
    std::function<void()> m_followUp;

    std::shared_ptr<EmbedEngine> m_engine;
    std::optional<QString> m_engineKey;
    std::optional<QFuture<LoadOutcome>> m_loading;
    std::optional<QString> m_loadingKey;
    int m_leases = 0;
    std::optional<DelayClock::Ticket> m_idle;
    std::shared_ptr<GemmaImageEmbedder> m_images;
    std::shared_ptr<EmbedEngine> m_imagesEngine;  // the engine m_images was made over
    std::optional<QString> m_configured;
    std::optional<std::pair<QString, std::vector<std::vector<float>>>> m_promptCache;
    std::optional<std::pair<QString, std::map<EmbedPrompt, std::vector<std::vector<float>>>>> m_labelCache;
    HFDownload m_download;

    friend class EmbedRunnerProbe;  // tests look at the private state through it
};

void decodeRecord(const nlohmann::json& j, EmbedRunner::Pending& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, EmbedRunner::ScopeGroup& out, const JsonDecode::Path& at);
