// The second stretch: what the index knows about the fixture against the disk (every file,
// folder totals with hard links once, search, the overview), the duplicate groups and their
// keeper, the advisor's verdicts and piles; then the clean-up plan the next stretches use.
#include <QFileInfo>
#include <QSet>
#include <algorithm>

#include "Maintenance.h"
#include "Overview.h"
#include "Pile.h"
#include "SelfTest.h"
#include "SelfTestText.h"

namespace {

using json = nlohmann::json;

// Gives the first group with a member of exactly this file name. The pointer leads into the
// caller's page, so that page must outlive it. Null means either no page or no such group; a check
// that expects no group has to test the page itself as well.
const DupGroup* groupWith(const std::optional<DupsPage>& dups, const QString& name) {
    if (!dups) return nullptr;
    for (const DupGroup& g : dups->groups)
        for (const FileItem& f : g.members)
            if (f.name == name) return &g;
    return nullptr;
}

// Copies the candidate out of the map. An empty result means the path isn't a candidate at all,
// and the checks differ on that: some need an entry, others are content without one.
std::optional<Candidate> entry(const QHash<QString, Candidate>& v, const QString& path) {
    auto it = v.constFind(path);
    if (it == v.constEnd()) return std::nullopt;
    return *it;
}

}  // namespace

// Turns the advisor's candidates into a map by path, so that one request serves all the verdict
// checks. The request names no folder, so rows from outside the fixture can be in it too. No
// answer gives an empty map, the same as no candidates.
QCoro::Task<QHash<QString, Candidate>> SelfTest::verdicts(Core& core) {
    json request = {{"op", "candidates"}, {"limit", 5000}};
    QCoro::Task<std::optional<CandidatesPage>> asked = ask<CandidatesPage>(core, std::move(request));
    const std::optional<CandidatesPage> page = co_await std::move(asked);
    QHash<QString, Candidate> map;
    if (!page) co_return map;
    // The first row for a path wins. A plain insert would let a later row for the same path
    // replace it.
    for (const Candidate& c : page->rows)
        if (!map.contains(c.path)) map.insert(c.path, c);
    co_return map;
}

// The failure detail of the verdict checks: verdict, score, then the reasons joined by semicolons,
// or a fixed text for a path without an entry.
QString SelfTest::describe(const std::optional<Candidate>& candidate) {
    if (!candidate) return QStringLiteral("not a candidate");
    return candidate->verdict + QLatin1Char(' ') + SelfTestText::number(candidate->score) +
           QStringLiteral(": ") + candidate->reasons.join(QStringLiteral("; "));
}

// Besides checking, this fills the page, the housekeeping model and the plan of the scenario. Each
// answer may be empty and is tested before use, so a missing one ends as a failed check and not as
// a crash.
QCoro::Task<void> SelfTest::indexChecks(Scenario& s) {
    Core& core = s.core;
    const QString root = s.root;

    // The limit must stay above the number of fixture files: a page cut short would be reported as
    // missing files.
    json pageRequest = {{"op", "files"}, {"under", root.toStdString()}, {"limit", 5000}};
    QCoro::Task<std::optional<FilesPage>> pageTask = ask<FilesPage>(core, std::move(pageRequest));
    s.page = co_await std::move(pageTask);
    const std::optional<FilesPage> page = s.page;
    QSet<QString> indexed;
    if (page)
        for (const FileItem& f : page->rows) indexed.insert(f.path);
    // Comparing sets ignores the order of the rows and fails both ways, for a file the index lacks
    // and for a row with no fixture file behind it.
    const QSet<QString> onDisk(s.fixture.cbegin(), s.fixture.cend());
    check(QStringLiteral("index sees every file"), indexed == onDisk, [indexed, onDisk, root] {
        // Missing files are listed by their path below the root, while surplus rows are only
        // counted.
        QStringList missing;
        for (const QString& path : onDisk)
            if (!indexed.contains(path)) missing.append(QString(path).remove(root));
        const qsizetype extra = std::count_if(indexed.cbegin(), indexed.cend(),
                                              [&onDisk](const QString& p) { return !onDisk.contains(p); });
        return QStringLiteral("missing ") + SelfTestText::list(missing) + QStringLiteral(", extra ") +
               QString::number(extra);
    });

    json listingRequest = {{"op", "folder"}, {"path", root.toStdString()}};
    QCoro::Task<std::optional<FolderListing>> listingTask =
        ask<FolderListing>(core, std::move(listingRequest));
    const std::optional<FolderListing> listing = co_await std::move(listingTask);
    const qint64 allocated = allocatedSize(root);
    // -1 stands for no listing, or a listing without its folder, so the detail tells a missing
    // answer from a folder of size 0.
    const qint64 folderSize = listing && listing->folder ? listing->folder->size : -1;
    check(QStringLiteral("root size == allocated size on disk (hardlinks once)"), folderSize == allocated,
          [folderSize, allocated] {
              return QStringLiteral("index %1 vs disk %2").arg(folderSize).arg(allocated);
          });
    QStringList names;
    if (listing)
        for (const FolderItem& f : listing->folders) names.append(f.name);
    const QSet<QString> nameSet(names.cbegin(), names.cend());
    // A subset test: the four folders must be there, and further ones do no harm.
    check(QStringLiteral("folder map lists subfolders"),
          nameSet.contains(QSet<QString>{QStringLiteral("Downloads"), QStringLiteral("Docs"),
                                         QStringLiteral("Photos"), QStringLiteral("proj")}),
          [names] { return SelfTestText::list(names); });

    // Limited to the root, since files elsewhere in the index could match "notes" too and upset
    // the exact count of 3. The total is compared, not the number of rows returned.
    json searchRequest = {{"op", "files"}, {"q", "notes"}, {"under", root.toStdString()}};
    QCoro::Task<std::optional<FilesPage>> searchTask = ask<FilesPage>(core, std::move(searchRequest));
    const std::optional<FilesPage> search = co_await std::move(searchTask);
    const qint64 found = search ? search->total : -1;
    check(QStringLiteral("search finds the 3 notes copies"), found == 3,
          [found] { return QStringLiteral("total=%1").arg(found); });
    // Two names share one set of blocks, and the index gives the size to one name and 0 to the
    // other. Which of them gets it doesn't matter: 4096 and 0 sort to 0 and 4096, and the check
    // wants the first zero and the second above zero. The size test comes first because it guards
    // the two subscripts.
    QList<qint64> setupSizes;
    if (page)
        for (const FileItem& f : page->rows)
            if (f.name.startsWith(QLatin1String("Setup-"))) setupSizes.append(f.size);
    std::sort(setupSizes.begin(), setupSizes.end());
    check(QStringLiteral("hardlink counted once"),
          setupSizes.size() == 2 && setupSizes[0] == 0 && setupSizes[1] > 0,
          [setupSizes] { return SelfTestText::list(setupSizes); });

    json overviewRequest = {{"op", "overview"}};
    QCoro::Task<std::optional<Overview>> overviewTask = ask<Overview>(core, std::move(overviewRequest));
    const std::optional<Overview> overview = co_await std::move(overviewTask);
    // Other roots may be listed as well; the fixture root only has to be among them.
    QStringList roots;
    if (overview)
        for (const FolderItem& r : overview->roots) roots.append(r.path);
    check(QStringLiteral("overview lists the scanned root"), roots.contains(root),
          [roots] { return SelfTestText::list(roots); });

    json dupsRequest = {{"op", "dups"}};
    QCoro::Task<std::optional<DupsPage>> dupsTask = ask<DupsPage>(core, std::move(dupsRequest));
    const std::optional<DupsPage> dups = co_await std::move(dupsTask);
    // Points into the page above and is used again for the keeper further down, so that page has
    // to stay in scope until then.
    const DupGroup* notes = groupWith(dups, QStringLiteral("notes.pdf"));
    check(QStringLiteral("identical files grouped"), notes && notes->members.size() == 3, [notes] {
        QStringList members;
        if (notes)
            for (const FileItem& f : notes->members) members.append(f.name);
        return SelfTestText::list(members);
    });
    // The page is tested first because a missing page also yields no group and would pass here as
    // "hidden".
    check(QStringLiteral("app/tool duplicates hidden by default"),
          dups && !groupWith(dups, QStringLiteral("tool")));

    json allRequest = {{"op", "dups"}, {"scope", "all"}};
    QCoro::Task<std::optional<DupsPage>> allTask = ask<DupsPage>(core, std::move(allRequest));
    const std::optional<DupsPage> allDups = co_await std::move(allTask);
    // With the scope "all" the same group must appear, and every member must carry the reason it
    // counts as app-owned. One member without a reason fails the check.
    const DupGroup* tools = groupWith(allDups, QStringLiteral("tool"));
    check(QStringLiteral("app/tool duplicates listed with reason when asked"),
          tools && std::all_of(tools->members.cbegin(), tools->members.cend(),
                               [](const FileItem& f) { return f.appOwned.has_value(); }),
          [tools] {
              if (!tools) return SelfTestText::list(QStringList{QStringLiteral("no group")});
              QStringList reasons;
              for (const FileItem& f : tools->members)
                  reasons.append(f.appOwned ? SelfTestText::quoted(*f.appOwned) : QStringLiteral("nil"));
              return SelfTestText::rawList(reasons);
          });
    // The group names its keeper by id, so the path is looked up among the members. If no member
    // has that id this stays empty, and an empty optional never equals the expected path.
    std::optional<QString> keeper;
    if (notes)
        for (const FileItem& f : notes->members)
            if (f.id == notes->keeper) {
                keeper = f.path;
                break;
            }
    check(QStringLiteral("keeper is the original"), keeper == s.p(QStringLiteral("Docs/notes.pdf")),
          [keeper] { return keeper.value_or(QStringLiteral("none")); });

    // The lambdas below hold this map by reference, so it must outlive them.
    QCoro::Task<QHash<QString, Candidate>> verdictTask = verdicts(core);
    const QHash<QString, Candidate> v = co_await std::move(verdictTask);
    const QString installer = s.p(QStringLiteral("Downloads/Setup-2.0.dmg"));
    const QString nodeFile = s.p(QStringLiteral("proj/node_modules/pkg/big.js"));
    const QString copy = s.p(QStringLiteral("Old/notes copy.pdf"));
    // Strict: a path that isn't a candidate fails.
    const auto verdictIs = [&v](const QString& path, const char* verdict) {
        const auto c = entry(v, path);
        return c && c->verdict == QLatin1String(verdict);
    };
    // Lenient: a path that isn't a candidate passes, since nothing suggests trashing it.
    const auto notTrash = [&v](const QString& path) {
        const auto c = entry(v, path);
        return !c || c->verdict != QLatin1String("trash");
    };
    const auto pileIs = [&v](const QString& path, const char* pile) {
        const auto c = entry(v, path);
        return c && c->pile == QString::fromLatin1(pile);
    };
    // Returns a second lambda that builds the text when called. It takes the path by value because
    // the parameter is gone by then.
    const auto about = [&v](const QString& path) { return [&v, path] { return describe(entry(v, path)); }; };
    check(QStringLiteral("old installer → trash"), verdictIs(installer, "trash"), about(installer));
    check(QStringLiteral("old node_modules file → trash"), verdictIs(nodeFile, "trash"), about(nodeFile));
    check(QStringLiteral("old duplicate copy → trash"), verdictIs(copy, "trash"), about(copy));
    const QString original = s.p(QStringLiteral("Docs/notes.pdf"));
    // Tighter than the test for recent files and photos: without an entry the original passes, but
    // any verdict other than "keep" fails, not just "trash".
    const auto originalEntry = entry(v, original);
    check(QStringLiteral("original of duplicates → keep"),
          !originalEntry || originalEntry->verdict == QLatin1String("keep"), about(original));
    const QString recent = s.p(QStringLiteral("recent/keep.bin"));
    check(QStringLiteral("recent file never trash"), notTrash(recent), about(recent));
    const QString photo = s.p(QStringLiteral("Photos/p2.jpg"));
    check(QStringLiteral("old personal photo not auto-trash (review at most)"), notTrash(photo),
          about(photo));
    // Covers the whole map, not only fixture files. An empty map would pass, but then the
    // installer check above has already failed.
    check(QStringLiteral("every suggestion has reasons"),
          std::all_of(v.cbegin(), v.cend(), [](const Candidate& c) { return !c.reasons.isEmpty(); }));
    check(QStringLiteral("installer is in the installers pile"), pileIs(installer, "installers"),
          about(installer));
    check(QStringLiteral("node_modules file is in the developer pile"), pileIs(nodeFile, "dev_files"),
          about(nodeFile));
    check(QStringLiteral("extra copy is in the copies pile"), pileIs(copy, "copies"), about(copy));

    QCoro::Task<std::optional<QList<Pile>>> pilesTask = CleanupPlan::loadPiles(core);
    const std::optional<QList<Pile>> piles = co_await std::move(pilesTask);
    // Adds up the counts of the piles with the verdict "trash"; other verdicts don't enter the
    // sum.
    qint64 piled = 0;
    if (piles)
        for (const Pile& p : *piles)
            if (p.verdict == QLatin1String("trash")) piled += p.count;
    // Trash candidates in the copies pile are left out on this side. With five trash candidates,
    // two of them copies, the trash piles must add up to 3.
    const qint64 suggested = std::count_if(v.cbegin(), v.cend(), [](const Candidate& c) {
        return c.verdict == QLatin1String("trash") && c.pile != QStringLiteral("copies");
    });
    check(QStringLiteral("piles add up to the trash suggestions"), piles && piled == suggested, [piles] {
        QStringList lines;
        if (piles)
            for (const Pile& p : *piles)
                lines.append(p.verdict + QLatin1Char('/') + p.pile + QLatin1Char('=') +
                             QString::number(p.count));
        return SelfTestText::list(lines);
    });
    // Placed after the requests above so that it sees the effect of all of them. It tests that the
    // files exist, not what they contain.
    check(QStringLiteral("scan + advisor deleted nothing"),
          std::all_of(s.fixture.cbegin(), s.fixture.cend(),
                      [](const QString& p) { return QFileInfo::exists(p); }));

    // The plan the next stretches work with, over a housekeeping model with no entries.
    s.maintenance = std::make_unique<Maintenance>();
    // The plan gets a bare pointer while the scenario owns the model. That is why the model is
    // made first and kept in the scenario: a local one would be destroyed when this method ends.
    QCoro::Task<CleanupPlan> planTask = CleanupPlan::load(core, s.maintenance.get());
    s.plan = co_await std::move(planTask);
}
