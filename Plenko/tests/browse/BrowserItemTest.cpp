// Display items from index records and clean-up proposals, the sorts and layouts by raw
// value, stable sorts with people's name order, and the caption of the delete action.
#include <gtest/gtest.h>

#include <QStringList>

#include "BrowserItem.h"
#include "BrowserSort.h"

namespace {

// Builds an index record whose name, two times and library flag vary; the rest is fixed. The fixed
// size, kind and last-used time let the tests check that plain values are carried into the display
// item.
FileItem file(const QString& name, std::optional<double> created, std::optional<double> modified,
              std::optional<bool> inLibrary = std::nullopt) {
    FileItem f;
    f.id = 7;
    f.path = QStringLiteral("/home/u/") + name;
    f.name = name;
    f.kind = QStringLiteral("image");
    f.size = 4096;
    f.created = created;
    f.modified = modified;
    f.lastUsed = 1.5e9;
    f.inLibrary = inLibrary;
    f.isProtected = true;  // never taken over
    // High enough to count as a memory in a proposal, where 0.6 already does, so an item made from
    // this record would show it if the value were taken over.
    f.memory = 0.9;
    return f;
}

// Reduces a list to its names, so that an order can be compared as a whole and a failure prints
// readable text.
QStringList names(const QList<BrowserItem>& items) {
    QStringList out;
    for (const BrowserItem& i : items) out.append(i.name);
    return out;
}

// Builds a display item directly, without a record or proposal. No modified time is set, so an
// item without `born` has no date at all and sorts as 0.
BrowserItem named(const QString& name, qint64 size = 0, std::optional<double> born = std::nullopt) {
    BrowserItem i;
    i.path = QStringLiteral("/x/") + name;
    i.name = name;
    i.kind = QStringLiteral("other");
    i.size = size;
    i.born = born;
    return i;
}

}  // namespace

// Each case gives a record plus the badge and detail the caller passes, then the values the item
// must end up with.
TEST(BrowserItem, FromIndexRecords) {
    struct Case {
        const char* what;
        FileItem record;
        std::optional<QString> badge, detail;  // given by the caller
        std::optional<double> born;
        std::optional<QString> wantBadge, wantDetail;
    };
    const QString own = QStringLiteral("Own");
    const QString note = QStringLiteral("Note");
    const QString inPhotos = QStringLiteral("In Photos");
    const QString inLib = QStringLiteral("In your photo library");
    // `born` is the smaller of the two times, since a copy can be created after its content was
    // last modified: 300 and 200 give 200. With one time that one is used, with neither it stays
    // absent. The Photos badge and detail are filled in separately, each only where the caller
    // gave none, and an in-library flag of false acts like an absent one.
    const std::vector<Case> cases = {
        {"both times: the earlier", file("a", 100, 200), {}, {}, 100, {}, {}},
        {"created after modified (a copy)", file("b", 300, 200), {}, {}, 200, {}, {}},
        {"only created", file("c", 50, {}), {}, {}, 50, {}, {}},
        {"neither", file("d", {}, {}), {}, {}, {}, {}, {}},
        {"Photos item, nothing given", file("e", 1, 2, true), {}, {}, 1, inPhotos, inLib},
        {"Photos item, own badge", file("f", 1, 2, true), own, {}, 1, own, inLib},
        {"Photos item, own detail", file("g", 1, 2, true), {}, note, 1, inPhotos, note},
        {"in-library false", file("h", 1, 2, false), {}, {}, 1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BrowserItem item = BrowserItem::fromFile(c.record, c.badge, BadgeColor::orange, c.detail);
        EXPECT_EQ(item.path, c.record.path);
        EXPECT_EQ(item.kind, QStringLiteral("image"));
        EXPECT_EQ(item.born, c.born);
        EXPECT_EQ(item.modified, c.record.modified);
        EXPECT_EQ(item.lastUsed, c.record.lastUsed);
        EXPECT_EQ(item.badge, c.wantBadge);
        EXPECT_EQ(item.detail, c.wantDetail);
        EXPECT_EQ(item.badgeColor, BadgeColor::orange);
        // The record is protected and has a memory value of 0.9, yet neither reaches the item:
        // these flags stay off for anything made from the index.
        EXPECT_FALSE(item.isProtected || item.memory || item.appOwned || item.isFolder || item.metadataTwin);
        // Rank 3 is also what a proposal without a call gets, so index items sort beside those in
        // the pinned order.
        EXPECT_EQ(item.ilvoRank, 3);
        // The date falls back from `born` to the modified time and then to 0; the case with
        // neither time reaches the 0.
        EXPECT_EQ(item.date(), c.born.value_or(c.record.modified.value_or(0)));
    }
    // A record without a kind still gives an item with one, the catch-all "other".
    FileItem bare = file("k", {}, {});
    bare.kind.reset();
    EXPECT_EQ(BrowserItem::fromFile(bare).kind, QStringLiteral("other"));
}

// Each case sets the inputs that decide how a proposal is shown (protection, opinion, verdict,
// memory, reasons), followed by the badge, colour, call, rank and detail expected from them.
TEST(BrowserItem, FromProposals) {
    struct Case {
        const char* what;
        bool isProtected;
        std::optional<QString> opinion;
        QString verdict;
        std::optional<double> memory;
        QStringList reasons;
        std::optional<QString> badge;
        BadgeColor color;
        std::optional<QString> call;
        // Lower ranks come first in the pinned order: 0 for a remove call, 1 for any other call, 2
        // for keep, 3 for no call and 4 for a protected item, whatever its call.
        int rank;
        // The sentence about the call comes first, then the reasons, joined by " · ". A reason
        // starting with "Ilvo:" is left out, so "Ilvo: said so" and "Big" add only "Big".
        QString detail;
        bool isMemory;
    };
    const QString remove = QStringLiteral("remove"), keep = QStringLiteral("keep");
    const QString trash = QStringLiteral("trash"), review = QStringLiteral("review");
    // Protection replaces the badge, drops the call and sets the rank, but the detail still tells
    // the opinion. A keep call is orange only where it goes against the plan; if the verdict is
    // keep too, it is secondary and reads "Ilvo agrees". The memory limit is inclusive: 0.6 marks
    // the item, 0.59 does not.
    const std::vector<Case> cases = {
        {"protected wins over remove",
         true,
         remove,
         trash,
         {},
         {QStringLiteral("Old")},
         QStringLiteral("Protected"),
         BadgeColor::secondary,
         {},
         4,
         QStringLiteral("Ilvo would delete this · Old"),
         false},
        {"remove",
         false,
         remove,
         review,
         {},
         {QStringLiteral("Ilvo: said so"), QStringLiteral("Big")},
         QStringLiteral("Would delete"),
         BadgeColor::orange,
         remove,
         0,
         QStringLiteral("Ilvo would delete this · Big"),
         false},
        {"keep against a trash plan",
         false,
         keep,
         trash,
         {},
         {},
         QStringLiteral("Would keep"),
         BadgeColor::orange,
         keep,
         2,
         QStringLiteral("Ilvo would keep this"),
         false},
        {"keep with the plan",
         false,
         keep,
         QStringLiteral("keep"),
         {},
         {},
         QStringLiteral("Would keep"),
         BadgeColor::secondary,
         keep,
         2,
         QStringLiteral("Ilvo agrees"),
         false},
        {"any other call, memory 0.6",
         false,
         QStringLiteral("unsure"),
         review,
         0.6,
         {},
         QStringLiteral("Unsure"),
         BadgeColor::secondary,
         QStringLiteral("unsure"),
         1,
         QStringLiteral("Ilvo isn't sure. It looks personal."),
         true},
        {"no call, memory 0.59, no reasons: empty detail",
         false,
         {},
         trash,
         0.59,
         {},
         {},
         BadgeColor::secondary,
         {},
         3,
         QString(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Candidate p;
        p.path = QStringLiteral("/home/u/x.mov");
        p.name = QStringLiteral("x.mov");
        p.kind = QStringLiteral("video");
        p.size = 900;
        // Differs from `size` on purpose: the item must show 900, not the logical 1200.
        p.logical = 1200;
        p.modified = 1e9;
        p.isProtected = c.isProtected;
        p.ilvoOpinion = c.opinion;
        p.verdict = c.verdict;
        p.memory = c.memory;
        p.reasons = c.reasons;
        const BrowserItem item = BrowserItem::fromCandidate(p);
        EXPECT_EQ(item.size, 900);
        EXPECT_EQ(item.modified, 1e9);
        // A proposal's modified time is not used as a birth time, unlike a record that has only
        // one of the two.
        EXPECT_FALSE(item.born.has_value());
        EXPECT_EQ(item.badge, c.badge);
        EXPECT_EQ(item.badgeColor, c.color);
        EXPECT_EQ(item.ilvoCall, c.call);
        EXPECT_EQ(item.ilvoRank, c.rank);
        // The detail is present even when there is nothing to say, as in the last case, where it
        // is an empty string. The assert also guards the dereference below.
        ASSERT_TRUE(item.detail.has_value());
        EXPECT_EQ(*item.detail, c.detail);
        EXPECT_EQ(item.memory, c.isMemory);
        // False even for the protected proposal: there the protection shows only through the badge
        // and the rank.
        EXPECT_FALSE(item.isProtected);
    }
}

TEST(BrowserItem, EqualityAndHashCoverEveryField) {
    const BrowserItem a = named(QStringLiteral("a"), 5);
    // Each function changes one field of a copy to a value that `named` does not leave there. A
    // field without a function here goes unchecked, so a new field of the item needs its own
    // entry.
    std::vector<std::function<void(BrowserItem&)>> changes = {
        [](BrowserItem& i) { i.badge = QString(); },  // present but empty differs from absent
        [](BrowserItem& i) { i.badgeColor = BadgeColor::orange; },
        [](BrowserItem& i) { i.detail = QStringLiteral("d"); },
        [](BrowserItem& i) { i.memory = true; },
        [](BrowserItem& i) { i.metadataTwin = true; },
        [](BrowserItem& i) { i.ilvoRank = 0; },
    };
    for (size_t k = 0; k < changes.size(); ++k) {
        SCOPED_TRACE(k);
        BrowserItem b = a;
        changes[k](b);
        EXPECT_NE(a, b);
        // Hashes of unequal items may collide in general, but a field left out of the hash would
        // make these equal every time.
        EXPECT_NE(qHash(a), qHash(b));
    }
    EXPECT_EQ(qHash(a), qHash(BrowserItem(a)));
}

// The raw values are what the browser writes to its settings, so renaming one would lose the sort
// a user has stored.
TEST(BrowserSort, RawValuesLabelsAndKeys) {
    QStringList raws, labels;
    for (BrowserSort s : BrowserSort::allCases()) {
        raws.append(s.rawValue());
        labels.append(s.label());
        ASSERT_TRUE(BrowserSort::fromRawValue(s.rawValue()).has_value());
        // Comparing comparators shows that the round trip ends at the same sort, not just at some
        // valid one.
        EXPECT_EQ(BrowserSort::fromRawValue(s.rawValue())->comparator(), s.comparator());
    }
    EXPECT_EQ(raws, QStringList({"newest", "oldest", "largest", "smallest", "name"}));
    EXPECT_EQ(labels,
              QStringList({"Newest First", "Oldest First", "Largest First", "Smallest First", "Name"}));
    // The round trip alone would still pass if two sorts shared one comparator.
    EXPECT_NE(BrowserSort(BrowserSort::newest).comparator(), BrowserSort(BrowserSort::oldest).comparator());
    // Matching is exact: a capital letter, an empty string, a field name such as "size" and a
    // layout's name are all refused. The layouts below refuse likewise, including the sort name
    // "name".
    for (const char* raw : {"Newest", "", "size", "grid"})
        EXPECT_FALSE(BrowserSort::fromRawValue(raw)) << raw;
    for (const char* raw : {"Grid", "", "name"}) EXPECT_FALSE(BrowserLayout::fromRawValue(raw)) << raw;
    EXPECT_EQ(BrowserLayout::fromRawValue("list")->symbol(), QStringLiteral("list.bullet"));
    EXPECT_EQ(BrowserLayout::fromRawValue("grid")->symbol(), QStringLiteral("square.grid.2x2"));
}

TEST(BrowserSort, StableOrdersAndNames) {
    // Every size occurs twice and two dates do as well, so each order below also shows what
    // happens to ties.
    QList<BrowserItem> items = {named("X10", 5, 30),      named("b", 7),
                                named("x2", 5, 10),       named("a", 7, 30),
                                named("report 9", 1, 20), named("Report 10", 1, 20)};
    auto sorted = [&](BrowserSort s) {
        QList<BrowserItem> copy = items;
        sortItems(copy, s.comparator());
        return names(copy);
    };
    // Case is ignored and digits compare as numbers: 9 comes before 10 and x2 before X10.
    EXPECT_EQ(sorted(BrowserSort::name), QStringList({"a", "b", "report 9", "Report 10", "x2", "X10"}));
    EXPECT_EQ(sorted(BrowserSort::largest), QStringList({"b", "a", "X10", "x2", "report 9", "Report 10"}));
    // Not the reverse of largest first: within each size the given order stays, so "report 9"
    // leads "Report 10" and "b" leads "a" in both directions.
    EXPECT_EQ(sorted(BrowserSort::smallest), QStringList({"report 9", "Report 10", "X10", "x2", "b", "a"}));
    // No date counts as 0: last when newest first, first when oldest first; ties keep order.
    EXPECT_EQ(sorted(BrowserSort::newest), QStringList({"X10", "a", "report 9", "Report 10", "x2", "b"}));
    EXPECT_EQ(sorted(BrowserSort::oldest), QStringList({"b", "x2", "report 9", "Report 10", "X10", "a"}));
    QList<BrowserItem> bySize = items;
    sortBySize(bySize);
    EXPECT_EQ(names(bySize), QStringList({"b", "a", "X10", "x2", "report 9", "Report 10"}));
    // Names equal but for case keep their order, up and down, also when sorted again.
    ItemOrder order;
    // Descending must not be the ascending list read backwards: that would give B, b, a, A, while
    // the given order within each name requires b, B, A, a.
    order.setItems({named("b"), named("A"), named("B"), named("a")});
    // The second round asks for the same orders without setting the items again, so a kept order
    // must give the same answer as a new one.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(names(order.sortedItems({{SortKey::Field::name, true}})),
                  QStringList({"A", "a", "b", "B"}));
        EXPECT_EQ(names(order.sortedItems({{SortKey::Field::name, false}})),
                  QStringList({"b", "B", "A", "a"}));
    }
}

// Orders made before are reused only for the items they were made of, and every order asked
// for, kept or not, is the one a fresh list makes.
TEST(BrowserSort, KeptOrdersFollowTheItems) {
    // The last entry has two keys: the second decides only where the first ties, as for x and y in
    // the second list, both of size 5.
    const QList<QList<SortKey>> keys = {
        {{SortKey::Field::name, true}},
        {{SortKey::Field::size, false}},
        {{SortKey::Field::name, false}},
        {{SortKey::Field::size, true}},
        {{SortKey::Field::date, false}},
        {{SortKey::Field::kind, true}},
        {{SortKey::Field::size, false}, {SortKey::Field::name, true}},
    };
    const QList<BrowserItem> first = {named("c", 1, 30), named("a", 3, 10), named("b", 2, 20), named("d", 2)};
    QList<BrowserItem> second = {named("w", 9, 5), named("z", 1), named("x", 5, 40), named("y", 5, 15)};
    // Gives the sort by kind something to separate; the other items all have the kind "other".
    second[1].kind = QStringLiteral("archive");
    // One object serves both lists, so orders kept for the first are at hand when the second is
    // set.
    ItemOrder order;
    for (const QList<BrowserItem>& items : {first, second}) {
        order.setItems(items);
        ItemOrder fresh;
        fresh.setItems(items);
        // Twice round more keys than are kept, then back and forth between two.
        QList<QList<SortKey>> asked = keys + keys;
        // Each of the two keys is asked for twice in close succession, so its second answer may
        // come from a kept order.
        asked += {keys[0], keys[1], keys[0], keys[1]};
        for (const QList<SortKey>& k : asked) {
            // Made anew for each question, so it has no earlier order to reuse and serves as the
            // reference.
            ItemOrder once;
            once.setItems(items);
            EXPECT_EQ(names(order.sortedItems(k)), names(once.sortedItems(k)));
        }
        EXPECT_EQ(names(order.sortedItems(keys[0])), names(fresh.sortedItems(keys[0])));
    }
    // The second list holds as many items as the first: an order kept from the first would
    // still name valid positions.
    EXPECT_EQ(names(order.sortedItems(keys[0])), QStringList({"w", "x", "y", "z"}));
}

TEST(TrashLabel, Captions) {
    const QString lib = QStringLiteral("/home/u/Pictures/P.photoslibrary/originals/a.jpg");
    const QString asset = QStringLiteral("photos://ABC/L0/001/IMG_1.HEIC");
    const QString plain = QStringLiteral("/home/u/a.txt");
    QStringList many;
    for (int i = 0; i < 1200; ++i) many.append(QStringLiteral("/home/u/f%1").arg(i));
    struct Case {
        QStringList paths;
        bool counted;
        QString want;
    };
    // The number appears only when it is asked for, there is more than one path and all go to the
    // same place; a mixed selection names both actions without one. Paths are counted as listed,
    // so the repeated library file makes 3. The 1200 has no thousands separator.
    const std::vector<Case> cases = {
        {{}, true, QStringLiteral("Move to Trash…")},
        {{lib}, true, QStringLiteral("Delete from Photos…")},
        {{lib, asset, lib}, true, QStringLiteral("Delete 3 from Photos…")},
        {{lib, asset, lib}, false, QStringLiteral("Delete from Photos…")},
        {{asset}, false, QStringLiteral("Delete from Photos…")},
        {{plain, plain, lib}, true, QStringLiteral("Move to Trash / Delete from Photos…")},
        {{plain, asset}, false, QStringLiteral("Move to Trash / Delete from Photos…")},
        {{plain}, true, QStringLiteral("Move to Trash…")},
        {many, true, QStringLiteral("Move 1200 Items to Trash…")},
        {many, false, QStringLiteral("Move to Trash…")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrashLabel::text(c.paths, c.counted), c.want) << c.want.toStdString();
}

TEST(CategoryTitle, EveryCategory) {
    // Comparing the whole list fixes the order of the categories as well as their titles, and a
    // new category fails here until its title is added.
    QStringList titles;
    for (Category c : Category::allCases()) titles.append(categoryTitle(c));
    EXPECT_EQ(titles, QStringList({"Photos, Videos & Music", "Apps", "App Data", "Developer", "Documents",
                                   "Downloads", "Other"}));
}
