// The map view's model: lays a list of items out as a squarified treemap of the view's size,
// keeps each drawn cell with its selected and hovered flags, tells the painting layers which
// cells changed, hit-tests the pointer and carries out the view's clicks, double-clicks,
// Space and context menu. The view (TreemapView.qml) draws nothing per cell in QML: its two
// TreemapCanvas layers paint the cells this model keeps.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <vector>

#include "BrowserItem.h"
#include "ItemCard.h"
#include "ItemMenuModel.h"

class AppState;

// One drawn item: its cell from the layout and its two flags, with the category that colours
// it (worked out once per item, not per paint). Cells compare by all their fields; only a
// cell that compares unequal is painted again.
struct TreemapCell {
    BrowserItem item;
    QRectF rect;
    bool selected = false;
    bool hovered = false;
    Category::Id category = Category::Other;
    bool operator==(const TreemapCell&) const = default;
};

// Where a file's picture goes: centred in its cell, `side` points square.
class ThumbSpot {
    Q_GADGET
    QML_VALUE_TYPE(thumbSpot)
    Q_PROPERTY(QString path MEMBER path)
    Q_PROPERTY(qreal x MEMBER x)
    Q_PROPERTY(qreal y MEMBER y)
    Q_PROPERTY(qreal side MEMBER side)

  public:
    QString path;
    qreal x = 0;  // top-left corner of the picture
    qreal y = 0;
    qreal side = 0;
    bool operator==(const ThumbSpot&) const = default;
};

// The pictures of the map as rows keyed by path, for a Repeater: a new layout moves the rows
// whose path stays (their ThumbView, with its loaded picture, is kept), removes the rows of
// paths that left and appends the new ones. Roles: "path", "spotX", "spotY", "side".
class TreemapThumbModel : public QAbstractListModel {
    Q_OBJECT

  public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<ThumbSpot>& spots() const { return m_spots; }
    void update(const QList<ThumbSpot>& spots);

  private:
    QList<ThumbSpot> m_spots;
};

class TreemapModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* state READ state WRITE setState NOTIFY stateChanged)
    Q_MOC_INCLUDE("AppState.h")
    Q_PROPERTY(QStringList selection READ selection WRITE setSelection NOTIFY selectionChanged)
    // The items as a QList<BrowserItem> in a variant (as the page models hand theirs on).
    Q_PROPERTY(QVariant itemList READ itemList WRITE setItemList NOTIFY itemsChanged)
    Q_PROPERTY(QString hover READ hover NOTIFY hoverChanged)
    Q_PROPERTY(bool canOpenFolder READ canOpenFolder WRITE setCanOpenFolder NOTIFY canOpenFolderChanged)
    Q_PROPERTY(int cellCount READ cellCount NOTIFY cellsChanged)
    // The card of the hovered item; invalid while nothing is hovered. Shares hoverChanged.
    Q_PROPERTY(ItemCard hoverCard READ hoverCard NOTIFY hoverChanged)
    // The pictures to show: one ThumbSpot per file whose cell is over 90 × 70. Shares
    // cellsChanged.
    Q_PROPERTY(QVariantList thumbs READ thumbs NOTIFY cellsChanged)
    // The same pictures as rows that keep their delegates across layouts.
    Q_PROPERTY(QAbstractListModel* thumbModel READ thumbModel CONSTANT)

  public:
    explicit TreemapModel(QObject* parent = nullptr);
    ~TreemapModel() override;

    AppState* state() const;
    void setState(AppState* state);

    const QList<BrowserItem>& items() const { return m_items; }
    void setItems(const QList<BrowserItem>& items);
    QVariant itemList() const { return QVariant::fromValue(m_items); }
    void setItemList(const QVariant& items);

    QStringList selection() const { return m_selection; }
    void setSelection(const QStringList& paths);

    QString hover() const { return m_hover; }
    ItemCard hoverCard() const;

    // Whether the host gave an open-folder action: a double-clicked folder is then handed to
    // openFolder() instead of the preview.
    bool canOpenFolder() const { return m_canOpenFolder; }
    void setCanOpenFolder(bool can);

    // Lays the map out for a view of this size (in points).
    Q_INVOKABLE void setViewSize(qreal width, qreal height);
    QSizeF viewSize() const { return m_viewSize; }

    const std::vector<TreemapCell>& cells() const { return m_cells; }
    int cellCount() const { return int(m_cells.size()); }
    // The hovered cell (an index into cells()), or -1. Shares hoverChanged and cellsChanged.
    int hoverCell() const { return m_hoverCell; }
    QVariantList thumbs() const;
    TreemapThumbModel* thumbModel() const { return m_thumbModel; }

    // The drawn cell under a point of the view, or -1.
    Q_INVOKABLE int cellAt(qreal x, qreal y) const;

    // The pointer is at (x, y): the cell under it is hovered, or none outside every cell.
    Q_INVOKABLE void pointerAt(qreal x, qreal y);
    Q_INVOKABLE void pointerLeft();

    // A single click on a cell: with `toggle` (Ctrl held) its path is added to or removed
    // from the selection, otherwise the selection becomes exactly its path.
    Q_INVOKABLE void click(int cell, bool toggle);
    // A double click: a folder opens through openFolder() when the host can; anything else
    // toggles the preview of its path alone.
    Q_INVOKABLE void doubleClick(int cell);
    // Space: previews the selected items that are not folders, in item order, else the
    // hovered item (a folder too), else an empty list (which closes an open preview).
    Q_INVOKABLE void space();
    // The context menu of a cell over the current selection and items; owned by the caller
    // (QML takes it). Null for a cell that is not drawn or without a state.
    Q_INVOKABLE ItemMenuModel* menuFor(int cell);
    // What the menus reach beyond the state (tests record them).
    void setMenuServices(ItemMenuServices services) { m_menuServices = std::move(services); }

  signals:
    void stateChanged();
    void itemsChanged();
    void selectionChanged();
    void hoverChanged();
    void canOpenFolderChanged();
    void openFolder(const QString& path);
    // The cells were laid out again: every cell is to be painted.
    void cellsChanged();
    // Only these cells (indices into cells()) changed their selected flag. A hover changes no
    // cell's drawing but hoverCell() (and says hoverChanged).
    void cellsUpdated(const QList<int>& cells);

  private:
    void relayout();
    QList<ThumbSpot> spots() const;
    void setHover(const QString& path);
    void refreshFlags();

    QPointer<AppState> m_state;
    QList<BrowserItem> m_items;
    std::vector<Category::Id> m_categories;  // by item
    QStringList m_selection;
    QString m_hover;
    bool m_canOpenFolder = false;
    QSizeF m_viewSize;
    std::vector<TreemapCell> m_cells;
    int m_hoverCell = -1;
    ItemMenuServices m_menuServices;
    TreemapThumbModel* m_thumbModel;
};
