// Pictures of every main page over a small scanned home, at 1440 × 900 and at the window's
// minimum of 980 × 640, and of each settings tab in its fixed window, saved beside the test
// binary in PageShots/. Each picture's texts are checked as a reader sees them: a visible
// text must not be cut short ("…") unless it is one of the texts listed below that may be,
// must not be cut by a clipping box it sits in, must stay inside the window and must not lie
// over another visible text.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QRectF>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

#include "../media/MediaFixtures.h"
#include "AppState.h"
#include "AppWindows.h"
#include "BrowsePage.h"
#include "BrowseViewModel.h"
#include "CleanupPage.h"
#include "Defaults.h"
#include "Maintenance.h"
#include "Page.h"
#include "ScanRun.h"
#include "ShrinkEngine.h"
#include "TestMain.h"

namespace {

using namespace QuickProbe;

bool inherits(const QObject* o, const char* className) {
    return o && o->inherits(className);
}

bool isText(const QQuickItem* i) {
    return inherits(i, "QQuickText");
}

// The nearest item above `item` (itself included) named `name`, or null.
QQuickItem* namedAbove(QQuickItem* item, const char* name) {
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (i->objectName() == QLatin1String(name)) return i;
    return nullptr;
}

QRectF sceneRect(const QQuickItem* item, const QRectF& local) {
    return item->mapRectToScene(local);
}

// Where `text` draws its letters, in its own coordinates: its content box placed in its
// padded box by its alignment.
QRectF paintedRect(const QQuickItem* text) {
    const qreal left = text->property("leftPadding").toReal();
    const qreal right = text->property("rightPadding").toReal();
    const qreal top = text->property("topPadding").toReal();
    const qreal bottom = text->property("bottomPadding").toReal();
    const qreal cw = text->property("contentWidth").toReal();
    const qreal ch = text->property("contentHeight").toReal();
    const qreal boxW = text->width() - left - right;
    const qreal boxH = text->height() - top - bottom;
    const int h = text->property("effectiveHorizontalAlignment").toInt();
    const int v = text->property("verticalAlignment").toInt();
    qreal x = left;
    if (h & Qt::AlignRight)
        x += boxW - cw;
    else if (h & Qt::AlignHCenter)
        x += (boxW - cw) / 2;
    qreal y = top;
    if (v & Qt::AlignBottom)
        y += boxH - ch;
    else if (v & Qt::AlignVCenter)
        y += (boxH - ch) / 2;
    return QRectF(x, y, cw, ch);
}

// A text that may show cut short, and why.
struct Elidable {
    const char* name;  // its objectName, or that of an item it lies in
    const char* reason;
    // When set, the text may elide only while this holds (the layout has no room to give).
    std::function<bool(QQuickItem* text, QQuickWindow* window)> when;
};

// The Browse table's Where column is the last to take room: while it is wider than its
// minimum, the Name column could have been given more.
bool whereAtItsMinimum(QQuickItem*, QQuickWindow* w) {
    QQuickItem* where = find(w, "header8");
    return where && where->width() <= 160.5;
}

const QList<Elidable>& elidables() {
    static const QList<Elidable> list{
        {"tableName", "a name longer than the Name column once every spare pixel went to it",
         whereAtItsMinimum},
        {"tableDetail",
         "a file's reasons under its name, in the Name column once every spare pixel went to it",
         whereAtItsMinimum},
        {"tableWhere", "a folder truncated in the middle, in the column that already has all the room left",
         nullptr},
        {"jobFolder", "a queued file's folder wider than the name column's 300, truncated in the middle",
         nullptr},
        {"fileRow", "a name in the Home page's half-width lists, truncated in the middle beside its size",
         nullptr},
        {"tileName", "a name under a tile, as wide as the tile size the user chose", nullptr},
        {"jobStatus",
         "a queued file's status beyond the three lines of the column that has all the room left, "
         "whole in its tooltip",
         [](QQuickItem* text, QQuickWindow*) { return text->property("lineCount").toInt() >= 3; }},
    };
    return list;
}

const Elidable* elidableFor(QQuickItem* text) {
    for (const Elidable& e : elidables())
        if (namedAbove(text, e.name)) return &e;
    return nullptr;
}

// Texts under these items may be cut by their clip: their content scrolls sideways with a
// table, whose last column can be partly out of view.
bool inSidewaysScroller(QQuickItem* text) {
    return namedAbove(text, "tableHeaderClip") != nullptr;
}

struct Shown {
    QQuickItem* item;
    QRectF rect;  // in the scene, what of its letters shows
    bool onTop;   // in a popup (a menu, a sheet), drawn over the page
};

// Whether `item` lies in the window's layer of popups.
bool inPopup(QQuickItem* item) {
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (inherits(i, "QQuickOverlay")) return true;
    return false;
}

QString describe(QQuickItem* text) {
    QString path;
    for (QQuickItem* i = text; i; i = i->parentItem())
        if (!i->objectName().isEmpty()) {
            path = i->objectName();
            break;
        }
    return QStringLiteral("\"%1\" (in %2)").arg(text->property("text").toString().left(80), path);
}

// The faults of the window's texts as they are drawn now; empty when it reads well.
QStringList textFaults(QQuickWindow* w) {
    QStringList faults;
    QList<Shown> shown;
    const QRectF windowRect(0, 0, w->width(), w->height());
    QList<QQuickItem*> todo{w->contentItem()};
    while (!todo.isEmpty()) {
        QQuickItem* item = todo.takeLast();
        if (!item->isVisible() || item->opacity() <= 0.01) continue;
        todo.append(item->childItems());
        if (!isText(item) || item->property("text").toString().trimmed().isEmpty()) continue;
        const QRectF painted = paintedRect(item);
        if (painted.width() <= 0 || painted.height() <= 0) continue;
        // What of it shows: scroll views cut their rows at their edges as they scroll; any
        // other clipping box must hold the text whole.
        QRectF visible = sceneRect(item, painted);
        bool cut = false;
        for (QQuickItem* a = item->parentItem(); a; a = a->parentItem()) {
            if (!a->clip()) continue;
            const QRectF box = sceneRect(a, a->boundingRect());
            const bool scrolls = inherits(a, "QQuickFlickable") || inSidewaysScroller(item);
            if (!scrolls && box.intersects(visible) && !box.adjusted(-1, -1, 1, 1).contains(visible))
                cut = true;
            visible = visible.intersected(box);
            if (visible.isEmpty()) break;
        }
        // Scrolled out of view, or put away outside the window (a toast that went).
        if (visible.isEmpty() || !visible.intersects(windowRect)) continue;
        if (cut) faults.append(QStringLiteral("cut by its box: ") + describe(item));
        if (!windowRect.adjusted(-1, -1, 1, 1).contains(visible))
            faults.append(QStringLiteral("leaves the window: ") + describe(item));
        if (item->property("truncated").toBool()) {
            const Elidable* e = elidableFor(item);
            if (!e || (e->when && !e->when(item, w)))
                faults.append(QStringLiteral("cut short with room to show more: ") + describe(item));
        }
        shown.append({item, visible.intersected(windowRect), inPopup(item)});
    }
    for (int i = 0; i < shown.size(); ++i)
        for (int j = i + 1; j < shown.size(); ++j) {
            // A popup covers the page: its texts lie over the page's by design.
            if (shown[i].onTop != shown[j].onTop) continue;
            const QRectF both = shown[i].rect.intersected(shown[j].rect);
            // Lines of neighbouring texts may touch by a pixel.
            if (both.width() > 2 && both.height() > 2)
                faults.append(QStringLiteral("overlaps: ") + describe(shown[i].item) +
                              QStringLiteral(" and ") + describe(shown[j].item));
        }
    return faults;
}

// A mono 16-bit WAV of `seconds` of a 440 Hz tone.
QByteArray toneWav(int seconds) {
    const int rate = 8000;
    const int samples = rate * seconds;
    QByteArray out;
    auto u32 = [&](quint32 v) {
        const quint32 le = qToLittleEndian(v);
        out.append(reinterpret_cast<const char*>(&le), 4);
    };
    auto u16 = [&](quint16 v) {
        const quint16 le = qToLittleEndian(v);
        out.append(reinterpret_cast<const char*>(&le), 2);
    };
    out.append("RIFF");
    u32(36 + samples * 2);
    out.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.append("data");
    u32(samples * 2);
    for (int i = 0; i < samples; ++i)
        u16(quint16(qint16(std::lround(8000 * std::sin(2 * M_PI * 440 * i / rate)))));
    return out;
}

class PageShots : public appwindows::AppWindowTest {
  protected:
    void SetUp() override {
        // Figures show their value at once instead of counting up to it.
        Defaults::standard().set(QStringLiteral("reduceMotion"), true);
        AppWindowTest::SetUp();
        folder = QCoreApplication::applicationDirPath() + QStringLiteral("/PageShots");
        QDir().mkpath(folder);
    }

    void TearDown() override {
        AppWindowTest::TearDown();
        Defaults::standard().remove(QStringLiteral("reduceMotion"));
    }

    // A home of a few files of several kinds, one with a long name, two copies of one file.
    void makeHome() {
        const QString h = QDir::homePath();
        // The test program's home is shared by its tests: what an earlier one made goes first.
        for (const char* made : {"Documents", "Downloads", "Movies", "Music", "Pictures"})
            QDir(h + QLatin1Char('/') + QLatin1String(made)).removeRecursively();
        for (int i = 0; i < 4; ++i)
            TestEnv::writeFile(h + QStringLiteral("/Documents/report-%1.pdf").arg(i),
                               TestEnv::randomBytes(300000 + 90000 * i, i + 1));
        TestEnv::writeFile(h + QStringLiteral("/Documents/Quarterly planning notes, garden renovation.pdf"),
                           TestEnv::randomBytes(2200000, 9));
        const QByteArray film = TestEnv::randomBytes(6000000, 11);
        TestEnv::writeFile(h + QStringLiteral("/Movies/beach.mp4"), film);
        TestEnv::writeFile(h + QStringLiteral("/Downloads/beach.mp4"), film);
        TestEnv::writeFile(h + QStringLiteral("/Downloads/installer-2.3.deb"),
                           TestEnv::randomBytes(4800000, 12));
        TestEnv::writeFile(h + QStringLiteral("/Music/album/track-1.flac"),
                           TestEnv::randomBytes(2600000, 13));
        TestEnv::writeFile(h + QStringLiteral("/Documents/notes.txt"), TestEnv::randomBytes(40000, 14));
        // Two sets of look-alike photos (the same picture again, and smaller) and one like no
        // other, for the Similar Photos groups.
        const QString pictures = h + QStringLiteral("/Pictures/");
        QDir().mkpath(pictures);
        const QImage beach = fixtures::scene(21, 800, 600), forest = fixtures::scene(42, 800, 600);
        const auto half = [](const QImage& i) {
            return i.scaled(i.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        };
        ASSERT_TRUE(fixtures::writeImage(pictures + QStringLiteral("beach.png"), beach, "PNG"));
        ASSERT_TRUE(fixtures::writeImage(pictures + QStringLiteral("beach copy.jpg"), beach, "JPEG"));
        ASSERT_TRUE(fixtures::writeImage(pictures + QStringLiteral("beach small.jpg"), half(beach), "JPEG"));
        ASSERT_TRUE(fixtures::writeImage(pictures + QStringLiteral("forest.png"), forest, "PNG"));
        ASSERT_TRUE(fixtures::writeImage(pictures + QStringLiteral("forest small.png"), half(forest), "PNG"));
        ASSERT_TRUE(fixtures::writeImage(pictures + QStringLiteral("alone.png"),
                                         fixtures::scene(77, 800, 600), "PNG"));
        // Documents the shrinker can read: a scan stored as plain samples, and a small leaflet.
        ASSERT_TRUE(
            fixtures::writeImagePdf(h + QStringLiteral("/Documents/Scanned lease agreement, signed copy.pdf"),
                                    fixtures::scene(5, 900, 700)));
        ASSERT_TRUE(fixtures::writePdf(h + QStringLiteral("/Documents/leaflet.pdf")));
        // An application's cache and a log, for Clean Up's housekeeping groups.
        TestEnv::writeFile(h + QStringLiteral("/.cache/someapp/blob.cache"),
                           TestEnv::randomBytes(3000000, 15));
        TestEnv::writeFile(h + QStringLiteral("/Downloads/server.log"),
                           QByteArray("GET / 200\n").repeated(50000));
        // Every file made and last opened long ago, so that Clean Up has old files to propose.
        const QDateTime old = QDateTime::currentDateTime().addDays(-500);
        for (const char* made : {"Documents", "Downloads", "Movies", "Music", "Pictures", ".cache/someapp"}) {
            QDirIterator it(h + QLatin1Char('/') + QLatin1String(made), QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
                ASSERT_TRUE(f.setFileTime(old.addDays(100), QFileDevice::FileAccessTime));
            }
        }
    }

    // Scans the home and waits until the toast of the scan's end has come and gone.
    void scan() {
        app->state().scanRun()->start(QStringList{QDir::homePath()});
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->state().hasToast(); }, 60000));
        EXPECT_FALSE(app->state().scanRun()->isScanning());
        toastGone();
    }

    // Waits until the toast of what just ended has gone from the window (it slides away).
    void toastGone() {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QQuickItem* toast = find(window, "toastView");
                return !app->state().hasToast() && toast && !toast->isVisible();
            },
            20000));
    }

    // Queues `paths` on `engine`, runs them with the real encoders and waits until every job has
    // ended.
    void shrink(ShrinkEngine* engine, const QStringList& paths) {
        QList<TrashItem> items;
        for (const QString& path : paths) items.append({path, QFileInfo(path).size()});
        engine->add(items);
        ASSERT_EQ(engine->jobs().size(), paths.size());
        engine->start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !engine->running() && std::all_of(engine->jobs().begin(), engine->jobs().end(),
                                                         [](const auto& j) { return j.state.finished(); });
            },
            60000));
        toastGone();
    }

    // Shrinks a recording with the real encoder, and the two documents.
    void shrinkFiles() {
        const QString path = QDir::homePath() + QStringLiteral("/Music/recording.wav");
        TestEnv::writeFile(path, toneWav(3));
        ShrinkEngine* media = &root->shrinkMedia();
        shrink(media, {path});
        ASSERT_EQ(media->jobs().front().state.kind, ShrinkEngine::State::Kind::done)
            << media->jobs().front().state.reason.toStdString();
        const QString docs = QDir::homePath() + QStringLiteral("/Documents/");
        ShrinkEngine* documents = &root->shrinkDocs();
        shrink(documents, {docs + QStringLiteral("Scanned lease agreement, signed copy.pdf"),
                           docs + QStringLiteral("leaflet.pdf")});
        EXPECT_EQ(documents->jobs().front().state.kind, ShrinkEngine::State::Kind::done)
            << documents->jobs().front().state.reason.toStdString();
    }

    // Searches for similar photos on the Similar Photos page and waits for its groups: with
    // `exact`, the two of the fixture's pictures and no other.
    void findSimilar(bool exact) {
        openPage(Page::similar, "findButton");
        QObject* model = find(window, "similarView")->property("model").value<QObject*>();
        ASSERT_NE(model, nullptr);
        click(window, find(window, "findButton"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !model->property("running").toBool() && model->property("groupCount").toInt() > 0; },
            60000))
            << model->property("phase").toString().toStdString();
        auto* groups = qobject_cast<QAbstractItemModel*>(model);
        ASSERT_NE(groups, nullptr);
        QStringList keepers;
        const int keeperRole = groups->roleNames().key("keeperPath", -1);
        for (int r = 0; r < groups->rowCount(); ++r)
            keepers.append(QFileInfo(groups->index(r, 0).data(keeperRole).toString()).fileName());
        keepers.sort();
        if (exact)
            EXPECT_EQ(keepers, (QStringList{"beach.png", "forest.png"}));
        else
            EXPECT_TRUE(keepers.contains(QStringLiteral("beach.png")) &&
                        keepers.contains(QStringLiteral("forest.png")))
                << keepers.join(u',').toStdString();
        toastGone();
    }

    // Waits until the window's picture has stayed the same for 300 ms (animations, whose clock
    // may not move between two quick pictures, and loads have settled) and returns it; a null
    // picture when it never settles. `moving`, when given, is set to the box of what changed
    // last.
    static QImage settled(QQuickWindow* w, QRect* moving = nullptr) {
        QCoreApplication::processEvents();
        QImage last = w->grabWindow();
        QImage previous = last;
        QElapsedTimer still;
        still.start();
        const bool done = QTest::qWaitFor(
            [&] {
                // Events first: a resize or a load that is on its way shows in this picture.
                QCoreApplication::processEvents();
                QImage now = w->grabWindow();
                if (now != last) {
                    previous = std::move(last);
                    last = std::move(now);
                    still.restart();
                }
                return still.elapsed() >= 300;
            },
            // Loads run on low-priority threads, which a busy machine starves for a while.
            60000);
        if (!done && moving) *moving = changedBox(previous, last);
        return done ? last : QImage();
    }

    // The box of the pixels that differ between two pictures of one window.
    static QRect changedBox(const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return QRect(QPoint(0, 0), b.size());
        const QImage x = a.convertToFormat(QImage::Format_ARGB32);
        const QImage y = b.convertToFormat(QImage::Format_ARGB32);
        QRect box;
        for (int row = 0; row < x.height(); ++row) {
            const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
            const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
            for (int col = 0; col < x.width(); ++col)
                if (p[col] != q[col]) box |= QRect(col, row, 1, 1);
        }
        return box;
    }

    // The named visible items that cover the centre of `box` (in device pixels), innermost
    // last: what a picture that never settles keeps changing.
    static QStringList itemsAt(QQuickWindow* w, const QRect& box) {
        QStringList out;
        const QPointF centre = QRectF(box).center() / w->effectiveDevicePixelRatio();
        QList<QQuickItem*> todo{w->contentItem()};
        while (!todo.isEmpty()) {
            QQuickItem* i = todo.takeFirst();
            if (!i->isVisible()) continue;
            if (!i->objectName().isEmpty() && i->contains(i->mapFromScene(centre)))
                out.append(i->objectName());
            todo.append(i->childItems());
        }
        return out;
    }

    // Saves the window's picture as `name` and records the faults of its texts.
    void shoot(QQuickWindow* w, const QString& name) {
        QRect moving;
        const QImage picture = settled(w, &moving);
        ASSERT_FALSE(picture.isNull())
            << name.toStdString() << " never settled; it kept changing at " << moving.x() << ',' << moving.y()
            << ' ' << moving.width() << 'x' << moving.height() << " in "
            << itemsAt(w, moving).join(u' ').toStdString();
        EXPECT_TRUE(picture.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
        const QStringList faults = textFaults(w);
        EXPECT_TRUE(faults.isEmpty()) << name.toStdString() << ":\n" << faults.join(u'\n').toStdString();
    }

    void sizeTo(QSize size) {
        window->resize(size);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->size() == size && window->contentItem()->size() == QSizeF(size); }, 5000));
    }

    // Rests the pointer on the menu bar's empty end, so that nothing on the page is shot
    // hovered (a row's tooltip would stay over the page once the row scrolled away).
    void park() { QTest::mouseMove(window, QPoint(window->width() - 4, 4)); }

    // Shows `page` and waits until the item named `ready` shows on it.
    void openPage(Page page, const char* ready) {
        park();
        app->state().setPage(page);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QQuickItem* i = find(window, ready);
                return i && i->isVisible();
            },
            10000))
            << ready;
    }

    // Scrolls the scroll view or flickable `view` to its end, down and sideways.
    void scrollToEnd(const char* view) {
        park();
        QQuickItem* scroll = find(window, view);
        ASSERT_NE(scroll, nullptr);
        auto* flick = inherits(scroll, "QQuickFlickable")
                          ? scroll
                          : scroll->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(flick, nullptr);
        flick->setProperty("contentY",
                           std::max(0.0, flick->property("contentHeight").toReal() - flick->height()));
        flick->setProperty("contentX",
                           std::max(0.0, flick->property("contentWidth").toReal() - flick->width()));
    }

    // Right-clicks `item` with the pointer over it, as a user opens its menu.
    void rightClick(QQuickItem* item) {
        const QPoint at = item->mapToScene(item->boundingRect().center()).toPoint();
        QCursor::setPos(window->mapToGlobal(at));
        QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, at);
    }

    // The popups the window shows, by class and name.
    QStringList shownPopups() const {
        QStringList out;
        for (QQuickItem* i : window->contentItem()->childItems())
            if (inherits(i, "QQuickOverlay"))
                for (QQuickItem* c : i->childItems())
                    if (c->isVisible())
                        out.append(QString::fromLatin1(c->metaObject()->className()) + QLatin1Char(' ') +
                                   c->objectName());
        return out;
    }

    // Waits until no popup of the window shows, pressing Escape to close them: once, then again
    // only when a popup still shows a second later, since a popup that is closing stays shown
    // until its exit transition ends (which takes longer on a loaded machine).
    void closePopups() {
        park();
        QElapsedTimer sinceEscape;
        bool pressed = false;
        const bool closed = QTest::qWaitFor(
            [&] {
                if (shownPopups().isEmpty()) return true;
                if (!pressed || sinceEscape.elapsed() >= 1000) {
                    QTest::keyClick(window, Qt::Key_Escape);
                    sinceEscape.start();
                    pressed = true;
                }
                return false;
            },
            30000);
        ASSERT_TRUE(closed) << "still shown: " << shownPopups().join(QStringLiteral(", ")).toStdString();
    }

    QString folder;
};

TEST_F(PageShots, EveryPageAtBothSizesReadsWell) {
    makeHome();
    scan();
    shrinkFiles();
    findSimilar(true);
    for (const QSize size : {QSize(1440, 900), QSize(980, 640)}) {
        sizeTo(size);
        const QString at = QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
        openPage(Page::home, "overviewContent");
        shoot(window, QStringLiteral("home") + at);
        openPage(Page::cleanup, "cleanupView");
        shoot(window, QStringLiteral("cleanup") + at);

        openPage(Page::browse, "browseView");
        auto* vm = find(window, "browseView")->property("viewModel").value<BrowseViewModel*>();
        ASSERT_NE(vm, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm->page() != nullptr; }, 5000));
        BrowsePage* page = vm->page();
        page->setScopeName(QStringLiteral("files"));
        for (const char* mode : {"list", "grid"}) {
            page->setModeName(QLatin1String(mode));
            ASSERT_TRUE(QTest::qWaitFor([&] { return vm->content() == QStringLiteral("browser"); }, 10000));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    QQuickItem* i = find(window, std::strcmp(mode, "list") == 0 ? "tableView" : "grid");
                    return i && i->isVisible() && page->items().size() >= 10;
                },
                10000));
            shoot(window, QStringLiteral("browse-") + QLatin1String(mode) + at);
        }

        openPage(Page::similar, "similarView");
        shoot(window, QStringLiteral("similar") + at);
        openPage(Page::memories, "memoriesView");
        shoot(window, QStringLiteral("memories") + at);
        openPage(Page::shrinkMedia, "shrinkMediaView");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !visible(window, "jobStatus").isEmpty(); }, 10000));
        shoot(window, QStringLiteral("shrink-media") + at);
        openPage(Page::shrinkDocs, "shrinkDocsView");
        shoot(window, QStringLiteral("shrink-docs") + at);
        openPage(Page::history, "historyTabs");
        shoot(window, QStringLiteral("history") + at);
    }

    // The settings window has one size. Each tab with the item that shows once it has loaded.
    const QList<std::pair<const char*, const char*>> tabs{{"Scanning", "scanningTab"},
                                                          {"Protected", "ruleRow"},
                                                          {"Permissions", "permissionCard"},
                                                          {"Ilvo", "ilvoSettingsTab"},
                                                          {"Search & AI", "searchAISettings"},
                                                          {"Downloads", "extrasPanel"},
                                                          {"Data", "dataTab"}};
    for (const auto& [tab, ready] : tabs) {
        app->openWindow(QStringLiteral("settings"), QLatin1String(tab));
        QQuickWindow* settings = app->settingsWindow();
        ASSERT_NE(settings, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return settings->property("tabTitle").toString() == QLatin1String(tab); }, 5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !visible(settings, ready).isEmpty(); }, 10000)) << ready;
        shoot(settings, QStringLiteral("settings-") + QString::fromLatin1(tab).remove(u' ').remove(u'&'));
    }
}

// What a user opens over the pages: Clean Up's review lists and the Trash confirmation, the
// Browse item menu, the Similar Photos group menu, and the pages scrolled to their ends; and
// the pages that show nothing yet.
TEST_F(PageShots, ListsPopupsAndScrolledPagesReadWell) {
    makeHome();
    scan();
    // Similar Photos before its first search.
    sizeTo(QSize(1440, 900));
    openPage(Page::similar, "findButton");
    shoot(window, QStringLiteral("similar-empty-1440x900"));
    // The thumbnails the first test left in the application's cache are pictures of the scanned
    // home too.
    findSimilar(false);
    for (const QSize size : {QSize(1440, 900), QSize(980, 640)}) {
        sizeTo(size);
        const QString at = QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());

        // The shrink pages with nothing queued.
        openPage(Page::shrinkMedia, "shrinkMediaView");
        shoot(window, QStringLiteral("shrink-media-empty") + at);
        openPage(Page::shrinkDocs, "shrinkDocsView");
        shoot(window, QStringLiteral("shrink-docs-empty") + at);

        // Each review list of Clean Up open in turn (one is open at a time), then the page
        // scrolled to its end.
        openPage(Page::cleanup, "cleanupView");
        // Groups show while the page still loads, under its spinner: once that goes, every row
        // moves up, and a list scrolled to before then would be under the page's header.
        // The tune-up rows and the piles that photo analysis decides come after it, and each
        // new row moves the ones below it: the lists are counted once nothing is on its way.
        auto* cleanup = find(window, "cleanupView")->property("page").value<CleanupPage*>();
        ASSERT_NE(cleanup, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return visible(window, "cleanupSpinner").isEmpty() &&
                       !visible(window, "reviewButton").isEmpty() && cleanup->maintenance() &&
                       !cleanup->maintenance()->loading() && app->state().activity()->running().isEmpty();
            },
            60000));
        QList<QPointer<QQuickItem>> reviews;
        for (QQuickItem* b : visible(window, "reviewButton")) reviews.append(b);
        const qsizetype lists = reviews.size();
        ASSERT_GE(lists, 3);
        for (int i = 0; i < lists; ++i) {
            QQuickItem* review = reviews.value(i);
            ASSERT_NE(review, nullptr) << i;
            // The list closed before this one and the page's return into its bounds animate: a
            // press on a page still moving stops it instead of reaching the button. Rows that
            // move meanwhile (the page laid out anew) are scrolled to again.
            QQuickItem* scroll = find(window, "cleanupScroll");
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    scrollTo(window, "cleanupScroll", review);
                    settled(window);
                    const QRectF port =
                        scroll->mapRectToScene(QRectF(0, 0, scroll->width(), scroll->height()));
                    return port.contains(
                        review->mapRectToScene(QRectF(0, 0, review->width(), review->height())));
                },
                30000))
                << i << " is not in view";
            click(window, review);
            ASSERT_TRUE(QTest::qWaitFor([&] { return text(review) == QLatin1String("Hide"); }, 10000)) << i;
            ASSERT_TRUE(QTest::qWaitFor([&] { return visible(window, "rowContent").size() == 1; }, 5000))
                << i;
            scrollTo(window, "cleanupScroll", review);
            shoot(window, QStringLiteral("cleanup-review-%1").arg(i + 1) + at);
        }
        // Every list was opened: none came or went meanwhile.
        EXPECT_EQ(visible(window, "reviewButton").size(), lists);
        settled(window);
        ASSERT_NE(reviews.back(), nullptr);
        click(window, reviews.back());
        ASSERT_TRUE(QTest::qWaitFor([&] { return visible(window, "rowContent").isEmpty(); }, 5000));
        scrollToEnd("cleanupScroll");
        shoot(window, QStringLiteral("cleanup-end") + at);

        // The Trash confirmation of the first group that can go.
        QQuickItem* trash = nullptr;
        for (QQuickItem* b : visible(window, "trashGroupButton"))
            if (b->isEnabled()) {
                trash = b;
                break;
            }
        ASSERT_NE(trash, nullptr);
        scrollTo(window, "cleanupScroll", trash);
        settled(window);
        click(window, trash);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !visible(window, "confirmButton").isEmpty(); }, 10000));
        shoot(window, QStringLiteral("trash-sheet") + at);
        click(window, visible(window, "cancelButton").value(0));
        ASSERT_TRUE(QTest::qWaitFor([&] { return visible(window, "confirmButton").isEmpty(); }, 10000));
        closePopups();

        // The item menu of a file in the Browse list, then the list scrolled to its end.
        openPage(Page::browse, "browseView");
        auto* vm = find(window, "browseView")->property("viewModel").value<BrowseViewModel*>();
        ASSERT_NE(vm, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm->page() != nullptr; }, 5000));
        vm->page()->setScopeName(QStringLiteral("files"));
        vm->page()->setModeName(QStringLiteral("list"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return vm->page()->items().size() >= 10 && !visible(window, "tableName").isEmpty(); },
            10000));
        settled(window);
        rightClick(visible(window, "tableName").value(1));
        QObject* host = window->findChild<QObject*>(QStringLiteral("itemMenu"));
        ASSERT_NE(host, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QObject* menu = host->property("current").value<QObject*>();
                return menu && menu->property("opened").toBool();
            },
            5000));
        shoot(window, QStringLiteral("browse-item-menu") + at);
        closePopups();
        scrollToEnd("tableView");
        shoot(window, QStringLiteral("browse-list-end") + at);

        // A Similar Photos group's menu, and the page with a group's other versions selected.
        openPage(Page::similar, "groupMore");
        QQuickItem* more = visible(window, "groupMore").value(0);
        click(window, more);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !visible(window, "groupMenuItem").isEmpty(); }, 5000));
        shoot(window, QStringLiteral("similar-group-menu") + at);
        closePopups();
        click(window, visible(window, "selectOthers").value(0));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return text(visible(window, "selectOthers").value(0)) == QLatin1String("Deselect All"); },
            5000));
        shoot(window, QStringLiteral("similar-selected") + at);
        click(window, visible(window, "selectOthers").value(0));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return text(visible(window, "selectOthers").value(0)) == QLatin1String("Select All"); },
            5000));
    }
}

}  // namespace
