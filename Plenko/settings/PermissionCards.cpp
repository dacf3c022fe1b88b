/*
 * Turns the Permissions model and the core's list of skipped places into a list of plain maps for
 * the panel to draw. Two paths feed it: signals of the model lead straight to changed(), while a
 * new application state or revision starts an asynchronous load that ends in setRefused(). cards()
 * then builds the whole list anew from the model's current values and the stored refusals. Button
 * presses come back as action names through trigger(), which passes them to the model; the cards
 * change only when the model signals.
 */
#include "PermissionCards.h"

#include <QDir>
#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "AppState.h"
#include "Core.h"
#include "DisplayPath.h"

namespace {

using Status = Permissions::Status;

// As many skipped places as the settings' skipped list reads.
constexpr int kSkippedLimit = 2000;

// Settled means nothing is left to ask for: access is there, or there is nothing to access. Denied
// and unknown both count as open.
bool settled(Status status) {
    return status == Status::granted || status == Status::notApplicable;
}

// The action must be a name trigger() knows, or pressing the button does nothing.
QVariantMap button(const char* action, const QString& text) {
    return {{QStringLiteral("action"), QString::fromLatin1(action)}, {QStringLiteral("text"), text}};
}

// Fills every key, with empty lists and strings where a card has nothing, so the panel can read
// the same keys from each card. The pill's text and tone are derived here from the same status and
// labels that go into the map, which keeps them in agreement.
QVariantMap card(const char* id, const char* icon, const QString& title, Status status, const QString& text,
                 const QVariantList& buttons = {}, const QString& okLabel = QStringLiteral("Granted"),
                 const QString& badLabel = QStringLiteral("Not granted"),
                 const QString& caption = QString()) {
    return {{QStringLiteral("id"), QString::fromLatin1(id)},
            {QStringLiteral("icon"), QString::fromLatin1(icon)},
            {QStringLiteral("title"), title},
            {QStringLiteral("status"), int(status)},
            {QStringLiteral("text"), text},
            {QStringLiteral("okLabel"), okLabel},
            {QStringLiteral("badLabel"), badLabel},
            {QStringLiteral("pillText"), PermissionCards::pillText(int(status), okLabel, badLabel)},
            {QStringLiteral("pillTone"), PermissionCards::pillTone(int(status))},
            {QStringLiteral("caption"), caption},
            {QStringLiteral("folders"), QVariantList()},
            {QStringLiteral("buttons"), buttons}};
}

}  // namespace

PermissionCards::PermissionCards(QObject* parent) : QObject(parent) {}

AppState* PermissionCards::appState() const {
    return m_state;
}

void PermissionCards::setAppState(AppState* state) {
    if (m_state == state) return;
    if (m_state) disconnect(m_state, nullptr, this, nullptr);
    m_state = state;
    if (m_state) connect(m_state, &AppState::revisionChanged, this, &PermissionCards::reload);
    emit appStateChanged();
    reload();
}

// Without a state the stored refusals are cleared at once, so the file-access card goes back to
// the model's own status.
void PermissionCards::reload() {
    if (!m_state) {
        setRefused({});
        return;
    }
    load(QPointer<PermissionCards>(this), m_state->core());
}

// Static and given a QPointer because the object may be destroyed while the query is pending;
// after the co_await, members are reached only through the checked pointer. Nobody awaits this
// task, so a failed query is handled inside it.
QCoro::Task<void> PermissionCards::load(QPointer<PermissionCards> self, Core* core) {
    // Loads go through the core's one read queue in order, so the newest list arrives last.
    QList<SkippedItem> skipped;
    try {
        // The nested pairs become one JSON object, {"op": "skipped", "limit": 2000}.
        nlohmann::json request = {{"op", "skipped"}, {"limit", kSkippedLimit}};
        skipped = co_await core->query<QList<SkippedItem>>(std::move(request));
    } catch (const std::exception&) {
        // A failed load counts as no refusals and replaces the earlier list, rather than keeping
        // places that may be out of date.
        skipped.clear();
    }
    if (self) self->setRefused(refusedInHome(skipped, QDir::homePath()));
}

// A reload runs at every revision, and most of the panel is rebuilt on changed(), so an equal list
// is dropped here without a signal.
void PermissionCards::setRefused(QStringList refused) {
    if (refused == m_refused) return;
    m_refused = std::move(refused);
    emit changed();
}

// The prefix is compared with its trailing slash, so that with the home /home/a the path /home/a/x
// matches but /home/ab does not; the home itself is matched separately. cleanPath() removes a
// trailing slash from the input, and a home of "/" is kept as it is, since adding a slash would
// give "//" and match nothing.
QStringList PermissionCards::refusedInHome(const QList<SkippedItem>& skipped, const QString& home) {
    const QString root = QDir::cleanPath(home);
    const QString below = root == QLatin1String("/") ? root : root + QLatin1Char('/');
    QStringList out;
    for (const SkippedItem& s : skipped)
        if (s.accessRefused() && (s.path == root || s.path.startsWith(below))) out.append(s.path);
    return out;
}

QString PermissionCards::refusedCaption(const QStringList& places) {
    if (places.isEmpty()) return QString();
    // Two places by name and a count of the rest, or all three when there are three.
    const qsizetype named = places.size() <= 3 ? places.size() : 2;
    QString list = places.first();
    // The test is against the full count, not the named one, so " and " comes only before the true
    // last place. Three places give "A, B and C". Five give named = 2, so "A, B" here and " and 3
    // more" below. The shortened form starts at four places, so the rest is at least 2 and "1
    // more" cannot occur.
    for (qsizetype i = 1; i < named; ++i)
        list += (i + 1 == places.size() ? QStringLiteral(" and ") : QStringLiteral(", ")) + places[i];
    if (named < places.size())
        list += QStringLiteral(" and ") + QString::number(places.size() - named) + QStringLiteral(" more");
    return QStringLiteral("The last scans could not read ") + list +
           (places.size() == 1 ? QStringLiteral(" (permission denied), so it is left out of the sizes.")
                               : QStringLiteral(" (permission denied), so they are left out of the sizes.")) +
           QStringLiteral(" Plenko reads what your user account may read.");
}

void PermissionCards::setPermissions(Permissions* permissions) {
    if (m_permissions == permissions) return;
    if (m_permissions) disconnect(m_permissions, nullptr, this, nullptr);
    m_permissions = permissions;
    if (m_permissions) {
        // cards() is one property built from all these values, so each signal has to announce the
        // whole list. A further value read there needs its signal added here, or the panel keeps
        // showing the old one.
        for (auto signal : {&Permissions::fullDiskChanged, &Permissions::foldersChanged,
                            &Permissions::spotlightChanged, &Permissions::proxyRiskChanged,
                            &Permissions::photosChanged, &Permissions::photosNotAskedChanged})
            connect(m_permissions, signal, this, &PermissionCards::changed);
    }
    emit permissionsChanged();
    emit changed();
}

// The order of the tests decides the result. Granted full access settles it without looking at the
// folders; notApplicable does not, and the folders decide. An empty list counts as granted, as
// all_of is true for it. One denied folder outweighs unknown ones: granted, unknown, denied gives
// denied, while granted, unknown gives unknown.
Permissions::Status PermissionCards::folderStatus(Status fullDisk,
                                                  const QList<Permissions::Folder>& folders) {
    if (fullDisk == Status::granted) return Status::granted;
    const auto of = [](const Permissions::Folder& f) { return f.status; };
    if (std::all_of(folders.begin(), folders.end(), [&](const auto& f) { return settled(of(f)); }))
        return Status::granted;
    if (std::any_of(folders.begin(), folders.end(), [&](const auto& f) { return of(f) == Status::denied; }))
        return Status::denied;
    return Status::unknown;
}

// Without a permission model the list is empty, even when refusals have been loaded.
QVariantList PermissionCards::cards() const {
    if (!m_permissions) return {};
    const Permissions& p = *m_permissions;
    QVariantList out;

    // The sandbox's file access has no settings pane to open on Linux: no button. A place of the
    // home a scan was refused is named in the caption, and access reads as not granted.
    QStringList refused;
    // Refusals are stored as absolute paths and shortened for display only here.
    for (const QString& path : m_refused) refused.append(displayPath(path));
    // The override to denied touches this card alone. The folders card below still works from
    // p.fullDisk(), so the two can show different statuses.
    out.append(
        card("fullDisk", "lock.shield", QStringLiteral("Full Disk Access"),
             refused.isEmpty() ? p.fullDisk() : Status::denied,
             QStringLiteral("Lets Plenko measure everything in your home folder, including other apps' "
                            "data. Without it those folders are skipped and sizes come out lower than "
                            "they really are."),
             {}, QStringLiteral("Granted"), QStringLiteral("Not granted"), refusedCaption(refused)));

    // Kept in a variable because its folder labels and button are filled in after the loop,
    // replacing the empty lists from card().
    QVariantMap folders =
        card("folders", "folder", QStringLiteral("Desktop, Documents & Downloads"),
             folderStatus(p.fullDisk(), p.folders()), QStringLiteral("Needed if you skip Full Disk Access."));
    QVariantList labels;
    bool unsettled = false;
    for (const Permissions::Folder& f : p.folders()) {
        // A folder that is not there needs no access; its label says so rather than "granted".
        const bool missing = f.status == Status::notApplicable;
        labels.append(QVariantMap{
            {QStringLiteral("name"), f.name},
            {QStringLiteral("path"), f.path},
            {QStringLiteral("ok"), settled(f.status)},
            {QStringLiteral("missing"), missing},
            {QStringLiteral("tip"), missing ? QStringLiteral("There is no ") + f.name +
                                                  QStringLiteral(" folder, so no access is needed.")
                                            : QString()}});
        unsettled = unsettled || !settled(f.status);
    }
    folders[QStringLiteral("folders")] = labels;
    // The button needs both an open folder and no full access. With full access granted the card
    // already reads as granted, even if a single folder's label is not ok.
    if (p.fullDisk() != Status::granted && unsettled)
        folders[QStringLiteral("buttons")] =
            QVariantList{button("requestFolders", QStringLiteral("Allow Access…"))};
    out.append(folders);

    out.append(
        card("lastUsed", "magnifyingglass", QStringLiteral("Last-opened dates"), p.spotlight(),
             QStringLiteral("Plenko reads each file's “Last opened” date from the desktop's recent files "
                            "and access times to judge what you still use. If neither works, it falls "
                            "back to modification dates.")));

    QVariantList photoButtons;
    if (p.photos() != Status::granted)
        photoButtons.append(button("requestPhotos", p.photosNotAsked() ? QStringLiteral("Allow Access…")
                                                                       : QStringLiteral("Change Access…")));
    // The label "Not asked yet" appears only while the status is denied, since pillText() uses the
    // bad label for no other status; an unknown status reads "Checking…".
    out.append(card("photos", "photo.on.rectangle", QStringLiteral("Photo library"), p.photos(),
                    QStringLiteral("Optional. Lets Plenko show previews of what's in your photo library and "
                                   "delete or shrink the items you pick. Deleted items go to the library's "
                                   "Recently Deleted folder for 30 days."),
                    photoButtons, QStringLiteral("Granted"),
                    p.photosNotAsked() ? QStringLiteral("Not asked yet") : QStringLiteral("Not granted")));

    // This card exists only while the risk does, so its status is fixed at denied, which brings
    // out the bad label and the orange tone. The caption gives the steps by hand, for desktops
    // where no settings button can be offered as well.
    if (p.proxyRisk()) {
        QVariantList proxyButtons;
        if (p.networkSettingsAvailable())
            proxyButtons.append(button("openNetworkSettings", QStringLiteral("Open Network Settings")));
        out.append(card(
            "proxy", "wifi.exclamationmark", QStringLiteral("Automatic proxy"), Status::denied,
            QStringLiteral("This computer looks up a proxy named wpad before opening websites. A scan can "
                           "make that lookup fail, and then websites stay unreachable until you "
                           "restart the computer."),
            proxyButtons, QStringLiteral("Granted"), QStringLiteral("Can take websites offline"),
            QStringLiteral("In the network settings, set the proxy to Disabled or Manual instead of "
                           "Automatic, then come back.")));
    }

    // No permission stands behind this card: the fixed granted status is there to give a green
    // pill reading "Always asks first".
    out.append(
        card("trash", "trash", QStringLiteral("Moving files to the Trash"), Status::granted,
             QStringLiteral("Only ever to the Trash, only after you select files and confirm. Everything "
                            "can be put back from History."),
             {}, QStringLiteral("Always asks first")));
    return out;
}

void PermissionCards::trigger(const QString& action) {
    if (!m_permissions) return;
    if (action == QLatin1String("requestFolders"))
        m_permissions->requestFolders();
    else if (action == QLatin1String("requestPhotos"))
        m_permissions->requestPhotos();
    else if (action == QLatin1String("openNetworkSettings"))
        m_permissions->openNetworkSettings();
    else if (action == QLatin1String("refresh"))
        m_permissions->refresh();
}

// The switch has no default, so a compiler can warn when a new status is not handled. Unknown, and
// any number outside the enum, end at "Checking…".
QString PermissionCards::pillText(int status, const QString& okLabel, const QString& badLabel) {
    switch (Status(status)) {
        case Status::granted:
            return okLabel;
        case Status::denied:
            return badLabel;
        case Status::notApplicable:
            return QStringLiteral("Not needed");
        case Status::unknown:
            break;
    }
    return QStringLiteral("Checking…");
}

// notApplicable and unknown share the neutral tone, so only the pill's text tells them apart.
QString PermissionCards::pillTone(int status) {
    switch (Status(status)) {
        case Status::granted:
            return QStringLiteral("green");
        case Status::denied:
            return QStringLiteral("orange");
        default:
            return QStringLiteral("secondary");
    }
}
