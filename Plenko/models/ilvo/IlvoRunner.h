// The Ilvo decision model at work: after a scan, on request, or for the photo proposals once
// the photo analyser is done, a pass loads the chosen model, takes the proposals still
// waiting for its opinion from the core four at a time, answers each description off the GUI
// thread, stores the answers and publishes the proposals the core re-judged. One instance,
// held by AppState; GUI thread only. Also finds the model folders on disk and installs,
// chooses and removes models.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "Activity.h"
#include "HFDownload.h"
#include "IlvoPending.h"

class Core;
class Defaults;
class IndexRevision;
class Notices;
class ScanSettings;

class IlvoRunner final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool installed READ installed NOTIFY changed)
    Q_PROPERTY(int processed READ processed NOTIFY changed)
    Q_PROPERTY(int total READ total NOTIFY changed)
    Q_PROPERTY(QString current READ currentText NOTIFY changed)
    Q_PROPERTY(int tick READ tick NOTIFY changed)
    Q_PROPERTY(int memoriesFound READ memoriesFound NOTIFY changed)
    Q_PROPERTY(bool imagesOnly READ imagesOnly NOTIFY changed)
    Q_PROPERTY(bool afterVision READ afterVision WRITE setAfterVision NOTIFY changed)
    Q_PROPERTY(QString installLog READ installLog NOTIFY changed)

  public:
    enum class Kind { failed, idle, notInstalled, installing, loading, running, done };
    struct Status {
        Kind kind = Kind::idle;
        QString message;  // failed only
        bool operator==(const Status&) const = default;
    };

    // Answers one description (runs off the GUI thread); made from a model folder by a Loader,
    // which may throw (the pass then fails with the error's text).
    using Predict = std::function<nlohmann::json(const std::string&)>;
    using Loader = std::function<Predict(const QString& folder)>;

    // `supportDir` gives the application's data folder; `loader` empty loads IlvoEngine.
    IlvoRunner(Core& core, Defaults& defaults, std::function<QString()> supportDir, Loader loader = {},
               QObject* parent = nullptr);
    ~IlvoRunner() override;

    void setActivity(Activity* activity);
    Activity* activity() const { return m_activity; }
    // Starts the photo analyser and calls `then` once it ends; readPhotos() waits for it when
    // photos are still to be analysed. Unset: no analyser, the photos are read at once.
    using StartVision = std::function<void(std::function<void()> then)>;
    void setVision(StartVision startVision) { m_startVision = std::move(startVision); }
    // What the runner reports to in the window: the revision a finished pass raises, the alert
    // and the scan settings an installation turns automatic passes on in. Set once by the
    // composition root; each is held weakly and skipped while unset.
    void setWindow(IndexRevision* revision, Notices* notices, ScanSettings* settings);

    // Begins a pass, or remembers one for after the running pass. Returns at once.
    void start(bool imagesOnly);
    // Ends the running pass (its job finishes "Stopped").
    Q_INVOKABLE void stop();
    // Answers the photo proposals, after the photo analyser when it still has photos to look at.
    void readPhotos();

    // --- installation and choice
    // Installs the model (the chosen one when `id` is none or blank) into its own folder,
    // makes it the chosen one and, once it is complete, starts a pass when files wait. An id
    // that is not owner/name fails with "Use a Hugging Face name like org/model". Ignored
    // while busy. Returns at once.
    void install(const std::optional<QString>& id);
    // Makes the model the chosen one (installing it first when missing); the stored answers of
    // the previous model are dropped and a pass starts when files wait.
    QCoro::Task<void> use(QString id);
    // Removes the model's own folder and its model hub cache folder; when it was the chosen
    // one, the first downloaded model of the catalogue (else the default) becomes chosen.
    // Nothing while installing.
    QCoro::Task<void> remove(QString id);
    // Stops, and removes the Ilvo folder and every catalogue model's model hub cache folder.
    void uninstall();
    // The folders uninstall() removes: the Ilvo folder, then each catalogue model's model hub
    // cache folder, in catalogue order.
    QStringList folders() const;
    // Where models are downloaded from (tests point it at a local server).
    HFDownload& download() { return m_download; }
    Core& core() const { return m_core; }
    Defaults& defaults() const { return m_defaults; }

    // The status as text: the case name, or failed("message").
    QString status() const;
    Status state() const { return m_status; }
    bool busy() const;
    bool installed() const;
    int processed() const { return m_processed; }
    int total() const { return m_total; }
    const std::optional<QString>& current() const { return m_current; }
    QString currentText() const { return m_current.value_or(QString()); }
    const QList<IlvoUpdate>& feed() const { return m_feed; }
    const QHash<QString, Candidate>& updates() const { return m_updates; }
    int tick() const { return m_tick; }
    int memoriesFound() const { return m_memoriesFound; }
    QString installLog() const { return m_installLog; }
    bool imagesOnly() const { return m_imagesOnly; }
    bool afterVision() const { return m_afterVision; }
    void setAfterVision(bool on);

    // --- model folders
    static QString defaultModel();
    // The chosen model's id ("ilvoModel"), the default when unset.
    QString chosenModel() const;
    // The model's own folder: <support>/ilvo/models/<id with "/" as "--">.
    QString modelFolder(const QString& id) const;
    // The folder the model loads from: its own folder when complete, else the first complete
    // snapshot (by name) of the model hub's cache under home; none when neither exists.
    std::optional<QString> resolved(const QString& id) const;
    bool isDownloaded(const QString& id) const { return resolved(id).has_value(); }
    // The model hub's cache folder of the model under home (removed with the model).
    static QString hubFolder(const QString& id);
    // Whether every checkpoint file exists under `folder`.
    static bool complete(const QString& folder);
    // HFDownload::validRepo: only such ids become addresses and folders.
    static bool validId(const QString& id);

  signals:
    void changed();

  private:
    struct Pass {
        QPointer<IlvoRunner> self;
        QPointer<IndexRevision> revision;
        QPointer<Activity> activity;
        std::optional<QUuid> job;
        bool imagesOnly = false;
        qint64 generation = 0;
        QString folder;
        std::shared_ptr<std::atomic<bool>> cancelled;
        Core* core = nullptr;
        Loader loader;
    };
    static QCoro::Task<void> run(Pass pass);
    static QCoro::Task<void> installing(QPointer<IlvoRunner> self, QString id, QString previous,
                                        std::optional<QUuid> job);
    static QCoro::Task<void> choose(QPointer<IlvoRunner> self, QString id);
    static QCoro::Task<void> removing(QPointer<IlvoRunner> self, QString id);
    void failInstall(const QString& id, const QString& previous, const std::optional<QUuid>& job,
                     const QString& why);
    void removeFolders(const QString& id) const;
    static QCoro::Task<void> clearAnswers(Core* core);
    static QCoro::Task<void> startWhenWaiting(QPointer<IlvoRunner> self);
    static QCoro::Task<void> photos(QPointer<IlvoRunner> self, Core* core);
    bool current(const Pass& pass) const { return m_generation == pass.generation; }
    void finishQueued();
    void publish(const QList<IlvoUpdate>& rows);
    void setStatus(Status status);
    Status restingStatus() const;

    Core& m_core;
    Defaults& m_defaults;
    std::function<QString()> m_supportDir;
    Loader m_loader;
    HFDownload m_download;
    Status m_status;
    int m_processed = 0;
    int m_total = 0;
    std::optional<QString> m_current;
    QList<IlvoUpdate> m_feed;
    QHash<QString, Candidate> m_updates;
    int m_tick = 0;
    int m_memoriesFound = 0;
    QString m_installLog;
    bool m_imagesOnly = false;
    bool m_afterVision = false;
    bool m_again = false;
    qint64 m_generation = 0;
    QPointer<Activity> m_activity;
    StartVision m_startVision;
    QPointer<IndexRevision> m_revision;
    QPointer<Notices> m_notices;
    QPointer<ScanSettings> m_settings;
    std::shared_ptr<std::atomic<bool>> m_cancelled;  // of the running pass
};
