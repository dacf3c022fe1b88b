/*
 * Presents the preset scan places as list rows and turns the view's edits into new root lists for
 * the scan settings. An edit takes the current roots, lets ScanLocation compute the changed list
 * and hands that to the settings; the rows are not touched at that point. They follow when the
 * settings emit rootsChanged, which runs refresh(). Folder choices come back asynchronously from a
 * picker, and m_waiting records whether this model has a request open.
 */
#include "ScanLocationsModel.h"

#include <QDir>
#include <QMetaEnum>

#include "FolderPicker.h"
#include "RoleNames.h"
#include "ScanSettings.h"

ScanLocationsModel::ScanLocationsModel(QObject* parent) : QAbstractListModel(parent) {
    m_presets = ScanLocation::presets();
    setPicker(&FolderPicker::system());
}

ScanLocationsModel::~ScanLocationsModel() = default;

void ScanLocationsModel::setScanSettings(ScanSettings* settings) {
    if (m_settings == settings) return;
    if (m_settings) disconnect(m_settings, nullptr, this, nullptr);
    m_settings = settings;
    if (m_settings) connect(m_settings, &ScanSettings::rootsChanged, this, &ScanLocationsModel::refresh);
    emit scanSettingsChanged();
    // Also needed for null settings: the roots then read as empty, so every row has to be drawn as
    // off.
    refresh();
}

void ScanLocationsModel::setPicker(FolderPicker* picker) {
    for (const QMetaObject::Connection& c : m_pickerConnections) disconnect(c);
    m_pickerConnections.clear();
    m_picker = picker;
    // A request still open in the old picker is forgotten, so a choice from the new one is not
    // mistaken for its answer.
    m_waiting = false;
    if (!m_picker) return;
    // The system picker is shared by every view: only a choice this model asked for is taken.
    m_pickerConnections = {connect(m_picker, &FolderPicker::picked, this,
                                   [this](const QStringList& paths) {
                                       if (!std::exchange(m_waiting, false)) return;
                                       addPaths(paths);
                                   }),
                           connect(m_picker, &FolderPicker::cancelled, this, [this] { m_waiting = false; }),
                           connect(m_picker, &FolderPicker::dialogNeeded, this, [this](const QString& start) {
                               // The request ends here because the view's own dialog answers
                               // through addFolder(), not through picked.
                               if (std::exchange(m_waiting, false))
                                   emit dialogNeeded(QUrl::fromLocalFile(start));
                           })};
}

QStringList ScanLocationsModel::roots() const {
    return m_settings ? m_settings->roots() : QStringList();
}

// Does not refresh by itself: the rows change once the settings report rootsChanged. Without
// settings the edit is dropped.
void ScanLocationsModel::setRoots(const QStringList& roots) {
    if (m_settings) m_settings->setRoots(roots);
}

void ScanLocationsModel::refresh() {
    // A full reset, because one changed root can alter the covered state of many rows and presets
    // may come or go. m_presets may change only between the begin and end calls.
    beginResetModel();
    m_presets = ScanLocation::presets();
    endResetModel();
    emit changed();
}

int ScanLocationsModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_presets.size());
}

QVariant ScanLocationsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_presets.size()) return {};
    const ScanLocation& p = m_presets[index.row()];
    const QStringList list = roots();
    const bool on = list.contains(p.path);
    // Independent of `on`: a path can be listed itself and also lie inside another listed root.
    const std::optional<QString> covered = ScanLocation::covered(list, p.path);
    switch (Role(role)) {
        case Role::locationId:
            return p.id;
        case Role::title:
            return p.title;
        case Role::symbol:
            return p.icon;
        case Role::path:
            return p.path;
        case Role::on:
            return on;
        case Role::covered:
            return covered.has_value();
        case Role::enabled:
            // A place covered by another root cannot be switched on separately, but one that is
            // itself listed stays enabled so that it can be taken off.
            return on || !covered;
        case Role::detail:
            if (covered) {
                // Names the covering root by its preset title if it has one, otherwise by its
                // shortened path.
                for (const ScanLocation& other : m_presets)
                    if (other.path == *covered) return QStringLiteral("Included in ") + other.title;
                return QStringLiteral("Included in ") + ScanLocation::abbreviated(*covered, QDir::homePath());
            }
            return p.note.value_or(QString());
        case Role::checkSymbol:
            return on || covered ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
        case Role::checkTone:
            return on        ? QStringLiteral("accent")
                   : covered ? QStringLiteral("secondary")
                             : QStringLiteral("faint");
    }
    return {};
}

QHash<int, QByteArray> ScanLocationsModel::roleNames() const {
    return roleNamesOf<Role>();
}

QVariantList ScanLocationsModel::custom() const {
    const QStringList list = roots();
    const QString home = QDir::homePath();
    QVariantList out;
    for (const QString& path : ScanLocation::custom(list, m_presets)) {
        const std::optional<QString> covered = ScanLocation::covered(list, path);
        out.append(QVariantMap{{QStringLiteral("path"), path},
                               {QStringLiteral("display"), ScanLocation::abbreviated(path, home)},
                               {QStringLiteral("inside"),
                                covered ? QStringLiteral("(inside ") +
                                              ScanLocation::abbreviated(*covered, home) + QStringLiteral(")")
                                        : QString()}});
    }
    return out;
}

bool ScanLocationsModel::empty() const {
    return roots().isEmpty();
}

void ScanLocationsModel::toggle(const QString& path) {
    setRoots(ScanLocation::toggled(roots(), path));
}

void ScanLocationsModel::remove(const QString& path) {
    setRoots(ScanLocation::removed(roots(), path));
}

void ScanLocationsModel::addPaths(const QStringList& paths) {
    setRoots(ScanLocation::added(roots(), paths));
}

void ScanLocationsModel::addFolder(const QUrl& url) {
    // URLs that are not local files are ignored, since a root is a file system path.
    if (url.isLocalFile()) addPaths({url.toLocalFile()});
}

void ScanLocationsModel::addCustom() {
    if (!m_picker) return;
    // Set before pick(), so that an answer given before pick() returns is still taken as ours.
    m_waiting = true;
    m_picker->pick(QDir::homePath());
}

ScanSettings* ScanLocationsModel::scanSettings() const {
    return m_settings;
}
