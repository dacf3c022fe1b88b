// The Clean Up page's lists by keys alone, over the fake core: Tab into each list, the arrows
// within it, Space to tick, the keeper picked by key, and a focus ring wherever the keys are,
// with the page scrolled to show it. The keys are clicked on the window, as a person types;
// what they did is read from the focused item and the page's selection. Pictures are saved
// beside the test binary (CleanupKeys-*.png).
#include <QQuickItem>
#include <QQuickWindow>
#include <functional>

#include "../cleanup/CleanupFixtures.h"
#include "CleanupPage.h"
#include "CleanupSelection.h"
#include "CleanupWindow.h"
#include "CopiesListModel.h"
#include "Maintenance.h"
#include "QuickProbe.h"

namespace fake {
namespace {

using namespace QuickProbe;
using namespace cleanupfix;

class CleanupKeys : public CleanupWindowTest {
  protected:
    json respond(const json& r) override {
        const std::string op = r.value("op", "");
        if (op == "piles") return {{"ok", piles}};
        if (op == "dups") return {{"ok", dups}};
        if (op == "candidates") {
            const std::string key =
                r.contains("pile") ? r.value("verdict", "") + "/" + r.value("pile", "") : "";
            auto it = candidates.find(key);
            return {{"ok", candidatesPage(it == candidates.end() ? json::array() : it->second)}};
        }
        if (op == "set_keeper") return {{"ok", {{"ok", true}}}};
        if (op == "embed_config") return {{"ok", {{"reset", false}}}};
        if (op == "clusters") return {{"ok", json::array()}};
        return {{"error", "unexpected " + op}};
    }

    // Opens the page at 1120x720, loaded, its window active for the keys.
    QQuickWindow* open() {
        if (!openHost("import QtQuick\nimport Plenko\nWindow { property alias appState: view.appState\n"
                      "  color: Theme.window\n  CleanupView { id: view; objectName: \"cleanupView\"; "
                      "anchors.fill: parent } }",
                      {}, QSize(1120, 720)))
            return nullptr;
        page = find(window.get(), "cleanupView")->property("page").value<CleanupPage*>();
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->loaded(); }, 5000));
        window->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window.get();
    }

    QQuickItem* focused() const { return window->activeFocusItem(); }

    static bool isBelow(QQuickItem* item, QQuickItem* ancestor) {
        for (QQuickItem* i = item; i; i = i->parentItem())
            if (i == ancestor) return true;
        return false;
    }

    // Presses `key` until the focused item is one `reached` accepts, at most `presses` times;
    // false when it never is.
    bool pressUntil(Qt::Key key, Qt::KeyboardModifiers modifiers, int presses,
                    const std::function<bool(QQuickItem*)>& reached) {
        for (int i = 0; i < presses; ++i) {
            QTest::keyClick(window.get(), key, modifiers);
            if (QTest::qWaitFor([&] { return focused() && reached(focused()); }, 50)) return true;
        }
        return false;
    }

    // Whether `item` is drawn whole inside the window and inside `clip` (a list that scrolls).
    bool inView(QQuickItem* item, QQuickItem* clip) const {
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const QRectF shown = clip->mapRectToScene(QRectF(0, 0, clip->width(), clip->height()));
        const QRectF window(0, 0, this->window->width(), this->window->height());
        return window.contains(r.adjusted(1, 1, -1, -1)) && shown.contains(r.adjusted(1, 1, -1, -1));
    }

    std::vector<std::string> sentOf(const std::string& op) const {
        std::vector<std::string> out;
        for (const json& r : requestsOf(op)) out.push_back(r.dump());
        return out;
    }

    json piles = json::array();
    json dups = [] {
        json none = dupsPage(json::array(), 0);
        none["total_groups"] = 0;
        return none;
    }();
    std::map<std::string, json> candidates;  // by "verdict/pile"
    CleanupPage* page = nullptr;
};

// Where the keys are in the copies list: the path of the copy whose circle or box has the focus
// and which of the two ("keeperButton", "copyCheck"); empty outside the list's lines.
struct CopyKey {
    QString path;
    QString control;
    bool operator==(const CopyKey&) const = default;
};

std::ostream& operator<<(std::ostream& os, const CopyKey& k) {
    return os << k.control.toStdString() << " of " << k.path.toStdString();
}

CopyKey copyKeyOf(QQuickItem* item) {
    QQuickItem* line = item ? item->parentItem() : nullptr;
    if (!line || line->objectName() != QLatin1String("copyRow")) return {};
    return {line->property("modelData").toMap().value(QStringLiteral("path")).toString(), item->objectName()};
}

// The focus ring of a circle or a box of the copies list, shown.
bool ringShown(QQuickItem* control) {
    const char* ring =
        control->objectName() == QLatin1String("keeperButton") ? "keeperFocus" : "copyCheckFocus";
    QQuickItem* frame = namedBelow({control}, ring).value(0);
    return frame && frame->isVisible();
}

// Inside the copies list Tab went from the first copy's check box straight out of the list: the
// other copies, the groups scrolled out of the list and every keep-this-copy circle were out of
// reach of the keys, and Down then Space did nothing. The list is one stop of the Tab chain whose
// arrows walk every copy of every group, Space ticks the box or makes the copy the one that stays,
// and the ring always shows where the keys are, on a line in view.
TEST_F(CleanupKeys, TheCopiesListIsWalkedByKeys) {
    const QString home = QDir::homePath();
    const auto at = [&](const QString& rel) { return home + rel; };
    const auto path = [&](const QString& rel) { return at(rel).toStdString(); };
    json groups = json::array();
    groups.push_back(
        {{"id", 1},
         {"size", 4000},
         {"count", 3},
         {"wasted", 8000},
         {"keeper", 11},
         {"members", json::array({member(11, path("/a/p.jpg"), 4000), member(12, path("/b/p.jpg"), 4000),
                                  member(13, path("/c/p.jpg"), 4000, {{"protected", true}})})}});
    for (int g = 2; g <= 30; ++g) {
        const QString n = QString::number(g);
        groups.push_back(
            {{"id", g},
             {"size", 3000 - g},
             {"count", 2},
             {"wasted", 3000 - g},
             {"keeper", g * 10},
             {"members", json::array({member(g * 10, path("/x/" + n + ".jpg"), 3000 - g),
                                      member(g * 10 + 1, path("/y/" + n + ".jpg"), 3000 - g)})}});
    }
    dups = dupsPage(groups, 90000);
    dups["total_groups"] = 30;
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    page->toggle(QStringLiteral("copies"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visible(w, "copyRow").isEmpty(); }, 5000));
    QQuickItem* list = find(w, "copyGroups");
    ASSERT_NE(list, nullptr);
    CopiesListModel* copies = page->copiesList();

    const auto keyIs = [&](const QString& rel, const char* control) {
        const CopyKey want{at(rel), QLatin1String(control)};
        const bool reached = QTest::qWaitFor([&] { return copyKeyOf(focused()) == want; }, 5000);
        EXPECT_TRUE(reached) << "the keys are on " << copyKeyOf(focused()) << ", not " << want;
        if (!reached) return false;
        EXPECT_TRUE(ringShown(focused())) << want;
        EXPECT_TRUE(inView(focused(), list)) << want << " is scrolled out of view";
        return true;
    };
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(w, key, modifiers);
    };

    // Tab comes to the list after the app-files switch, on its first copy: the keeper, whose
    // circle is all it has.
    QString before;
    ASSERT_TRUE(pressUntil(Qt::Key_Tab, Qt::NoModifier, 40, [&](QQuickItem* i) {
        if (!copyKeyOf(i).path.isEmpty()) return true;
        before = i->objectName();
        return false;
    })) << "Tab never reaches the copies";
    EXPECT_EQ(before, QStringLiteral("appFilesCheck"));
    ASSERT_TRUE(keyIs("/a/p.jpg", "keeperButton"));

    // Down: the next copy's box; Space ticks it, and the focus stays on it as the lines are made anew.
    press(Qt::Key_Down);
    ASSERT_TRUE(keyIs("/b/p.jpg", "copyCheck"));
    press(Qt::Key_Space);
    EXPECT_TRUE(page->selection()->contains(at("/b/p.jpg")));
    ASSERT_TRUE(keyIs("/b/p.jpg", "copyCheck"));
    EXPECT_TRUE(focused()->property("checked").toBool());
    save(w, QStringLiteral("CleanupKeys-copies-1120.png"));
    ASSERT_TRUE(resizeTo(w, QSize(1024, 700)));
    save(w, QStringLiteral("CleanupKeys-copies-1024.png"));
    ASSERT_TRUE(resizeTo(w, QSize(1120, 720)));
    // Space again unticks it.
    press(Qt::Key_Space);
    ASSERT_TRUE(keyIs("/b/p.jpg", "copyCheck"));
    EXPECT_FALSE(page->selection()->contains(at("/b/p.jpg")));
    press(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->selection()->contains(at("/b/p.jpg")); }, 5000));

    // A protected copy has no box: its circle; the next group's keeper likewise, and its other
    // copy's box again, as the column asked for is kept.
    press(Qt::Key_Down);
    ASSERT_TRUE(keyIs("/c/p.jpg", "keeperButton"));
    press(Qt::Key_Down);
    ASSERT_TRUE(keyIs("/x/2.jpg", "keeperButton"));
    press(Qt::Key_Down);
    ASSERT_TRUE(keyIs("/y/2.jpg", "copyCheck"));
    press(Qt::Key_Up);
    ASSERT_TRUE(keyIs("/x/2.jpg", "keeperButton"));
    press(Qt::Key_Down);
    ASSERT_TRUE(keyIs("/y/2.jpg", "copyCheck"));

    // Down walks every copy to the last group, scrolled into the list, and stops there.
    ASSERT_TRUE(pressUntil(Qt::Key_Down, Qt::NoModifier, 80, [&](QQuickItem* i) {
        return copyKeyOf(i).path == at("/y/30.jpg");
    })) << "Down never reaches the last copy";
    ASSERT_TRUE(keyIs("/y/30.jpg", "copyCheck"));
    press(Qt::Key_Down);
    ASSERT_TRUE(keyIs("/y/30.jpg", "copyCheck"));
    press(Qt::Key_Space);
    EXPECT_TRUE(page->selection()->contains(at("/y/30.jpg")));
    ASSERT_TRUE(keyIs("/y/30.jpg", "copyCheck"));
    save(w, QStringLiteral("CleanupKeys-copies-last-1120.png"));

    // Left: its circle; Space makes it the copy that stays, and the keys stay on it through the
    // reload that follows.
    press(Qt::Key_Left);
    ASSERT_TRUE(keyIs("/y/30.jpg", "keeperButton"));
    const size_t loads = requestsOf("dups").size();
    press(Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !requestsOf("set_keeper").empty(); }, 5000));
    EXPECT_EQ(requestsOf("set_keeper").back(), (json{{"op", "set_keeper"}, {"group", 30}, {"file", 301}}));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return requestsOf("dups").size() > loads && copies->count() == 30; }, 5000));
    ASSERT_TRUE(keyIs("/y/30.jpg", "keeperButton"));
    press(Qt::Key_Right);
    ASSERT_TRUE(keyIs("/y/30.jpg", "copyCheck"));
    press(Qt::Key_Home);
    ASSERT_TRUE(keyIs("/a/p.jpg", "keeperButton"));
    press(Qt::Key_End);
    ASSERT_TRUE(keyIs("/y/30.jpg", "copyCheck"));

    // Tab leaves the list; Shift+Tab comes back to the same copy, and once more goes before it.
    press(Qt::Key_Tab);
    ASSERT_TRUE(QTest::qWaitFor([&] { return focused() && !isBelow(focused(), list); }, 5000));
    press(Qt::Key_Backtab);
    ASSERT_TRUE(keyIs("/y/30.jpg", "copyCheck"));
    press(Qt::Key_Backtab);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return focused() && focused()->objectName() == QLatin1String("appFilesCheck"); }, 5000))
        << (focused() ? focused()->objectName().toStdString() : "nothing") << " has the focus";
}

// An open group's files (a pile, a housekeeping group) as a list and as a grid.
struct FilesCase {
    const char* row;     // the page's row id
    const char* layout;  // "list" or "grid"
};

// In an open group's file list the keys could select one row, or a run of rows from it, but never
// tick a row among others, and the grid showed no focus at all. The arrows move the selection
// (Shift extends it), Ctrl with an arrow moves the ringed row alone, and Ctrl+Space ticks or
// unticks that row, the others kept; in the list and in the grid the ring shows where the keys are.
class CleanupFileKeys : public CleanupKeys, public ::testing::WithParamInterface<FilesCase> {};

TEST_P(CleanupFileKeys, RowsAreTickedByKeys) {
    const FilesCase c = GetParam();
    const QString home = QDir::homePath();
    QStringList paths;  // largest first, as the list shows them
    for (int i = 0; i < 5; ++i) paths.append(home + QStringLiteral("/.cache/f%1").arg(i));
    const bool tidy = QLatin1String(c.row).startsWith(QLatin1String("tidy."));
    if (!tidy) {
        piles = json::array({pileJSON(pile("trash", "logs", 1500, 5))});
        json list = json::array();
        for (int i = 0; i < 5; ++i) list.push_back(candidate(i + 1, paths[i].toStdString(), 500 - 100 * i));
        candidates["trash/logs"] = list;
    }
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    if (tidy) {
        Maintenance::Entries entries;
        for (int i = 0; i < 5; ++i)
            entries[Maintenance::Group::caches].append(entry(paths[i], 500 - 100 * i));
        setEntries(std::move(entries));
    }
    page->toggle(QLatin1String(c.row));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visible(w, "suggestionBrowser").isEmpty(); }, 5000));
    QQuickItem* browser = visible(w, "suggestionBrowser").value(0);
    auto* ctl = browser->property("controller").value<QObject*>();
    ASSERT_NE(ctl, nullptr);
    ctl->setProperty("storedLayout", QLatin1String(c.layout));
    const bool grid = QLatin1String(c.layout) == QLatin1String("grid");
    QQuickItem* view = namedBelow({browser}, grid ? "grid" : "tableView").value(0);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->isVisible() && ctl->property("count").toInt() == 5; }, 5000));

    // The ring on the row (the tile) the keys are on, and only there.
    const auto ringAt = [&](int row) {
        if (!grid) {
            QQuickItem* ring = namedBelow({view}, "tableFocusRow").value(0);
            return ring && ring->isVisible() && qRound(ring->y()) == row * 40;
        }
        QList<int> shown;
        for (QQuickItem* r : namedBelow({view}, "gridFocusTile"))
            if (r->isVisible()) shown.append(r->parentItem()->property("index").toInt());
        return shown == QList<int>{row};
    };
    const auto selected = [&](std::initializer_list<int> rows) {
        QStringList want;
        for (int r : rows) want.append(paths[r]);
        want.sort();
        const bool same = QTest::qWaitFor(
            [&] {
                QStringList now = page->selection()->paths();
                now.sort();
                return now == want;
            },
            5000);
        EXPECT_TRUE(same) << page->selection()->paths().join(u',').toStdString();
    };
    const Qt::Key next = grid ? Qt::Key_Right : Qt::Key_Down;
    const Qt::Key back = grid ? Qt::Key_Left : Qt::Key_Up;

    ASSERT_TRUE(pressUntil(Qt::Key_Tab, Qt::NoModifier, 40, [&](QQuickItem* i) { return i == view; }))
        << "Tab never reaches the files";
    EXPECT_TRUE(QTest::qWaitFor([&] { return ringAt(0); }, 5000)) << "no ring as Tab comes in";
    EXPECT_TRUE(inView(view, w->contentItem()));
    QTest::keyClick(w, next);
    selected({0});
    QTest::keyClick(w, next);
    selected({1});
    EXPECT_TRUE(ringAt(1));
    QTest::keyClick(w, next, Qt::ShiftModifier);
    selected({1, 2});
    // Ctrl moves the ring alone; Ctrl+Space ticks and unticks.
    QTest::keyClick(w, next, Qt::ControlModifier);
    QTest::keyClick(w, next, Qt::ControlModifier);
    EXPECT_TRUE(ringAt(4));
    selected({1, 2});
    QTest::keyClick(w, Qt::Key_Space, Qt::ControlModifier);
    selected({1, 2, 4});
    EXPECT_TRUE(ringAt(4));
    for (int i = 0; i < 3; ++i) QTest::keyClick(w, back, Qt::ControlModifier);
    EXPECT_TRUE(ringAt(1));
    QTest::keyClick(w, Qt::Key_Space, Qt::ControlModifier);
    selected({2, 4});
    EXPECT_TRUE(ringAt(1)) << "the ring stays on the row unticked";
    const QString shot = QStringLiteral("CleanupKeys-%1-%2-")
                             .arg(QString::fromLatin1(c.row).section(u'/', -1), QLatin1String(c.layout));
    save(w, shot + QStringLiteral("1120.png"));
    ASSERT_TRUE(resizeTo(w, QSize(1024, 700)));
    save(w, shot + QStringLiteral("1024.png"));
    ctl->setProperty("storedLayout", QStringLiteral("list"));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CleanupFileKeys,
    ::testing::Values(FilesCase{"trash/logs", "list"}, FilesCase{"trash/logs", "grid"},
                      FilesCase{"tidy.caches", "list"}, FilesCase{"tidy.caches", "grid"}),
    [](const ::testing::TestParamInfo<FilesCase>& info) {
        return std::string(QLatin1String(info.param.row).startsWith(QLatin1String("tidy")) ? "Housekeeping"
                                                                                           : "Pile") +
               (std::string(info.param.layout) == "grid" ? "Grid" : "List");
    });

}  // namespace
}  // namespace fake
