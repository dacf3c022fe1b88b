#include "TrashActions.h"

#include <errno.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <filesystem>

#include "AccessTime.h"
#include "Activity.h"
#include "CopyCheck.h"
#include "Core.h"
#include "DisplayPath.h"
#include "FileMove.h"
#include "FilePool.h"
#include "Fmt.h"
#include "FreedSpace.h"
#include "IndexRevision.h"
#include "JsonDecode.h"
#include "Notices.h"
#include "OwnIndex.h"
#include "Permissions.h"
#include "PhotosLibrary.h"
#include "RootDisk.h"
#include "StopFlag.h"
#include "Trash.h"
#include "TrashBatch.h"
#include "TrashPlaces.h"

namespace {

// Alerts list at most this many paths, whatever the number of failures.
constexpr qsizetype kListedLines = 8;

QString failureLine(const QString& path, const QString& reason) {
    return displayPath(path) + QStringLiteral(": ") + reason;
}

// Whether anything, a dangling link too, is at `path`.
bool taken(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString items(qsizetype n) {
    return Fmt::count(n, QStringLiteral("item"));
}

// Whether nothing is at `path` any more: it or a folder above it was moved or deleted.
bool gone(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// What the toast says of items that were no longer there when their move came: "1 item was
// already gone", or with `name` for a request that moved nothing else.
QString goneNote(const QStringList& paths, bool alone) {
    if (alone && paths.size() == 1)
        return paths.front().section(QLatin1Char('/'), -1) + QStringLiteral(" was already gone");
    return items(paths.size()) + (paths.size() == 1 ? QStringLiteral(" was") : QStringLiteral(" were")) +
           QStringLiteral(" already gone");
}

// Takes the rows of items that are gone out of the index, as a scan would (a folder moved
// away with them goes whole). The core refuses paths outside every indexed folder, which have
// no rows; any refusal leaves nothing the user could act on, and the next scan drops the rows
// all the same, so it is passed over.
QCoro::Task<void> forgetGone(Core* core, QStringList paths) {
    nlohmann::json request = {{"op", "reindex"}, {"paths", nlohmann::json::array()}};
    for (const QString& p : paths) request["paths"].push_back(p.toStdString());
    try {
        co_await core->run(std::move(request));
    } catch (const std::exception&) {
    }
}

// The disk that is not connected and holds one of `paths`. The roots' disks are read into
// `disks` the first time one is asked, and kept for the rest of the request.
QCoro::Task<std::optional<RootDisk>> awayDiskOfAny(Core* core, std::optional<QList<DiskRoot>>* disks,
                                                   QStringList paths) {
    if (!*disks) {
        QCoro::Task<QList<DiskRoot>> reading = readDiskRoots(core);
        *disks = co_await std::move(reading);
    }
    for (const QString& p : paths)
        if (std::optional<RootDisk> away = awayDiskOf(**disks, p)) co_return away;
    co_return std::nullopt;
}

QString firstLines(const QStringList& lines) {
    return lines.mid(0, kListedLines).join(QLatin1Char('\n'));
}

// Makes the folder `path` with the folders above it; an existing folder is fine. Gives the
// system's reason when it cannot.
std::optional<QString> makeFolder(const QString& path) {
    std::error_code error;
    std::filesystem::create_directories(path.toStdString(), error);
    if (!error) return std::nullopt;
    return QString::fromStdString(error.message());
}

// Why an item could not be put back, in words the user can act on: the two expected cases (an
// item of its name made since, which `wasTaken` tells from before the attempt, or the item gone
// from the Trash, which `stillInTrash` tells from after it) by name, others with the reason the
// move gave. (An item at the original place after the attempt may be the item's own copy, kept
// there because the Trash could not let go of all of it.)
QString putBackLine(const QString& original, const QString& reason, bool wasTaken, bool stillInTrash) {
    if (wasTaken)
        return displayPath(original) +
               QStringLiteral(
                   ": another item of that name is there now, so this one stayed in the Trash. "
                   "Rename or move that item, then choose Put Back in History again.");
    if (!stillInTrash) return displayPath(original) + QStringLiteral(": it is no longer in the Trash");
    return failureLine(original, reason);
}

// What putting one item back did: refused before anything moved, or tried, and then whether a
// thing of its name was there before and why it failed, if it did.
struct PutBack {
    std::optional<QString> refused;
    bool wasTaken = false;
    std::optional<QString> problem;
    bool stillInTrash = true;
};

// Puts the item at `trashed` back at `original`, making the folder it goes in. Touches the
// disk: off the GUI thread.
PutBack putBackOne(Trash& trash, const QString& trashed, const QString& original) {
    PutBack out;
    // A row whose places cannot be trusted (from a damaged index, say) is told as it is and
    // makes no folder either.
    out.refused = trash.putBackRefusal(trashed, original);
    if (out.refused) return out;
    out.wasTaken = taken(original);
    out.problem = makeFolder(FileMove::parentOf(original));
    if (!out.problem) out.problem = trash.putBack(trashed, original);
    if (out.problem) {
        out.stillInTrash = taken(trashed);
        return out;
    }
    // The core reads each file's last use from its access time. A thumbnail or preview made
    // before the move may have read the file and not yet put its time back: the file would
    // come back as opened just now.
    AccessTime::putBackKept(QStringList{original});
    return out;
}

nlohmann::json photosEntry(const PhotosTrashEntry& e) {
    return nlohmann::json{{"original", e.original}, {"path", e.path}, {"size", e.size}, {"source", "photos"}};
}

}  // namespace

TrashActions::TrashActions(Core& core, Trash& trash, PhotosLibrary& photos, Activity& activity,
                           Permissions& permissions, Notices& notices, IndexRevision& revision,
                           std::function<void(const QUrl&)> openURL, QObject* parent)
    : QObject(parent),
      m_core(core),
      m_trash(trash),
      m_photos(photos),
      m_activity(activity),
      m_permissions(permissions),
      m_notices(notices),
      m_revision(revision),
      m_openURL(std::move(openURL)) {}

std::function<bool(const QString&)> TrashActions::leftWith(const QStringList& originals) {
    return [gone = QSet<QString>(originals.begin(), originals.end())](const QString& path) {
        // The path itself, then each folder above it.
        for (qsizetype end = path.size(); end > 0; end = path.lastIndexOf(QLatin1Char('/'), end - 1))
            if (gone.contains(path.left(end))) return true;
        return false;
    };
}

QCoro::Task<std::optional<QString>> TrashActions::recordBatch(Core* core, QString batch, QString source,
                                                              nlohmann::json items) {
    nlohmann::json record = {{"op", "trash_record"}, {"batch", batch}, {"source", source}};
    record["items"] = std::move(items);
    std::optional<QString> failure;
    try {
        co_await core->run(std::move(record));
    } catch (const std::exception& e) {
        failure = CoreError::describe(e);
    }
    co_return failure;
}

// --- moving to the Trash

QCoro::Task<void> TrashActions::performTrash(TrashRequest request) {
    return trashTask(QPointer<TrashActions>(this), std::move(request));
}

QCoro::Task<void> TrashActions::trashTask(QPointer<TrashActions> self, TrashRequest request) {
    // Photo-library items are deleted from the library, after the files: two jobs, two
    // batches, two revisions.
    const QList<TrashItem> library = request.library();
    if (!library.isEmpty()) {
        const QList<TrashItem> files = request.files();
        if (!files.isEmpty()) {
            TrashRequest filesOnly(files, request.source, request.sourceOf);
            filesOnly.copies = request.copies;
            QCoro::Task<void> moveFiles = trashTask(self, std::move(filesOnly));
            co_await std::move(moveFiles);
            if (!self) co_return;
        }
        QCoro::Task<void> deletion = photosTask(self, library);
        co_await std::move(deletion);
        co_return;
    }
    if (!self) co_return;

    Core* core = &self->m_core;
    Trash* trash = &self->m_trash;
    Activity* activity = &self->m_activity;
    const QString batch = self->m_batchNames.next(BatchNames::Form::files);
    const auto stop = std::make_shared<StopFlag>();
    const qsizetype n = request.items.size();
    qint64 given = 0;
    for (const TrashItem& item : request.items) given += item.size;
    const QUuid job =
        activity->start(QStringLiteral("Moving ") + items(n) + QStringLiteral(" to Trash"),
                        QStringLiteral("trash"), Fmt::bytes(given), true, [stop] { stop->set(); });

    // Each item counts the bytes its move frees: a file with a link that stays frees nothing.
    // The walk of big folders takes a moment, so the job is listed first.
    // Whose the items are is known before they move: the toast names those of other users.
    QFuture<std::pair<FreedSpace, TrashPlaces>> measuring =
        QtConcurrent::run(filePool(), [items = request.items] {
            return std::pair(FreedSpace::measure(items), TrashPlaces::of(items, QDir::homePath()));
        });
    const auto [freed, places] = co_await measuring;
    if (!self) co_return;
    const QList<TrashItem>& counted = freed.items;
    if (freed.freedBytes() != given) activity->update(job, Fmt::bytes(freed.freedBytes()));

    // The copies that stay beside each extra copy, which it is compared with before it goes.
    QCoro::Task<std::optional<QHash<QString, QStringList>>> asking = CopyCheck::staying(core, request);
    const std::optional<QHash<QString, QStringList>> staying = co_await std::move(asking);
    if (!self) co_return;
    qsizetype changedCopies = 0, uncheckedCopies = 0;

    // One move at a time, each off the GUI thread; Stop is noticed between two moves.
    nlohmann::json records = nlohmann::json::array();
    QStringList movedPaths;
    qint64 movedBytes = 0;
    QStringList failures;
    QStringList gonePaths;                 // no longer there: nothing to move, and no failure either
    std::optional<QList<DiskRoot>> disks;  // read when an item is missing
    for (qsizetype i = 0; i < n; ++i) {
        if (stop->value()) break;
        const TrashItem item = counted[i];
        // An extra copy goes only while it still holds the bytes of a copy that stays.
        const bool asCopy = request.copies.contains(item.path);
        const QStringList others = asCopy && staying ? staying->value(item.path) : QStringList();
        using Outcome = std::pair<std::optional<Trash::Moved>, bool>;  // and whether it was gone
        QFuture<Outcome> move =
            QtConcurrent::run(filePool(), [trash, asCopy, others, path = item.path]() -> Outcome {
                // Plenko's own index goes to no Trash, whichever Trash the state was given.
                if (std::optional<QString> refused = OwnIndex::refusal(path))
                    return {Trash::Moved{refused, {}}, false};
                if (asCopy && !CopyCheck::confirmed(path, others)) return {std::nullopt, false};
                Trash::Moved moved = trash->moveToTrash(path);
                // A failed move of an item that is no longer there: looked at here too.
                const bool missing = moved.error && gone(path);
                return {std::move(moved), missing};
            });
        const auto [outcome, missing] = co_await move;
        if (!self) co_return;
        const Trash::Moved moved = outcome.value_or(Trash::Moved{});
        std::optional<RootDisk> away;
        if (missing) {
            QCoro::Task<std::optional<RootDisk>> finding =
                awayDiskOfAny(core, &disks, QStringList{item.path});
            away = co_await std::move(finding);
            if (!self) co_return;
        }
        if (!outcome) {
            ++(others.isEmpty() ? uncheckedCopies : changedCopies);
        } else if (away) {
            // Unplugged, not gone: it stays in the index and in the user's hands.
            failures.append(failureLine(item.path, notConnected(*away)));
        } else if (missing) {
            gonePaths.append(item.path);
        } else if (moved.error) {
            failures.append(failureLine(item.path, *moved.error));
        } else {
            records.push_back({{"original", item.path},
                               {"trashed", moved.location},
                               {"size", item.size},
                               {"source", request.sourceOf.value(item.path, request.source)}});
            movedPaths.append(item.path);
            movedBytes += item.size;
        }
        if (i % 5 == 0 || i == n - 1) {
            activity->update(job,
                             QString::number(i + 1) + QLatin1Char('/') + QString::number(n) +
                                 QStringLiteral(" \u00b7 ") + item.path.section(QLatin1Char('/'), -1),
                             std::optional<std::optional<double>>(double(i + 1) / double(n)));
        }
    }

    if (!gonePaths.isEmpty()) {
        QCoro::Task<void> forgetting = forgetGone(core, gonePaths);
        co_await std::move(forgetting);
        if (!self) co_return;
    }
    const QString goneDetail =
        gonePaths.isEmpty() ? QString() : QString::number(gonePaths.size()) + QStringLiteral(" already gone");

    const auto moved = qsizetype(records.size());
    if (moved > 0) {
        activity->update(job, QStringLiteral("Updating index\u2026"));
        QCoro::Task<std::optional<QString>> recording =
            recordBatch(core, batch, request.source, std::move(records));
        const std::optional<QString> recordFailure = co_await std::move(recording);
        if (!self) co_return;
        if (recordFailure) self->m_notices.setError(recordFailure);
        // Without its rows in the log an Undo would find nothing to put back: the toast then
        // offers none (the items are in the Trash all the same, and the alert says why).
        QString text = QStringLiteral("Moved ") + items(moved) + QStringLiteral(" (") +
                       Fmt::bytes(movedBytes) + QStringLiteral(") to Trash");
        if (!gonePaths.isEmpty()) text += QStringLiteral(". ") + goneNote(gonePaths, false);
        if (const QString kept = CopyCheck::stayedNote(changedCopies, uncheckedCopies); !kept.isEmpty())
            text += QStringLiteral(". ") + kept;
        // What the other links hold is known for the whole request only.
        if (freed.heldBytes > 0 && failures.isEmpty() && !stop->value())
            text += QStringLiteral(". ") + FreedSpace::heldNote(freed.heldBytes);
        if (const QString others = places.ownersAmong(movedPaths).ownersText(true); !others.isEmpty())
            text += (text.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) + others;
        self->m_notices.setToast(Toast(text, recordFailure ? std::nullopt : std::optional<QString>(batch)));
        const Activity::State end = stop->value()        ? Activity::State::cancelled
                                    : failures.isEmpty() ? Activity::State::done
                                                         : Activity::State::failed;
        QString detail = QString::number(moved) + QStringLiteral(" moved \u00b7 ") + Fmt::bytes(movedBytes);
        if (!goneDetail.isEmpty()) detail += QStringLiteral(" \u00b7 ") + goneDetail;
        if (changedCopies + uncheckedCopies > 0)
            detail += QStringLiteral(" \u00b7 ") + QString::number(changedCopies + uncheckedCopies) +
                      QStringLiteral(" stayed");
        if (!failures.isEmpty())
            detail +=
                QStringLiteral(" \u00b7 ") + QString::number(failures.size()) + QStringLiteral(" failed");
        activity->finish(job, end, detail);
    } else {
        // Nothing reaches the trash log. Items that were gone already are no failure: the
        // user wanted them away, and they are.
        // Copies that stayed because they changed are no failure either: they were kept on purpose.
        const QString kept = CopyCheck::stayedNote(changedCopies, uncheckedCopies);
        QStringList notes;
        if (!gonePaths.isEmpty()) notes.append(goneNote(gonePaths, true));
        if (!kept.isEmpty()) notes.append(kept);
        if (!notes.isEmpty())
            self->m_notices.setToast(
                Toast(QStringLiteral("Nothing to move: ") + notes.join(QStringLiteral(". "))));
        const Activity::State end = stop->value()                            ? Activity::State::cancelled
                                    : failures.isEmpty() && !notes.isEmpty() ? Activity::State::done
                                                                             : Activity::State::failed;
        QStringList details;
        if (!goneDetail.isEmpty()) details.append(goneDetail);
        if (!kept.isEmpty()) details.append(kept);
        activity->finish(job, end,
                         !failures.isEmpty() ? failures.front()
                         : details.isEmpty() ? QStringLiteral("Nothing moved")
                                             : QStringLiteral("Nothing moved \u00b7 ") +
                                                   details.join(QStringLiteral(" \u00b7 ")));
    }
    if (!failures.isEmpty()) {
        self->m_notices.setError(QStringLiteral("Could not trash ") + QString::number(failures.size()) +
                                 QStringLiteral(" item(s):\n") + firstLines(failures));
    }
    if (!movedPaths.isEmpty() || !gonePaths.isEmpty()) emit self->moved(movedPaths + gonePaths);
    self->m_revision.raise();
}

// --- deleting from the photo library

QCoro::Task<void> TrashActions::deleteFromPhotos(QList<TrashItem> items) {
    return photosTask(QPointer<TrashActions>(this), std::move(items));
}

QCoro::Task<void> TrashActions::photosTask(QPointer<TrashActions> self, QList<TrashItem> items) {
    if (!self) co_return;
    Core* core = &self->m_core;
    PhotosLibrary* photos = &self->m_photos;

    // Access, asked for when the user has not decided yet.
    PhotosAccess access = photos->access();
    if (access == PhotosAccess::notDetermined) {
        QCoro::Task<PhotosAccess> asked = photos->requestAccess();
        co_await std::move(asked);
        if (!self) co_return;
        self->m_permissions.refreshPhotos();
        access = photos->access();
    }
    if (!PhotosLibrary::granted(access)) {
        self->m_notices.setError(
            QStringLiteral("Plenko needs access to your photo library to delete these. Allow it in Settings "
                           "\u203a Permissions."));
        co_return;
    }

    Activity* activity = &self->m_activity;
    qint64 total = 0;
    QList<PhotosItem> asked;
    for (const TrashItem& item : items) {
        total += item.size;
        asked.append(PhotosItem{item.path, item.size});
    }
    const QUuid job =
        activity->start(QStringLiteral("Deleting ") + Fmt::count(items.size(), QStringLiteral("item")) +
                            QStringLiteral(" from Photos"),
                        QStringLiteral("photo.on.rectangle"), Fmt::bytes(total), true);

    std::optional<PhotosDeletion> deletion;
    std::optional<QString> failure;
    bool declined = false;
    try {
        QCoro::Task<PhotosDeletion> change = photos->remove(asked);
        deletion = co_await std::move(change);
    } catch (const std::exception& e) {
        failure = CoreError::describe(e);
        declined = PhotosLibrary::cancelled(e);
    }
    if (!self) co_return;
    if (failure) {
        activity->finish(job, declined ? Activity::State::cancelled : Activity::State::failed, *failure);
        if (!declined) self->m_notices.setError(QStringLiteral("Photos couldn't delete them: ") + *failure);
        self->m_revision.raise();
        co_return;
    }

    // The batch is recorded for the History page; the items are in Recently Deleted
    // whatever the core answers, so a refusal is only reported.
    qint64 bytes = 0;
    for (const PhotosTrashEntry& e : deletion->entries) bytes += e.size;
    if (!deletion->entries.isEmpty()) {
        nlohmann::json entries = nlohmann::json::array();
        for (const PhotosTrashEntry& e : deletion->entries) entries.push_back(photosEntry(e));
        QCoro::Task<std::optional<QString>> recording =
            recordBatch(core, self->m_batchNames.next(BatchNames::Form::photos), QStringLiteral("photos"),
                        std::move(entries));
        const std::optional<QString> recordFailure = co_await std::move(recording);
        if (!self) co_return;
        if (recordFailure) self->m_notices.setError(recordFailure);
    }

    const qsizetype deleted = deletion->entries.size();
    activity->finish(job, Activity::State::done,
                     QString::number(deleted) + QStringLiteral(" deleted \u00b7 ") + Fmt::bytes(bytes));
    self->m_notices.setToast(Toast(
        QStringLiteral("Deleted ") + Fmt::count(deleted, QStringLiteral("item")) + QStringLiteral(" (") +
        Fmt::bytes(bytes) + QStringLiteral(") from Photos. They're in Recently Deleted for 30 days.")));

    if (!deletion->missing.isEmpty()) {
        QStringList shown;
        for (const QString& path : deletion->missing.mid(0, kListedLines)) shown.append(displayPath(path));
        self->m_notices.setError(
            Fmt::count(deletion->missing.size(), QStringLiteral("item")) +
            QStringLiteral(" aren't in your System Photo Library, so Photos couldn't delete them:\n") +
            shown.join(QLatin1Char('\n')));
    }
    QStringList deletedPaths;
    for (const PhotosTrashEntry& e : deletion->entries) deletedPaths.append(e.original);
    if (!deletedPaths.isEmpty()) emit self->moved(deletedPaths);
    self->m_revision.raise();
}

// --- putting back

QCoro::Task<void> TrashActions::undo(QString batch) {
    return undoTask(QPointer<TrashActions>(this), std::move(batch));
}

QCoro::Task<void> TrashActions::undoTask(QPointer<TrashActions> self, QString batch) {
    if (!self) co_return;
    Core* core = &self->m_core;
    Trash* trash = &self->m_trash;
    Activity* activity = &self->m_activity;
    const QUuid job = activity->start(QStringLiteral("Putting back from Trash"),
                                      QStringLiteral("arrow.uturn.backward"), QString(), true);
    // The job's closing line is the toast this undo shows, if it shows one.
    const auto finishJob = [activity, job](const std::optional<QString>& toast) {
        activity->finish(job, Activity::State::done, toast);
    };
    // A refused request to the core ends the undo: the alert says why.
    Notices& notices = self->m_notices;
    IndexRevision& revision = self->m_revision;
    const auto giveUp = [&notices, &revision, &finishJob](const QString& why) {
        notices.setError(why);
        revision.raise();
        finishJob(std::nullopt);
    };

    QList<TrashLogItem> rows;
    std::optional<QString> failure;
    try {
        nlohmann::json request = {{"op", "trash_items"}, {"batch", batch}};
        rows = co_await core->query<QList<TrashLogItem>>(std::move(request));
    } catch (const std::exception& e) {
        failure = CoreError::describe(e);
    }
    if (!self) co_return;
    if (failure) {
        giveUp(*failure);
        co_return;
    }

    // One after another, each row on its own; nothing of an item is looked at on the GUI thread.
    const QString photosScheme = QStringLiteral("photos://");
    qsizetype photosRows = 0;
    std::vector<qint64> restored;
    QStringList restoredPaths;
    QStringList failures;
    qsizetype clashes = 0;                 // failures for an item of the same name made since
    std::optional<QList<DiskRoot>> disks;  // read at the first item, with the core's deadline
    for (const TrashLogItem& row : rows) {
        if (row.restored) continue;
        if (row.original.startsWith(photosScheme)) {
            ++photosRows;
            continue;
        }
        // A move whose place in the Trash was never reported cannot be found again.
        if (!row.trashed || row.trashed->isEmpty()) continue;
        // A disk that is unplugged, or does not answer, holds its Trash: the item waits there for
        // the disk, and is not looked at (a look would wait for as long as the disk is silent).
        QCoro::Task<std::optional<RootDisk>> finding =
            awayDiskOfAny(core, &disks, QStringList{*row.trashed, row.original});
        const std::optional<RootDisk> away = co_await std::move(finding);
        if (!self) co_return;
        if (away) {
            failures.append(failureLine(row.original, notConnected(*away)));
            continue;
        }
        QFuture<PutBack> putting =
            QtConcurrent::run(filePool(), [trash, trashed = *row.trashed, original = row.original] {
                return putBackOne(*trash, trashed, original);
            });
        const PutBack done = co_await putting;
        if (!self) co_return;
        if (done.refused) {
            failures.append(failureLine(row.original, *done.refused));
        } else if (done.problem) {
            if (done.wasTaken) ++clashes;
            failures.append(putBackLine(row.original, *done.problem, done.wasTaken, done.stillInTrash));
        } else {
            restored.push_back(row.id);
            restoredPaths.append(row.original);
        }
    }

    if (!restored.empty()) {
        std::optional<QString> markFailure;
        try {
            nlohmann::json request = {{"op", "trash_restored"}};
            request["ids"] = restored;
            co_await core->run(std::move(request));
        } catch (const std::exception& e) {
            markFailure = CoreError::describe(e);
        }
        if (!self) co_return;
        if (markFailure) {
            giveUp(*markFailure);
            co_return;
        }
    }

    const QString text = QStringLiteral("Restored ") + items(qsizetype(restored.size()));
    self->m_notices.setToast(Toast(text));
    // Names taken meanwhile are an expected case, told as what stayed where, not as a fault.
    if (!failures.isEmpty()) {
        const std::optional<QString> title =
            clashes == failures.size() ? std::optional<QString>(Fmt::count(clashes, QStringLiteral("item")) +
                                                                QStringLiteral(" stayed in the Trash"))
                                       : std::nullopt;
        self->m_notices.setError(QStringLiteral("Could not restore:\n") + firstLines(failures), title);
    }
    if (photosRows > 0) {
        self->m_notices.setError(
            Fmt::count(photosRows, QStringLiteral("item")) +
            QStringLiteral(" were deleted from your photo library. To get them back, find them in the "
                           "library's Recently Deleted folder and run plenko-photos recover with their ids "
                           "(they're kept for 30 days)."));
        const QUrl app = self->m_photos.appURL();
        if (!app.isEmpty()) self->m_openURL(app);
    }
    if (!restoredPaths.isEmpty()) emit self->putBack(restoredPaths);
    self->m_revision.raise();
    finishJob(text);
}
