// The Browse page's view in a window over the fake core, which answers every file list with
// the rows asked for out of a total the test sets: "Show More" in the list and the grid adds
// 1000 rows to the next request, is absent from the map, and goes once every match is loaded;
// the mode picker's three symbols with their tooltips.
#include <gtest/gtest.h>

#include <QSet>
#include <atomic>

#include "BrowsePage.h"
#include "BrowseViewModel.h"
#include "BrowseWindow.h"
#include "QuickProbe.h"
#include "SymbolIcon.h"

namespace {

using json = nlohmann::json;

class BrowseViewMoreTest : public browsefake::BrowseWindowTest {
  protected:
    void SetUp() override {
        BrowseWindowTest::SetUp();
        // The biggest `limit` of `total` files from `offset` on, at most 5000 as the core gives;
        // no roots.
        fake::state().answer = [this](const json& request) -> json {
            const std::string op = request.value("op", "");
            if (op == "roots") return {{"ok", json::array()}};
            if (op != "files") return {{"error", "unknown op: " + op}};
            const qint64 offset = request.value("offset", qint64(0));
            const qint64 end =
                std::min<qint64>(offset + std::min<qint64>(request.value("limit", 0), 5000), total.load());
            json list = json::array();
            for (qint64 i = offset; i < end; ++i) {
                json row = fake::fileRecord(i + 1, "/files/f" + std::to_string(i) + ".bin",
                                            "f" + std::to_string(i) + ".bin");
                row["size"] = 10'000'000 - i;
                row["kind"] = "other";
                list.push_back(row);
            }
            return {{"ok", {{"total", total.load()}, {"rows", list}}}};
        };
        start();
    }

    bool load() {
        if (!loadWindow(browsefake::kBrowseViewWindow, "qrc:/Plenko/BrowseViewHarness.qml")) return false;
        auto* view = window->findChild<QQuickItem*>(QStringLiteral("browseView"));
        vm = view ? view->property("viewModel").value<BrowseViewModel*>() : nullptr;
        return vm && QTest::qWaitFor([&] { return vm->page() != nullptr; }, 2000);
    }

    QQuickItem* showMore() const { return visible("showMore"); }
    qint64 lastLimit() const {
        const auto files = fake::requestsOf("files");
        return files.empty() ? -1 : files.back().value("limit", qint64(-1));
    }
    bool loaded(qsizetype rows) const {
        return QTest::qWaitFor([&] { return vm->page()->files().size() == rows && !vm->page()->loading(); },
                               5000);
    }

    std::atomic<qint64> total{12'345};
    BrowseViewModel* vm = nullptr;
};

TEST_F(BrowseViewMoreTest, ShowMoreAddsAThousandOutsideTheMap) {
    ASSERT_TRUE(load());
    BrowsePage* page = vm->page();
    page->setScopeName(QStringLiteral("files"));
    page->setModeName(QStringLiteral("list"));
    ASSERT_TRUE(loaded(500));
    EXPECT_EQ(page->total(), 12'345);

    // List: one press asks for 1000 more.
    QQuickItem* more = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (more = showMore()) != nullptr; }, 2000));
    click(more);
    EXPECT_EQ(page->limit(), 1500);
    ASSERT_TRUE(loaded(1500));
    EXPECT_EQ(lastLimit(), 1500);

    // Grid: still there; the map has none.
    page->setModeName(QStringLiteral("grid"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return showMore() != nullptr; }, 2000));
    page->setModeName(QStringLiteral("map"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->content() == QStringLiteral("map"); }, 2000));
    QTest::qWait(20);
    EXPECT_FALSE(vm->showMore());
    EXPECT_EQ(showMore(), nullptr);

    // Every match loaded: gone.
    page->setModeName(QStringLiteral("grid"));
    total = 2000;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (more = showMore()) != nullptr; }, 2000));
    click(more);
    ASSERT_TRUE(loaded(2000));
    EXPECT_EQ(lastLimit(), 2500);
    QTest::qWait(20);
    EXPECT_FALSE(vm->showMore());
    EXPECT_EQ(showMore(), nullptr);
}

// Past the 5000 rows the core gives for one request, "Show More" still shows more: the rest
// comes in slices from where the last one ended, each row once.
TEST_F(BrowseViewMoreTest, ShowMoreGoesPastWhatOneRequestGives) {
    ASSERT_TRUE(load());
    BrowsePage* page = vm->page();
    page->setScopeName(QStringLiteral("files"));
    page->setModeName(QStringLiteral("list"));
    ASSERT_TRUE(loaded(500));
    page->setLimit(5500);
    ASSERT_TRUE(loaded(5500));
    QQuickItem* more = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (more = showMore()) != nullptr; }, 2000));
    fake::clearRequests();
    click(more);
    ASSERT_TRUE(loaded(6500));
    const auto files = fake::requestsOf("files");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].value("limit", 0), 5000);
    EXPECT_FALSE(files[0].contains("offset"));
    EXPECT_EQ(files[1].value("limit", 0), 1500);
    EXPECT_EQ(files[1].value("offset", 0), 5000);
    QSet<QString> distinct;
    for (const FileItem& f : page->files()) distinct.insert(f.path);
    EXPECT_EQ(distinct.size(), 6500);
    EXPECT_EQ(page->files().back().path, QStringLiteral("/files/f6499.bin"));
    EXPECT_TRUE(vm->showMore());
}

TEST_F(BrowseViewMoreTest, TheModePickerShowsSymbolsWithTooltips) {
    ASSERT_TRUE(load());
    QQuickItem* picker = visible("modePicker");
    ASSERT_NE(picker, nullptr);
    QList<QQuickItem*> segments = QuickProbe::namedBelow({picker}, "segment");
    ASSERT_EQ(segments.size(), 3);
    std::sort(segments.begin(), segments.end(), [](QQuickItem* a, QQuickItem* b) { return a->x() < b->x(); });
    const struct {
        const char *symbol, *tip, *mode;
    } want[] = {{"square.grid.3x3.square", "Map: area shows size", "map"},
                {"list.bullet", "List", "list"},
                {"square.grid.2x2", "Previews", "grid"}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(want[i].mode);
        QQuickItem* symbol = QuickProbe::namedBelow({segments[i]}, "segmentSymbol").value(0);
        ASSERT_NE(symbol, nullptr);
        EXPECT_TRUE(symbol->isVisible());
        EXPECT_EQ(symbol->property("name").toString(), QString::fromLatin1(want[i].symbol));
        EXPECT_TRUE(SymbolIcon::hasDrawing(QString::fromLatin1(want[i].symbol)));
        EXPECT_EQ(segments[i]->property("tip").toString(), QString::fromUtf8(want[i].tip));
        click(segments[i]);
        EXPECT_EQ(vm->page()->modeName(), QString::fromLatin1(want[i].mode));
    }
}

}  // namespace
