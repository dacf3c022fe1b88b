// The menu-bar item on Linux: a system tray icon whose menu shows MenuBarContent. The menu is
// rebuilt when it is about to show (which also reloads the disk line) and whenever the
// content changes; a menu rebuilt while open is moved to lie wholly on its screen again. A
// left click on the icon opens the main window; the menu closes when another window of the
// application takes the focus. Only made when the desktop has a system tray.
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

    QMenu* menu() const { return m_menu.get(); }
    QSystemTrayIcon* icon() const { return m_icon.get(); }

  private:
    void rebuild();
    // Moves the open menu so that all of it lies on its screen's available area.
    void keepOnScreen();

    MenuBarContent* m_content;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
