// ShrinkEngine::undo: putting shrunk files back as they were.
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>
#include <nlohmann/json.hpp>

#include "Core.h"
#include "FileMove.h"
#include "Fmt.h"
#include "PhotosLibrary.h"
#include "RootDisk.h"
#include "ShrinkEngine.h"
#include "ShrinkRequests.h"
#include "Trash.h"

namespace {

using ShrinkRequests::sendQuietly;

// What a result's description says when its original went to the Trash.
const QString kOriginalTrashed = QStringLiteral("original moved to Trash");

// The alert lists at most this many failures.
constexpr qsizetype kListedFailures = 8;

// What the file pass did, each list in item order.
struct FilePass {
    nlohmann::json trashed = nlohmann::json::array();  // Trash log entries of the copies
    QStringList restored;                              // originals put back
    std::vector<qint64> done;                          // ids undone
    QStringList failed;                                // one line per failed item
};

bool exists(const QString& path) {
    // A dangling symbolic link is something too: it holds the name.
    return !path.isEmpty() && (QFileInfo::exists(path) || QFileInfo(path).isSymLink());
}

using DisplayPath = std::function<QString(const QString&)>;

QString failureLine(const DisplayPath& display, const QString& path, const QString& reason) {
    return (display ? display(path) : path) + QStringLiteral(": ") + reason;
}

// The leeway given to a modification time against the edit's recorded time: FAT keeps times in
// two-second steps, and a network share's times come from the server's clock.
constexpr double kTimeLeewaySeconds = 2;

// Why the file at an edit's output is not the copy the shrink made, or none when it is: a
// regular file (no link, no folder) at a plain full path, of the recorded size, not modified
// after the edit was recorded. The record may come from a damaged index, and the undo must not
// move to the Trash another file that happens to hold the name, nor the copy after the user
// changed it. An in-place compression records the space the file takes, not its length.
std::optional<QString> outputRefusal(const EditItem& item, const DisplayPath& display) {
    const QString copy = display ? display(item.output) : item.output;
    if (!FileMove::isPlainAbsolute(item.output))
        return QStringLiteral(
            "the smaller copy's recorded place is not a plain full path; nothing was moved");
    struct stat st;
    if (::lstat(QFile::encodeName(item.output).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QStringLiteral("what is at ") + copy +
               QStringLiteral(" is not the smaller copy the shrink made; nothing was moved");
    if (st.st_size != item.after && qint64(st.st_blocks) * 512 != item.after)
        return copy + QStringLiteral(" is not the size the shrink made it (") + Fmt::bytes(item.after) +
               QStringLiteral("); nothing was moved");
    if (item.at <= 0)
        return QStringLiteral("the time of the shrink is not recorded, so ") + copy +
               QStringLiteral(" cannot be told from another file; nothing was moved");
    const double modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    if (modified > item.at + kTimeLeewaySeconds)
        return copy + QStringLiteral(" was changed after the shrink; nothing was moved");
    return std::nullopt;
}

// Off the GUI thread: every item on its own, a failure recorded and the next item tried.
FilePass runFilePass(const QList<EditItem>& items, Trash* trash, const DisplayPath& display,
                     const QList<DiskRoot>& disks) {
    FilePass pass;
    for (const EditItem& item : items) {
        const bool hasTrashed = item.trashed && !item.trashed->isEmpty();
        // On a disk that is not connected nothing can be told gone: the item waits, untouched,
        // until the disk is back.
        std::optional<RootDisk> away = awayDiskOf(disks, item.original);
        if (!away) away = awayDiskOf(disks, item.output);
        if (!away && hasTrashed) away = awayDiskOf(disks, *item.trashed);
        if (away) {
            pass.failed.append(failureLine(display, item.original, notConnected(*away)));
            continue;
        }
        // The original cannot go back over a file that now holds its name (a copy kept
        // beside it is at another path and does not count).
        if (hasTrashed && exists(*item.trashed) && exists(item.original) && item.original != item.output) {
            pass.failed.append(failureLine(display, item.original,
                                           QStringLiteral("a file named ") +
                                               QFileInfo(item.original).fileName() +
                                               QStringLiteral(" is already there")));
            continue;
        }
        // A shrink that replaced its original moved it to the Trash; when it is not there any
        // more (no place was recorded, or the Trash was emptied), the copy is the only one left
        // and stays where it is.
        const bool replaced = hasTrashed || item.output == item.original ||
                              (item.detail && item.detail->contains(kOriginalTrashed));
        if (replaced && !(hasTrashed && exists(*item.trashed))) {
            pass.failed.append(failureLine(display, item.original,
                                           QStringLiteral("the original is no longer in the Trash; the "
                                                          "smaller copy was kept")));
            continue;
        }
        // Both records are checked before anything moves: an original that cannot go back must
        // not lose its copy to the Trash.
        if (replaced) {
            if (const std::optional<QString> refused = trash->putBackRefusal(*item.trashed, item.original)) {
                pass.failed.append(failureLine(display, item.original, *refused));
                continue;
            }
        }
        const bool hasOutput = exists(item.output);
        if (hasOutput) {
            if (const std::optional<QString> refused = outputRefusal(item, display)) {
                pass.failed.append(failureLine(display, item.original, *refused));
                continue;
            }
        }
        // The copy first: when it sits at the original's own path, this frees the path.
        if (hasOutput) {
            const Trash::Moved moved = trash->moveToTrash(item.output);
            if (moved.error) {
                pass.failed.append(failureLine(display, item.original, *moved.error));
                continue;
            }
            pass.trashed.push_back({{"original", item.output.toStdString()},
                                    {"trashed", moved.location.toStdString()},
                                    {"size", item.after}});
        }
        if (replaced) {
            QDir().mkpath(QFileInfo(item.original).path());
            if (const std::optional<QString> problem = trash->putBack(*item.trashed, item.original)) {
                pass.failed.append(failureLine(display, item.original, *problem));
                continue;
            }
            pass.restored.append(item.original);
        }
        pass.done.push_back(item.id);
    }
    return pass;
}

QCoro::Task<void> undoPhotos(QList<EditItem> items, ShrinkEngine::UndoLinks links) {
    QStringList ids;
    for (const EditItem& i : items)
        if (const std::optional<QString> id = PhotosLibrary::localID(i.output)) ids.append(*id);
    std::optional<QString> failure;
    bool declined = false;
    try {
        co_await links.photos->removeIDs(ids);
    } catch (const std::exception& e) {
        declined = PhotosLibrary::cancelled(e);
        const auto* core = dynamic_cast<const CoreError*>(&e);
        failure = core ? core->message() : QString::fromUtf8(e.what());
    }
    if (!failure) {
        nlohmann::json request = {{"op", "edit_undone"}};
        std::vector<qint64> all;
        for (const EditItem& i : items) all.push_back(i.id);
        request["ids"] = all;
        co_await sendQuietly(links.core, std::move(request));
        const qsizetype n = items.size();
        links.alert(
            QStringLiteral("Removed ") + QLocale().toString(qint64(n)) + QLatin1Char(' ') +
            (n == 1 ? QStringLiteral("smaller copy") : QStringLiteral("smaller copies")) +
            QStringLiteral(
                " from Photos. To get the originals back, find them in the library's Recently Deleted "
                "folder and run plenko-photos recover with their ids (they're kept for 30 days)."));
        const QUrl app = links.photos->appURL();
        if (!app.isEmpty() && links.openURL) links.openURL(app);
    } else if (!declined) {
        links.alert(QStringLiteral("Could not undo in Photos: ") + *failure);
    }
    links.bumpRevision();
}

}  // namespace

QCoro::Task<void> ShrinkEngine::undo(QList<EditItem> items, UndoLinks links) {
    QList<EditItem> photos;
    QList<EditItem> files;
    for (const EditItem& i : items) {
        if (i.undone) continue;
        (i.original.startsWith(QLatin1String("photos://")) ? photos : files).append(i);
    }
    if (!photos.isEmpty()) co_await undoPhotos(photos, links);
    if (files.isEmpty()) co_return;

    const QUuid job = links.activity->start(
        QStringLiteral("Undoing ") + Fmt::count(files.size(), QStringLiteral("compression")),
        QStringLiteral("arrow.uturn.backward"), QString(), true);
    Trash* trash = links.trash;
    const DisplayPath display = links.displayPath;
    QList<DiskRoot> disks;
    if (links.core) {
        QCoro::Task<QList<DiskRoot>> reading = readDiskRoots(links.core);
        disks = co_await std::move(reading);
    }
    QFuture<FilePass> running = QtConcurrent::run(
        [files, trash, display, disks] { return runFilePass(files, trash, display, disks); });
    FilePass pass = co_await running;

    if (!pass.trashed.empty()) {
        const QString batch = QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QStringLiteral("-undo");
        nlohmann::json request = {{"op", "trash_record"},
                                  {"batch", batch.toStdString()},
                                  {"source", "shrink_original"},
                                  {"items", pass.trashed}};
        co_await sendQuietly(links.core, std::move(request));
    }
    if (!pass.restored.isEmpty()) {
        nlohmann::json request = {{"op", "reindex"}, {"paths", pass.restored}};
        co_await sendQuietly(links.core, std::move(request));
    }
    if (!pass.done.empty()) {
        nlohmann::json request = {{"op", "edit_undone"}};
        request["ids"] = pass.done;
        co_await sendQuietly(links.core, std::move(request));
    }

    const qsizetype undone = qsizetype(pass.done.size());
    links.activity->finish(job, pass.failed.isEmpty() ? Activity::State::done : Activity::State::failed,
                           QString::number(undone) + QStringLiteral(" undone"));
    links.toast(QStringLiteral("Undid ") + Fmt::count(undone, QStringLiteral("compression")));
    if (!pass.failed.isEmpty())
        links.alert(QStringLiteral("Could not undo:\n") +
                    pass.failed.mid(0, kListedFailures).join(QLatin1Char('\n')));
    links.bumpRevision();
}
