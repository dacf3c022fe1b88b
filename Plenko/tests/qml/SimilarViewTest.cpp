// The Similar Photos page over the fake core and a real search of generated pictures: the
// empty state, the groups with their keeper and reasons, the Select menu's additions, a file
// of two groups listed once in the bar, Keep This One Instead, the compare sheet of a pair (from
// every part of a card), the card's and the pixel-identical label's tooltips (none from a card
// taken away under the pointer) and the Trash request. Any QML warning fails the test.
// Pictures are saved beside the test binary (SimilarViewTest-*.png).
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>

#include "../media/MediaFixtures.h"
#include "../photos/FakeMediaIndex.h"
#include "../shrink/ShrinkFixture.h"
#include "CompareModel.h"
#include "Fmt.h"
#include "QuickProbe.h"
#include "ShrinkEngine.h"
#include "SimilarPageModel.h"
#include "StateFixture.h"
#include "TrashFixture.h"

namespace fake {
namespace {

using namespace QuickProbe;

class SimilarView : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        warnings = std::make_unique<TestEnv::WarningCollector>();
        state().answer = [this](const json& r) {
            return r.value("op", "").rfind("trash_", 0) == 0 ? trashLog.answer(r) : index.answer(r);
        };
    }

    void TearDown() override {
        window.reset();
        engine.reset();
        StateTest::TearDown();
        EXPECT_TRUE(warnings->warnings().isEmpty())
            << warnings->warnings().join(QLatin1Char('\n')).toStdString();
        warnings.reset();
    }

    // Two look-alike sets and a picture like no other, as files the real fingerprints read.
    void writePictures() {
        const QString folder = TestEnv::freshDir(QStringLiteral("pictures"));
        qint64 id = 0;
        auto add = [&](const QImage& image, const QString& name, const char* format) {
            const QString path = folder + QLatin1Char('/') + name;
            ASSERT_TRUE(fixtures::writeImage(path, image, format));
            index.files.push_back({++id, path.toStdString(), "image", QFileInfo(path).size() + 10000});
        };
        const QImage beach = fixtures::scene(21, 800, 600), forest = fixtures::scene(42, 800, 600);
        add(beach, QStringLiteral("beach.png"), "PNG");
        add(beach, QStringLiteral("beach copy.jpg"), "JPEG");
        add(beach.scaled(400, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
            QStringLiteral("beach small.jpg"), "JPEG");
        add(forest, QStringLiteral("forest.png"), "PNG");
        add(forest.scaled(400, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
            QStringLiteral("forest small.png"), "PNG");
        add(fixtures::scene(77, 800, 600), QStringLiteral("alone.png"), "PNG");
    }

    QQuickWindow* open(QSize size = QSize(900, 640)) {
        AppState& s = start();
        engine = std::make_unique<QQmlApplicationEngine>();
        app.provideViews(*engine);
        window.reset(QuickProbe::showHost(
            *engine,
            "import QtQuick\nimport Plenko\nWindow { property alias appState: page.appState\n"
            "  color: Theme.window\n  SimilarView { id: page; objectName: \"similarView\"; anchors.fill: "
            "parent } }",
            QStringLiteral("SimilarViewHost.qml"), &s, size));
        if (!window) return nullptr;
        model = find(window.get(), "similarView")->property("model").value<SimilarPageModel*>();
        return window.get();
    }

    // The row of the group whose copy that stays is named `name`; -1 when none is.
    int rowKeeping(const QString& name) const {
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->data(model->index(r), SimilarPageModel::KeeperPathRole)
                    .toString()
                    .endsWith(QLatin1Char('/') + name))
                return r;
        return -1;
    }

    bool search() {
        click(window.get(), find(window.get(), "findButton"));
        return QTest::qWaitFor([&] { return !model->running() && model->groupCount() > 0; }, 20000);
    }

    MediaIndex index;
    TrashLog trashLog;
    std::unique_ptr<TestEnv::WarningCollector> warnings;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    SimilarPageModel* model = nullptr;
};

TEST_F(SimilarView, EmptyStateThenARealSearchGroupsTheLookAlikes) {
    writePictures();
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(find(w, "emptyState")->isVisible());
    EXPECT_TRUE(find(w, "videosCheck")->property("checked").toBool()) << "videos are in until turned off";
    save(w, QStringLiteral("SimilarViewTest-empty.png"));

    ASSERT_TRUE(search()) << model->phase().toStdString();
    EXPECT_EQ(model->groupCount(), 2);
    EXPECT_TRUE(model->phase().startsWith(QStringLiteral("Found 2 groups")));
    EXPECT_TRUE(model->summary().startsWith(QStringLiteral("2 groups · ")));
    EXPECT_TRUE(find(w, "header")->isVisible());
    EXPECT_FALSE(find(w, "emptyState")->isVisible());
    // The largest picture stays; the others say how they differ from it.
    const int beach = rowKeeping(QStringLiteral("beach.png"));
    ASSERT_GE(beach, 0);
    ASSERT_GE(rowKeeping(QStringLiteral("forest.png")), 0);
    QStringList reasons;
    for (const QVariant& o : model->data(model->index(beach), SimilarPageModel::OthersRole).toList())
        reasons.append(o.toMap()[QStringLiteral("reason")].toString());
    EXPECT_EQ(reasons.size(), 2);
    EXPECT_TRUE(reasons.contains(QStringLiteral("Smaller version"))) << reasons.join(u',').toStdString();
    EXPECT_EQ(texts(visible(w, "keeperLabel")).first(), QStringLiteral("Stays"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return imagesLoaded(w); }, 10000)) << "thumbnails";
    save(w, QStringLiteral("SimilarViewTest-groups.png"));
    ASSERT_TRUE(resizeTo(w, QSize(640, 480)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return imagesLoaded(w); }, 10000)) << "thumbnails";
    save(w, QStringLiteral("SimilarViewTest-groups-small.png"));
}

TEST_F(SimilarView, ACardsMenuComparesItWithTheOneThatStays) {
    writePictures();
    QQuickWindow* w = open(QSize(1200, 860));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(search());
    const int beach = rowKeeping(QStringLiteral("beach.png"));
    ASSERT_GE(beach, 0);
    const QString keeper = model->data(model->index(beach), SimilarPageModel::KeeperPathRole).toString();
    QVariantMap small;
    for (const QVariant& o : model->data(model->index(beach), SimilarPageModel::OthersRole).toList())
        if (o.toMap()[QStringLiteral("path")].toString().endsWith(QStringLiteral("/beach small.jpg")))
            small = o.toMap();
    ASSERT_FALSE(small.isEmpty());

    // The group's menu, opened at the window's right edge: as wide as its entries, inside the window.
    QQuickItem* more = visible(w, "groupMore").value(0);
    ASSERT_NE(more, nullptr);
    click(w, more);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(w, "groupMenuItem").size() == 2; }, 2000));
    ASSERT_TRUE(settled(w, visible(w, "groupMenuItem").value(0))) << "the menu opens";
    for (QQuickItem* entry : visible(w, "groupMenuItem")) {
        EXPECT_GE(entry->width() + 0.5, entry->implicitWidth()) << text(entry).toStdString();
        EXPECT_LE(entry->mapToScene(QPointF(entry->width(), 0)).x(), w->width() + 0.5)
            << text(entry).toStdString();
    }
    save(w, QStringLiteral("SimilarViewTest-groupMenu.png"));
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(w, "groupMenuItem").isEmpty(); }, 2000));

    // The card's context menu, as the user opens it.
    QQuickItem* card = nullptr;
    for (QQuickItem* thumb : named(w, "otherThumb"))
        if (thumb->property("path").toString() == small[QStringLiteral("path")].toString()) card = thumb;
    ASSERT_NE(card, nullptr);
    const QPointF at = card->mapToScene(QPointF(card->width() / 2, card->height() / 2));
    QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, at.toPoint());
    QQuickItem* item = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QQuickItem* i : visible(w, "compareItem"))
            if (i->height() > 0) item = i;
        return item != nullptr;
    }));
    EXPECT_EQ(text(item), QStringLiteral("Compare with the One That Stays"));
    ASSERT_TRUE(settled(w, item)) << "the menu opens";
    click(w, item);

    ASSERT_TRUE(QTest::qWaitFor([&] { return w->findChild<CompareModel*>() != nullptr; }, 5000));
    EXPECT_TRUE(model->compareOpen());
    const CompareTarget target = model->compareTarget();
    EXPECT_EQ(target.original, keeper);
    EXPECT_EQ(target.result, std::optional<QString>(small[QStringLiteral("path")].toString()));
    EXPECT_EQ(target.originalLabel, QStringLiteral("Stays"));
    EXPECT_EQ(target.resultLabel, QStringLiteral("This one"));
    EXPECT_EQ(target.subtitle, std::optional<QString>(QStringLiteral("Smaller version")));
    EXPECT_FALSE(target.savings);
    EXPECT_FALSE(target.isVideo);
    CompareModel* sheet = w->findChild<CompareModel*>();
    EXPECT_EQ(sheet->target(), target);
    EXPECT_EQ(text(find(w, "compareTitle")), QStringLiteral("beach.png"));
    EXPECT_EQ(text(find(w, "compareSubtitle")), QStringLiteral("Smaller version"));
    EXPECT_EQ(texts(visible(w, "cardTitle")),
              (QStringList{QStringLiteral("STAYS"), QStringLiteral("THIS ONE")}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !sheet->beforeImage().isNull() && !sheet->afterImage().isNull() && imagesLoaded(w); },
        10000))
        << "both pictures decoded";
    save(w, QStringLiteral("SimilarViewTest-compare.png"));

    // Escape closes the sheet; the page forgets the pair.
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->compareOpen(); }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->findChild<CompareModel*>() == nullptr; }, 2000));
    // A path that is not one of the group's other versions opens nothing.
    model->compare(beach, keeper);
    EXPECT_FALSE(model->compareOpen());
}

// At 1024x700 the Select menu kept Qt's 200-pixel width and cut its longer entries short
// ("Exact re-saves (same date a…"): it is as wide as its widest entry, inside the window, at
// the main window's first size and at the small one.
TEST_F(SimilarView, TheSelectMenuShowsEveryEntryWhole) {
    writePictures();
    for (const QSize size : {QSize(1120, 720), QSize(1024, 700)}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height());
        QQuickWindow* w = open(size);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(search());
        click(w, find(w, "selectMenuButton"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return visible(w, "selectMenuItem").size() == 5; }, 2000));
        ASSERT_TRUE(settled(w, visible(w, "selectMenuItem").value(0))) << "the menu opens";
        for (QQuickItem* entry : visible(w, "selectMenuItem")) {
            EXPECT_GE(entry->width() + 0.5, entry->implicitWidth()) << text(entry).toStdString();
            EXPECT_GE(entry->mapToScene(QPointF(0, 0)).x(), -0.5) << text(entry).toStdString();
            EXPECT_LE(entry->mapToScene(QPointF(entry->width(), 0)).x(), w->width() + 0.5)
                << text(entry).toStdString();
        }
        save(w, QStringLiteral("SimilarViewTest-selectMenu-%1x%2.png").arg(size.width()).arg(size.height()));
        QTest::keyClick(w, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return visible(w, "selectMenuItem").isEmpty(); }, 2000));
        window.reset();
        engine.reset();
    }
}

TEST_F(SimilarView, SelectionAddsListsEachFileOnceAndGoesToTheTrash) {
    writePictures();
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(search());
    EXPECT_FALSE(find(w, "selectionBar")->isVisible());
    model->selectPixelTwins();
    EXPECT_EQ(model->markedCount(), 0) << "no pixel-identical copies in these groups";
    model->selectAllButKeepers();
    EXPECT_EQ(model->markedCount(), 3);
    model->selectMetadataTwins();  // adds nothing new
    EXPECT_EQ(model->markedCount(), 3);
    EXPECT_TRUE(find(w, "selectionBar")->isVisible());
    const int beach = rowKeeping(QStringLiteral("beach.png")),
              forest = rowKeeping(QStringLiteral("forest.png"));
    ASSERT_GE(beach, 0);
    ASSERT_GE(forest, 0);
    EXPECT_TRUE(model->data(model->index(beach), SimilarPageModel::AllOthersMarkedRole).toBool());

    // "Deselect All" of a row also unmarks a marked keeper.
    const QString keeper = model->data(model->index(beach), SimilarPageModel::KeeperPathRole).toString();
    model->toggle(keeper);
    EXPECT_TRUE(model->data(model->index(beach), SimilarPageModel::KeeperMarkedRole).toBool());
    model->toggleOthers(beach);
    EXPECT_FALSE(model->selection().contains(keeper));
    EXPECT_EQ(model->markedCount(), 1) << "the forest's other version";

    // Keep This One Instead: the member stays, unmarked; the old keeper joins the others.
    const QVariantMap other =
        model->data(model->index(forest), SimilarPageModel::OthersRole).toList()[0].toMap();
    const QString oldKeeper = model->data(model->index(forest), SimilarPageModel::KeeperPathRole).toString();
    model->keepInstead(forest, other[QStringLiteral("path")].toString());
    EXPECT_EQ(model->data(model->index(forest), SimilarPageModel::KeeperPathRole).toString(),
              other[QStringLiteral("path")].toString());
    EXPECT_EQ(model->data(model->index(forest), SimilarPageModel::OthersRole)
                  .toList()[0]
                  .toMap()[QStringLiteral("path")],
              oldKeeper);
    EXPECT_EQ(model->markedCount(), 0);

    // The bar's Deselect empties the marks.
    model->selectWholeGroups();
    EXPECT_EQ(model->markedCount(), 5);
    EXPECT_EQ(text(find(w, "selectionSummary")).left(10), QStringLiteral("5 selected"));
    ASSERT_TRUE(settled(w, find(w, "deselectButton"))) << "the bar slides up";
    click(w, find(w, "deselectButton"));
    EXPECT_EQ(model->markedCount(), 0);

    model->selectWholeGroups();
    ASSERT_TRUE(settled(w, find(w, "trashButton"))) << "the bar slides up";
    click(w, find(w, "trashButton"));
    ASSERT_TRUE(app->pendingTrash().has_value());
    EXPECT_EQ(app->pendingTrash()->items.size(), 5);
    EXPECT_EQ(app->pendingTrash()->source, QStringLiteral("manual"));
}

// After Move to Trash the group stayed with its old counts, and a second Move to Trash failed
// for files already gone: what goes leaves the groups at once (a group of one goes; where the
// copy that stays went, the next one stays), the totals and marks follow, and Put Back brings
// the groups back.
TEST_F(SimilarView, WhatGoesToTheTrashLeavesTheGroupsAndPutBackBringsItBack) {
    writePictures();
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(search());
    ASSERT_EQ(model->groupCount(), 2);
    const QString before = model->summary();
    const auto indexed = [&](const char* name) -> const File& {
        for (const File& f : index.files)
            if (QString::fromStdString(f.path).endsWith(QLatin1Char('/') + QLatin1String(name))) return f;
        ADD_FAILURE() << name;
        return index.files.front();
    };
    const QString keeper = QString::fromStdString(indexed("beach.png").path);
    const QString forestSmall = QString::fromStdString(indexed("forest small.png").path);
    model->toggle(keeper);
    model->toggle(forestSmall);
    ASSERT_EQ(model->markedCount(), 2);
    ASSERT_TRUE(settled(w, find(w, "trashButton"))) << "the bar slides up";
    click(w, find(w, "trashButton"));
    ASSERT_TRUE(app->pendingTrash().has_value());
    TestEnv::waitFor(app->trashActions()->performTrash(*app->pendingTrash()));
    ASSERT_FALSE(QFileInfo::exists(keeper));
    ASSERT_FALSE(app->hasError()) << app->errorText().toStdString();

    // The forest's group had two members and goes; the beach's keeps its two others, the
    // larger of which now stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->groupCount() == 1; }, 5000)) << model->groupCount();
    const QModelIndex row = model->index(0);
    EXPECT_TRUE(model->data(row, SimilarPageModel::KeeperPathRole).toString().endsWith(u"/beach copy.jpg"));
    const QVariantList others = model->data(row, SimilarPageModel::OthersRole).toList();
    ASSERT_EQ(others.size(), 1);
    EXPECT_TRUE(others[0].toMap()[QStringLiteral("path")].toString().endsWith(u"/beach small.jpg"));
    EXPECT_EQ(others[0].toMap()[QStringLiteral("reason")].toString(), QStringLiteral("Smaller version"));
    const QString wasted = Fmt::bytes(indexed("beach small.jpg").size);
    EXPECT_EQ(model->summary(),
              QStringLiteral("1 group · ") + wasted + QStringLiteral(" in the other versions"));
    EXPECT_EQ(model->data(row, SimilarPageModel::BarTextRole).toString(),
              QStringLiteral("1 other version · ") + wasted);
    EXPECT_EQ(model->markedCount(), 0);
    EXPECT_TRUE(model->selection().isEmpty()) << "nothing gone stays marked";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !find(w, "selectionBar")->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(w, "keeperLabel").size() == 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return imagesLoaded(w); }, 10000)) << "thumbnails";
    save(w, QStringLiteral("SimilarViewTest-after-trash.png"));

    // Put Back: both groups as they were, none of it marked.
    ASSERT_FALSE(app->toastUndoBatch().isEmpty());
    TestEnv::waitFor(app->trashActions()->undo(app->toastUndoBatch()));
    ASSERT_TRUE(QFileInfo::exists(keeper));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->groupCount() == 2; }, 5000));
    EXPECT_EQ(model->summary(), before);
    EXPECT_GE(rowKeeping(QStringLiteral("beach.png")), 0);
    EXPECT_EQ(model->markedCount(), 0);

    // A file of a group trashed from elsewhere (a folder holding it) leaves it as well.
    QList<TrashItem> folder{{QFileInfo(forestSmall).absolutePath(), 1}};
    TestEnv::waitFor(app->trashActions()->performTrash(TrashRequest(folder, QStringLiteral("manual"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->groupCount() == 0; }, 5000)) << model->groupCount();
    EXPECT_TRUE(model->summary().startsWith(QStringLiteral("0 groups · ")));
}

// A shrink that replaces its originals moves them to the Trash itself: they leave the groups
// as at once as what the Trash actions move, so that no Move to Trash meets a file gone.
TEST_F(SimilarView, OriginalsAShrinkReplacedLeaveTheGroups) {
    moreDeps = [](AppRoot::Deps& deps) {
        deps.shrinkEncoders = [](ShrinkKind kind) {
            std::vector<std::unique_ptr<ShrinkEncoder>> list;
            if (kind != ShrinkKind::media) return list;
            auto encoder = std::make_unique<shrinktest::TestEncoder>(QStringList{QStringLiteral("png")});
            encoder->resultExt = QStringLiteral("webp");
            list.push_back(std::move(encoder));
            return list;
        };
    };
    writePictures();
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(search());
    ASSERT_EQ(model->groupCount(), 2);
    QList<TrashItem> queued;
    for (const File& f : index.files) {
        const QString path = QString::fromStdString(f.path);
        if (path.endsWith(u"/beach.png") || path.endsWith(u"/forest small.png"))
            queued.append({path, f.size});
    }
    ASSERT_EQ(queued.size(), 2);
    ShrinkEngine& shrink = app.root().shrinkMedia();
    app.root().mediaSettings().setOutput(ShrinkOutput::replace);
    shrink.add(queued);
    shrink.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shrink.running(); }, 10000));
    for (const ShrinkEngine::Job& job : shrink.jobs()) {
        ASSERT_EQ(job.state.kind, ShrinkEngine::State::Kind::done) << job.state.reason.toStdString();
        ASSERT_FALSE(QFileInfo::exists(job.path)) << "in the Trash";
    }

    // The forest's pair goes; the beach's keeps its two others, the larger of which now stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->groupCount() == 1; }, 5000)) << model->groupCount();
    const QModelIndex row = model->index(0);
    EXPECT_TRUE(model->data(row, SimilarPageModel::KeeperPathRole).toString().endsWith(u"/beach copy.jpg"));
    ASSERT_EQ(model->data(row, SimilarPageModel::OthersRole).toList().size(), 1);

    // Moving the rest to the Trash meets only files that are there.
    model->toggle(model->data(row, SimilarPageModel::KeeperPathRole).toString());
    ASSERT_TRUE(settled(w, find(w, "trashButton")));
    click(w, find(w, "trashButton"));
    ASSERT_TRUE(app->pendingTrash().has_value());
    TestEnv::waitFor(app->trashActions()->performTrash(*app->pendingTrash()));
    EXPECT_FALSE(app->hasError()) << app->errorText().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->groupCount() == 0; }, 5000));
}

// Whether a visible item in the window shows `text` (a tooltip's text among them).
bool showing(QQuickWindow* w, const QString& text) {
    QList<QQuickItem*> todo{w->contentItem()};
    while (!todo.isEmpty()) {
        QQuickItem* i = todo.takeLast();
        if (i->isVisible() && i->property("text").toString() == text) return true;
        todo.append(i->childItems());
    }
    return false;
}

TEST_F(SimilarView, EveryPartOfACardTakesItsClicksAndOpensTheCompareSheet) {
    // Another version's card: its picture, its reason and its size each open its menu on a
    // right click, and the menu's Compare opens the sheet; a left click anywhere on it marks it
    // or unmarks it. Hovering it shows its full path; the pixel-identical label says what it
    // means.
    const QString folder = TestEnv::freshDir(QStringLiteral("cards"));
    const QImage beach = fixtures::scene(21, 800, 600);
    const QString png = folder + QStringLiteral("/beach.png"),
                  twin = folder + QStringLiteral("/beach twin.webp"),
                  small = folder + QStringLiteral("/beach small.jpg");
    ASSERT_TRUE(fixtures::writeImage(png, beach, "PNG"));
    ASSERT_TRUE(fixtures::writeWithVips(twin, beach, "[lossless]"));
    ASSERT_TRUE(fixtures::writeImage(
        small, beach.scaled(400, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "JPEG"));
    index.files = {{1, png.toStdString(), "image", 900000},
                   {2, twin.toStdString(), "image", 800000},
                   {3, small.toStdString(), "image", 300000}};
    QQuickWindow* w = open(QSize(1200, 860));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(search()) << model->phase().toStdString();
    ASSERT_EQ(rowKeeping(QStringLiteral("beach.png")), 0);

    QQuickItem* badge = visible(w, "pixelBadge").value(0);
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(text(visible(w, "pixelLabel").value(0)), QStringLiteral("1 pixel-identical"));
    QTest::mouseMove(w, badge->mapToScene(QPointF(badge->width() / 2, badge->height() / 2)).toPoint());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return showing(w, QStringLiteral("Same picture, pixel for pixel, as the copy that stays")); },
        3000));

    // The card is made anew when its mark changes, so it is looked up before each use.
    const auto at = [&](qreal y) {  // a point of the card, y from its top (from its bottom when < 0)
        for (QQuickItem* c : named(w, "otherCard"))
            if (c->property("modelData").toMap()[QStringLiteral("path")].toString() == small)
                return c->mapToScene(QPointF(30, y < 0 ? c->height() + y : y)).toPoint();
        ADD_FAILURE() << "no card";
        return QPoint();
    };
    QTest::mouseMove(w, at(-4));
    EXPECT_TRUE(QTest::qWaitFor([&] { return showing(w, small); }, 3000)) << "the full path";
    save(w, QStringLiteral("SimilarViewTest-cardTip.png"));

    struct Part {
        const char* name;
        qreal y;
    } parts[] = {{"picture", 60}, {"reason", 120 + 4 + 6}, {"size", -4}};
    for (const Part& part : parts) {
        SCOPED_TRACE(part.name);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at(part.y));
        EXPECT_TRUE(model->selection().contains(small));
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at(part.y));
        EXPECT_FALSE(model->selection().contains(small));

        QTest::mouseClick(w, Qt::RightButton, Qt::NoModifier, at(part.y));
        QQuickItem* item = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (QQuickItem* i : visible(w, "compareItem"))
                if (i->height() > 0) item = i;
            return item != nullptr;
        }));
        ASSERT_TRUE(settled(w, item)) << "the menu opens";
        click(w, item);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->compareOpen(); }, 5000));
        EXPECT_EQ(model->compareTarget().result, std::optional<QString>(small));
        EXPECT_EQ(model->compareTarget().original, png);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->findChild<CompareModel*>() != nullptr; }, 5000));
        QTest::keyClick(w, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->compareOpen(); }, 2000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->findChild<CompareModel*>() == nullptr; }, 2000));
    }
}

TEST_F(SimilarView, ACardMadeAnewUnderThePointerOpensNoTooltipOutsideItsWindow) {
    // The card under the pointer is taken away (its mark changed) while its path tooltip waits
    // to show. A loaded machine can then run the wait's end before the old card is deleted: the
    // tooltip must not try to open outside every window. The sleep stands in for that load.
    const QString folder = TestEnv::freshDir(QStringLiteral("cards"));
    const QImage beach = fixtures::scene(21, 800, 600);
    const QString png = folder + QStringLiteral("/beach.png"),
                  small = folder + QStringLiteral("/beach small.jpg");
    ASSERT_TRUE(fixtures::writeImage(png, beach, "PNG"));
    ASSERT_TRUE(fixtures::writeImage(
        small, beach.scaled(400, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "JPEG"));
    index.files = {{1, png.toStdString(), "image", 900000}, {2, small.toStdString(), "image", 300000}};
    QQuickWindow* w = open(QSize(1200, 860));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(search()) << model->phase().toStdString();
    const auto area = [&]() -> QQuickItem* {
        for (QQuickItem* a : named(w, "otherCardArea"))
            if (a->parentItem()->property("modelData").toMap()[QStringLiteral("path")].toString() == small)
                return a;
        return nullptr;
    };
    QQuickItem* hovered = area();
    ASSERT_NE(hovered, nullptr);
    QTest::mouseMove(w, hovered->mapToScene(QPointF(30, hovered->height() - 4)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return hovered->property("containsMouse").toBool(); }, 3000));
    model->toggle(small);
    ASSERT_NE(area(), hovered) << "the card was made anew";
    QThread::msleep(800);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(warnings->warnings().isEmpty()) << warnings->warnings().join(QLatin1Char('\n')).toStdString();
}

TEST(SimilarDifference, TheFirstRuleThatApplies) {
    auto file = [](qint64 id) {
        FileItem f;
        f.id = id;
        return f;
    };
    const FileItem keeper = file(1), member = file(2);
    const MediaMeta big{4000, 3000, QStringLiteral("2024:05:01 12:00:00")};
    MediaMeta small = big;
    small.width = 2000;
    small.height = 1500;
    MediaMeta later = big;
    later.captured = QStringLiteral("2024:05:01 12:00:05");
    MediaMeta undated = big;
    undated.captured.reset();
    MediaMeta edited = big;
    edited.camera = QStringLiteral("Editor");
    struct Case {
        QHash<qint64, MediaMeta> meta;
        QSet<qint64> twins;
        bool hasKeeper;
        const char* text;
    } cases[] = {
        {{{1, big}, {2, big}}, {2}, true, "Pixel-identical"},
        {{{1, big}, {2, big}}, {}, true, "Same shot, saved again"},
        {{{1, big}}, {}, true, "Looks alike"},
        {{{1, big}, {2, big}}, {}, false, "Looks alike"},
        {{{1, big}, {2, small}}, {}, true, "Smaller version"},
        {{{1, big}, {2, edited}}, {}, true, "Same moment, edited"},
        {{{1, big}, {2, later}}, {}, true, "Taken moments apart"},
        {{{1, big}, {2, undated}}, {}, true, "Looks alike"},
    };
    for (const Case& c : cases) {
        SimilarGroup g;
        g.members = {keeper, member};
        g.keeper = c.hasKeeper ? 1 : 99;
        g.meta = c.meta;
        g.pixelTwins = c.twins;
        EXPECT_EQ(SimilarPageModel::difference(g, member, c.hasKeeper ? &keeper : nullptr),
                  QString::fromLatin1(c.text));
    }
}

// A group of photos from 2016, 2018 and 2019 read "Taken moments apart": the gap between two
// capture dates is said in its own unit, whole units counted down, whichever date is the later.
TEST(SimilarDifference, ATimeGapSaysHowLong) {
    struct Case {
        const char* keeper;
        const char* member;
        const char* text;
    };
    const Case cases[] = {
        {"2024:05:01 12:00:00", "2024:05:01 12:00:00.5", "Taken moments apart"},
        {"2024:05:01 12:00:00", "2024:05:01 12:00:59", "Taken moments apart"},
        {"2024:05:01 12:00:00", "2024:05:01 12:01:00", "Taken 1 minute apart"},
        {"2024:05:01 12:00:00", "2024:05:01 12:59:59", "Taken 59 minutes apart"},
        {"2024:05:01 12:00:00", "2024:05:01 14:30:00", "Taken 2 hours apart"},
        {"2024:05:01 12:00:00", "2024:05:02 11:59:59", "Taken 23 hours apart"},
        {"2024:05:01 12:00:00", "2024:05:02 12:00:00", "Taken 1 day apart"},
        {"2024:05:01 12:00:00", "2024:05:31 23:00:00", "Taken 30 days apart"},
        {"2024:01:15 12:00:00", "2024:02:14 12:00:00", "Taken 30 days apart"},
        {"2024:05:01 12:00:00", "2024:06:01 12:00:00", "Taken 1 month apart"},
        {"2024:05:01 12:00:00", "2025:04:30 12:00:00", "Taken 11 months apart"},
        {"2016:08:14 09:00:00", "2019:03:02 17:00:00", "Taken 2 years apart"},
        {"2019:03:02 17:00:00", "2016:03:02 17:00:00", "Taken 3 years apart"},
        {"2018:06:01 10:00:00", "2018-06-01T10:00:30Z", "Taken moments apart"},
        {"2018:06:01 10:00:00", "sometime in June", "Taken at a different time"},
    };
    SimilarGroup g;
    FileItem keeper, member;
    keeper.id = 1;
    member.id = 2;
    g.members = {keeper, member};
    g.keeper = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keeper) + " / " + c.member);
        g.meta = {{1, MediaMeta{4000, 3000, QString::fromLatin1(c.keeper)}},
                  {2, MediaMeta{4000, 3000, QString::fromLatin1(c.member)}}};
        EXPECT_EQ(SimilarPageModel::difference(g, member, &keeper), QString::fromLatin1(c.text));
    }
}

// The copy that stays showed its date as EXIF writes it, "2023:07:14 10:00:00", where every
// other date is in the user's locale: the caption shows it as the other dates are shown (the
// tests run in UTC), a video's UTC tag too, and keeps a date it cannot read as written.
TEST(SimilarKeeperCaption, TheCaptureDateReadsAsEveryOtherDate) {
    const auto at = [](const char* iso) {
        return Fmt::dateF(
            double(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch()));
    };
    struct Case {
        const char* captured;
        QString shown;
    };
    const Case cases[] = {
        {"2023:07:14 10:00:00", at("2023-07-14T10:00:00Z")},
        {"2023:07:14 10:00:00.25", at("2023-07-14T10:00:00Z")},
        {"2021-03-02T18:30:05Z", at("2021-03-02T18:30:05Z")},
        {"sometime in July", QStringLiteral("sometime in July")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.captured);
        MediaMeta meta;
        meta.width = 4000;
        meta.height = 3000;
        meta.captured = QString::fromLatin1(c.captured);
        meta.camera = QStringLiteral("Canon EOS R6");
        EXPECT_EQ(SimilarPageModel::keeperCaption(meta), QStringLiteral("4000\u00D73000 \u00B7 ") + c.shown +
                                                             QStringLiteral(" \u00B7 Canon EOS R6"));
    }
    EXPECT_EQ(at("2023-07-14T10:00:00Z").left(12), QStringLiteral("Jul 14, 2023"))
        << "the locale's medium date";
    MediaMeta none;
    EXPECT_EQ(SimilarPageModel::keeperCaption(none), QStringLiteral("No metadata"));
}

}  // namespace
}  // namespace fake
