// A scan from its start to its end: the start with the scan settings, the poll loop that
// follows the core's progress record four times a second and publishes it, the scan's job in
// the job list (its Stop cancels the scan), the end of a scan (the revision, the toast or the
// alert) and the chain of passes that follows a finished one: photo analysis, the meaning
// index, the Ilvo decision model, each when its setting allows it.
//
// `progress` is the last record read; a scan runs while its state is "running". GUI thread
// only; the progress read runs off it.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "ScanProgress.h"

class Activity;
class Core;
class IndexRevision;
class Notices;
class ScanSettings;

// What the post-scan chain starts: the application's runners, which the composition root
// hands in, bound to the window they report to. The chain itself (which step runs when, and
// its settings) is ScanRun's.
class PostScanPasses {
  public:
    virtual ~PostScanPasses() = default;
    // Photo analysis; `then` runs when its pass is over.
    virtual void startVisual(std::function<void()> then) = 0;
    // Whether the meaning index may run now: its automatic setting is on and the text tower
    // of the embedding model is installed.
    virtual bool embedCanIndex() = 0;
    // The meaning index; `then` runs when it is done or cannot run.
    virtual void startEmbed(std::function<void()> then) = 0;
    // The Ilvo decision model over the whole list.
    virtual void startIlvo() = 0;
};

class ScanRun final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The scan belongs to AppState")
    Q_PROPERTY(bool scanning READ isScanning NOTIFY progressChanged)

  public:
    // What a scan needs beyond the core, the job list, the settings, the notices it reports to
    // and the revision it raises (each must outlive the run).
    struct Links {
        std::shared_ptr<PostScanPasses> passes;  // none: no pass follows a scan
        std::function<void()> resetPhotosCache;  // after a finished scan
        std::chrono::milliseconds pollInterval{250};
    };

    // Reads the core's progress record once (a scan may already be running).
    ScanRun(Core& core, Activity& activity, ScanSettings& settings, Notices& notices, IndexRevision& revision,
            Links links, QObject* parent = nullptr);

    const std::optional<ScanProgress>& progress() const { return m_progress; }
    void setProgress(const std::optional<ScanProgress>& progress);
    // Whether the last record read says a scan runs.
    bool isScanning() const { return m_progress && m_progress->running(); }

    // The job of the running scan; none between scans.
    const std::optional<QUuid>& job() const { return m_job; }

    // Starts a scan of `roots` (none: the configured roots) and follows it to its end: the
    // alert when nothing is left to scan, a toast when the core refuses, else a keep-awake job
    // whose Stop cancels the scan, and the poll loop.
    void start(const std::optional<QStringList>& roots = std::nullopt);
    Q_INVOKABLE void scanNow() { start(); }
    // Asks the core to stop the running scan; the poll loop sees it end.
    Q_INVOKABLE void cancel();

  signals:
    void progressChanged();
    void jobChanged();

  private:
    void setJob(const std::optional<QUuid>& job);
    void poll();
    // One turn's work after the read: publish, update the job; true while the scan runs.
    bool pollTurn(const std::optional<ScanProgress>& record);
    void updateJob(const ScanProgress& record);
    void end(const ScanProgress& record);
    void postScanVisual();
    void postScanEmbed();
    void postScanIlvo();
    static QCoro::Task<void> pollLoop(QPointer<ScanRun> self, quint64 generation);

    Core& m_core;
    Activity& m_activity;
    ScanSettings& m_settings;
    Notices& m_notices;
    IndexRevision& m_revision;
    Links m_links;
    std::optional<ScanProgress> m_progress;
    std::optional<QUuid> m_job;
    // The running poll loop is the one whose generation is current; a new loop moves it on,
    // which ends the old one at its next turn.
    quint64 m_pollGeneration = 0;
};
