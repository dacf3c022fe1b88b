// The Trash, savings and undo checks: one fixture file goes to the Trash through the same road
// as the confirmation sheet and comes back with one undo; on the way the job, the Trash log,
// the duplicate group, the folder totals and the lifetime savings are checked.
#include <QDateTime>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

#include "Activity.h"
#include "SavingsSummary.h"
#include "SelfTest.h"
#include "SelfTestText.h"
#include "TrashActions.h"
#include "TrashBatch.h"

namespace {

using json = nlohmann::json;

QCoro::Task<std::optional<FolderListing>> listingOf(Core& core, QString path) {
    json request = {{"op", "folder"}, {"path", path.toStdString()}};
    QCoro::Task<std::optional<FolderListing>> asked = SelfTest::ask<FolderListing>(core, std::move(request));
    co_return co_await std::move(asked);
}

// None both when there is no listing and when the listing lacks its own folder entry, so callers
// can tell "unknown" from a size of 0.
std::optional<qint64> folderSize(const std::optional<FolderListing>& listing) {
    if (!listing || !listing->folder) return std::nullopt;
    return listing->folder->size;
}

QCoro::Task<QList<TrashLogItem>> logOf(Core& core, QString batch) {
    json request = {{"op", "trash_items"}, {"batch", batch.toStdString()}};
    QCoro::Task<std::optional<QList<TrashLogItem>>> asked =
        SelfTest::ask<QList<TrashLogItem>>(core, std::move(request));
    const std::optional<QList<TrashLogItem>> items = co_await std::move(asked);
    co_return items.value_or(QList<TrashLogItem>());
}

}  // namespace

// Keeps the order the core answers in. Callers take this list before and after a move and compare
// the two, so a batch missing from the first list counts as new.
QCoro::Task<QStringList> SelfTest::batchIds(Core& core) {
    json request = {{"op", "trash_batches"}};
    QCoro::Task<std::optional<QList<TrashBatch>>> asked = ask<QList<TrashBatch>>(core, std::move(request));
    const std::optional<QList<TrashBatch>> batches = co_await std::move(asked);
    QStringList ids;
    if (batches)
        for (const TrashBatch& b : *batches) ids.append(b.batch);
    co_return ids;
}

QCoro::Task<bool> SelfTest::undoOwnBatch(Scenario& s, QString batch) {
    QCoro::Task<QList<TrashLogItem>> reading = logOf(s.core, batch);
    const QList<TrashLogItem> items = co_await std::move(reading);
    const QString prefix = s.prefix();
    // Refuses before anything moves if the log is empty or if even one item lies outside the
    // scenario's prefix. A true result says that the undo was run, not that the file is back;
    // trashChecks looks for it on disk.
    if (items.isEmpty() || !std::all_of(items.cbegin(), items.cend(), [&prefix](const TrashLogItem& i) {
            return i.original.startsWith(prefix);
        }))
        co_return false;
    QCoro::Task<void> undoing = s.parts.trashActions.undo(batch);
    co_await std::move(undoing);
    co_return true;
}

// Takes folder size, savings and batch ids before the move, compares them after it, undoes the
// move and compares again. Later checks build on those snapshots, so the steps cannot be
// reordered.
QCoro::Task<void> SelfTest::trashChecks(Scenario& s) {
    Core& core = s.core;
    const QString file = s.p(QStringLiteral("Old/notes copy.pdf"));
    // Stays 0 if the page is missing or does not list the file; the savings check then fails
    // through its `size > 0` test.
    qint64 size = 0;
    if (s.page)
        for (const FileItem& f : s.page->rows)
            if (f.path == file) size = f.size;

    QCoro::Task<std::optional<FolderListing>> beforeTask = listingOf(core, s.root);
    const std::optional<FolderListing> listingBefore = co_await std::move(beforeTask);
    QCoro::Task<std::optional<SavingsSummary>> savedBeforeTask = SavingsSummary::load(core);
    const std::optional<SavingsSummary> savedBefore = co_await std::move(savedBeforeTask);
    // The batches before the move: only a batch new since then is this run's to look at.
    QCoro::Task<QStringList> knownTask = batchIds(core);
    const QStringList known = co_await std::move(knownTask);

    // The clock covers the whole awaited move, not just its start: 1620 ms becomes 1.62 s and
    // fails the limit.
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    TrashRequest request({TrashItem{file, size}}, QStringLiteral("duplicates"));
    QCoro::Task<void> moving = s.parts.trashActions.performTrash(std::move(request));
    co_await std::move(moving);
    const double elapsed = double(QDateTime::currentMSecsSinceEpoch() - started) / 1000.0;
    check(QStringLiteral("trash is fast (< 1.5s for one file)"), elapsed < 1.5,
          [elapsed] { return QString::asprintf("%.2fs", elapsed); });
    // The first recent job whose title begins with "Moving" is taken; with no such job the check
    // below fails.
    std::optional<Activity::Job> moveJob;
    for (const Activity::Job& job : s.parts.activity.recent())
        if (job.title.startsWith(QLatin1String("Moving"))) {
            moveJob = job;
            break;
        }
    check(QStringLiteral("trash shows in Activity as done"),
          moveJob && moveJob->state == Activity::State::done);
    check(QStringLiteral("trashed file left its folder"), !QFileInfo::exists(file));

    QCoro::Task<std::optional<SavingsSummary>> savedAfterTask = SavingsSummary::load(core);
    const std::optional<SavingsSummary> savedAfter = co_await std::move(savedAfterTask);
    const auto removed = [](const std::optional<SavingsSummary>& v) { return v ? v->removed : -1; };
    const auto duplicates = [](const std::optional<SavingsSummary>& v) {
        return v ? v->bySource.value(QStringLiteral("duplicates"), 0) : 0;
    };
    // Both differences must equal the file's size exactly: 1000 before and a file of 250 require
    // 1250 after. The month's total need only reach that size, since it may hold earlier savings
    // too.
    check(QStringLiteral("savings: trash adds to Removed, under its source"),
          size > 0 && savedBefore && savedAfter && savedAfter->removed - savedBefore->removed == size &&
              savedAfter->thisMonth.removed >= size &&
              duplicates(savedAfter) - duplicates(savedBefore) == size && savedAfter->firstAt.has_value(),
          [&] {
              return QStringLiteral("removed %1 → %2, file %3, by source ")
                         .arg(removed(savedBefore))
                         .arg(removed(savedAfter))
                         .arg(size) +
                     SelfTestText::map(savedAfter ? std::optional(savedAfter->bySource) : std::nullopt);
          });

    QCoro::Task<QStringList> afterTask = batchIds(core);
    const QStringList batches = co_await std::move(afterTask);
    // Stays empty when the move recorded no new batch, and the undo further down is then skipped.
    QString batch;
    for (const QString& id : batches)
        if (!known.contains(id)) {
            batch = id;
            break;
        }
    QCoro::Task<QList<TrashLogItem>> logTask = logOf(core, batch);
    const QList<TrashLogItem> log = co_await std::move(logTask);
    // The request held a single file, so the first log entry is the one of interest. It may lack a
    // Trash path, and the check then fails.
    const std::optional<QString> trashed = log.isEmpty() ? std::nullopt : log.first().trashed;
    check(QStringLiteral("trashed file is in the Trash"), trashed && QFileInfo::exists(*trashed),
          [trashed] { return trashed.value_or(QStringLiteral("no log")); });

    json dupsRequest = {{"op", "dups"}};
    QCoro::Task<std::optional<DupsPage>> dupsTask = ask<DupsPage>(core, std::move(dupsRequest));
    const std::optional<DupsPage> dups = co_await std::move(dupsTask);
    // Keeps -1 when there is no answer or no group holds "notes.pdf", so a vanished group is not
    // mistaken for a small one. The check expects exactly two members once the copy has gone.
    qsizetype members = -1;
    if (dups)
        for (const DupGroup& g : dups->groups)
            if (std::any_of(g.members.cbegin(), g.members.cend(),
                            [](const FileItem& f) { return f.name == QLatin1String("notes.pdf"); })) {
                members = g.members.size();
                break;
            }
    check(QStringLiteral("dup group shrinks after trash"), members == 2);

    QCoro::Task<std::optional<FolderListing>> afterListingTask = listingOf(core, s.root);
    const std::optional<FolderListing> listingAfter = co_await std::move(afterListingTask);
    // An unknown size counts as 0 in this comparison; with a file of 250, a total of 5000 must
    // become 4750.
    const qint64 sizeBefore = folderSize(listingBefore).value_or(0);
    const qint64 sizeAfter = folderSize(listingAfter).value_or(0);
    check(QStringLiteral("folder total drops by the trashed size"), sizeBefore - sizeAfter == size,
          [=] { return QStringLiteral("%1 → %2, file %3").arg(sizeBefore).arg(sizeAfter).arg(size); });

    // undoOwnBatch tests the batch against the scenario's prefix once more. Its result is not
    // used, as the next check looks at the disk.
    if (!batch.isEmpty()) {
        QCoro::Task<bool> undoing = undoOwnBatch(s, batch);
        co_await std::move(undoing);
    }
    check(QStringLiteral("undo puts the file back"), QFileInfo::exists(file));

    QCoro::Task<std::optional<SavingsSummary>> restoredTask = SavingsSummary::load(core);
    const std::optional<SavingsSummary> savedRestored = co_await std::move(restoredTask);
    // Either both summaries loaded and agree on removed and total, or neither did. The first
    // comparison also guarantees that `savedRestored` holds a value before it is read.
    const bool sameSavings = savedRestored.has_value() == savedBefore.has_value() &&
                             (!savedBefore || (savedRestored->removed == savedBefore->removed &&
                                               savedRestored->total == savedBefore->total));
    check(QStringLiteral("savings: putting it back takes it off"), sameSavings, [&] {
        return QStringLiteral("removed %1 → %2").arg(removed(savedBefore)).arg(removed(savedRestored));
    });

    // The search is limited to the scenario's root, so a file with a like name elsewhere cannot
    // raise the expected total of 1.
    json filesRequest = {{"op", "files"}, {"q", "notes copy"}, {"under", s.root.toStdString()}};
    QCoro::Task<std::optional<FilesPage>> filesTask = ask<FilesPage>(core, std::move(filesRequest));
    const std::optional<FilesPage> again = co_await std::move(filesTask);
    check(QStringLiteral("restored file is re-indexed"), again && again->total == 1,
          [again] { return QStringLiteral("total=%1").arg(again ? again->total : -1); });

    QCoro::Task<std::optional<FolderListing>> restoredListingTask = listingOf(core, s.root);
    const std::optional<FolderListing> listingRestored = co_await std::move(restoredListingTask);
    const std::optional<qint64> sizeRestored = folderSize(listingRestored);
    // With a size now, there must have been one after the move too, and the file's size must be
    // back on top: 4750 + 250 = 5000. With none now, the check passes only if the listing after
    // the move was missing as well.
    const bool totalBack = sizeRestored ? folderSize(listingAfter) && *sizeRestored == sizeAfter + size
                                        : !listingAfter.has_value();
    check(QStringLiteral("folder total restored"), totalBack,
          [sizeRestored] { return QString::number(sizeRestored.value_or(-1)); });
}
