// Puts a menu bar back in the state it has before any of its menus opened: no title current,
// none highlighted, no menu to open on hover. The bar does this itself on Escape while it has
// the focus, but not when Escape closes a menu while the pointer rests on that menu's title;
// MainWindow.qml calls it then.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>

class QQuickItem;

class MenuBarRelease : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit MenuBarRelease(QObject* parent = nullptr) : QObject(parent) {}

    // Hands `bar` (a MenuBar) the Escape key it answers by letting go of its current title.
    // Call it only once the bar's menus are closed: the bar would dismiss an open one. A null
    // bar is left alone.
    Q_INVOKABLE void release(QQuickItem* bar) const;
};
