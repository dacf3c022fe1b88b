/*
 * Gathers the state of each protection through replaceable probes and keeps the results, with
 * signals for the views. The constructor fills in missing probes and calls refresh(), which reads
 * the sandbox, the photo library, the folders and the proxy in turn and hands the last-used probe
 * to a thread pool. The folder step uses the sandbox status stored just before it, so that order
 * matters. The request methods act on one protection and store what they learn through the same
 * methods as refresh().
 */
#include "Permissions.h"

#include <QDesktopServices>
#include <QDir>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include "AccessProbes.h"
#include "SystemProxy.h"

const QUrl Permissions::fullDiskURL(
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"));
const QUrl Permissions::filesFoldersURL(
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders"));
// The photo library's consent is Plenko's own: it changes on the settings window's
// Permissions tab, which the application opens for this address.
const QUrl Permissions::photosURL(QStringLiteral("plenko:settings/Permissions"));
const QUrl Permissions::spotlightURL(
    QStringLiteral("x-apple.systempreferences:com.apple.Spotlight-Settings.extension"));
const QUrl Permissions::networkURL(
    QStringLiteral("x-apple.systempreferences:com.apple.Network-Settings.extension"));

namespace {

Permissions::Status fromAccess(AccessProbes::Access access) {
    // Converts by number, so both enums must give the same number to the same meaning; reordering
    // either one changes results without a compile error.
    return static_cast<Permissions::Status>(access);
}

QList<Permissions::Folder> xdgFolders() {
    const std::pair<const char*, QStandardPaths::StandardLocation> folders[] = {
        {"Desktop", QStandardPaths::DesktopLocation},
        {"Documents", QStandardPaths::DocumentsLocation},
        {"Downloads", QStandardPaths::DownloadLocation},
    };
    QList<Permissions::Folder> list;
    for (const auto& [name, location] : folders)
        list.append({QString::fromLatin1(name), QStandardPaths::writableLocation(location)});
    return list;
}

bool isHome(const QString& path) {
    // A desktop can switch an XDG folder off by pointing it at the home directory, so such a path
    // is not a folder of its own. Cleaning both sides makes "/home/u/" equal "/home/u"; symbolic
    // links are not resolved.
    return QDir::cleanPath(path) == QDir::cleanPath(QDir::homePath());
}

}  // namespace

Permissions::Permissions(QObject* parent) : Permissions(Probes{}, parent) {}

Permissions::Permissions(Probes probes, QObject* parent) : QObject(parent), m_probes(std::move(probes)) {
    // Every empty function is replaced before refresh() runs below, because calling an empty
    // std::function throws.
    if (!m_probes.fullDisk) m_probes.fullDisk = &Permissions::checkFullDisk;
    if (!m_probes.folder)
        m_probes.folder = [](const QString& path) { return fromAccess(AccessProbes::openDirectory(path)); };
    if (!m_probes.spotlight) m_probes.spotlight = &Permissions::checkSpotlight;
    if (!m_probes.proxySettings) m_probes.proxySettings = &SystemProxy::current;
    if (!m_probes.photosAccess) m_probes.photosAccess = [] { return PhotosAccess::restricted; };
    if (!m_probes.requestPhotos)
        m_probes.requestPhotos = []() -> QCoro::Task<PhotosAccess> { co_return PhotosAccess::restricted; };
    if (!m_probes.photosChanged) m_probes.photosChanged = [] {};
    if (!m_probes.openURL) m_probes.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!m_probes.openNetworkSettings) m_probes.openNetworkSettings = &SystemProxy::openSettings;
    // A list that is given but empty is kept as it is: no folder is then checked, and
    // allRequiredGranted() is true whatever the sandbox status.
    m_folders = m_probes.folders ? *m_probes.folders : xdgFolders();

    // allRequiredGranted() is computed from the sandbox status and the folders, so a change of
    // either must also announce it.
    connect(this, &Permissions::fullDiskChanged, this, &Permissions::requiredChanged);
    connect(this, &Permissions::foldersChanged, this, &Permissions::requiredChanged);
    // Checks again whenever the user comes back, for example from granting something.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) refresh();
        });
    }
    // Needs the probes and the folders in place. The photosChanged probe is called from here too,
    // so it must work before the constructor has returned.
    refresh();
}

Permissions::~Permissions() = default;

QVariantList Permissions::folderList() const {
    QVariantList list;
    for (const Folder& folder : m_folders)
        list.append(QVariantMap{{QStringLiteral("name"), folder.name},
                                {QStringLiteral("path"), folder.path},
                                {QStringLiteral("status"), QVariant::fromValue(folder.status)}});
    return list;
}

// Emits even when the status stays the same, so a refresh announces the folders once for each of
// them. The index must be within the list.
void Permissions::setFolderStatus(qsizetype index, Status status) {
    m_folders[index].status = status;
    emit foldersChanged();
}

void Permissions::setSpotlight(Status status) {
    if (status != m_spotlight) {
        m_spotlight = status;
        emit spotlightChanged();
    }
    emit spotlightChecked();
}

void Permissions::refresh() {
    if (const Status status = m_probes.fullDisk(); status != m_fullDisk) {
        m_fullDisk = status;
        emit fullDiskChanged();
    }
    refreshPhotos();
    for (qsizetype i = 0; i < m_folders.size(); ++i) {
        const QString& path = m_folders[i].path;
        Status status = Status::granted;
        // Full access covers each folder, so none is opened. With any other sandbox status,
        // notApplicable included, each folder is probed unless it is the home directory itself.
        if (m_fullDisk != Status::granted)
            status = isHome(path) ? Status::notApplicable : m_probes.folder(path);
        setFolderStatus(i, status);
    }
    if (const bool risk = proxyRisk(m_probes.proxySettings()); risk != m_proxyRisk) {
        m_proxyRisk = risk;
        emit proxyRiskChanged();
    }
    // The last-used probe may wait on the disk: it runs on the pool, its result comes back here.
    auto* watcher = new QFutureWatcher<Status>(this);
    // Connected before setFuture(), so that a probe that finishes at once is not missed. The
    // watcher is a child of this object: if the model goes first, the watcher goes with it and the
    // result is dropped.
    connect(watcher, &QFutureWatcher<Status>::finished, this, [this, watcher] {
        setSpotlight(watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(m_probes.spotlight));
}

void Permissions::refreshPhotos() {
    const PhotosAccess access = m_probes.photosAccess();
    const bool notAsked = access == PhotosAccess::notDetermined;
    // Compared before the early return below, since Status cannot tell "not asked" from "refused":
    // an answer can change this flag while the status stays denied.
    if (notAsked != m_photosNotAsked) {
        m_photosNotAsked = notAsked;
        emit photosNotAskedChanged();
    }
    const Status status = photosGranted(access) ? Status::granted : Status::denied;
    // The status starts as unknown and only granted or denied is stored here, so the first call
    // always counts as a change. The probe runs before the signal, so its work is done when
    // listeners read again.
    if (status == m_photos) return;
    m_photos = status;
    m_probes.photosChanged();
    emit photosChanged();
}

void Permissions::requestPhotos() {
    if (m_probes.photosAccess() != PhotosAccess::notDetermined) {
        m_probes.openURL(photosURL);
        return;
    }
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    askPhotos();
}

QCoro::Task<void> Permissions::askPhotos() {
    QPointer<Permissions> self(this);
    // A copy in the coroutine's own frame keeps the function and its captures alive if the model,
    // and m_probes with it, is destroyed during the wait. After the wait the model is reached only
    // through the guarded pointer.
    const std::function<QCoro::Task<PhotosAccess>()> request = m_probes.requestPhotos;
    // The answer itself is not used; refreshPhotos() reads the authorisation again, so status and
    // flag are updated in one place.
    co_await request();
    if (self) self->refreshPhotos();
}

void Permissions::requestFolders() {
    // Nothing asks on Linux: each unsettled folder is probed again and nothing is opened.
    for (qsizetype i = 0; i < m_folders.size(); ++i) {
        const Status current = m_folders[i].status;
        if (current == Status::granted || current == Status::notApplicable) continue;
        const QString& path = m_folders[i].path;
        setFolderStatus(i, isHome(path) ? Status::notApplicable : m_probes.folder(path));
    }
}

void Permissions::openNetworkSettings() {
    m_probes.openNetworkSettings();
}

bool Permissions::networkSettingsAvailable() const {
    // Asks SystemProxy directly, so a replaced openNetworkSettings probe does not change the
    // answer.
    return !SystemProxy::settingsCommand().isEmpty();
}

bool Permissions::allRequiredGranted() const {
    // Either status settles the matter without the folders. Otherwise each folder must be settled:
    // sandbox denied with all three folders granted is still true, while one unknown folder makes
    // it false.
    if (m_fullDisk == Status::granted || m_fullDisk == Status::notApplicable) return true;
    return std::all_of(m_folders.begin(), m_folders.end(), [](const Folder& folder) {
        return folder.status == Status::granted || folder.status == Status::notApplicable;
    });
}

Permissions::Status Permissions::checkFullDisk() {
    return fromAccess(AccessProbes::sandboxFiles());
}

// Runs on a pool thread as the default probe, so it must not touch the model's members.
Permissions::Status Permissions::checkSpotlight() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return fromAccess(AccessProbes::lastUsed(data + QStringLiteral("/recently-used.xbel"),
                                             AccessProbes::mountFlags(QDir::homePath())));
}

// Only the listed number types can be true: 1 gives true, while 0, a missing key, the string "1"
// and a bool give false.
bool Permissions::flag(const QVariantMap& settings, const QString& key) {
    const QVariant value = settings.value(key);
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::Double:
        case QMetaType::Float:
            return value.toDouble() != 0;
        default:
            return false;
    }
}

bool Permissions::proxyRisk(const QVariantMap& settings) {
    const bool discovery = flag(settings, SystemProxy::discoveryKey);
    const bool config = flag(settings, SystemProxy::configKey);
    const QVariant url = settings.value(QString(SystemProxy::configURLKey));
    QString host;
    // Strict parsing leaves the host empty for a malformed address, which then matches nothing.
    if (url.typeId() == QMetaType::QString) host = QUrl(url.toString(), QUrl::StrictMode).host().toLower();
    // The dot keeps the match to a whole label: "wpad" and "wpad.lan" match, "wpadding.lan" does
    // not.
    const bool wpad = host == QLatin1String("wpad") || host.startsWith(QLatin1String("wpad."));
    return discovery || (config && wpad);
}
