// A shrink queue: files go to the first of the engine's encoders that accepts them. In this
// build an engine holds its kind, settings and encoders, the job list it will report to and
// its queue of pending jobs, but it runs nothing: no encoder shrinks yet.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Activity.h"
#include "EditItem.h"
#include "ShrinkEncoder.h"
#include "TrashRequest.h"

class Core;
class PhotosLibrary;
class Trash;

enum class ShrinkKind { media, docs };

class ShrinkEngine final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)

  public:
    // One queued file, identified by its path: an engine never holds two jobs of one path.
    struct Job {
        QString path;                    // as queued
        qint64 size = 0;                 // bytes
        int encoder = 0;                 // position in encoders()
        std::optional<QString> localID;  // the asset of a photo-library item

        bool operator==(const Job&) const = default;
    };

    // The state of a job: pending, working, or finished as done (with the result's path and
    // size), skipped or failed (each with the reason the user reads).
    struct State {
        enum class Kind { pending, working, done, skipped, failed };
        Kind kind = Kind::pending;
        QString output;   // done: the result's path
        qint64 size = 0;  // done: the result's size in bytes
        QString reason;   // skipped, failed

        static State done(QString output, qint64 size) { return {Kind::done, std::move(output), size, {}}; }
        static State skipped(QString reason) { return {Kind::skipped, {}, 0, std::move(reason)}; }
        static State failed(QString reason) { return {Kind::failed, {}, 0, std::move(reason)}; }
        bool operator==(const State&) const = default;
    };

    // `settings` (MediaSettings or DocSettings) must outlive the engine.
    ShrinkEngine(ShrinkKind kind, QObject* settings, std::vector<std::unique_ptr<ShrinkEncoder>> encoders,
                 QObject* parent = nullptr);
    ~ShrinkEngine() override;

    ShrinkKind kind() const { return m_kind; }
    QObject* settings() const { return m_settings; }
    const std::vector<std::unique_ptr<ShrinkEncoder>>& encoders() const { return m_encoders; }

    void setActivity(Activity* activity);
    Activity* activity() const { return m_activity; }

    // The queue, in the order the files were added.
    const QList<Job>& jobs() const { return m_jobs; }

    // Queues (path, size) pairs; what it refuses it drops without a word. An existing folder
    // stands for those of its direct entries (sizes from the disk) that allowed() accepts, an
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

    // False: this build cannot shrink files yet.
    bool isAvailable() const { return false; }

    // What undo() works with and reports to; everything must outlive the undo.
    struct UndoLinks {
        Core* core = nullptr;
        Trash* trash = nullptr;
        PhotosLibrary* photos = nullptr;
        Activity* activity = nullptr;
        std::function<void(const QString&)> alert;  // the window's error alert
        std::function<void(const QString&)> toast;  // a toast without Undo
        std::function<void()> bumpRevision;         // the index changed: pages reload
        std::function<void(const QUrl&)> openURL;
        // How a path is written in a failure line (any thread); empty: as it is.
        std::function<QString(const QString&)> displayPath;
    };

    // Undoes the shrinks of `items` that are not undone yet. A file's smaller copy goes to
    // the Trash (recorded as a Trash batch of its own) and, when the shrink had moved the
    // original to the Trash, the original goes back to its path, never over another file. A
    // Photos item's smaller copy is deleted from the library, whose Recently Deleted keeps
    // the original. Every outcome is reported (job, toast, alert); it never throws.
    static QCoro::Task<void> undo(QList<EditItem> items, UndoLinks links);

  Q_SIGNALS:
    void jobsChanged();

  private:
    ShrinkKind m_kind;
    QObject* m_settings;
    std::vector<std::unique_ptr<ShrinkEncoder>> m_encoders;
    QPointer<Activity> m_activity;
    QList<Job> m_jobs;
};
