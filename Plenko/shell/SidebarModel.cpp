/*
 * Serves a fixed list of pages to QML. The row order is worked out once at construction, and
 * data() derives each role from the page at the row, so the model holds no other state and never
 * signals a change.
 */
#include "SidebarModel.h"

#include <QMetaEnum>

#include "PageInfo.h"
#include "RoleNames.h"

SidebarModel::SidebarModel(QObject* parent) : QAbstractListModel(parent), m_rows(rows()) {}

QList<Page> SidebarModel::rows() {
    QList<Page> out;
    // Shrink pages are left out here and appended as one block: the section header is found by
    // comparing neighbouring rows, so a scattered section would get several headers.
    for (Page p : Pages::main())
        if (!Pages::shrink().contains(p)) out.append(p);
    out.append(Pages::shrink());
    return out;
}

QString SidebarModel::section(Page page) {
    return Pages::shrink().contains(page) ? QStringLiteral("Shrink") : QString();
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const Page page = m_rows[index.row()];
    switch (Role(role)) {
        case Role::PageId:
            return Pages::rawValue(page);
        case Role::Title:
            return PageInfo::title(page);
        case Role::Symbol:
            return PageInfo::icon(page);
        case Role::Section:
            return section(page);
        case Role::StartsSection:
            // The first row under a titled section carries its header.
            return !section(page).isEmpty() &&
                   (index.row() == 0 || section(m_rows[index.row() - 1]) != section(page));
    }
    return {};
}

QHash<int, QByteArray> SidebarModel::roleNames() const {
    return roleNamesOf<Role>();
}
