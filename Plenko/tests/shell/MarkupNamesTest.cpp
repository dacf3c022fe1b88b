// Names that look like markup are shown as they are. Files named "<b>bold <u>under.txt",
// "<img src=x>.png" and "a#b?.txt" and a folder "<i>folder" are scanned by the real core and
// shown on the Browse page (map, list, grid and All Files), in the Trash confirmation, in Quick
// Look and in the History page's Trash list. On each, every text item and tooltip that holds a
// piece of such a name must be plain text, and the names must be shown whole somewhere. A
// picture the markup would load ("x") would show as a QML warning, which fails the test too.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QUrl>
#include <QWindow>
#include <functional>

#include "AppState.h"
#include "AppWindows.h"
#include "BrowsePage.h"
#include "BrowseViewModel.h"
#include "ScanRun.h"
#include "TestMain.h"

namespace {

using namespace QuickProbe;

// Pieces of the names that no text of the application's own holds.
const QStringList pieces{QStringLiteral("<b>bold"), QStringLiteral("<img src=x"), QStringLiteral("<i>folder"),
                         QStringLiteral("a#b?")};

bool inherits(const QObject* o, const char* className) {
    for (const QMetaObject* m = o->metaObject(); m; m = m->superClass())
        if (qstrcmp(m->className(), className) == 0) return true;
    return false;
}

bool holdsPiece(const QString& text) {
    return std::any_of(pieces.begin(), pieces.end(), [&](const QString& p) { return text.contains(p); });
}

class MarkupNames : public appwindows::AppWindowTest {
  protected:
    void SetUp() override {
        const QString docs = QDir::homePath() + QStringLiteral("/Documents");
        TestEnv::writeFile(docs + QStringLiteral("/<b>bold <u>under.txt"), QByteArray(3000000, 'x'));
        // A real picture, so that Quick Look shows it (noise, so that it stays large).
        QImage noise(900, 700, QImage::Format_RGB32);
        QRandomGenerator random(57);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, random.generate());
        ASSERT_TRUE(noise.save(docs + QStringLiteral("/<img src=x>.png")));
        TestEnv::writeFile(docs + QStringLiteral("/a#b?.txt"), QByteArray(1500000, 'x'));
        TestEnv::writeFile(docs + QStringLiteral("/<i>folder/inside.txt"), QByteArray(1000000, 'x'));
        AppWindowTest::SetUp();
    }

    // Every text item and tooltip of every window now shown: each that holds a piece of a name
    // must be plain text. Returns every text shown, for the caller to look for whole names.
    QStringList checkPlain(const char* where) { return texts(where); }

    // The texts every shown window shows now (and, with `hiddenToo`, those of its items not shown);
    // with `where`, each that holds a piece of a name is checked.
    QStringList texts(const char* where = nullptr, bool hiddenToo = false) {
        QStringList shown;
        const QMetaObject* tipType = toolTipType();
        for (QQuickWindow* qw : shownWindows()) {
            for (QQuickItem* i : items(qw)) {
                if (where) checkAttachedTip(where, i, tipType);
                const bool isText = inherits(i, "QQuickText") || inherits(i, "QQuickTextEdit");
                if (!isText) continue;
                const QString text = i->property("text").toString();
                if (hiddenToo || i->isVisible()) shown.append(text);
                if (where && holdsPiece(text)) {
                    EXPECT_EQ(i->property("textFormat").toInt(), 0)
                        << where << ": " << i->metaObject()->className() << " '"
                        << i->objectName().toStdString() << "' shows \"" << text.toStdString()
                        << "\" as markup";
                }
            }
            // Tooltips made as objects of their own (they are no items until shown).
            for (QObject* o : where ? tooltips(qw) : QList<QObject*>()) {
                if (!holdsPiece(o->property("text").toString())) continue;
                auto* label = o->property("contentItem").value<QQuickItem*>();
                EXPECT_TRUE(label && label->property("textFormat").toInt() == 0)
                    << where << ": a tooltip shows \"" << o->property("text").toString().toStdString()
                    << "\" as markup";
            }
        }
        return shown;
    }

    static QList<QQuickWindow*> shownWindows() {
        QList<QQuickWindow*> out;
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (auto* qw = qobject_cast<QQuickWindow*>(w); qw && qw->isVisible()) out.append(qw);
        return out;
    }

    // Every item of the window, the views' delegates and the shown popups' items included.
    static QList<QQuickItem*> items(QQuickWindow* w) {
        QList<QQuickItem*> todo{w->contentItem()}, out;
        todo.append(w->findChildren<QQuickItem*>());
        QSet<QQuickItem*> seen;
        while (!todo.isEmpty()) {
            QQuickItem* i = todo.takeLast();
            if (!i || seen.contains(i)) continue;
            seen.insert(i);
            out.append(i);
            todo.append(i->childItems());
        }
        return out;
    }

    // The ToolTip objects declared inside the window's items (PlainToolTip among them).
    static QList<QObject*> tooltips(QQuickWindow* w) {
        QSet<QObject*> out;
        for (QObject* o : w->findChildren<QObject*>())
            if (inherits(o, "QQuickToolTip")) out.insert(o);
        for (QQuickItem* i : items(w))
            for (QObject* o : i->children())
                if (inherits(o, "QQuickToolTip")) out.insert(o);
        return out.values();
    }

    // The attached ToolTip of `item`, if any, uses the style's shared tooltip, which reads markup:
    // it must never hold a name.
    void checkAttachedTip(const char* where, QQuickItem* item, const QMetaObject* tipType) {
        if (!tipType) return;
        QQmlEngine* engine = qmlEngine(item);
        if (!engine) return;
        const auto attach = qmlAttachedPropertiesFunction(engine, tipType);
        QObject* tip = attach ? qmlAttachedPropertiesObject(item, attach, false) : nullptr;
        if (!tip) return;
        const QString text = tip->property("text").toString();
        EXPECT_FALSE(holdsPiece(text))
            << where << ": the attached ToolTip of '" << item->objectName().toStdString() << "' shows \""
            << text.toStdString() << "\" as markup";
    }

    // The C++ type of Qt's ToolTip, whose attached object the items may carry.
    const QMetaObject* toolTipType() {
        if (m_tipType) return m_tipType;
        QQmlEngine* engine = qmlEngine(window->contentItem());
        if (!engine) return nullptr;
        QQmlComponent component(engine);
        component.setData("import QtQuick.Controls\nToolTip {}", QUrl());
        std::unique_ptr<QObject> tip(component.create());
        if (!tip) return nullptr;
        for (const QMetaObject* m = tip->metaObject(); m; m = m->superClass())
            if (qstrcmp(m->className(), "QQuickToolTip") == 0) m_tipType = m;
        return m_tipType;
    }

    static bool showsWhole(const QStringList& shown, const QString& name) {
        return std::any_of(shown.begin(), shown.end(), [&](const QString& s) { return s.contains(name); });
    }

    static void expectWhole(const char* where, const QStringList& shown, const QStringList& names) {
        for (const QString& name : names)
            EXPECT_TRUE(showsWhole(shown, name))
                << where << ": \"" << name.toStdString() << "\" is not shown whole";
    }

    // Waits until every one of `names` is shown whole in what `read` gives (by default, the
    // windows' text items).
    bool waitShown(const QStringList& names, const std::function<QStringList()>& read = {}) {
        return QTest::qWaitFor(
            [&] {
                const QStringList shown = read ? read() : texts();
                return std::all_of(names.begin(), names.end(),
                                   [&](const QString& name) { return showsWhole(shown, name); });
            },
            20000);
    }

    // The names the shown map draws. Its captions are painted (as plain text), cut short or left
    // out on small tiles; its cells, each named after its item, are the labels layer's
    // accessible children.
    QStringList mapNames() {
        QStringList out;
        for (QQuickItem* i : items(window)) {
            if (!i->isVisible() || i->objectName() != QLatin1String("overlay") ||
                !inherits(i, "TreemapCanvas"))
                continue;
            QAccessibleInterface* map = QAccessible::queryAccessibleInterface(i);
            for (int c = 0; map && c < map->childCount(); ++c)
                if (QAccessibleInterface* cell = map->child(c)) out.append(cell->text(QAccessible::Name));
        }
        return out;
    }

    const QMetaObject* m_tipType = nullptr;
};

TEST_F(MarkupNames, EveryPageShowsThemAsPlainText) {
    const QString docs = QDir::homePath() + QStringLiteral("/Documents");
    const QStringList names{QStringLiteral("<b>bold <u>under.txt"), QStringLiteral("<img src=x>.png"),
                            QStringLiteral("a#b?.txt"), QStringLiteral("<i>folder")};
    const QStringList files = names.mid(0, 3);

    app->state().setPage(Page::browse);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "browseView") != nullptr; }, 5000));
    auto* vm = find(window, "browseView")->property("viewModel").value<BrowseViewModel*>();
    ASSERT_NE(vm, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->page() != nullptr; }, 5000));
    BrowsePage* page = vm->page();
    page->setScopeName(QStringLiteral("folders"));
    vm->scanNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->state().scanRun()->isScanning(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->items().isEmpty(); }, 20000));
    page->go(docs);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->pathText() == docs && page->items().size() == 4; }, 10000));

    for (const char* mode : {"map", "list", "grid"}) {
        page->setModeName(QString::fromLatin1(mode));
        if (qstrcmp(mode, "map") == 0)
            EXPECT_TRUE(waitShown(names, [&] { return mapNames(); }))
                << mode << ": " << mapNames().join(QStringLiteral(" | ")).toStdString();
        else
            EXPECT_TRUE(waitShown(names))
                << mode << ": " << texts().join(QStringLiteral(" | ")).toStdString();
        checkPlain(mode);
    }
    save(window, "MarkupNames-grid.png");

    // A tile's tooltip, shown by the pointer over the tile.
    QQuickItem* boldTile = nullptr;
    for (QQuickItem* i : items(window))
        if (i->isVisible() && i->property("tooltip").toString().endsWith(names[0])) boldTile = i;
    ASSERT_NE(boldTile, nullptr);
    QTest::mouseMove(window,
                     boldTile->mapToScene(QPointF(boldTile->width() / 2, boldTile->height() / 2)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QObject* o : tooltips(window))
                if (o->property("visible").toBool() && o->property("text").toString().endsWith(names[0]))
                    return true;
            return false;
        },
        5000));
    checkPlain("tile tooltip");
    save(window, "MarkupNames-tooltip.png");
    QTest::mouseMove(window, QPoint(2, 2));

    // All Files, with a folder's file among them.
    page->setScopeName(QStringLiteral("files"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->files().size() >= 4; }, 10000));
    EXPECT_TRUE(waitShown(files)) << "files";
    checkPlain("files");

    // The Trash confirmation over all four.
    page->setScopeName(QStringLiteral("folders"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->items().size() == 4; }, 10000));
    page->setModeName(QStringLiteral("grid"));
    QStringList all;
    for (const BrowserItem& i : page->items()) all.append(i.path);
    page->setSelection(all);
    const auto confirmShown = [&] {
        QQuickItem* confirm = find(window, "confirmButton");
        return confirm && confirm->isVisible();
    };
    QTest::keyClick(window, Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor(confirmShown, 5000));
    checkPlain("trash sheet");
    app->state().setPendingTrash(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !confirmShown(); }, 5000));

    // Quick Look on each file: its title and facts.
    QList<QUrl> urls;
    for (const QString& name : files) urls.append(QUrl::fromLocalFile(docs + QLatin1Char('/') + name));
    app->state().quickLook()->setItems(urls);
    for (const QUrl& url : urls) {
        app->state().setQuickLookURL(url);
        EXPECT_TRUE(waitShown({url.fileName()})) << "quick look";
        checkPlain("quick look");
        if (url == urls[0])
            for (QWindow* w : QGuiApplication::topLevelWindows())
                if (auto* qw = qobject_cast<QQuickWindow*>(w); qw && qw != window && qw->isVisible())
                    save(qw, "MarkupNames-quicklook.png");
    }
    app->state().setQuickLookURL(QUrl());

    // Moved to the Trash, they are listed in History.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    page->setSelection(all);
    QTest::keyClick(window, Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor(confirmShown, 5000));
    QQuickItem* confirm = find(window, "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->isEnabled(); }, 10000));
    click(window, confirm);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !QFileInfo::exists(docs + QLatin1Char('/') + names[0]); }, 10000));
    app->state().setPage(Page::history);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "batchTitle") != nullptr; }, 10000));
    if (QQuickItem* disclosure = find(window, "disclosure")) click(window, disclosure);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "itemPath") != nullptr; }, 5000));
    EXPECT_TRUE(waitShown(names)) << "history";
    checkPlain("history");
}

}  // namespace
