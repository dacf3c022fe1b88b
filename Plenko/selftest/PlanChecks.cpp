// The safe-plan and rule checks: the plan's safe total is what the safe clean-up sheet would
// move; a protect rule forces "keep" until it is deleted; an exclude rule drops files from the
// index at once and leaves them on disk. Nothing is moved to the Trash.
#include <QFileInfo>
#include <QSet>
#include <algorithm>

#include "FreedSpace.h"
#include "Rule.h"
#include "SelfTest.h"
#include "SelfTestText.h"

namespace {

using json = nlohmann::json;

QCoro::Task<std::optional<QList<Rule>>> readRules(Core& core) {
    json request = {{"op", "rules"}};
    QCoro::Task<std::optional<QList<Rule>>> asked = SelfTest::ask<QList<Rule>>(core, std::move(request));
    co_return co_await std::move(asked);
}

bool isDmgProtect(const Rule& r) {
    return r.kind == QLatin1String("protect") && r.pattern == QLatin1String("*.dmg");
}

}  // namespace

QCoro::Task<void> SelfTest::planChecks(Scenario& s) {
    Core& core = s.core;
    const CleanupPlan plan = s.plan.value_or(CleanupPlan());
    Maintenance* m = s.maintenance.get();
    const QList<CleanupPlan::Group> safe = plan.safeGroups();

    QCoro::Task<CleanupPlan::Trashable> sheetTask = CleanupPlan::trashable(core, safe, m);
    const CleanupPlan::Trashable sheet = co_await std::move(sheetTask);
    // What the sheet's items free, hard links counted as the trash counts them: a file with a
    // link outside the set frees nothing.
    const qint64 sheetTotal = FreedSpace::measure(sheet.items).freedBytes();
    QStringList lines;
    for (const CleanupPlan::Group& group : safe) {
        QCoro::Task<QList<TrashItem>> groupTask = CleanupPlan::trashable(core, group, m);
        const QList<TrashItem> items = co_await std::move(groupTask);
        const qint64 sum = FreedSpace::measure(items).freedBytes();
        QStringList names;
        for (const TrashItem& item : items) names.append(QFileInfo(item.path).fileName());
        lines.append(QStringLiteral("%1 %2 vs %3 ").arg(group.id()).arg(plan.bytes(group)).arg(sum) +
                     SelfTestText::list(names));
    }
    const bool hasCopies = std::any_of(safe.cbegin(), safe.cend(), [](const CleanupPlan::Group& g) {
        return g.kind == CleanupPlan::Group::Kind::copies;
    });
    // The figure Home and the sheet show: the groups' figures less the copies given back.
    const qint64 safeBytes = plan.safeBytes() - sheet.keptBytes;
    check(QStringLiteral("safe plan total == what the sheet would trash"),
          safeBytes > 0 && sheetTotal == safeBytes && hasCopies, [&] {
              return QStringLiteral("plan %1, sheet %2 in %3 files: ")
                         .arg(safeBytes)
                         .arg(sheetTotal)
                         .arg(sheet.items.size()) +
                     SelfTestText::list(lines);
          });

    // The rules before the add, so that only the rule this run adds is deleted afterwards,
    // never a "*.dmg" rule of the user's own.
    QCoro::Task<std::optional<QList<Rule>>> beforeTask = readRules(core);
    const std::optional<QList<Rule>> before = co_await std::move(beforeTask);
    QCoro::Task<void> protecting = s.parts.rules.add(QStringLiteral("protect"), QStringLiteral("*.dmg"));
    co_await std::move(protecting);
    QCoro::Task<QHash<QString, Candidate>> protectedTask = verdicts(core);
    const QHash<QString, Candidate> withRule = co_await std::move(protectedTask);
    const QString installer = s.p(QStringLiteral("Downloads/Setup-2.0.dmg"));
    const std::optional<Candidate> held =
        withRule.contains(installer) ? std::optional<Candidate>(withRule.value(installer)) : std::nullopt;
    check(QStringLiteral("protect rule forces keep"),
          held && held->verdict == QLatin1String("keep") && held->isProtected,
          [held] { return describe(held); });

    QCoro::Task<std::optional<QList<Rule>>> afterTask = readRules(core);
    const std::optional<QList<Rule>> after = co_await std::move(afterTask);
    if (before && after) {
        QSet<qint64> known;
        for (const Rule& r : *before) known.insert(r.id);
        for (const Rule& r : *after) {
            if (!isDmgProtect(r) || known.contains(r.id)) continue;
            json request = {{"op", "rule_delete"}, {"id", r.id}};
            try {
                QCoro::Task<void> deleting = core.run(std::move(request));
                co_await std::move(deleting);
            } catch (const std::exception&) {
            }
            break;
        }
    }
    QCoro::Task<QHash<QString, Candidate>> restoredTask = verdicts(core);
    const QHash<QString, Candidate> withoutRule = co_await std::move(restoredTask);
    check(QStringLiteral("deleting the rule restores the verdict"),
          withoutRule.contains(installer) && withoutRule.value(installer).verdict == QLatin1String("trash"));

    QCoro::Task<void> excluding = s.parts.rules.add(QStringLiteral("exclude"), s.p(QStringLiteral("skipme")));
    co_await std::move(excluding);
    json skipRequest = {{"op", "files"}, {"q", "skipme"}, {"under", s.root.toStdString()}};
    QCoro::Task<std::optional<FilesPage>> skipTask = ask<FilesPage>(core, std::move(skipRequest));
    const std::optional<FilesPage> skipped = co_await std::move(skipTask);
    check(QStringLiteral("exclude rule drops files from the index"), skipped && skipped->total == 0,
          [skipped] { return QStringLiteral("total=%1").arg(skipped ? skipped->total : -1); });
    check(QStringLiteral("exclude rule does not touch disk"),
          QFileInfo::exists(s.p(QStringLiteral("skipme/x.bin"))));
}
