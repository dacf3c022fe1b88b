#include "MenuBarRelease.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>

void MenuBarRelease::release(QQuickItem* bar) const {
    if (!bar) return;
    // The press lets go of the current title; the release is the bar's too.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    QCoreApplication::sendEvent(bar, &release);
}
