#include "TrayMenu.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "MenuBarContent.h"

TrayMenu::TrayMenu(MenuBarContent* content, QObject* parent)
    : QObject(parent), m_content(content), m_menu(std::make_unique<QMenu>()) {
    // "internaldrive": the theme's disk icon, else the module's own drawing.
    const QIcon icon = QIcon::fromTheme(QStringLiteral("drive-harddisk-symbolic"),
                                        QIcon(QStringLiteral(":/Plenko/icons/internaldrive.svg")));
    m_icon = std::make_unique<QSystemTrayIcon>(icon);
    m_icon->setToolTip(QStringLiteral("Plenko"));
    m_icon->setContextMenu(m_menu.get());
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] { m_content->load(); });
    connect(m_content, &MenuBarContent::changed, this, &TrayMenu::rebuild);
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
}
