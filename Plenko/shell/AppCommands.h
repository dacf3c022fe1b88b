// The menu commands that act on the whole application, shared by every main window's menu
// bar: About and Check for Updates… (Help), Scan Now (Ctrl+R) and Stop Scan (Ctrl+.) (File),
// and one Go item per page with Ctrl+1 to Ctrl+8. Scan Now is enabled unless a scan runs;
// Stop Scan only while one runs, both following the scan progress as it is published.
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>

class AppState;
class UpdateChecker;

class AppCommands final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's commands are made once")
    Q_PROPERTY(bool canScanNow READ canScanNow NOTIFY scanningChanged)
    Q_PROPERTY(bool canStopScan READ canStopScan NOTIFY scanningChanged)
    // The Go menu: the titles of the main pages then History, in shortcut order.
    Q_PROPERTY(QStringList goTitles READ goTitles CONSTANT)

  public:
    struct Links {
        UpdateChecker* updates = nullptr;
        std::function<void(const QString& id)> openWindow;
        std::function<void()> quit;
    };

    AppCommands(AppState* state, Links links, QObject* parent = nullptr);

    bool canScanNow() const;
    bool canStopScan() const { return !canScanNow(); }
    QStringList goTitles() const;

    Q_INVOKABLE void scanNow();
    Q_INVOKABLE void stopScan();
    // The Go item at `index` (0 for Ctrl+1): shows its page; out of range does nothing.
    Q_INVOKABLE void go(int index);
    // The shortcut of the Go item at `index`: "Ctrl+1" to "Ctrl+8".
    Q_INVOKABLE static QString goShortcut(int index);
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void openAbout();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void quit();

  signals:
    void scanningChanged();

  private:
    QPointer<AppState> m_state;
    Links m_links;
};
