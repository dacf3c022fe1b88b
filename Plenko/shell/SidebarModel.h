// The rows of the main window's sidebar: the main pages that are not shrink pages (Home, Clean
// Up, Browse, Similar Photos, Memories), then the section "Shrink" with Shrink Media and Shrink
// Documents. History has no row: the sidebar footer's button opens it.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QList>

#include "Page.h"

class SidebarModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Belongs to a ContentModel")

  public:
    enum class Role { PageId = Qt::UserRole + 1, Title, Symbol, Section, StartsSection };
    Q_ENUM(Role)

    explicit SidebarModel(QObject* parent = nullptr);

    // The pages of the rows, top to bottom.
    static QList<Page> rows();
    // The section a page's row stands in: "Shrink" for the shrink pages, else none.
    static QString section(Page page);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

  private:
    const QList<Page> m_rows;
};
