/*
 * Turns the installer's state into list rows and pane-wide properties for the user interface, and
 * passes ticks and the start of a run back to it. Rows exist only while both the scan settings and
 * the installer are set; the two runners, the notices and the permissions can come later or be
 * null. Changes arrive as signals from the connected objects, which follow() wires up and which
 * mostly end in refresh(). Texts, pills and the terminal command are computed anew on each read,
 * so a view stays current only as long as the matching change signal is sent.
 */
#include "ExtrasPanelModel.h"

#include <QMetaEnum>
#include <QVariantMap>

#include "Desktop.h"
#include "EmbedRunner.h"
#include "Fmt.h"
#include "IlvoRunner.h"
#include "Notices.h"
#include "Permissions.h"
#include "ScanSettings.h"

// The installed check wins over the phase, so an item that failed in the last run and was then
// installed by other means turns green. Without it the phase decides: a failed or skipped one
// shows its own message as the pill text, and a done one reads as installed.
ExtrasPanelModel::Pill ExtrasPanelModel::pill(const std::optional<Phase>& phase, bool installed) {
    if (installed) return {QStringLiteral("Installed"), QStringLiteral("green"), false};
    // An item with no phase is treated like an idle one and falls out of the switch to "Not
    // installed".
    switch (phase ? phase->kind : Phase::Kind::idle) {
        case Phase::Kind::failed:
            return {phase->message, QStringLiteral("red"), false};
        case Phase::Kind::skipped:
            return {phase->message, QStringLiteral("orange"), false};
        case Phase::Kind::working:
            return {QStringLiteral("Installing…"), QStringLiteral("blue"), true};
        case Phase::Kind::done:
            return {QStringLiteral("Installed"), QStringLiteral("green"), false};
        case Phase::Kind::waiting:
            return {QStringLiteral("Waiting"), QStringLiteral("secondary"), false};
        case Phase::Kind::idle:
            break;
    }
    return {QStringLiteral("Not installed"), QStringLiteral("secondary"), false};
}

// Two tools A and B that unlock x and y give "A (x), B (y)"; an empty list gives an empty string.
// The caller adds the closing full stop.
QString ExtrasPanelModel::toolList(const QList<Tool>& tools) {
    QStringList parts;
    for (const Tool& t : tools) parts.append(t.name + QStringLiteral(" (") + t.unlocks + QLatin1Char(')'));
    return parts.join(QStringLiteral(", "));
}

QString ExtrasPanelModel::icon(Item item) {
    switch (item) {
        case Item::tools:
            return QStringLiteral("terminal");
        case Item::docs:
            return QStringLiteral("doc.zipper");
        case Item::ghostscript:
            return QStringLiteral("doc.richtext");
        case Item::ilvo:
            return QStringLiteral("brain");
        case Item::photos:
            return QStringLiteral("eye");
    }
    // Reached only by a value outside the enumeration. With no default case, a compiler can warn
    // when an added item has no icon here.
    return {};
}

// The pane's own wording for two items; the rest keep the installer's title. consentText() uses
// the installer's titles throughout, so a change here does not reach the consent sentence.
QString ExtrasPanelModel::rowTitle(Item item) {
    switch (item) {
        case Item::ghostscript:
            return QStringLiteral("Ghostscript (optional, AGPL)");
        case Item::photos:
            return QStringLiteral("Photo understanding");
        default:
            return ExtrasInstaller::title(item);
    }
}

// `ilvoModel` matters to the Ilvo row alone; data() passes the runner's chosen model on each read,
// so the text follows a changed choice at the next refresh.
QString ExtrasPanelModel::rowText(Item item, const QString& ilvoModel) {
    switch (item) {
        case Item::tools:
            return QStringLiteral(
                       "Open-source tools from your system's packages (or Homebrew, when it is "
                       "installed): ") +
                   toolList(ExtrasInstaller::tools()) + QLatin1Char('.');
        case Item::docs:
            return QStringLiteral("For Shrink Documents: ") + toolList(ExtrasInstaller::docTools()) +
                   QStringLiteral(". Open source (Apache-2.0, BSD, LGPL), from your system's packages.");
        case Item::ghostscript:
            return QStringLiteral(
                "Only for the “Smallest” PDF setting. It's AGPL-licensed software: Plenko never includes it. "
                "Your package manager installs it for you and Plenko just runs it.");
        case Item::ilvo:
            // Only a user who chose another checkpoint has picked one.
            return (ilvoModel == IlvoRunner::defaultModel()
                        ? QStringLiteral("The default checkpoint (")
                        : QStringLiteral("The checkpoint you picked in Settings › Ilvo (")) +
                   ilvoModel +
                   QStringLiteral(
                       "). It reads a one-line description of each large or old file. Photos wait until "
                       "photo "
                       "analysis has looked, so that line includes people, scene and screenshots. Runs on "
                       "this computer.");
        case Item::photos:
            return QStringLiteral(
                "The Photos part of EmbeddingGemma 2, Plenko's meaning model: tells family photos from "
                "screenshots and receipts, and lets you search photos by describing them (“dog on the "
                "beach”). "
                "Downloaded once, then it runs on this computer. Sizes and parts are in Settings › Search & "
                "AI.");
    }
    return {};
}

ExtrasPanelModel::ExtrasPanelModel(QObject* parent) : QAbstractListModel(parent) {}

ExtrasPanelModel::~ExtrasPanelModel() = default;

ScanSettings* ExtrasPanelModel::scanSettings() const {
    return m_settings;
}

// A full reset is needed because rowCount() goes between zero and the number of items when the
// settings come or go. The assignment has to stay between the begin and end calls, so that views
// never see the new count without being told.
void ExtrasPanelModel::setScanSettings(ScanSettings* settings) {
    if (m_settings == settings) return;
    beginResetModel();
    m_settings = settings;
    endResetModel();
    follow();
    emit windowChanged();
    emit changed();
    emit logChanged();
}

Notices* ExtrasPanelModel::notices() const {
    return m_notices;
}

// Nothing here listens to the notices and no row depends on them, so neither follow() nor a
// refresh is needed.
void ExtrasPanelModel::setNotices(Notices* notices) {
    if (m_notices == notices) return;
    m_notices = notices;
    emit windowChanged();
}

Permissions* ExtrasPanelModel::permissions() const {
    return m_permissions;
}

void ExtrasPanelModel::setPermissions(Permissions* permissions) {
    if (m_permissions == permissions) return;
    m_permissions = permissions;
    emit windowChanged();
}

// Resets for the same reason as setScanSettings(): without an installer there are no rows. The log
// is announced too, since log() now reads from another object.
void ExtrasPanelModel::setExtras(ExtrasInstaller* extras) {
    if (m_extras == extras) return;
    beginResetModel();
    m_extras = extras;
    endResetModel();
    follow();
    emit extrasChanged();
    emit changed();
    emit logChanged();
}

IlvoRunner* ExtrasPanelModel::ilvo() const {
    return m_ilvo;
}

// The runner changes what rows say but not how many there are, so refreshed data is enough and
// views keep their position.
void ExtrasPanelModel::setIlvo(IlvoRunner* ilvo) {
    if (m_ilvo == ilvo) return;
    m_ilvo = ilvo;
    follow();
    emit ilvoChanged();
    refresh();
}

void ExtrasPanelModel::setEmbed(EmbedRunner* embed) {
    if (m_embed == embed) return;
    m_embed = embed;
    follow();
    emit embedChanged();
    refresh();
}

// Drops the connections made earlier and builds them again from the current objects. Each setter
// that swaps a connected object must call it after the assignment: otherwise the old object would
// go on driving the pane and the new one would be silent. Clearing first also keeps the unchanged
// objects from being connected twice.
void ExtrasPanelModel::follow() {
    for (const QMetaObject::Connection& c : m_connections) disconnect(c);
    m_connections.clear();
    if (m_extras) {
        // The three signals share one member-pointer type, which lets them stand in a single
        // initializer list. logChanged is handled apart because no row shows the log, and it can
        // come for each line of output: refreshing the rows that often would be wasted work.
        for (auto signal : {&ExtrasInstaller::selectedChanged, &ExtrasInstaller::phaseChanged,
                            &ExtrasInstaller::runningChanged})
            m_connections << connect(m_extras, signal, this, &ExtrasPanelModel::refresh);
        // The log button shows with the first line.
        m_connections << connect(m_extras, &ExtrasInstaller::logChanged, this, [this] {
            emit logChanged();
            emit changed();
        });
    }
    // The runner's disk and status changes matter to the Photos row, whose installed state and
    // note about the text part depend on the towers present.
    if (m_embed) {
        m_connections << connect(m_embed, &EmbedRunner::diskTickChanged, this, &ExtrasPanelModel::refresh);
        m_connections << connect(m_embed, &EmbedRunner::statusChanged, this, &ExtrasPanelModel::refresh);
    }
    if (m_ilvo) m_connections << connect(m_ilvo, &IlvoRunner::changed, this, &ExtrasPanelModel::refresh);
    if (m_settings) {
        ScanSettings* settings = m_settings;
        // The automatic switches are pane properties and no role reads them, so changed() suffices
        // without a data change for the rows.
        m_connections << connect(settings, &ScanSettings::ilvoAutoChanged, this, &ExtrasPanelModel::changed);
        m_connections << connect(settings, &ScanSettings::visionAutoChanged, this,
                                 &ExtrasPanelModel::changed);
    }
}

// An injected desktop takes precedence; otherwise the system one does the copying and opening.
Desktop& ExtrasPanelModel::desktop() const {
    return m_desktop ? *m_desktop : Desktop::system();
}

// The list is flat, so a valid parent has no children. This zero is also what protects data() and
// setChecked() from a null installer.
int ExtrasPanelModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_settings || !m_extras ? 0 : int(ExtrasInstaller::items().size());
}

QVariant ExtrasPanelModel::data(const QModelIndex& index, int role) const {
    // The row check covers a missing installer as well: rowCount() is then 0, so row 0 already
    // fails, and `extras` can be used below without a test of its own.
    if (!m_settings || !index.isValid() || index.row() >= rowCount()) return {};
    const Item item = ExtrasInstaller::items().at(index.row());
    ExtrasInstaller* extras = m_extras;
    switch (Role(role)) {
        case Role::item:
            return ExtrasInstaller::rawValue(item);
        case Role::icon:
            return icon(item);
        case Role::title:
            return rowTitle(item);
        case Role::sizeText:
            return extras->size(item);
        case Role::text: {
            QString text = rowText(item, m_ilvo ? m_ilvo->chosenModel() : QString());
            // The row's size is the Photos part's own, as everywhere; what comes with it is said.
            if (item == Item::photos && !extras->installed(item))
                if (const std::optional<qint64> more = extras->textPartBytes())
                    text += QStringLiteral(" The text part comes first, ≈ ") + Fmt::bytes(*more) +
                            QStringLiteral(" more.");
            return text;
        }
        case Role::installed:
            return extras->installed(item);
        case Role::checked:
            // An installed item shows as ticked whether or not it is selected, and checkEnabled
            // locks it. An item that is not installed shows the user's choice, which is locked
            // while a run goes on.
            return extras->installed(item) || extras->selected().contains(item);
        case Role::checkEnabled:
            return !extras->installed(item) && !extras->running();
        case Role::pillText:
        case Role::pillTone:
        case Role::pillSpinner: {
            // phase() gives a default idle phase for an item that never took part, so hasPhase()
            // is asked first to keep "no phase" apart.
            const std::optional<Phase> phase =
                extras->hasPhase(item) ? std::optional<Phase>(extras->phase(item)) : std::nullopt;
            const Pill p = pill(phase, extras->installed(item));
            if (Role(role) == Role::pillText) return p.text;
            if (Role(role) == Role::pillTone) return p.tone;
            return p.spinner;
        }
        case Role::tools: {
            QVariantList out;
            // Each tool is looked up again on every read, so the row can show some of its tools as
            // there and others as missing. The model items have no tools and give an empty list.
            for (const Tool& t : ExtrasInstaller::toolsOf(item))
                out.append(QVariantMap{{QStringLiteral("name"), t.name},
                                       {QStringLiteral("installed"), ExtrasInstaller::toolInstalled(t)}});
            return out;
        }
        case Role::extra:
            return item == Item::ilvo     ? QStringLiteral("ilvo")
                   : item == Item::photos ? QStringLiteral("photos")
                                          : QString();
    }
    return {};
}

// The enumerator names themselves become the role names that delegates use, so renaming a Role
// value breaks the views that bind to it, with no compile error.
QHash<int, QByteArray> ExtrasPanelModel::roleNames() const {
    QHash<int, QByteArray> names;
    const QMetaEnum roles = QMetaEnum::fromType<Role>();
    for (int i = 0; i < roles.keyCount(); ++i) names.insert(roles.value(i), roles.key(i));
    return names;
}

bool ExtrasPanelModel::running() const {
    return m_extras && m_extras->running();
}

// A run in progress comes before the work list. With ticks only on items already installed the
// work list is empty, and the bar is "idle" just as with no ticks at all.
QString ExtrasPanelModel::bar() const {
    if (!m_settings || !m_extras) return QStringLiteral("idle");
    if (running()) return QStringLiteral("running");
    return m_extras->workList().isEmpty() ? QStringLiteral("idle") : QStringLiteral("download");
}

QString ExtrasPanelModel::consentText() const {
    if (!m_settings || !m_extras) return {};
    QStringList names;
    for (Item item : m_extras->workList()) names.append(ExtrasInstaller::title(item));
    if (names.isEmpty()) return {};
    return QStringLiteral("By pressing this you agree to download ") + names.join(QStringLiteral(", ")) +
           QLatin1Char('.');
}

// Looks at what is installed and not at the ticks, so it fits only where bar() gives "idle".
// There, one missing item means that nothing missing is ticked.
QString ExtrasPanelModel::idleText() const {
    if (!m_settings || !m_extras) return {};
    for (Item item : ExtrasInstaller::items())
        if (!m_extras->installed(item)) return QStringLiteral("Nothing selected");
    return QStringLiteral("Everything is installed");
}

QString ExtrasPanelModel::log() const {
    return m_extras ? m_extras->log() : QString();
}

bool ExtrasPanelModel::noticeShown() const {
    return !ExtrasInstaller::packageManager().has_value();
}

QString ExtrasPanelModel::noticeText() const {
    return QStringLiteral(
               "ffmpeg, JPEG XL and WebP are installed with your system's packages: copy the install command "
               "and run it in a terminal (or install Homebrew from ") +
           siteHost() + QStringLiteral("), then come back.");
}

bool ExtrasPanelModel::ilvoAuto() const {
    return m_settings && m_settings->ilvoAuto();
}

// Sends no signal itself: the settings' own change signal, connected in follow(), brings the new
// value back to the pane.
void ExtrasPanelModel::setIlvoAuto(bool on) {
    if (m_settings) m_settings->setIlvoAuto(on);
}

bool ExtrasPanelModel::visionAuto() const {
    return m_settings && m_settings->visionAuto();
}

void ExtrasPanelModel::setVisionAuto(bool on) {
    if (m_settings) m_settings->setVisionAuto(on);
}

bool ExtrasPanelModel::ilvoAutoEnabled() const {
    return m_settings && m_ilvo && m_ilvo->installed();
}

// The command-line tools are considered whether ticked or not, the document tools and Ghostscript
// only when ticked. Tools already found are left out: with one of the three command-line tools
// missing and nothing else ticked, the command names that one package.
QString ExtrasPanelModel::installCommand() const {
    QStringList packages;
    for (Item item : {Item::tools, Item::docs, Item::ghostscript}) {
        if (item != Item::tools && !(m_extras && m_extras->selected().contains(item))) continue;
        for (const Tool& t : ExtrasInstaller::toolsOf(item))
            if (!ExtrasInstaller::toolInstalled(t)) packages.append(t.package);
    }
    // When nothing is missing, the command names all the command-line tools, so it never ends up
    // without a package.
    if (packages.isEmpty())
        for (const Tool& t : ExtrasInstaller::tools()) packages.append(t.package);
    return QStringLiteral("sudo apt install ") + packages.join(QLatin1Char(' '));
}

// Rows outside the list are ignored, which includes every row while the settings or the installer
// are unset.
void ExtrasPanelModel::setChecked(int row, bool on) {
    if (!m_extras || row < 0 || row >= rowCount()) return;
    m_extras->setSelected(ExtrasInstaller::items().at(row), on);
}

// The installer takes the notices and permissions by reference, so both must exist before they are
// dereferenced. The call returns at once; progress then comes back through the installer's
// signals.
void ExtrasPanelModel::start() {
    if (m_settings && m_extras && m_notices && m_permissions) m_extras->start(*m_notices, *m_permissions);
}

// The copy does not depend on the notices; without them just the toast is left out.
void ExtrasPanelModel::copyInstallCommand() {
    desktop().copy(installCommand());
    if (m_notices) m_notices->setToast(Toast(QStringLiteral("Copied. Paste it into a terminal.")));
}

void ExtrasPanelModel::openSite() {
    desktop().open(siteURL());
}

// With no role list given, views read all roles of all rows again. That breadth is needed because
// one change can touch many rows: a starting run locks every tick box. The guard avoids sending
// invalid indexes for an empty list, while changed() is still sent for the pane-wide properties.
void ExtrasPanelModel::refresh() {
    if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
    emit changed();
}
