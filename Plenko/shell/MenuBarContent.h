// What the menu-bar item's menu shows and does: the disk's free and total size (once an
// "overview" has given them), the running scan's file count, "Open Plenko", the scan command
// (Stop Scan while a scan runs, else Scan Now) and "Quit Plenko". TrayMenu draws it as the
// system tray icon's menu; load() runs each time the menu is about to show.
// GUI thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "Overview.h"

class Core;
class ScanRun;

class MenuBarContent final : public QObject {
    Q_OBJECT

  public:
    struct Links {
        Core* core = nullptr;
        std::function<void()> openMain;
        std::function<void()> quit;
    };

    // `scan` is the scan the menu reports and starts or stops.
    MenuBarContent(ScanRun* scan, Links links, QObject* parent = nullptr);

    // "<free> free of <total>"; empty (no line) until a disk is known.
    QString diskLine() const;
    // "Scanning… <files> files" while a scan runs; empty otherwise.
    QString scanLine() const;
    // "Stop Scan" while a scan runs, else "Scan Now".
    QString scanTitle() const;
    const std::optional<DiskInfo>& disk() const { return m_disk; }

    // Asks the core for the overview and takes its disk (none when the overview has none); a
    // failed request keeps what was shown.
    QCoro::Task<void> load();

    // The scan command, judged when chosen: cancels a running scan, else scans the saved roots.
    void scanCommand();
    void openMain();
    void quit();

  signals:
    // The disk line or the scan state changed.
    void changed();

  private:
    bool scanning() const;
    static QCoro::Task<void> loadTask(QPointer<MenuBarContent> self, Core* core);

    QPointer<ScanRun> m_scan;
    Links m_links;
    std::optional<DiskInfo> m_disk;
};
