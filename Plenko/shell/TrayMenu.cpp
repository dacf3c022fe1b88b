#include "TrayMenu.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMutexLocker>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>
#include <algorithm>

#include "MenuBarContent.h"
#include "ThemeIcons.h"

TrayMenu::TrayMenu(MenuBarContent* content, QObject* parent)
    : QObject(parent), m_content(content), m_menu(std::make_unique<QMenu>()) {
    // "internaldrive": the theme's disk icon, else the module's own drawing.
    const QMutexLocker lock(&themeIconLock());
    const QIcon icon = QIcon::fromTheme(QStringLiteral("drive-harddisk-symbolic"),
                                        QIcon(QStringLiteral(":/Plenko/icons/internaldrive.svg")));
    m_icon = std::make_unique<QSystemTrayIcon>(icon);
    m_icon->setToolTip(QStringLiteral("Plenko"));
    m_icon->setContextMenu(m_menu.get());
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] { m_content->load(); });
    connect(m_content, &MenuBarContent::changed, this, &TrayMenu::rebuild);
    // A left click (or a double one) opens the main window; the right one opens the menu.
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    m_content->openMain();
            });
    // Where the tray gives the menu no pointer grab, a click into a window of the application
    // does not close it: the window taking the focus does.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        if (focused && m_menu->isVisible() && focused != m_menu->windowHandle()) m_menu->hide();
    });
    rebuild();
}

TrayMenu::~TrayMenu() = default;

void TrayMenu::show() {
    m_icon->show();
}

void TrayMenu::rebuild() {
    m_menu->clear();
    // Plain lines are disabled items: they say something and do nothing.
    if (const QString disk = m_content->diskLine(); !disk.isEmpty())
        m_menu->addAction(disk)->setEnabled(false);
    if (const QString scan = m_content->scanLine(); !scan.isEmpty())
        m_menu->addAction(scan)->setEnabled(false);
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("Open Plenko")), &QAction::triggered, m_content,
            &MenuBarContent::openMain);
    connect(m_menu->addAction(m_content->scanTitle()), &QAction::triggered, m_content,
            &MenuBarContent::scanCommand);
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("Quit Plenko")), &QAction::triggered, m_content,
            &MenuBarContent::quit);
    if (m_menu->isVisible()) keepOnScreen();
}

void TrayMenu::keepOnScreen() {
    m_menu->adjustSize();
    QScreen* screen = m_menu->screen() ? m_menu->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect g = m_menu->geometry();
    g.moveLeft(std::max(area.left(), std::min(g.left(), area.right() + 1 - g.width())));
    g.moveTop(std::max(area.top(), std::min(g.top(), area.bottom() + 1 - g.height())));
    if (g.topLeft() != m_menu->pos()) m_menu->move(g.topLeft());
}
