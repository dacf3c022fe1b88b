/*
 * Gathers what a cleanup could remove, groups it with byte totals, and turns chosen groups into
 * the list of items to trash. load asks the core for piles and duplicates at once; the getters
 * then work out their groups from those results and the housekeeping model on each call. For
 * several groups, trashable collects each one's files through listed, drops repeated and nested
 * paths, and passes the plan to keepOneCopy, which takes out items that hold last copies. A query
 * that fails with a std::exception becomes an empty or missing result, or a note in the plan.
 */
#include "CleanupPlan.h"

#include <sys/stat.h>

#include <QFile>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <vector>

#include "Blocking.h"
#include "Core.h"

namespace {

// A photo whose memory score reaches this stays on disk.
constexpr double kMemoryKept = 0.6;

// Whether the file at `path` is still the regular file of `length` bytes the index recorded.
bool stillOnDisk(const QString& path, qint64 length) {
    // lstat doesn't follow links, so a symbolic link put in the file's place fails the
    // regular-file test even when its target has the right length.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_size == length;
}

}  // namespace

// The "tidy." prefix marks housekeeping ids; all copies form one group, so their id is fixed.
QString CleanupPlan::Group::id() const {
    switch (kind) {
        case Kind::copies:
            return QStringLiteral("copies");
        case Kind::pile:
            return pile.id();
        case Kind::tidy:
            return QStringLiteral("tidy.") + Maintenance::rawValue(tidy);
    }
    return QString();
}

QString CleanupPlan::Group::source() const {
    switch (kind) {
        case Kind::copies:
            return QStringLiteral("duplicates");
        case Kind::pile:
            return QStringLiteral("cleanup");
        case Kind::tidy:
            return QStringLiteral("caches");
    }
    return QString();
}

// Only the field that belongs to the kind counts, so two groups of copies are always equal.
bool CleanupPlan::Group::operator==(const Group& o) const {
    if (kind != o.kind) return false;
    if (kind == Kind::pile) return pile == o.pile;
    if (kind == Kind::tidy) return tidy == o.tidy;
    return true;
}

QList<Pile> CleanupPlan::shownPiles() const {
    // The test is for the key, not for bytes: caches that were listed but came out empty still
    // replace the pile.
    if (!m || !m->entries().contains(Maintenance::Group::caches)) return piles;
    // Once the housekeeping caches are listed they stand in for the core's app-cache pile.
    QList<Pile> out;
    for (const Pile& p : piles)
        if (p.pile != QLatin1String("app_caches")) out.append(p);
    return out;
}

// A pile whose verdict is neither "trash" nor "review" appears in neither this list nor look().
QList<Pile> CleanupPlan::safe() const {
    QList<Pile> out;
    for (const Pile& p : shownPiles())
        if (p.verdict == QLatin1String("trash")) out.append(p);
    return out;
}

QList<Pile> CleanupPlan::look() const {
    QList<Pile> out;
    for (const Pile& p : shownPiles())
        if (p.verdict == QLatin1String("review")) out.append(p);
    return out;
}

QList<Maintenance::Group> CleanupPlan::tidySafe() const {
    using G = Maintenance::Group;
    QList<G> out;
    if (!m) return out;
    // For logs the core's pile wins over the housekeeping group, the reverse of the caches, so
    // that logs aren't offered twice.
    const bool logsPile = std::any_of(piles.begin(), piles.end(),
                                      [](const Pile& p) { return p.pile == QLatin1String("logs"); });
    for (G g : {G::caches, G::browsers, G::developer, G::logs, G::savedState}) {
        if (g == G::logs && logsPile) continue;
        if (m->entries().contains(g) && m->total(g) > 0) out.append(g);
    }
    return out;
}

// Leftovers appear only here and not in tidySafe, so safeGroups never includes them.
QList<Maintenance::Group> CleanupPlan::tidyLook() const {
    if (!m || m->total(Maintenance::Group::leftovers) <= 0) return {};
    return {Maintenance::Group::leftovers};
}

qint64 CleanupPlan::lookBytes() const {
    qint64 sum = 0;
    for (const Pile& p : look()) sum += p.bytes;
    // tidyLook() is empty without a housekeeping model, so m is not null inside this loop.
    for (Maintenance::Group g : tidyLook()) sum += m->total(g);
    return sum;
}

QList<CleanupPlan::Group> CleanupPlan::safeGroups() const {
    QList<Group> out;
    if (copiesWasted > 0) out.append(Group::copies());
    for (const Pile& p : safe()) out.append(Group::ofPile(p));
    for (Maintenance::Group g : tidySafe()) out.append(Group::ofTidy(g));
    return out;
}

qint64 CleanupPlan::bytes(const Group& group) const {
    switch (group.kind) {
        case Group::Kind::pile:
            return group.pile.bytes;
        case Group::Kind::tidy:
            return m ? m->total(group.tidy) : 0;
        case Group::Kind::copies:
            return copiesWasted;
    }
    return 0;
}

// Adds the groups' own totals: a file found in two groups would count twice here, though trashable
// lists it once.
qint64 CleanupPlan::bytes(const QList<Group>& groups) const {
    qint64 sum = 0;
    for (const Group& g : groups) sum += bytes(g);
    return sum;
}

qint64 CleanupPlan::safeBytes() const {
    return bytes(safeGroups());
}

QString CleanupPlan::figuresNote() {
    return QStringLiteral(
        "Files with other hard links aren't counted: they free no space while their other links remain.");
}

// --- loading

QCoro::Task<CleanupPlan> CleanupPlan::load(Core& core, Maintenance* m) {
    // Both requests are in flight at once: the piles task runs until its first suspension.
    QCoro::Task<std::optional<QList<Pile>>> piles = loadPiles(core);
    std::pair<std::optional<DupsPage>, qint64> copies = co_await loadCopies(core, false);
    std::optional<QList<Pile>> loaded = co_await std::move(piles);
    CleanupPlan plan;
    // A failed piles query looks like an empty list from here on, while failed copies stay nullopt
    // with 0 bytes, which keeps them out of safeGroups().
    plan.piles = loaded.value_or(QList<Pile>());
    plan.copies = std::move(copies.first);
    plan.copiesWasted = copies.second;
    // Totals are read through this on each call, so they follow the model instead of being fixed
    // at load time.
    plan.m = m;
    co_return plan;
}

QCoro::Task<std::optional<QList<Pile>>> CleanupPlan::loadPiles(Core& core) {
    nlohmann::json request = {{"op", "piles"}};
    try {
        co_return co_await core.query<QList<Pile>>(std::move(request));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::pair<std::optional<DupsPage>, qint64>> CleanupPlan::loadCopies(Core& core,
                                                                                bool showAppFiles) {
    nlohmann::json request = {{"op", "dups"}, {"limit", 300}, {"scope", showAppFiles ? "all" : "user"}};
    std::pair<std::optional<DupsPage>, qint64> out{std::nullopt, 0};
    try {
        DupsPage page = co_await core.query<DupsPage>(std::move(request));
        // Read before the page is moved from. If the query throws, out keeps its nullopt and 0.
        out.second = page.trashableBytes.value_or(0);
        out.first = std::move(page);
    } catch (const std::exception&) {
    }
    co_return out;
}

// --- the files a removal moves

QCoro::Task<QList<TrashItem>> CleanupPlan::trashable(Core& core, Group group, Maintenance* m) {
    // listed writes to this set through a pointer while suspended, so it lives in this frame until
    // the await ends. The single-group form discards it, and neither drops nested paths nor asks
    // about last copies.
    QSet<QString> copies;
    QCoro::Task<QList<TrashItem>> listing = listed(core, std::move(group), m, &copies);
    co_return co_await std::move(listing);
}

// Appends to `copies` the paths that belong to a duplicate group; keepOneCopy needs them when its
// check fails. The core and the set must outlive the task.
QCoro::Task<QList<TrashItem>> CleanupPlan::listed(Core& core, Group group, Maintenance* m,
                                                  QSet<QString>* copies) {
    QList<TrashItem> out;
    if (group.kind == Group::Kind::tidy) {
        // This branch never suspends, so a model that was alive at the call is still alive while
        // its entries are read.
        if (!m) co_return out;
        for (const Maintenance::Entry& e : m->entries().value(group.tidy))
            out.append(TrashItem{e.path, e.size});
        co_return out;
    }
    if (group.kind == Group::Kind::pile) {
        nlohmann::json request = {{"op", "candidates"},
                                  {"verdict", group.pile.verdict.toStdString()},
                                  {"pile", group.pile.pile.toStdString()},
                                  {"limit", 100000}};
        try {
            const CandidatesPage page = co_await core.query<CandidatesPage>(std::move(request));
            for (const Candidate& c : page.rows) {
                if (c.isProtected) continue;
                // A score of 0.6 stays and 0.59 may go; a candidate without a score is not held
                // back by this.
                if (c.memory && *c.memory >= kMemoryKept) continue;
                if (c.ilvoOpinion == QStringLiteral("keep")) continue;
                out.append(TrashItem{c.path, c.size});
                if (c.dupGroup) copies->insert(c.path);
            }
        } catch (const std::exception&) {
        }
        co_return out;
    }

    nlohmann::json request = {{"op", "dups"}, {"limit", 100000}, {"scope", "user"}};
    DupsPage page;
    try {
        page = co_await core.query<DupsPage>(std::move(request));
    } catch (const std::exception&) {
        co_return out;
    }
    // The index may be older than the disk: a group whose keeper is gone or changed would
    // lose its last copy, so it is skipped. The keepers are checked off the GUI thread.
    std::vector<std::pair<QString, qint64>> keepers;
    // One entry per group, in the page's order, since the results are matched by index below. A
    // keeper missing from its members gets an empty path, which fails the check, so its group is
    // skipped.
    for (const DupGroup& g : page.groups) {
        auto it = std::find_if(g.members.begin(), g.members.end(),
                               [&](const FileItem& f) { return f.id == g.keeper; });
        keepers.emplace_back(it == g.members.end() ? QString() : it->path,
                             it == g.members.end() ? -1 : it->logical);
    }
    // Captures its own copy of the list, so the check shares no data with this coroutine while it
    // runs on another thread.
    auto check = [keepers] {
        std::vector<bool> ok;
        ok.reserve(keepers.size());
        for (const auto& [path, length] : keepers) ok.push_back(!path.isEmpty() && stillOnDisk(path, length));
        return ok;
    };
    // Made in its own statement: g++ 12 destroys a temporary of a co_await expression twice.
    QCoro::Task<std::vector<bool>> checking = Blocking::run(std::move(check));
    const std::vector<bool> kept = co_await std::move(checking);
    for (qsizetype i = 0; i < page.groups.size(); ++i) {
        if (!kept[static_cast<size_t>(i)]) continue;
        const DupGroup& g = page.groups[i];
        for (const FileItem& f : g.members) {
            // In a group of four with its keeper and one app-owned file, the other two are listed.
            // An unset protected flag counts as unprotected.
            if (f.id == g.keeper || f.isProtected.value_or(false) || f.appOwned) continue;
            out.append(TrashItem{f.path, f.size});
            copies->insert(f.path);
        }
    }
    co_return out;
}

QCoro::Task<CleanupPlan::Trashable> CleanupPlan::trashable(Core& core, QList<Group> groups, Maintenance* m) {
    struct Chosen {
        TrashItem item;
        QString source;
    };
    std::vector<Chosen> all;
    QSet<QString> copies;
    // The housekeeping model may go while a group's files are asked for: the groups after it
    // then list no housekeeping entries.
    const QPointer<Maintenance> housekeeping(m);
    // The groups are asked one after another, and their order matters: for a path found in
    // several, the first group gives the source.
    for (const Group& g : groups) {
        QCoro::Task<QList<TrashItem>> listing = listed(core, g, housekeeping.data(), &copies);
        const QList<TrashItem> items = co_await std::move(listing);
        for (const TrashItem& item : items) all.push_back(Chosen{item, g.source()});
    }
    // Shortest paths first, so a folder is met before anything inside it.
    std::stable_sort(all.begin(), all.end(), [](const Chosen& a, const Chosen& b) {
        // Equal paths have equal lengths, so the stable sort leaves them in group order for the
        // test below.
        return a.item.path.size() < b.item.path.size();
    });
    Trashable out;
    for (const Chosen& c : all) {
        if (out.sourceOf.contains(c.item.path)) continue;
        bool inside = false;
        QString folder = c.item.path;
        // Tries each folder above the path: /a/b/c looks for /a/b, /a and /. A hit means that the
        // folder is already in the plan and takes this path with it. A path without a slash has no
        // folder to try.
        while (!inside && folder.size() >= 2) {
            const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
            folder = slash <= 0 ? QStringLiteral("/") : folder.left(slash);
            if (slash < 0) break;
            inside = out.sourceOf.contains(folder);
        }
        if (inside) continue;
        out.items.append(c.item);
        out.sourceOf.insert(c.item.path, c.source);
        if (copies.contains(c.item.path)) out.copies.insert(c.item.path);
    }
    // Largest first; the stable sort keeps equal sizes in shortest-path order.
    std::stable_sort(out.items.begin(), out.items.end(),
                     [](const TrashItem& a, const TrashItem& b) { return a.size > b.size; });
    QCoro::Task<Trashable> keeping = keepOneCopy(core, std::move(out));
    co_return co_await std::move(keeping);
}

// Takes the plan by value and returns it reduced. Whatever leaves items must also leave sourceOf
// and copies and be added to keptBytes.
QCoro::Task<CleanupPlan::Trashable> CleanupPlan::keepOneCopy(Core& core, Trashable plan) {
    if (plan.items.isEmpty()) co_return plan;
    QStringList paths;
    paths.reserve(plan.items.size());
    for (const TrashItem& i : plan.items) paths.append(i.path);
    nlohmann::json request = {{"op", "last_copies"}, {"paths", paths}};
    LastCopies reply;
    // An optional and not just a string, because a failure may come with an empty description, for
    // which the note has its own words.
    std::optional<QString> failure;
    try {
        reply = co_await core.query<LastCopies>(std::move(request));
    } catch (const std::exception& e) {
        failure = CoreError::describe(e);
    }
    // Unchecked, any copy in the plan may be the last one: none of them goes.
    if (failure) {
        // Items that aren't known copies stay in the plan. The test reads plan.copies, so that set
        // is cleared only afterwards.
        plan.items.removeIf([&](const TrashItem& i) {
            if (!plan.copies.contains(i.path)) return false;
            plan.keptBytes += i.size;
            plan.sourceOf.remove(i.path);
            return true;
        });
        plan.copies.clear();
        plan.unchecked = QStringLiteral(
                             "Copies of identical files are left out: whether one copy of each would "
                             "stay could not be checked (") +
                         (failure->isEmpty() ? QStringLiteral("no reason given") : *failure) +
                         QStringLiteral(").");
        co_return plan;
    }
    // A set, because one item can be a holder in several groups: holders A, B and B, C drop three
    // items, with B's size counted once.
    QSet<QString> dropped;
    for (const LastCopies::Group& g : reply.groups) {
        for (const QString& h : g.holders) dropped.insert(h);
        plan.kept.append(g.stays);
    }
    if (dropped.isEmpty()) co_return plan;
    plan.items.removeIf([&](const TrashItem& i) {
        if (!dropped.contains(i.path)) return false;
        plan.keptBytes += i.size;
        return true;
    });
    // Removing a path that isn't there does nothing, so holders needn't all be copies.
    for (const QString& h : dropped) {
        plan.sourceOf.remove(h);
        plan.copies.remove(h);
    }
    co_return plan;
}
