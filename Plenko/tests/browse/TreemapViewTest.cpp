// The map view in a 900×600 window, headless: clicks, Ctrl-clicks, double-clicks on a folder
// and a file, Space (selection, hover, folders only), the item menu's "Copy Path", hovering
// into a neighbour with its card, a cell of a point that takes no click, and a hover drawn
// without painting either layer again; any QML warning fails the test. Pictures of the map (with a
// selected cell and the hover card) and of a small map are saved beside the test binary; the
// pictures of the cells are made at the pixel size of the square that shows them.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "BrowseWindow.h"
#include "QuickProbe.h"
#include "Squarify.h"
#include "ThumbStore.h"
#include "TreemapCanvas.h"
#include "TreemapModel.h"

namespace {

using browsefake::findVisible;
using browsefake::item;

const QByteArray kMapWindow = browsefake::viewWindow("TreemapView", "map", R"(anchors.margins: 8
        canOpenFolder: true)");

class TreemapViewTest : public browsefake::BrowseWindowTest {
  protected:
    void SetUp() override {
        BrowseWindowTest::SetUp();
        start();
        const QString h = home;
        items = {item(h + "/Movies", 9'400'000'000, "folder"),
                 item(h + "/Downloads/debian.iso", 4'100'000'000, "disk-image"),
                 item(h + "/Library", 3'300'000'000, "folder"),
                 item(h + "/Pictures/holiday.mov", 2'100'000'000, "video"),
                 item(h + "/Documents", 1'500'000'000, "folder"),
                 item(h + "/Projects", 1'200'000'000, "folder"),
                 item(h + "/Music/album.flac", 800'000'000, "audio"),
                 item(h + "/Pictures/panorama.tiff", 420'000'000, "image"),
                 item(h + "/Downloads/archive.tar.gz", 300'000'000, "archive"),
                 item(h + "/thesis.pdf", 160'000'000, "document"),
                 item(h + "/.cache", 120'000'000, "folder"),
                 item(h + "/notes.txt", 40'000'000, "document"),
                 item(h + "/app.log", 20'000'000, "log"),
                 item(h + "/empty.txt", 0, "document")};
    }

    bool load() {
        if (!loadWindow(kMapWindow, "qrc:/Plenko/TreemapHarness.qml")) return false;
        view = window->findChild<QQuickItem*>(QStringLiteral("map"));
        if (!view) return false;
        model = view->property("model").value<TreemapModel*>();
        if (!model) return false;
        ItemMenuServices services;
        services.desktop = &desktop;
        model->setMenuServices(services);
        model->setItems(items);
        // Laid out, and both layers painted by a frame.
        return QTest::qWaitFor(
            [&] {
                return model->cellCount() > 0 && canvas("fills")->paintedCells() > 0 &&
                       canvas("overlay")->paintedCells() > 0;
            },
            2000);
    }

    int cellOf(const QString& name) const {
        for (size_t i = 0; i < model->cells().size(); ++i)
            if (model->cells()[i].item.name == name) return int(i);
        return -1;
    }
    QPoint centre(const QString& name) const {
        const int c = cellOf(name);
        EXPECT_GE(c, 0) << name.toStdString();
        return view->mapToScene(model->cells()[size_t(c)].rect.center()).toPoint();
    }
    QStringList selection() const { return model->selection(); }
    QString pathOf(const QString& name) const { return model->cells()[size_t(cellOf(name))].item.path; }
    TreemapCanvas* canvas(const char* name) const {
        return view->findChild<TreemapCanvas*>(QString::fromLatin1(name));
    }
    void save(const char* name) {
        QTest::qWait(50);
        const QImage picture = window->grabWindow();
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(picture.save(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                 QString::fromLatin1(name)));
    }

    browsefake::RecordingDesktop desktop;
    QList<BrowserItem> items;
    QQuickItem* view = nullptr;
    TreemapModel* model = nullptr;
};

TEST_F(TreemapViewTest, ClicksSelectAndOpen) {
    ASSERT_TRUE(load());
    EXPECT_EQ(model->viewSize(), QSizeF(884, 584));

    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre("thesis.pdf"));
    EXPECT_EQ(selection(), QStringList{pathOf("thesis.pdf")});
    EXPECT_TRUE(view->hasActiveFocus());
    QTest::mouseClick(window, Qt::LeftButton, Qt::ControlModifier, centre("Movies"));
    QTest::mouseClick(window, Qt::LeftButton, Qt::ControlModifier, centre("notes.txt"));
    EXPECT_EQ(selection(), QStringList({pathOf("thesis.pdf"), pathOf("Movies"), pathOf("notes.txt")}));
    QTest::mouseClick(window, Qt::LeftButton, Qt::ControlModifier, centre("thesis.pdf"));
    EXPECT_EQ(selection(), QStringList({pathOf("Movies"), pathOf("notes.txt")}));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre("Movies"));
    EXPECT_EQ(selection(), QStringList{pathOf("Movies")}) << "a plain click leaves only that item";
    EXPECT_EQ(window->property("selected").toStringList(), selection()) << "written back to the page";

    // Double-click: the first click selects, the second opens the folder or previews the file.
    QSignalSpy opened(model, &TreemapModel::openFolder);
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, centre("Projects"));
    EXPECT_EQ(selection(), QStringList{pathOf("Projects")});
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), pathOf("Projects"));
    EXPECT_FALSE(app->quickLook()->url().has_value());
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, centre("holiday.mov"));
    ASSERT_TRUE(app->quickLook()->url().has_value());
    EXPECT_EQ(app->quickLook()->url()->toLocalFile(), pathOf("holiday.mov"));
    EXPECT_EQ(opened.size(), 1);

    // Space with only a folder selected and the pointer outside: an empty list, which closes
    // the open preview.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre("Library"));
    QTest::mouseMove(window, QPoint(3, 3));
    EXPECT_TRUE(model->hover().isEmpty());
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_FALSE(app->quickLook()->url().has_value());
    // Files among the selection are previewed, in item order, folders left out.
    QTest::mouseClick(window, Qt::LeftButton, Qt::ControlModifier, centre("notes.txt"));
    QTest::mouseClick(window, Qt::LeftButton, Qt::ControlModifier, centre("debian.iso"));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(app->quickLook()->url().has_value());
    QStringList shown;
    for (const QUrl& u : app->quickLook()->items()) shown.append(u.toLocalFile());
    EXPECT_EQ(shown, QStringList({pathOf("debian.iso"), pathOf("notes.txt")}));
    QTest::keyClick(window, Qt::Key_Space);  // closes
    // Nothing selected: the hovered item, a folder too.
    model->setSelection({});
    QTest::mouseMove(window, centre("Documents"));
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(app->quickLook()->url().has_value());
    EXPECT_EQ(app->quickLook()->url()->toLocalFile(), pathOf("Documents"));
}

TEST_F(TreemapViewTest, TinyCellsTakeNoClick) {
    // One huge folder and one of a byte: the byte's cell is thinner than a point.
    items = {item(home + "/huge", 10'000'000'000, "folder"), item(home + "/speck", 1, "document")};
    ASSERT_TRUE(load());
    EXPECT_EQ(model->cellCount(), 1);
    const std::vector<double> weights{1e10, 1};
    const auto cells = Squarify::layout(weights, {0, 0, 884, 584});
    ASSERT_LE(std::min(cells[1].width, cells[1].height), 1.0);
    const QPoint speck =
        view->mapToScene(QPointF(cells[1].x + cells[1].width / 2, cells[1].y + cells[1].height / 2))
            .toPoint();
    EXPECT_EQ(model->cellAt(cells[1].x + cells[1].width / 2, cells[1].y + cells[1].height / 2), -1);
    model->setSelection({home + "/huge"});
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, speck);
    EXPECT_EQ(selection(), QStringList{home + "/huge"});

    // An empty file weighs one byte: beside a file of three it gets a quarter of the map.
    model->setItems({item(home + "/three", 3, "document"), item(home + "/empty", 0, "document")});
    ASSERT_EQ(model->cellCount(), 2);
    const QRectF empty = model->cells()[1].rect;
    EXPECT_NEAR(empty.width() * empty.height(), 884.0 * 584.0 / 4, 1e-6);
}

TEST_F(TreemapViewTest, HoverMenuAndPicture) {
    ASSERT_TRUE(load());
    TreemapCanvas* fills = canvas("fills");
    TreemapCanvas* overlay = canvas("overlay");
    ASSERT_TRUE(fills && overlay);
    auto* card = view->findChild<QQuickItem*>(QStringLiteral("hoverCard"));
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->isVisible());

    // Pictures for files with room, never for folders.
    QStringList pictured;
    for (const QVariant& v : model->thumbs()) pictured.append(v.value<ThumbSpot>().path);
    EXPECT_TRUE(pictured.contains(pathOf("debian.iso")));
    EXPECT_FALSE(pictured.contains(pathOf("Movies")));
    EXPECT_FALSE(pictured.contains(pathOf("notes.txt")));
    // A picture whose file stays on the map keeps its view, moved, when the map is laid out
    // again.
    auto thumbOf = [&](const QString& path) -> QQuickItem* {
        for (QQuickItem* child : view->childItems())
            if (child->property("path").toString() == path && child->property("fill").isValid()) return child;
        return nullptr;
    };
    QQuickItem* iso = thumbOf(pathOf("debian.iso"));
    ASSERT_TRUE(iso);
    QQuickItem* panorama = thumbOf(pathOf("panorama.tiff"));
    window->resize(700, 500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->viewSize() == QSizeF(684, 484); }, 2000));
    EXPECT_EQ(thumbOf(pathOf("debian.iso")), iso);
    for (const QVariant& v : model->thumbs())
        if (v.value<ThumbSpot>().path == pathOf("debian.iso")) {
            EXPECT_EQ(iso->property("x").toReal(), v.value<ThumbSpot>().x);
        }
    window->resize(900, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->viewSize() == QSizeF(884, 584); }, 2000));
    EXPECT_EQ(thumbOf(pathOf("debian.iso")), iso);
    if (panorama) {
        EXPECT_EQ(thumbOf(pathOf("panorama.tiff")), panorama);
    }
    QTest::qWait(50);

    // Into a cell, then straight into its neighbour: the neighbour is hovered and drawn in its
    // brighter fill, the cell left is drawn at rest again, and neither layer paints a cell for
    // it (the hovered fill is a rectangle of its own over the map).
    auto shownFill = [&](const QString& name) {
        const QImage shot = window->grabWindow();
        return shot.pixel(centre(name));
    };
    auto fillOf = [&](const QString& name, bool hovered) {
        return fills->painter().fillColor(model->cells()[size_t(cellOf(name))].category, hovered).rgb();
    };
    QTest::mouseMove(window, centre("Library"));
    EXPECT_EQ(model->hover(), pathOf("Library"));
    EXPECT_EQ(shownFill("Library"), fillOf("Library", true));
    const qint64 fillsBefore = fills->paintedCells();
    const qint64 overlayBefore = overlay->paintedCells();
    QTest::mouseMove(window, centre("Documents"));
    EXPECT_EQ(model->hover(), pathOf("Documents"));
    EXPECT_EQ(shownFill("Documents"), fillOf("Documents", true));
    EXPECT_EQ(shownFill("Library"), fillOf("Library", false));
    EXPECT_NE(fillOf("Library", false), fillOf("Library", true));
    EXPECT_EQ(fills->paintedCells(), fillsBefore);
    EXPECT_EQ(overlay->paintedCells(), overlayBefore);
    EXPECT_TRUE(card->isVisible());
    auto* name = card->findChild<QQuickItem*>(QStringLiteral("hoverName"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("Documents"));

    // Right-click, "Copy Path".
    QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, centre("thesis.pdf"));
    QQuickItem* copy = nullptr;
    QQuickItem* root =
        window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (copy = findVisible(root, QStringLiteral("menu:Copy Path"))) != nullptr; }, 2000));
    QTest::qWait(300);  // the menu's opening transition
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      copy->mapToScene(QPointF(copy->width() / 2, copy->height() / 2)).toPoint());
    EXPECT_EQ(desktop.copied, QStringList{pathOf("thesis.pdf")});
    EXPECT_EQ(app->toastText(), QStringLiteral("Path copied"));
    EXPECT_TRUE(selection().isEmpty()) << "a right-click selects nothing";

    QTest::qWait(300);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre("holiday.mov"));

    // The drawn cells are the labels layer's accessible children.
    QAccessibleInterface* map = QAccessible::queryAccessibleInterface(overlay);
    ASSERT_TRUE(map);
    ASSERT_EQ(map->childCount(), model->cellCount());
    QAccessibleInterface* thesis = map->child(cellOf("thesis.pdf"));
    ASSERT_TRUE(thesis);
    EXPECT_EQ(thesis->role(), QAccessible::Button);
    EXPECT_EQ(thesis->text(QAccessible::Name), QStringLiteral("thesis.pdf, 160 MB"));
    EXPECT_FALSE(thesis->state().selected);
    EXPECT_TRUE(map->child(cellOf("holiday.mov"))->state().selected);
    EXPECT_EQ(map->indexOfChild(thesis), cellOf("thesis.pdf"));

    QTest::mouseMove(window, centre("Projects"));
    save("TreemapViewTest-map.png");
    window->resize(360, 240);
    QTest::qWait(50);
    EXPECT_EQ(model->viewSize(), QSizeF(344, 224));
    save("TreemapViewTest-small.png");
}

// A picture in a big cell is made at the bucket of its square (512 pixels for 130 points and
// more), not at the thumbnail view's default side.
TEST_F(TreemapViewTest, CellPicturesAreMadeAtTheSizeShown) {
    QImage picture(1600, 1600, QImage::Format_RGB32);
    picture.fill(QColor(40, 140, 230));
    QDir().mkpath(home + QStringLiteral("/Pictures"));
    for (int i : {0, 1}) {
        items[i] = item(home + QStringLiteral("/Pictures/big-%1.jpg").arg(i), items[i].size, "image");
        ASSERT_TRUE(picture.save(items[i].path, "JPG"));
    }
    ASSERT_TRUE(load());
    QList<std::pair<double, int>> shown;  // side, pixel size
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            shown.clear();
            for (QQuickItem* image : QuickProbe::named(window, "thumbImage")) {
                const QString source = image->property("source").toString();
                if (!source.contains(QStringLiteral("big-"))) continue;
                if (image->property("status").toInt() != 1) return false;
                shown.append({image->parentItem()->property("side").toDouble(), int(image->implicitWidth())});
            }
            return shown.size() == 2;
        },
        20000));
    bool big = false;
    for (const auto& [side, px] : shown) {
        EXPECT_EQ(px, ThumbStore::bucket(side)) << side;
        big = big || side >= 130;
    }
    EXPECT_TRUE(big) << "the biggest cell's picture is 130 points or more";
}

}  // namespace
