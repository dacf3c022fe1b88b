// ShrinkEngine::archiveFolder: packing a whole folder into one archive beside it, checked, with
// the folder moved to the Trash and both recorded in the History so that undo puts it back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QUuid>
#include <atomic>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "ArchiveEncoder.h"
#include "Blocking.h"
#include "FileMove.h"
#include "Fmt.h"
#include "OwnIndex.h"
#include "ShrinkEngine.h"
#include "ShrinkFiles.h"
#include "ShrinkRequests.h"
#include "Trash.h"

using json = nlohmann::json;

namespace {

using ShrinkFiles::existsAt;
using ShrinkFiles::syncPath;

// The hidden archive being written; removed unless it was moved into place.
class TemporaryArchive final {
  public:
    explicit TemporaryArchive(QString path) : m_path(std::move(path)) {}
    // After the archive has moved to its final name nothing exists at this path, so only an
    // abandoned one is removed. The coroutine and its worker share the object, and the file goes
    // with the last of them.
    ~TemporaryArchive() {
        if (existsAt(m_path)) QFile::remove(m_path);
    }
    // A copy would remove the same file a second time, perhaps while it is still being written.
    TemporaryArchive(const TemporaryArchive&) = delete;
    TemporaryArchive& operator=(const TemporaryArchive&) = delete;
    const QString& path() const { return m_path; }

  private:
    QString m_path;
};

}  // namespace

// What the file work hands to the recording.
struct ShrinkEngine::Archived {
    QString out;
    qint64 before = 0;  // the folder's space on disk
    qint64 after = 0;   // the archive's length
    QString trashed;    // the folder's path in the Trash; empty when none was reported
    int files = 0;
};

// Counts the regular files below the folder, without descending into linked directories. `files`
// and `all` count every name, `bytes` and `disk` a hard-linked file once. A 1000-byte file under
// two names and a 500-byte one give files 3, all 2500 and bytes 1500.
ShrinkEngine::FolderListing ShrinkEngine::folderListing(const QString& folder) {
    FolderListing listing;
    std::unordered_set<ino_t> linked;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // lstat() looks at a link itself, so a link is left out instead of being counted as its
        // target. An entry that vanished meanwhile is passed over.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        ++listing.files;
        listing.all += qint64(st.st_size);
        // Comes after the two counts by name and before the two by content: a further name of an
        // inode already seen adds to the first pair only.
        if (st.st_nlink > 1 && !linked.insert(st.st_ino).second) continue;
        listing.bytes += qint64(st.st_size);
        // Linux counts st_blocks in units of 512 bytes whatever the file system's block size. A
        // sparse file therefore takes less here than its length.
        listing.disk += qint64(st.st_blocks) * 512;
    }
    return listing;
}

void ShrinkEngine::archiveFolder(const QString& path, DocSettings::ArchiveFormat format) {
    // Drops a trailing slash, with which fileName() would be empty: "/home/Photos/" gives
    // "Photos".
    const QString folder = QDir::cleanPath(path);
    const QString name = QFileInfo(folder).fileName();
    // Shared by the cancel callback and the coroutine, since either may outlast the other.
    auto stop = std::make_shared<StopFlag>();
    std::optional<QUuid> job;
    if (m_activity)
        job = m_activity->start(QStringLiteral("Archiving ") + name, QStringLiteral("archivebox"), QString(),
                                true, [stop] { stop->set(); });
    // The task is not awaited: a QCoro coroutine starts at once and runs on after its task object
    // is dropped. It therefore takes its arguments by value and the engine as a QPointer, which
    // turns null if the engine is destroyed between two steps.
    archive(this, folder, format, links(), stop, job);
}

QCoro::Task<void> ShrinkEngine::archive(QPointer<ShrinkEngine> self, QString folder,
                                        DocSettings::ArchiveFormat format, RunLinks links,
                                        std::shared_ptr<StopFlag> stop, std::optional<QUuid> job) {
    const QString name = QFileInfo(folder).fileName();
    const QString parent = FileMove::parentOf(folder);
    const QString ext = ArchiveEncoder::extension(format);
    std::optional<Archived> done;
    QString failure;
    // Set when the folder's move to the Trash failed with part of it gone already (its whole
    // copy stays in the Trash): the folder is then not as it was.
    const auto folderChanged = std::make_shared<std::atomic_bool>(false);
    try {
        // Written beside the folder, so that giving it its final name does not have to cross file
        // systems. The leading dot hides it, and the UUID keeps two runs apart.
        const auto temporary = std::make_shared<TemporaryArchive>(
            parent + QStringLiteral("/.corvane-") +
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('.') + ext);
        // A folder holding Plenko's own index is never archived: it could not go to the Trash.
        QCoro::Task<FolderListing> counting = Blocking::run([folder] {
            // An exception thrown in the worker comes out at the co_await below and ends as the
            // failure text.
            if (std::optional<QString> refused = OwnIndex::refusal(folder)) throw CoreError(*refused);
            return folderListing(folder);
        });
        const FolderListing listing = co_await std::move(counting);
        // Only regular files count, so a folder of nothing but subfolders or links ends here too.
        if (listing.files == 0) throw CoreError(QStringLiteral("The folder has no files"));

        QCoro::Task<void> packing =
            ArchiveEncoder::create(temporary->path(), parent, {name}, format, stop, listing.all);
        co_await std::move(packing);

        Trash* trash = links.trash;
        QCoro::Task<Archived> placing = Blocking::run([temporary, listing, parent, name, ext, folder, trash,
                                                       folderChanged] {
            const ArchiveEncoder::Listing check = ArchiveEncoder::listing(temporary->path());
            // Either byte sum is accepted, as an archive may list the further names of a
            // hard-linked file with or without their size. In the example of folderListing() there
            // must be 3 files, with 1500 or 2500 bytes. A file added while packing makes the count
            // differ, and the folder is still in its place then.
            if (check.files != listing.files || (check.bytes != listing.bytes && check.bytes != listing.all))
                throw CoreError(QStringLiteral("Check failed: the archive lists ") +
                                QString::number(check.files) + QStringLiteral(" files (") +
                                Fmt::bytes(check.bytes) + QStringLiteral(") but the folder has ") +
                                QString::number(listing.files) + QStringLiteral(" (") +
                                Fmt::bytes(listing.all) + QStringLiteral(")"));
            Archived a;
            a.before = listing.disk;
            a.files = listing.files;
            a.after = QFileInfo(temporary->path()).size();
            // The archive is synced before it gets its name and the parent directory after, both
            // before the folder is moved to the Trash.
            syncPath(temporary->path(), false);
            // The first free name; one made meanwhile is never replaced, the next is tried.
            for (int n = 1;; ++n) {
                // "Photos" becomes "Photos.tar.xz", then "Photos 2.tar.xz", "Photos 3.tar.xz" and
                // so on.
                const QString candidate = parent + QLatin1Char('/') + name +
                                          (n == 1 ? QString() : QLatin1Char(' ') + QString::number(n)) +
                                          QLatin1Char('.') + ext;
                if (existsAt(candidate)) continue;
                const std::optional<QString> problem =
                    FileMove::withoutReplacing(temporary->path(), candidate);
                if (!problem) {
                    a.out = candidate;
                    break;
                }
                // If the name is taken now, another file got there first and the next number is
                // tried. If it is still free, the move failed for another reason, which further
                // names would meet again without end.
                if (!existsAt(candidate)) throw CoreError(*problem);
            }
            syncPath(parent, true);
            const Trash::Moved moved = trash->moveToTrash(folder);
            if (moved.error) {
                if (!moved.location.isEmpty()) *folderChanged = true;
                // Removed by its final name, because the temporary's destructor looks only at the
                // hidden path.
                QFile::remove(a.out);
                throw CoreError(*moved.error);
            }
            a.trashed = moved.location;
            return a;
        });
        done = co_await std::move(placing);
    } catch (const std::exception& e) {
        failure = CoreError::describe(e);
    }

    // The engine may have gone during the waits above, so its activity list is reached through the
    // guarded pointer.
    Activity* activity = self ? self->m_activity.data() : nullptr;
    if (!done) {
        // The flag, not the kind of exception, tells a cancelled run from a failed one. A
        // cancelled run raises no alert.
        const bool stopped = stop->value();
        if (job && activity)
            activity->finish(*job, stopped ? Activity::State::cancelled : Activity::State::failed, failure);
        if (!stopped)
            links.alert(
                QStringLiteral("Could not archive ") + name + QStringLiteral(": ") + failure +
                (*folderChanged ? QStringLiteral(".") : QStringLiteral(". The folder is unchanged.")));
        links.bumpRevision();
        co_return;
    }

    if (self) emit self->trashed({folder});
    // One name serves both records below, which ties the trashed folder and the new archive to the
    // same batch. Without an engine, a fresh BatchNames supplies it.
    const QString batch = self ? self->m_batchNames.next(BatchNames::Form::archive)
                               : BatchNames().next(BatchNames::Form::archive);
    {
        json request = {{"op", "trash_record"}, {"source", "shrink_original"}};
        request["batch"] = batch.toStdString();
        json item = {{"original", folder.toStdString()}, {"trashed", done->trashed.toStdString()}};
        item["size"] = done->before;
        request["items"] = json::array({item});
        co_await ShrinkRequests::sendQuietly(links.core, std::move(request));
    }
    {
        json request = {{"op", "edit_record"}};
        request["batch"] = batch.toStdString();
        json item = {{"action", "archive"}, {"kind", "docs"}, {"original", folder.toStdString()}};
        item["output"] = done->out.toStdString();
        item["before"] = done->before;
        item["after"] = done->after;
        item["trashed"] = done->trashed.toStdString();
        item["detail"] = (QStringLiteral("Folder archived as ") + ext + QStringLiteral(" \u00b7 ") +
                          Fmt::count(done->files, QStringLiteral("file")) +
                          QStringLiteral(" checked \u00b7 folder moved to Trash"))
                             .toStdString();
        request["items"] = json::array({item});
        co_await ShrinkRequests::sendQuietly(links.core, std::move(request));
    }
    {
        json request = {{"op", "reindex"}};
        request["paths"] = json::array({done->out.toStdString()});
        co_await ShrinkRequests::sendQuietly(links.core, std::move(request));
    }
    const QString sizes = Fmt::bytes(done->before) + QStringLiteral(" \u2192 ") + Fmt::bytes(done->after);
    // Fetched again, since the engine may have been destroyed during any of the three requests.
    activity = self ? self->m_activity.data() : nullptr;
    if (job && activity) activity->finish(*job, Activity::State::done, sizes);
    links.toast(QStringLiteral("Archived ") + name + QStringLiteral(" \u00b7 ") + sizes +
                QStringLiteral(". Undo in History"));
    links.bumpRevision();
}
