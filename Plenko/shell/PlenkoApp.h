// The application: it asks for the one AppState on first use (the composition root makes it and
// keeps it alive longer than this object), owns the QML engine and every window, and declares the scenes:
// main windows ("main"), the About window ("about"), one legal-document window per document name ("doc"), the
// settings window ("settings") and the menu-bar item (a system tray icon, where the desktop has a tray). The
// menu commands (AppCommands) are shared by all main windows.
//
// With a tray, closing every window leaves the application running in the tray, and "Quit
// Plenko" ends it; without one, closing the last window quits.
//
// GUI thread only; one per process.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class AppCommands;
class AppState;
class EmbedRunner;
class IlvoRunner;
class Permissions;
class ShrinkEngine;
class MenuBarContent;
class QNetworkAccessManager;
class QQmlApplicationEngine;
class QQmlEngine;
class QQuickWindow;
class AlertPhotosConfirmer;
class AlertQueue;
class TrayMenu;
class UpdateChecker;
class WindowPlacer;
class SingleInstance;

class PlenkoApp final : public QObject {
    Q_OBJECT

  public:
    // What the windows are built over: the state and the services the shell's models use.
    struct Parts {
        AppState* state = nullptr;
        Permissions* permissions = nullptr;  // the main window footer's warnings
        ShrinkEngine* shrinkDocs = nullptr;  // packs a confirmed folder archive
        EmbedRunner* embed = nullptr;        // whether a meaning rule can be made
        IlvoRunner* ilvo = nullptr;          // the model the caches section counts and removes
        // Gives the engine the services its views hand their models, before any view loads.
        std::function<void(QQmlEngine&)> provideViews;
    };

    struct Options {
        bool useTray = true;  // false: no menu-bar item even when the desktop has a tray
    };

    // `parts` builds the state and the services the first time it is called and returns the
    // same ones after; they must outlive this object.
    PlenkoApp(std::function<Parts()> parts, Options options, QObject* parent = nullptr);
    explicit PlenkoApp(std::function<Parts()> parts, QObject* parent = nullptr);
    ~PlenkoApp() override;

    // The one application state, built the first time anything asks for it.
    AppState& state();

    // Puts up the menu-bar item and the first main window.
    void start();

    // Opens the window scene `id` ("main", "about", "doc" with a document name as `value`,
    // "settings" with a tab's title as `value` to show that tab) and brings
    // it to the front; a window that shows already is raised instead. Unknown ids are ignored.
    void openWindow(const QString& id, const QString& value = QString());

    // Whenever a later start of this user asks through `instance` (which must outlive this
    // object's use of it), brings the main window to the front, opening one when none is open.
    void followLaterStarts(SingleInstance& instance);

    // The windows as they are now, for tests: the newest main window, the About window, the
    // document window for `value`.
    QQuickWindow* mainWindow() const;
    QQuickWindow* aboutWindow() const;
    QQuickWindow* docWindow(const QString& value) const;
    QQuickWindow* settingsWindow() const;
    QQmlApplicationEngine& engine() { return *m_engine; }
    UpdateChecker& updates() { return *m_updates; }
    // Opens an address of the application's own, "plenko:settings/<tab>" (the settings window
    // on that tab); the desktop hands such addresses here. Others are ignored.
    Q_INVOKABLE void openLink(const QUrl& url);
    AlertQueue& alerts() { return *m_alerts; }

    // A new main window's size on a screen whose free area is `available`: its preferred
    // size, made smaller to fit with room for the window's frame, never below its minimum.
    static QSize mainWindowSize(QSize preferred, QSize minimum, QSize available);

    // The user default that keeps the main window's place and size across launches.
    static const QString kMainWindowFrameKey;
    // The user default that keeps the settings window's place (its size is fixed).
    static const QString kSettingsWindowFrameKey;

  private:
    QQuickWindow* create(const QUrl& url, const QVariantMap& properties);
    void openMain();
    // The settings window with its rules model over the shared core.
    QQuickWindow* createSettings();
    static void bringToFront(QQuickWindow* window);
    // Opens a new main window where the last one was (stored under kMainWindowFrameKey), on
    // the screen it was on, or centred on the primary screen; and keeps its place stored.
    void placeMain(QQuickWindow* window);
    static void storeFrame(QQuickWindow* window);
    // Opens the settings window where it was last, while that place is on a screen, and keeps
    // its place stored as it moves; else it is placed as every other window is.
    static void placeSettings(QQuickWindow* window);

    Options m_options;
    std::function<Parts()> m_makeParts;
    Parts m_parts;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<AlertQueue> m_alerts;                     // shown by the newest main window
    std::unique_ptr<AlertPhotosConfirmer> m_photosConfirmer;  // the photo library asks through it
    std::unique_ptr<UpdateChecker> m_updates;
    std::unique_ptr<AppCommands> m_commands;
    std::unique_ptr<MenuBarContent> m_menuContent;
    std::unique_ptr<TrayMenu> m_tray;
    std::unique_ptr<WindowPlacer> m_placer;  // places every other window as it first shows
    QList<QPointer<QQuickWindow>> m_mains;
    QPointer<QQuickWindow> m_about;
    QPointer<QQuickWindow> m_settings;
    QHash<QString, QPointer<QQuickWindow>> m_docs;
    QSet<QString> m_reopened;  // windows reopened from "openWindow" this launch
};
