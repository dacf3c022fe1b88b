// The menu-bar item on Linux: a system tray icon whose menu shows MenuBarContent. The menu is
// rebuilt when it is about to show (which also reloads the disk line) and whenever the
// content changes. Only made when the desktop has a system tray.
#pragma once

#include <QObject>
#include <memory>

class MenuBarContent;
class QMenu;
class QSystemTrayIcon;

class TrayMenu final : public QObject {
    Q_OBJECT

  public:
    // `content` must outlive the tray item.
    explicit TrayMenu(MenuBarContent* content, QObject* parent = nullptr);
    ~TrayMenu() override;

    void show();

  private:
    void rebuild();

    MenuBarContent* m_content;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
