// A shrink queue and its runs. The application has two engines, one per ShrinkKind: media
// (ImageEncoder, VideoEncoder, AudioEncoder over MediaSettings) and documents (five encoders
// over DocSettings). Files are queued as jobs keyed by their path and given to the first
// encoder that takes them; start() works through the pending jobs, at most four at once and at
// most one heavy, places each kept result where the output choice says (never losing an
// original), records the batch in the History and reports the saving. undo() reverses what
// such a run recorded.
//
// GUI thread only: every method runs there and changes jobs() only there; the file work of a
// job runs off it.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "Activity.h"
#include "BatchNames.h"
#include "EditItem.h"
#include "RateETA.h"
#include "ShrinkEncoder.h"
#include "ShrinkState.h"
#include "TrashRequest.h"

class IndexRevision;
class Notices;
class Core;
namespace ShrinkJournal {
enum class Step : int;
}
class PhotosLibrary;
struct PhotosEncoding;
class Trash;

class ShrinkEngine final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(qint64 saved READ saved NOTIFY jobsChanged)
    Q_PROPERTY(qint64 doneBytes READ doneBytes NOTIFY jobsChanged)

  public:
    // The state of a job (ShrinkState.h); the photo library's shrinking in place answers with one too.
    using State = ShrinkState;

    // One queued file, identified by its path: an engine never holds two jobs of one path.
    struct Job {
        QString path;                    // as queued
        qint64 size = 0;                 // bytes on disk, as queued
        int encoder = 0;                 // position in encoders(); chosen again when a run starts
        std::optional<QString> localID;  // the asset of a photo-library item (its source); none: a file
        bool heavy = false;              // the encoder's heavy()
        State state;
        std::optional<qint64> before;        // what the saving is measured against, when not `size`
        std::optional<QString> note;         // a remark shown with the job
        std::optional<QString> originalNow;  // where a replaced original lies now (in the Trash)

        bool operator==(const Job&) const = default;
    };

    // Where an original went when its result replaced it: the "trash_record" item.
    struct TrashEntry {
        QString original;
        QString trashed;  // its path in the Trash; empty when none was reported
        qint64 size = 0;

        bool operator==(const TrashEntry&) const = default;
    };

    // The photo-library original of a shrunk item: deleted after the run.
    struct PhotoOriginal {
        QString id;    // local identifier
        QString path;  // its "photos://" path

        bool operator==(const PhotoOriginal&) const = default;
    };

    // The result of shrinking one job.
    struct Outcome {
        State state;
        std::optional<TrashEntry> trash;
        std::optional<PhotoOriginal> photo;
        std::optional<qint64> before;
        std::optional<QString> note;
        std::optional<QString> intent;  // the journal's record of the placing, until it is recorded

        static Outcome of(State state) {
            Outcome o;
            o.state = std::move(state);
            return o;
        }
    };

    // The window's reports of a run or an undo.
    struct Reports {
        std::function<void(const QString&)> toast;  // a toast without Undo
        std::function<void(const QString&)> alert;  // the window's error alert
        std::function<void()> bumpRevision;         // the index changed: pages reload
    };

    // What a run reports to; everything must outlive the run.
    struct RunLinks : Reports {
        Core* core = nullptr;
        Trash* trash = nullptr;
        PhotosLibrary* photos = nullptr;
    };

    // `settings` must outlive the engine.
    ShrinkEngine(ShrinkKind kind, ShrinkSettings* settings,
                 std::vector<std::unique_ptr<ShrinkEncoder>> encoders, QObject* parent = nullptr);
    ~ShrinkEngine() override;

    ShrinkKind kind() const { return m_kind; }
    ShrinkSettings* settings() const { return m_settings; }
    const std::vector<std::unique_ptr<ShrinkEncoder>>& encoders() const { return m_encoders; }

    void setActivity(Activity* activity);
    Activity* activity() const { return m_activity; }

    // The core, Trash and photo library that start() hands to its run; set once by the
    // composition root.
    void setServices(Core* core, Trash* trash, PhotosLibrary* photos);
    // The window's toast and alert and the index revision that start() and archiveFolder()
    // report to; set once by the composition root and held weakly (a report without them is
    // dropped).
    void setWindow(Notices* notices, IndexRevision* revision);
    Core* core() const { return m_core; }
    Trash* trash() const { return m_trash; }
    PhotosLibrary* photos() const { return m_photos; }

    // The queue, in the order the files were added.
    const QList<Job>& jobs() const { return m_jobs; }
    bool running() const { return m_running; }
    // How far the encoder of the working job at `path` has come, 0 to 1; none while it has not
    // said (most encoders never do: a picture takes a moment). Changes with progressChanged().
    std::optional<double> progressOf(const QString& path) const;
    // The time the working job at `path` has left, worded as the job list words it ("about
    // 3 min left"), from how fast its progress moves; none until that can be told.
    std::optional<QString> timeLeftOf(const QString& path) const;
    // The clock the time left is measured by; tests put their own in.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    // Whether the job ended because its run was stopped: the next start takes it again.
    static bool stopped(const Job& job);

    // Queues (path, size) pairs; what it refuses it drops without a word. An existing folder
    // stands for those of its direct entries (their space on disk) that allowed() accepts, an
    // encoder handles and whose names do not begin with "."; they are added by the same rules
    // in turn. Any other path becomes a pending job when allowed() accepts it, an encoder
    // handles it and no job has that path yet. A file inside a photo library folder that
    // names an asset is queued as that asset, with its size from the disk when none is given.
    void add(const QList<TrashItem>& items);

    // The position of the first encoder that handles `path`, or none.
    std::optional<int> encoderIndex(const QString& path) const;

    // Whether `path` may be shrunk. A path inside a ".photoslibrary/" folder only when it
    // names an asset; otherwise refused in the home folder's "Library" and application data
    // folders (~/Library, $XDG_DATA_HOME, $XDG_CONFIG_HOME, $XDG_CACHE_HOME), under "/Library/",
    // "/System/" or "/Applications/", inside an ".app/", "/node_modules/" or a hidden
    // component ("/."). Everything else is allowed, a path that cannot be examined too (Linux
    // has no files whose content lives only in the cloud).
    static bool allowed(const QString& path);

    // Whether the folder at `path` may be packed into an archive: allowed() accepts it, it is
    // not the home folder, has at least four components (the root counted as one), does not
    // end in ".app" or lie in a photo library, exists, is a folder and is no package (a folder
    // with one of the extensions the index counts as packages).
    static bool canArchive(const QString& path);

    // What a folder holds: its regular files (every hard link counted), their lengths with each
    // hard-linked file once (`bytes`) and with every link (`all`), and the space they take on
    // disk (512-byte blocks, each file once).
    struct FolderListing {
        int files = 0;
        qint64 bytes = 0;
        qint64 all = 0;
        qint64 disk = 0;
        bool operator==(const FolderListing&) const = default;
    };

    // Everything below `folder`, hidden files included, links not followed; zeros when the
    // folder cannot be read. Blocking.
    static FolderListing folderListing(const QString& folder);

    // Packs the folder at `path` into an archive of `format` beside it ("Projects.tar.xz", or
    // "Projects 2.tar.xz", ... when taken), checks that it lists every file, moves the folder to
    // the Trash and records both in the History; returns at once. The job list shows the work
    // (its Stop ends the packing), failures reach the window's alert (none when stopped),
    // success its toast; the revision goes up in every case. The folder stays where it was whenever
    // the work fails.
    void archiveFolder(const QString& path, DocSettings::ArchiveFormat format);

    // Removes the jobs of these paths, except working ones; the others keep their order.
    void remove(const QSet<QString>& paths);
    // Removes every finished job.
    void clearFinished();

    // Over the done jobs: the sum of (before, else size) minus the result's size; and the sum
    // of (before, else size). 0 without done jobs; nothing is clamped.
    qint64 saved() const;
    qint64 doneBytes() const;
    // Whether a done job's result left its original where it was (a copy beside it or in a
    // folder), so that it freed nothing.
    static bool keptOriginal(const Job& job);
    // What the run's texts say of the done jobs: " · saved " and what the results that took
    // their originals' place freed, and, for copies, " · the copies take " and their size
    // + ", originals kept" (one copy: "the copy takes …, original kept"); with only copies, no
    // "saved".
    QString savingsText() const;

    // One line saying what shrinking the file would give with the current settings; empty
    // when no encoder takes it.
    QString summary(const QString& path) const;

    // Encodes the file with the current settings (limited to its first `clip` seconds) into a
    // new file in the private "corvane-preview" folder and gives its path; the engine keeps no
    // record of it and no size rule applies. Throws CoreError "This kind of file can't be
    // shrunk here" or the encoder's error.
    QCoro::Task<QString> preview(QString path, double clip);

    // Removes the previews an earlier run of the application left in the "corvane-preview"
    // folder (one that ended before its compare sheet closed). Called once at start.
    static void emptyPreviews();

    // Works through the pending jobs in the background and returns at once; nothing while a
    // run is active or when no job is pending after the encoders were chosen again. The
    // outcomes go to jobs(), the job list, the History (through the core), the toast and the
    // alert of `links`.
    void start(RunLinks links);
    // The same over the services set by setServices() and the window set by setWindow().
    void start();
    // Asks the current run to stop: no further job starts, jobs in flight get the flag.
    void stop();

    // The text of a result for the History and summaries: the encoder's own line, then
    // "original moved to Trash" (replace) or "saved to " + the folder (with the home folder as
    // "~"), joined with " · ".
    static QString describe(const ShrinkEncoder& encoder, const QString& output,
                            const ShrinkOptions& options);

    // The History ("edit_record") item of a file's result at `output` of `after` bytes,
    // measured against `before`, described as describe() does with the run's `options`.
    static nlohmann::json historyItem(const ShrinkEncoder& encoder, const QString& original,
                                      const QString& output, qint64 before, qint64 after,
                                      const ShrinkOptions& options);

    // The path a result of `original` with extension `ext` is moved to: in options.folder
    // (output folder, when set) or beside the original; the original's name without its last
    // extension (and a ".tar" before it) + "." + ext when that is free (replace and folder;
    // replace also when it is the original's own path), else " (compressed)", " (compressed 2)",
    // ... before the extension, the first that is free.
    static QString destination(const QString& original, const QString& ext, const ShrinkOptions& options);

    // How the photo library's shrinking in place makes its copy: `encoder` (which must outlive
    // the shrink) with the options for photos, and the settings' answers about RAW and the cloud.
    static PhotosEncoding photosEncoding(const ShrinkEncoder* encoder, const ShrinkOptions& options,
                                         std::shared_ptr<StopFlag> stop);

    // Shrinks one job: encodes it into the private temporary folder, keeps the result only when
    // it is at most 95 % of the original, and places it (Photos items go to `photos`). None
    // when `stop` was set before the job began. Never throws.
    static QCoro::Task<std::optional<Outcome>> process(Job job, const ShrinkEncoder* encoder,
                                                       ShrinkOptions options, std::shared_ptr<StopFlag> stop,
                                                       Trash* trash, PhotosLibrary* photos);

    // For tests: called (any thread) with the final path of a result just before it is renamed
    // into place, after the original went to the Trash; empty by default.
    static void setBeforePlacingHook(std::function<void(const QString&)> hook);
    // For tests and plenko-shrink: called (any thread) as soon as each step of a placing is
    // written down, before the step's move; empty by default.
    static void setStepHook(std::function<void(ShrinkJournal::Step)> hook);

    // Settles what runs of processes that are gone left half done (ShrinkJournal): records the
    // results they had placed in the History and the Trash log and reads them into the index,
    // and removes their work files. Returns at once when there is nothing to settle.
    static QCoro::Task<void> recover(Core* core);

    // What undo() works with and reports to; everything must outlive the undo.
    struct UndoLinks : Reports {
        Core* core = nullptr;
        Trash* trash = nullptr;
        PhotosLibrary* photos = nullptr;
        Activity* activity = nullptr;
        std::function<void(const QUrl&)> openURL{};
        // How a path is written in a failure line (any thread); empty: as it is.
        std::function<QString(const QString&)> displayPath{};
    };

    // Undoes the shrinks of `items` that are not undone yet. A file's smaller copy goes to
    // the Trash (recorded as a Trash batch of its own) and, when the shrink had moved the
    // original to the Trash, the original goes back to its path, never over another file. The
    // copy moves only while it is the file the shrink made (a regular file of the recorded
    // size, not modified since the edit's time) and its original can go back: an item that
    // fails either is left as it is and listed with why. A Photos item's smaller copy is
    // deleted from the library, whose Recently Deleted keeps the original. Every outcome is
    // reported (job, toast, alert); it never throws.
    static QCoro::Task<void> undo(QList<EditItem> items, UndoLinks links);

    // Reports that set the alert and the toast on `notices` and raise `revision`; each is
    // dropped once its object is gone.
    static Reports reportsTo(Notices* notices, IndexRevision* revision);

  Q_SIGNALS:
    void jobsChanged();
    void runningChanged();
    void progressChanged();
    // The original paths of files and folders a run or an archiving moved to the Trash (their
    // results took their place), as soon as each went. Lists that hold their own copy of the
    // index's files drop them, as they do for the Trash actions' moves.
    void trashed(const QStringList& originals);

  private:
    struct Run;
    struct Archived;

    // The state's core, Trash, photo library, toast, alert and revision.
    RunLinks links() const;
    static QCoro::Task<void> archive(QPointer<ShrinkEngine> self, QString folder,
                                     DocSettings::ArchiveFormat format, RunLinks links,
                                     std::shared_ptr<StopFlag> stop, std::optional<QUuid> job);

    void setJobs(const QList<Job>& jobs);
    void setRunning(bool running);
    qsizetype indexOf(const QString& path) const;
    bool launchNext(const std::shared_ptr<Run>& run);
    void finished(const std::shared_ptr<Run>& run, const QString& path, Outcome outcome);
    // Reads the progress of the jobs in flight into the rows and the run's entry in the job list.
    void showProgress(Run& run);

    static QCoro::Task<void> runJob(QPointer<ShrinkEngine> self, std::shared_ptr<Run> run, Job job);
    static QCoro::Task<void> endRun(QPointer<ShrinkEngine> self, std::shared_ptr<Run> run);

    ShrinkKind m_kind;
    ShrinkSettings* m_settings;
    std::vector<std::unique_ptr<ShrinkEncoder>> m_encoders;
    QPointer<Activity> m_activity;
    QList<Job> m_jobs;
    bool m_running = false;
    std::shared_ptr<StopFlag> m_stopFlag;  // of the current or last run
    QHash<QString, double> m_progress;     // of the working jobs that reported, by path
    QHash<QString, RateETA> m_eta;         // their time left, by path
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTimeUtc(); };
    Core* m_core = nullptr;
    QPointer<Notices> m_notices;
    QPointer<IndexRevision> m_revision;
    Trash* m_trash = nullptr;
    PhotosLibrary* m_photos = nullptr;
    BatchNames m_batchNames;
};
