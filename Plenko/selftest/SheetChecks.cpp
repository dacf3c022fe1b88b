// The safe clean-up sheet and Quick Look checks: every safe group goes to the Trash in one
// request (only ever fixture files), which must be one batch with the savings split by source
// and one undo that puts everything back; then a thumbnail of a fixture photo and the Quick
// Look toggle over a selection.
#include <QFileInfo>
#include <QUrl>
#include <algorithm>

#include "FreedSpace.h"
#include "QuickLookState.h"
#include "SavingsSummary.h"
#include "SelfTest.h"
#include "SelfTestText.h"
#include "ThumbStore.h"
#include "TrashActions.h"

namespace {

// The bytes the sheet's items of `source` free, as measured before they move (a file with a
// hard link left behind frees nothing).
qint64 sourceBytes(const CleanupPlan::Trashable& sheet, const FreedSpace& freed, const QString& source) {
    // Adds up the measured sizes, while the source of each path is looked up in the sheet; the two
    // are joined by path.
    qint64 sum = 0;
    for (const TrashItem& item : freed.items)
        if (sheet.sourceOf.value(item.path) == source) sum += item.size;
    return sum;
}

// An absent summary or source counts as 0, so a difference also works for a source's first entry:
// nothing before and 4096 after gives 4096.
qint64 entry(const std::optional<SavingsSummary>& summary, const QString& source) {
    return summary ? summary->bySource.value(source, 0) : 0;
}

}  // namespace

// Reads the savings and the batch ids, moves the files, reads both again and judges the
// differences, then undoes the batch and reads the savings a third time. The thumbnail and Quick
// Look checks at the end need the photos in place and run whether or not the sheet part did.
QCoro::Task<void> SelfTest::sheetChecks(Scenario& s) {
    Core& core = s.core;
    QCoro::Task<CleanupPlan::Trashable> sheetTask =
        CleanupPlan::trashable(core, s.plan.value_or(CleanupPlan()).safeGroups(), s.maintenance.get());
    const CleanupPlan::Trashable sheet = co_await std::move(sheetTask);
    // Guards the move below: one path that does not start with the run's prefix is enough to keep
    // the whole sheet from being moved.
    QStringList outside;
    for (const TrashItem& item : sheet.items)
        if (!item.path.startsWith(s.prefix())) outside.append(item.path);

    // An empty sheet fails as well, since there would be nothing to move and the later checks
    // would have nothing to judge. The details name at most three of the outside paths, and "[]"
    // means the sheet was empty.
    if (sheet.items.isEmpty() || !outside.isEmpty()) {
        check(QStringLiteral("safe sheet: only fixture files"), false,
              [outside] { return SelfTestText::list(outside.mid(0, 3)); });
    } else {
        QCoro::Task<std::optional<SavingsSummary>> beforeTask = SavingsSummary::load(core);
        const std::optional<SavingsSummary> before = co_await std::move(beforeTask);
        // Taken before the move, so that the batch it creates can be told from those already
        // there.
        QCoro::Task<QStringList> knownTask = batchIds(core);
        const QStringList known = co_await std::move(knownTask);

        // Has to come before performTrash, while the files are still at their paths; the expected
        // savings below are summed from these sizes.
        const FreedSpace freed = FreedSpace::measure(sheet.items);
        // All items of all sources travel in a single request, which is why exactly one new batch
        // is expected.
        TrashRequest request(sheet.items, QStringLiteral("cleanup"), sheet.sourceOf);
        QCoro::Task<void> moving = s.parts.trashActions.performTrash(std::move(request));
        co_await std::move(moving);

        QCoro::Task<std::optional<SavingsSummary>> afterTask = SavingsSummary::load(core);
        const std::optional<SavingsSummary> after = co_await std::move(afterTask);
        QCoro::Task<QStringList> batchesTask = batchIds(core);
        const QStringList batches = co_await std::move(batchesTask);
        QStringList fresh;
        // What remains is the ids that appeared during the move: with a and b known and a, b and c
        // listed now, fresh holds c.
        for (const QString& id : batches)
            if (!known.contains(id)) fresh.append(id);
        const bool allGone = std::none_of(sheet.items.cbegin(), sheet.items.cend(),
                                          [](const TrashItem& i) { return QFileInfo::exists(i.path); });
        check(QStringLiteral("safe sheet: every group goes in one batch"), fresh.size() == 1 && allGone,
              [fresh] { return QStringLiteral("%1 batches").arg(fresh.size()); });

        const QString cleanup = QStringLiteral("cleanup"), duplicates = QStringLiteral("duplicates");
        // The expected growth for each source, from the sizes measured before the move.
        const qint64 cleanupBytes = sourceBytes(sheet, freed, cleanup),
                     duplicateBytes = sourceBytes(sheet, freed, duplicates);
        // Each source must have at least one byte to free; otherwise a growth of 0 would equal an
        // expected 0 and the split would go untested. The growth must then match to the byte.
        check(QStringLiteral("safe sheet: savings split by source"),
              cleanupBytes >= 1 && duplicateBytes >= 1 &&
                  entry(after, cleanup) - entry(before, cleanup) == cleanupBytes &&
                  entry(after, duplicates) - entry(before, duplicates) == duplicateBytes,
              [&] {
                  const auto bySource = [](const std::optional<SavingsSummary>& v) {
                      return SelfTestText::map(v ? std::optional(v->bySource) : std::nullopt);
                  };
                  return QStringLiteral("by source ") + bySource(before) + QStringLiteral(" → ") +
                         bySource(after) +
                         QStringLiteral(", expected cleanup +%1 duplicates +%2")
                             .arg(cleanupBytes)
                             .arg(duplicateBytes);
              });

        // Only a batch that appeared during the move is undone. The returned bool is not used: the
        // files and the savings read below decide whether the undo worked.
        if (!fresh.isEmpty()) {
            QCoro::Task<bool> undoing = undoOwnBatch(s, fresh.first());
            co_await std::move(undoing);
        }
        QCoro::Task<std::optional<SavingsSummary>> restoredTask = SavingsSummary::load(core);
        const std::optional<SavingsSummary> restored = co_await std::move(restoredTask);
        const bool allBack = std::all_of(sheet.items.cbegin(), sheet.items.cend(),
                                         [](const TrashItem& i) { return QFileInfo::exists(i.path); });
        // Either both summaries are absent, or both are present with the same removed figure. The
        // first comparison guards the dereference of restored: when before has a value, restored
        // has one too.
        const bool sameRemoved =
            restored.has_value() == before.has_value() && (!before || restored->removed == before->removed);
        check(QStringLiteral("safe sheet: one Undo puts everything back"), allBack && sameRemoved, [&] {
            return QStringLiteral("removed %1 → %2")
                .arg(before ? before->removed : -1)
                .arg(restored ? restored->removed : -1);
        });
    }

    const QString p1 = s.p(QStringLiteral("Photos/p1.jpg"));
    const QString p2 = s.p(QStringLiteral("Photos/p2.jpg"));
    QCoro::Task<std::optional<QImage>> thumbTask = ThumbStore::shared().image(p1, 128);
    const std::optional<QImage> thumb = co_await std::move(thumbTask);
    // Both an absent result and a null image count as a failure.
    check(QStringLiteral("QuickLook thumbnail renders"), thumb && !thumb->isNull());

    QuickLookState& look = s.parts.quickLook;
    look.toggle(QStringList{p1, p2});
    // Noted before the second toggle, which clears the url. The first path of the selection must
    // be the one shown, with both items kept.
    const bool opened = look.url() && look.url()->toLocalFile() == p1 && look.items().size() == 2;
    // A different selection is passed while the view is open, and the toggle must still close it
    // rather than switch to the new selection.
    look.toggle(QStringList{p1});
    check(QStringLiteral("Space toggles Quick Look over the selection"), opened && !look.url().has_value());
}
