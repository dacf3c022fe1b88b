/*
 * Presents one page of duplicate groups as a flat list and turns clicks on single copies into
 * edits of the host's selection. The host calls setHost() first and then setPage() for each page
 * it loads; without a page the list is empty. Picking goes through the shared selection, whose
 * change signal comes back as a refresh of the rows, so check marks are not stored here. A new
 * keeper is sent to the core by a coroutine that can outlive the model, and the raised revision
 * then announces the result.
 */
#include "CopiesListModel.h"

#include <QHash>
#include <QLocale>
#include <QVariantMap>
#include <exception>
#include <nlohmann/json.hpp>

#include "BrowserItem.h"
#include "Core.h"
#include "DisplayPath.h"
#include "Fmt.h"
#include "IndexRevision.h"
#include "JsonDecode.h"
#include "QuickLookState.h"
#include "Reveal.h"
#include "RoleNames.h"

CopiesListModel::CopiesListModel(QObject* parent) : QAbstractListModel(parent) {}

void CopiesListModel::setHost(Core* core, IndexRevision* revision, QuickLookState* quickLook,
                              CleanupSelection* selection, bool pickFiles) {
    m_core = core;
    m_revision = revision;
    m_quickLook = quickLook;
    m_selection = selection;
    m_pickFiles = pickFiles;
    // The check boxes follow the selection, whoever changed it.
    connect(selection, &CleanupSelection::changed, this, [this] {
        // With no rows the last index would be row -1, hence the guard. Only the Members role is
        // named because "picked" sits inside its maps and no other role reads the selection.
        if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), {int(Role::Members)});
    });
}

int CopiesListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent has no children, as the list is flat. Without a page the count is 0, which is
    // also what lets data() dereference m_page after its row check.
    return parent.isValid() || !m_page ? 0 : int(m_page->groups.size());
}

QHash<int, QByteArray> CopiesListModel::roleNames() const {
    return roleNamesOf<Role>();
}

QVariant CopiesListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const DupGroup& g = m_page->groups[index.row()];
    // A group may come without members; the roles taken from the first copy then give an empty
    // string.
    const FileItem* first = g.members.isEmpty() ? nullptr : &g.members.first();
    switch (static_cast<Role>(role)) {
        case Role::GroupId:
            return g.id;
        case Role::ThumbPath:
            return first ? first->path : QString();
        case Role::Paths: {
            QStringList paths;
            for (const FileItem& f : g.members) paths.append(f.path);
            return paths;
        }
        case Role::Title:
            return first ? first->name : QString();
        case Role::Subtitle:
            // The number is the group's own count, not the length of the member list.
            return QString::number(g.count) + QStringLiteral(" copies · ") + Fmt::bytes(g.size) +
                   QStringLiteral(" each");
        case Role::Members: {
            QVariantList out;
            // Gives "/" for a file directly under the root, as "/x.jpg" has its slash at 0, and
            // also for a path without any slash.
            const auto folderOf = [](const QString& path) {
                const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
                return slash <= 0 ? QStringLiteral("/") : path.left(slash);
            };
            // Counted in a first pass, because a row must know whether a later copy shares its
            // folder. With /a/x.jpg, /a/y.jpg and /b/x.jpg, the first two show their whole path
            // and the third shows /b.
            QHash<QString, int> inFolder;
            for (const FileItem& f : g.members) ++inFolder[folderOf(f.path)];
            for (const FileItem& f : g.members) {
                const bool keeper = isKeeper(g, f);
                // Copies that share a folder are told apart by their names.
                const QString folder = folderOf(f.path);
                const QString shown = inFolder.value(folder) > 1 ? f.path : folder;
                QString note;
                // An owning app is named even when the copy is also protected, since the note
                // holds just one reason.
                if (f.appOwned)
                    note = *f.appOwned;
                else if (f.isProtected.value_or(false))
                    note = QStringLiteral("protected");
                // "pickable" is false for each copy when the host does not allow picking. The age
                // counts from the last use, or from the modification when no last use is known.
                out.append(QVariantMap{
                    {QStringLiteral("fileId"), f.id},
                    {QStringLiteral("path"), f.path},
                    {QStringLiteral("folder"), displayPath(shown)},
                    {QStringLiteral("isKeeper"), keeper},
                    {QStringLiteral("pickable"), m_pickFiles && isPickable(g, f)},
                    {QStringLiteral("note"), note},
                    {QStringLiteral("age"), Fmt::ago(f.lastUsed ? f.lastUsed : f.modified)},
                    {QStringLiteral("picked"), m_selection && m_selection->contains(f.path)},
                    {QStringLiteral("keeperHelp"),
                     keeper ? QStringLiteral("This copy stays") : QStringLiteral("Keep this copy instead")},
                });
            }
            return out;
        }
    }
    return {};
}

void CopiesListModel::setPage(const std::optional<DupsPage>& page) {
    // The page must change between the two reset calls, so that views drop their indexes into the
    // old groups. Pointers from copyAt() end here too.
    beginResetModel();
    m_page = page;
    endResetModel();
    emit pageChanged();
}

void CopiesListModel::setShowAppFiles(bool on) {
    // Stores the flag and tells listeners; the rows are not filtered here and stay until the next
    // setPage().
    if (on == m_showAppFiles) return;
    m_showAppFiles = on;
    emit showAppFilesChanged();
}

QString CopiesListModel::caption() const {
    if (!m_page || m_page->groups.size() >= m_page->totalGroups) return QString();
    const QLocale locale;
    return QStringLiteral("Showing the biggest ") + locale.toString(qint64(m_page->groups.size())) +
           QStringLiteral(" of ") + locale.toString(m_page->totalGroups) + QLatin1Char('.');
}

// Returns a pointer into m_page, good only until the page is replaced, or null when either index
// is out of range, as after a click on a row that has just gone.
const FileItem* CopiesListModel::copyAt(int row, int member) const {
    if (!m_page || row < 0 || row >= m_page->groups.size()) return nullptr;
    const QList<FileItem>& members = m_page->groups[row].members;
    return member >= 0 && member < members.size() ? &members[member] : nullptr;
}

// The item and the copy mark go in before the path, because insert() emits changed() and a
// listener may at once ask for the selected items. Callers check m_selection first.
void CopiesListModel::pick(const FileItem& copy) {
    m_selection->record({BrowserItem::fromFile(copy)});
    m_selection->markCopies({copy.path});
    m_selection->insert(copy.path);
}

void CopiesListModel::selectEveryExtra() {
    if (!m_page || !m_selection || !m_pickFiles) return;
    QStringList paths = m_selection->paths();
    QList<BrowserItem> items;
    QStringList extras;
    for (const DupGroup& g : m_page->groups)
        for (const FileItem& f : g.members)
            if (isPickable(g, f)) {
                items.append(BrowserItem::fromFile(f));
                extras.append(f.path);
            }
    // Extras are appended to what was selected, and setPaths() drops repeats: a selected and
    // extras a, b make a, a, b and then a, b. A single call also means one signal instead of one
    // per copy.
    paths += extras;
    m_selection->record(items);
    m_selection->markCopies(extras);
    m_selection->setPaths(paths);
}

void CopiesListModel::setPicked(int row, int member, bool on) {
    const FileItem* copy = copyAt(row, member);
    // The same test as behind "pickable" is made again here, so a call for the keeper or a locked
    // copy changes nothing.
    if (!copy || !m_selection || !m_pickFiles || !isPickable(m_page->groups[row], *copy)) return;
    if (on)
        pick(*copy);
    else
        m_selection->remove(copy->path);  // its known item stays
}

void CopiesListModel::makeKeeper(int row, int member) {
    const FileItem* copy = copyAt(row, member);
    if (!copy || !m_core || !m_revision) return;
    // Ids and path are handed over by value, since the page they come from may be replaced while
    // the request runs.
    keeperTask(QPointer<CopiesListModel>(this), m_core, m_revision, m_page->groups[row].id, copy->id,
               copy->path);
}

QCoro::Task<void> CopiesListModel::keeperTask(QPointer<CopiesListModel> self, Core* core,
                                              QPointer<IndexRevision> revision, qint64 group, qint64 file,
                                              QString path) {
    nlohmann::json request = {{"op", "set_keeper"}, {"group", group}, {"file", file}};
    try {
        QCoro::Task<AnyDecodable> setting = core->query<AnyDecodable>(std::move(request));
        co_await std::move(setting);
    } catch (const std::exception&) {
        // The reload after the revision shows the keeper the index holds.
    }
    // The copy chosen to stay must not remain selected for the Trash. It leaves the selection
    // before the revision is raised, so whatever reloads on the revision already sees it
    // unselected. Both pointers are tested because the model or the revision may be gone after the
    // wait.
    if (self && self->m_selection) self->m_selection->remove(path);
    if (revision) revision->raise();
}

void CopiesListModel::quickLookGroup(int row) {
    if (!m_quickLook || row < 0 || row >= rowCount()) return;
    m_quickLook->toggle(data(index(row), int(Role::Paths)).toStringList());
}

void CopiesListModel::quickLook(const QString& path) {
    if (m_quickLook) m_quickLook->toggle(QStringList{path});
}

void CopiesListModel::reveal(const QString& path) {
    if (m_reveal)
        m_reveal(QStringList{path});
    else
        Reveal::system().show(QStringList{path});
}
