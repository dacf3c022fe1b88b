/*
 * Turns piles, duplicate copies, housekeeping groups and meaning clusters into finished
 * SuggestionRow values and serves them to views through a list model. Each builder fills a fresh
 * row, leaves the fields that do not concern its kind at their defaults, and marks it open when
 * its id equals the open one. The id also drives the model: setRows merges a new list into the old
 * by id, so ids must stay the same across reloads for a view to keep its rows. Sizes and counts
 * stay numbers in the row and become text when data() is read.
 */
#include "SuggestionRows.h"

#include <QLocale>

#include "DisplayPath.h"
#include "Fmt.h"
#include "IlvoVoice.h"
#include "RoleNames.h"

namespace {

struct TidyText {
    Maintenance::Group group;
    const char* icon;
    const char* title;
    const char* why;
};

// Looked up by group, so the order is free except for the first entry, which is the fallback of
// tidyText.
constexpr TidyText TIDY[] = {
    {Maintenance::Group::caches, "shippingbox", "App caches",
     "Files apps keep to start faster. Apps rebuild them as needed; quit an app before removing its cache."},
    {Maintenance::Group::browsers, "globe", "Browser caches",
     "Downloaded web pages and images. Logins and history are not in here."},
    {Maintenance::Group::developer, "hammer", "Developer tool caches",
     "Build output and package downloads. Tools download or rebuild them the next time they need them."},
    {Maintenance::Group::logs, "doc.text", "App logs",
     "Diagnostic logs written by apps. Only useful when troubleshooting."},
    {Maintenance::Group::savedState, "macwindow.on.rectangle", "Old window states",
     "Window positions saved for apps not opened in over 30 days."},
    {Maintenance::Group::leftovers, "puzzlepiece.extension", "Leftovers from removed apps",
     "Settings and data from apps that are no longer installed. Check before removing: reinstalling the "
     "app would bring them back into use."},
    {Maintenance::Group::trash, "trash", "Trash",
     "Files already in the Trash. Emptying deletes them for good and frees the space."},
};

// A group without an entry gets the App caches texts, so a new Maintenance::Group value needs its
// own entry in TIDY.
const TidyText& tidyText(Maintenance::Group group) {
    for (const TidyText& t : TIDY)
        if (t.group == group) return t;
    return TIDY[0];
}

// With nothing open the answer is false, even for an empty id.
bool isOpen(const std::optional<QString>& open, const QString& id) {
    return open && *open == id;
}

}  // namespace

QString SuggestionRow::countText() const {
    return Fmt::count(count, countNoun.first, countNoun.second);
}

// Of the builders here, pileRow is the one that sets ilvoDisagrees, so rows of the other kinds get
// the second text.
QString SuggestionRow::trashHelp() const {
    return ilvoDisagrees
               ? QStringLiteral("Leaves out the files Ilvo would keep. Review to pick them yourself.")
               : QStringLiteral("You'll see every file before anything moves.");
}

QString SuggestionRow::accessibleName() const {
    return title + QStringLiteral(", ") + Fmt::bytes(bytes);
}

QString SuggestionRows::tidyIcon(Maintenance::Group group) {
    return QString::fromUtf8(tidyText(group).icon);
}
QString SuggestionRows::tidyTitle(Maintenance::Group group) {
    return QString::fromUtf8(tidyText(group).title);
}
QString SuggestionRows::tidyWhy(Maintenance::Group group) {
    return QString::fromUtf8(tidyText(group).why);
}

SuggestionRow SuggestionRows::pileRow(const Pile& pile, const std::optional<QString>& open) {
    SuggestionRow r;
    r.kind = SuggestionRow::Kind::pile;
    r.id = pile.id();
    r.icon = Pile::icon(pile.pile);
    r.title = Pile::title(pile.pile);
    r.why = Pile::why(pile.pile);
    r.bytes = pile.bytes;
    r.count = pile.count;
    r.countNoun = {QStringLiteral("file"), QStringLiteral("files")};
    r.ilvo = IlvoVoice::summary(pile);
    // The verdict decides both the trash button and the disagreement. With ilvoKeep at 3, a
    // "trash" pile gets the button and the note about files left out; a pile of another verdict
    // gets neither.
    const bool safe = pile.verdict == QLatin1String("trash");
    r.ilvoDisagrees = safe && pile.ilvoKeep > 0;
    if (pile.pile == QLatin1String("old_media")) r.sample = pile.sample;
    r.isOpen = isOpen(open, r.id);
    r.canTrash = safe;
    r.verdict = pile.verdict;
    r.pile = pile.pile;
    return r;
}

SuggestionRow SuggestionRows::copiesRow(const DupsPage& page, qint64 wasted,
                                        const std::optional<QString>& open) {
    SuggestionRow r;
    r.kind = SuggestionRow::Kind::copies;
    r.id = QStringLiteral("copies");
    // The row id doubles as the pile name under which Pile keeps the icon and texts of the copies.
    r.icon = Pile::icon(r.id);
    r.title = Pile::title(r.id);
    r.why = Pile::why(r.id);
    r.bytes = wasted;
    // The groups the size comes from: with app files shown the page lists more groups, whose
    // application copies never go to the Trash.
    r.count = page.trashableGroups.value_or(0);
    r.countNoun = {QStringLiteral("group of copies"), QStringLiteral("groups of copies")};
    r.isOpen = isOpen(open, r.id);
    r.canTrash = true;
    return r;
}

SuggestionRow SuggestionRows::tidyRow(Maintenance::Group group, const Maintenance& m,
                                      const std::optional<QString>& open) {
    SuggestionRow r;
    r.kind = SuggestionRow::Kind::tidy;
    r.group = Maintenance::rawValue(group);
    r.id = QStringLiteral("tidy.") + r.group;
    r.icon = tidyIcon(group);
    r.title = tidyTitle(group);
    r.why = tidyWhy(group);
    r.bytes = m.total(group);
    // A group without entries yields an empty list here, so its count is 0.
    r.count = m.entries().value(group).size();
    r.countNoun = {QStringLiteral("item"), QStringLiteral("items")};
    r.isOpen = isOpen(open, r.id);
    // Leftovers are picked one by one; the Trash row asks to empty it.
    r.canTrash = group != Maintenance::Group::leftovers;
    if (group == Maintenance::Group::trash) r.actionTitle = QStringLiteral("Empty Trash…");
    return r;
}

// Numbers follow the default locale: 1234 reads "1,234" in US English.
QString SuggestionRows::similarWhy(const ClusterGroup& cluster, const QString& home) {
    const QLocale locale;
    const QString counts = locale.toString(cluster.trash) + QStringLiteral(" likely trash · ") +
                           locale.toString(cluster.review) + QStringLiteral(" to review");
    if (cluster.prefix.isEmpty()) return counts;
    return displayPath(cluster.prefix, home) + QStringLiteral(" · ") + counts;
}

// canTrash keeps its default of false, so a cluster's row has no trash button.
SuggestionRow SuggestionRows::similarRow(const ClusterGroup& cluster, const std::optional<QString>& open,
                                         const QString& home) {
    SuggestionRow r;
    r.kind = SuggestionRow::Kind::similar;
    r.id = QStringLiteral("similar.") + cluster.id;
    r.icon = QStringLiteral("square.stack.3d.up");
    r.title = cluster.name;
    r.why = similarWhy(cluster, home);
    r.bytes = cluster.bytes;
    r.count = cluster.count;
    r.countNoun = {QStringLiteral("file"), QStringLiteral("files")};
    r.sample = cluster.sample;
    r.isOpen = isOpen(open, r.id);
    // The file list needs the cluster's bare id, which the ClusterId role reads from here; r.id
    // carries the "similar." prefix and would not match.
    r.cluster = cluster;
    return r;
}

// --- CleanupRowsModel

int CleanupRowsModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> CleanupRowsModel::roleNames() const {
    return roleNamesOf<Role>();
}

QVariant CleanupRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const SuggestionRow& r = m_rows[index.row()];
    switch (static_cast<Role>(role)) {
        case Role::RowId:
            return r.id;
        case Role::Kind:
            // No default case, so a compiler can warn when a new Kind lacks its string.
            switch (r.kind) {
                case SuggestionRow::Kind::pile:
                    return QStringLiteral("pile");
                case SuggestionRow::Kind::copies:
                    return QStringLiteral("copies");
                case SuggestionRow::Kind::tidy:
                    return QStringLiteral("tidy");
                case SuggestionRow::Kind::similar:
                    return QStringLiteral("similar");
            }
            return QString();
        case Role::Icon:
            return r.icon;
        case Role::Title:
            return r.title;
        case Role::Why:
            return r.why;
        case Role::BytesText:
            return Fmt::bytes(r.bytes);
        case Role::CountText:
            return r.countText();
        case Role::Ilvo:
            return r.ilvo.value_or(QString());
        case Role::IlvoDisagrees:
            return r.ilvoDisagrees;
        case Role::Sample:
            // mid() stops at the end of the list, so a sample of one or two names is returned
            // whole.
            return QStringList(r.sample.mid(0, 3));
        case Role::IsOpen:
            return r.isOpen;
        case Role::CanTrash:
            return r.canTrash;
        case Role::ActionTitle:
            return r.actionTitle;
        case Role::TrashHelp:
            return r.trashHelp();
        case Role::Checkable:
            // Checkable and Checked split one optional: unset gives false and false, a box without
            // its tick gives true and false.
            return r.checked.has_value();
        case Role::Checked:
            return r.checked.value_or(false);
        case Role::AccessibleName:
            return r.accessibleName();
        case Role::Verdict:
            return r.verdict;
        case Role::PileName:
            return r.pile;
        case Role::Group:
            return r.group;
        case Role::ClusterId:
            return r.cluster.id;
    }
    return {};
}

int CleanupRowsModel::rowOf(const QString& id) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id) return i;
    return -1;
}

// Works from the top so that after step i the first i + 1 rows equal the new list's. From A, B, C
// to C, A, D: C moves from 2 to 0 (C, A, B), A is in place, D is inserted at 2 (C, A, D, B), and B
// is cut off the end. Each change is announced on its own, which lets views keep the delegates of
// surviving rows.
void CleanupRowsModel::setRows(QList<SuggestionRow> rows) {
    const int before = count();
    for (int i = 0; i < rows.size(); ++i) {
        int j = -1;
        // The search starts at i because the rows above are settled; a repeated id therefore gets
        // a row of its own instead of pulling a settled one down.
        for (int k = i; k < m_rows.size(); ++k)
            if (m_rows[k].id == rows[i].id) {
                j = k;
                break;
            }
        if (j < 0) {
            beginInsertRows(QModelIndex(), i, i);
            m_rows.insert(i, rows[i]);
            endInsertRows();
            // The inserted row already holds the new values, so it needs no dataChanged.
            continue;
        }
        // Qt refuses a move of a row onto itself, so a row in place skips this. As rows only move
        // up, the destination is plainly i; a move down would have to name the position after the
        // target.
        if (j > i) {
            beginMoveRows(QModelIndex(), j, j, QModelIndex(), i);
            m_rows.move(j, i);
            endMoveRows();
        }
        // The whole row is compared, so an unchanged one causes no redraw. The signal names no
        // roles, which tells views that all may have changed.
        if (!(m_rows[i] == rows[i])) {
            m_rows[i] = rows[i];
            emit dataChanged(index(i), index(i));
        }
    }
    // Every row still wanted has been brought to the front by now, so what lies beyond the new
    // size is gone from the list.
    if (m_rows.size() > rows.size()) {
        beginRemoveRows(QModelIndex(), int(rows.size()), int(m_rows.size()) - 1);
        m_rows.resize(rows.size());
        endRemoveRows();
    }
    // Compared with the count at the start, so the signal comes at most once per call, and not
    // when rows were merely swapped for as many others.
    if (count() != before) emit countChanged();
}
