// Finding and driving the items of a Qt Quick window in the window tests: items by objectName
// through the visual tree (list delegates have no object parent) and popups, clicks at an
// item's centre, and pictures saved beside the test binary.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

namespace QuickProbe {

// Makes the host window from `qml` (its QML type given the state as "appState"), sizes it to
// `size`, shows it and waits until it is exposed. The caller owns the window; null, with a
// failure recorded, when the host does not load.
inline QQuickWindow* showHost(QQmlApplicationEngine& engine, const QByteArray& qml, const QString& name,
                              QObject* appState, QSize size) {
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/") + name));
    if (component.isError()) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    QObject* object =
        component.createWithInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(appState)}});
    EXPECT_NE(object, nullptr) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) return nullptr;
    window->resize(size);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    return window;
}

// The items named `name` among `roots` and everything below them in the visual tree.
inline QList<QQuickItem*> namedBelow(QList<QQuickItem*> todo, const char* name) {
    QList<QQuickItem*> out;
    QSet<QQuickItem*> seen;
    while (!todo.isEmpty()) {
        QQuickItem* i = todo.takeLast();
        if (!i || seen.contains(i)) continue;
        seen.insert(i);
        if (i->objectName() == QLatin1String(name)) out.append(i);
        todo.append(i->childItems());
    }
    return out;
}

inline QList<QQuickItem*> named(QQuickWindow* w, const char* name) {
    QList<QQuickItem*> roots{w->contentItem()};
    for (QQuickItem* i : w->findChildren<QQuickItem*>()) roots.append(i);
    return namedBelow(roots, name);
}

inline QQuickItem* find(QQuickWindow* w, const char* name) {
    return named(w, name).value(0);
}

// The visible items named `name`, top to bottom, then left to right.
inline QList<QQuickItem*> visible(QQuickWindow* w, const char* name) {
    QList<QQuickItem*> out;
    for (QQuickItem* i : named(w, name))
        if (i->isVisible()) out.append(i);
    std::sort(out.begin(), out.end(), [](QQuickItem* a, QQuickItem* b) {
        const QPointF pa = a->mapToScene(QPointF());
        const QPointF pb = b->mapToScene(QPointF());
        // Items of one line may sit a pixel apart when centred.
        return std::abs(pa.y() - pb.y()) > 2 ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return out;
}

inline QString text(QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

inline QStringList texts(const QList<QQuickItem*>& items) {
    QStringList out;
    for (QQuickItem* i : items) out.append(text(i));
    return out;
}

// Asks `w` for a frame and waits until it is drawn: every item polished first, so layouts and
// positioners have placed what changed before. False when no frame comes within 5 s.
inline bool frameDrawn(QQuickWindow* w) {
    int frames = 0;
    const QMetaObject::Connection counting =
        QObject::connect(w, &QQuickWindow::frameSwapped, w, [&frames] { ++frames; });
    w->update();
    const bool drawn = QTest::qWaitFor([&] { return frames > 0; }, 5000);
    QObject::disconnect(counting);
    return drawn;
}

// Resizes `w` (within its least and greatest size) and waits until its content has taken the
// new size and a frame at that size is drawn. False, with the size reached, when it does not
// within 5 s.
inline bool resizeTo(QQuickWindow* w, QSize asked) {
    const QSize size = asked.expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
    w->resize(size);
    const bool sized =
        QTest::qWaitFor([&] { return w->size() == size && w->contentItem()->size() == QSizeF(size); }, 5000);
    EXPECT_TRUE(sized) << "the window is " << w->width() << "x" << w->height() << ", not " << size.width()
                       << "x" << size.height();
    return sized && frameDrawn(w);
}

// Where `item` is drawn: its rectangle in the scene and its opacity with its parents'.
inline std::pair<QRectF, qreal> drawnAt(QQuickItem* item) {
    qreal opacity = 1;
    for (QQuickItem* i = item; i; i = i->parentItem()) opacity *= i->opacity();
    return {item->mapRectToScene(QRectF(0, 0, item->width(), item->height())), opacity};
}

// Waits until `item` has stopped moving, growing and fading: drawn alike in every frame for
// 300 ms, so a slide or an opening menu is over, and one that a busy machine has not started
// yet (two frames alike before its first step) is not taken for one at rest. False when it
// does not come to rest within 10 s.
inline bool settled(QQuickWindow* w, QQuickItem* item) {
    if (!item) return false;
    std::pair<QRectF, qreal> last = drawnAt(item);
    QElapsedTimer still;
    still.start();
    return QTest::qWaitFor(
        [&] {
            if (!frameDrawn(w)) return false;
            const std::pair<QRectF, qreal> now = drawnAt(item);
            if (now != last) {
                last = now;
                still.restart();
            }
            return still.elapsed() >= 300;
        },
        10000);
}

// Whether every visible picture of `w` has ended loading (shown, or failed).
inline bool imagesLoaded(QQuickWindow* w) {
    QList<QQuickItem*> todo{w->contentItem()};
    for (QQuickItem* i : w->findChildren<QQuickItem*>()) todo.append(i);
    QSet<QQuickItem*> seen;
    while (!todo.isEmpty()) {
        QQuickItem* i = todo.takeLast();
        if (!i || seen.contains(i) || !i->isVisible()) continue;
        seen.insert(i);
        // QQuickImageBase's status: 2 is Loading.
        if (i->inherits("QQuickImageBase") && i->property("status").toInt() == 2) return false;
        todo.append(i->childItems());
    }
    return true;
}

inline void click(QQuickWindow* w, QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// Scrolls the ScrollView named `view` so that `item` sits near its top (or the end of the
// content comes into view). A frame is drawn first, so that layouts changed since (a page just
// shown after a resize, rows that wrap anew) have placed the item where it will be.
inline void scrollTo(QQuickWindow* w, const char* view, QQuickItem* item) {
    EXPECT_TRUE(frameDrawn(w)) << "no frame before scrolling";
    QQuickItem* scroll = find(w, view);
    ASSERT_NE(scroll, nullptr);
    auto* flick = scroll->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flick, nullptr);
    const qreal y = item->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF()).y();
    const qreal last = flick->property("contentHeight").toReal() - flick->height();
    flick->setProperty("contentY", std::max(0.0, std::min(y - 12, last)));
    EXPECT_TRUE(frameDrawn(w)) << "no frame after scrolling";
}

// Types `text` (ASCII) into the window's focused item.
inline void typeText(QQuickWindow* w, const QString& text) {
    for (QChar c : text) QTest::keyClick(w, c.toLatin1());
}

// Rests the pointer on `item`'s centre and waits until its attached ToolTip shows; the text it
// shows then, or nothing when it does not show within 5 s.
inline std::optional<QString> hoverToolTip(QQuickWindow* w, QQuickItem* item) {
    QQmlEngine* engine = item ? qmlEngine(item) : nullptr;
    if (!engine) return std::nullopt;
    QQmlComponent component(engine);
    component.setData("import QtQuick.Controls\nToolTip {}", QUrl());
    std::unique_ptr<QObject> made(component.create());
    const QMetaObject* type = nullptr;
    for (const QMetaObject* m = made ? made->metaObject() : nullptr; m; m = m->superClass())
        if (qstrcmp(m->className(), "QQuickToolTip") == 0) type = m;
    const auto attach = type ? qmlAttachedPropertiesFunction(engine, type) : nullptr;
    QObject* tip = attach ? qmlAttachedPropertiesObject(item, attach, false) : nullptr;
    if (!tip) return std::nullopt;
    QTest::mouseMove(w, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    if (!QTest::qWaitFor([&] { return tip->property("visible").toBool(); }, 5000)) return std::nullopt;
    return tip->property("text").toString();
}

// Saves the window as `name` beside the test binary once animations have settled.
inline void save(QQuickWindow* w, const QString& name) {
    QTest::qWait(400);
    const QImage picture = w->grabWindow();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name));
}

}  // namespace QuickProbe
