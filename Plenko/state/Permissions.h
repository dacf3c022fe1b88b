// The permission model: which protections stand between Plenko and the user's files, and
// whether the machine's proxy setup lets a scan do harm. One instance, owned by AppState; it
// checks when made and again whenever the application becomes active. On Linux: the sandbox's
// file access (not applicable outside one), the XDG Desktop, Documents and Download folders,
// whether last-used dates can be read, the photo library's consent and an automatic proxy.
// Every probe ends in a status, never in an error. Main thread.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

#include "PhotosAccess.h"

template <typename T>
class QFutureWatcher;

class Permissions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Permissions is made by AppState")
    Q_PROPERTY(Status fullDisk READ fullDisk NOTIFY fullDiskChanged)
    Q_PROPERTY(QVariantList folders READ folderList NOTIFY foldersChanged)
    Q_PROPERTY(Status spotlight READ spotlight NOTIFY spotlightChanged)
    Q_PROPERTY(bool proxyRisk READ proxyRisk NOTIFY proxyRiskChanged)
    Q_PROPERTY(Status photos READ photos NOTIFY photosChanged)
    Q_PROPERTY(bool photosNotAsked READ photosNotAsked NOTIFY photosNotAskedChanged)
    Q_PROPERTY(bool allRequiredGranted READ allRequiredGranted NOTIFY requiredChanged)
    Q_PROPERTY(bool networkSettingsAvailable READ networkSettingsAvailable CONSTANT)
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT)

  public:
    enum class Status { unknown, granted, denied, notApplicable };
    Q_ENUM(Status)

    struct Folder {
        QString name;  // "Desktop", "Documents", "Downloads"
        QString path;
        Status status = Status::unknown;
    };

    // Where the checks look and what they do besides; each empty member takes the system's,
    // but for the photo library's three, which whoever makes the model hands in (without them
    // the library counts as restricted, with nothing to ask).
    struct Probes {
        std::function<Status()> fullDisk;              // checkFullDisk()
        std::function<Status(const QString&)> folder;  // opens the folder as a directory
        std::function<Status()> spotlight;             // checkSpotlight(), run off the main thread
        std::function<QVariantMap()> proxySettings;    // the desktop's proxy configuration
        std::function<PhotosAccess()> photosAccess;    // the photo library's authorisation
        std::function<QCoro::Task<PhotosAccess>()> requestPhotos;  // asks for it, gives the answer
        std::function<void()> photosChanged;        // after a change: photosAccessChanged() of the library
        std::function<void(const QUrl&)> openURL;   // the desktop's handler
        std::function<bool()> openNetworkSettings;  // the desktop's network settings
        std::optional<QList<Folder>> folders;       // the XDG folders
    };

    explicit Permissions(QObject* parent = nullptr);
    explicit Permissions(Probes probes, QObject* parent = nullptr);
    ~Permissions() override;

    static const QUrl fullDiskURL;
    static const QUrl filesFoldersURL;
    static const QUrl photosURL;
    static const QUrl spotlightURL;
    static const QUrl networkURL;

    // Re-checks everything: the sandbox, Photos, the folders, the proxy rule, and last-used
    // dates in the background.
    Q_INVOKABLE void refresh();
    // Re-reads the photo library's consent; a change empties its cache and reloads thumbnails.
    Q_INVOKABLE void refreshPhotos();
    // Asks for Photos access the first time; later opens the place where the decision changes.
    Q_INVOKABLE void requestPhotos();
    // Probes the folders that are not settled again (nothing asks on Linux).
    Q_INVOKABLE void requestFolders();
    // Opens the desktop's network settings (for the proxy).
    Q_INVOKABLE void openNetworkSettings();

    Status fullDisk() const { return m_fullDisk; }
    const QList<Folder>& folders() const { return m_folders; }
    QVariantList folderList() const;
    Status spotlight() const { return m_spotlight; }
    bool proxyRisk() const { return m_proxyRisk; }
    Status photos() const { return m_photos; }
    bool photosNotAsked() const { return m_photosNotAsked; }
    bool allRequiredGranted() const;
    bool networkSettingsAvailable() const;
    bool isAvailable() const { return true; }

    // The sandbox's access to the user's files: notApplicable outside a sandbox.
    static Status checkFullDisk();
    // Whether last-used dates can be read (the desktop's recent files, or access times).
    static Status checkSpotlight();
    // Whether the proxy settings look a proxy up by discovery, or load a configuration script
    // from a host named like the discovery host.
    static bool proxyRisk(const QVariantMap& settings);
    // The same, callable from QML with a dictionary of its own.
    Q_INVOKABLE bool proxyRiskOf(const QVariantMap& settings) const { return proxyRisk(settings); }

  signals:
    void fullDiskChanged();
    void foldersChanged();
    void spotlightChanged();
    void proxyRiskChanged();
    void photosChanged();
    void photosNotAskedChanged();
    void requiredChanged();
    // A Spotlight probe has stored its result (also when unchanged).
    void spotlightChecked();

  private:
    static bool flag(const QVariantMap& settings, const QString& key);
    void setFolderStatus(qsizetype index, Status status);
    void setSpotlight(Status status);
    QCoro::Task<void> askPhotos();

    Probes m_probes;
    Status m_fullDisk = Status::unknown;
    QList<Folder> m_folders;
    Status m_spotlight = Status::unknown;
    bool m_proxyRisk = false;
    Status m_photos = Status::unknown;
    bool m_photosNotAsked = false;
};
