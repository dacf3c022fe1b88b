/*
 * Turns a list of items into the cells of a map and keeps track of which are selected or hovered.
 * New items or a new size go through relayout(), which rebuilds m_cells; a new selection or hover
 * goes through refreshFlags(), which only alters flags in place. Pointer positions become cell
 * numbers in cellAt(), and clicks end in setSelection(). A cell number is an index into m_cells,
 * not m_items, and holds only until the next layout. The thumbnail spots are derived from the
 * cells and passed to a list model that keeps the rows it can.
 */
#include "TreemapModel.h"

#include <QSet>
#include <algorithm>

#include "AppState.h"
#include "ItemMenuModel.h"
#include "Squarify.h"

namespace {
enum ThumbRole { PathRole = Qt::UserRole + 1, LeftRole, TopRole, SideRole };
}

int TreemapThumbModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_spots.size());
}

QVariant TreemapThumbModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_spots.size()) return {};
    const ThumbSpot& spot = m_spots[index.row()];
    switch (role) {
        case PathRole:
            return spot.path;
        case LeftRole:
            return spot.x;
        case TopRole:
            return spot.y;
        case SideRole:
            return spot.side;
        default:
            return {};
    }
}

QHash<int, QByteArray> TreemapThumbModel::roleNames() const {
    return {{PathRole, "path"}, {LeftRole, "spotX"}, {TopRole, "spotY"}, {SideRole, "side"}};
}

// Removes the rows no longer wanted, moves the kept ones in place, then appends the new ones. Kept
// rows hold their position, so the row order can differ from the order of `spots`.
void TreemapThumbModel::update(const QList<ThumbSpot>& spots) {
    QHash<QString, const ThumbSpot*> wanted;
    for (const ThumbSpot& spot : spots) wanted.insert(spot.path, &spot);
    // Backwards, so that a removal does not shift the rows still to be checked.
    for (int row = int(m_spots.size()) - 1; row >= 0; --row) {
        if (wanted.contains(m_spots[row].path)) continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_spots.removeAt(row);
        endRemoveRows();
    }
    // The spots that moved, as one change from the first to the last (a resize moves them all).
    QSet<QString> kept;
    int first = -1;
    int last = -1;
    for (int row = 0; row < m_spots.size(); ++row) {
        // The lookup cannot come back null: the loop above left only rows whose path is wanted.
        const ThumbSpot& now = *wanted.value(m_spots[row].path);
        kept.insert(now.path);
        if (now == m_spots[row]) continue;
        m_spots[row] = now;
        if (first < 0) first = row;
        last = row;
    }
    // Unchanged rows in between are announced too: if rows 1 and 4 moved, the range is 1 to 4. The
    // path is left out because it is what identifies the row.
    if (first >= 0) emit dataChanged(index(first), index(last), {LeftRole, TopRole, SideRole});
    QList<ThumbSpot> added;
    for (const ThumbSpot& spot : spots)
        if (!kept.contains(spot.path)) added.append(spot);
    if (added.isEmpty()) return;
    // The last row is inclusive: with 3 rows and 2 added, the new ones are 3 to 4.
    beginInsertRows(QModelIndex(), int(m_spots.size()), int(m_spots.size() + added.size()) - 1);
    m_spots.append(added);
    endInsertRows();
}

TreemapModel::TreemapModel(QObject* parent) : QObject(parent), m_thumbModel(new TreemapThumbModel(this)) {}

TreemapModel::~TreemapModel() = default;

AppState* TreemapModel::state() const {
    return m_state;
}

void TreemapModel::setState(AppState* state) {
    if (m_state == state) return;
    m_state = state;
    emit stateChanged();
}

void TreemapModel::setItems(const QList<BrowserItem>& items) {
    if (m_items == items) return;
    m_items = items;
    // One category per item, at the same index. It has to be complete before relayout(), which
    // reads it by item index.
    m_categories.clear();
    m_categories.reserve(size_t(items.size()));
    for (const BrowserItem& item : m_items)
        m_categories.push_back(
            (item.isFolder ? Category::ofFolder(item.path) : Category::ofKind(item.kind)).id());
    emit itemsChanged();
    relayout();
}

void TreemapModel::setItemList(const QVariant& items) {
    // An invalid variant leaves the items as they are, while a valid one that cannot be converted
    // gives an empty list and clears the map.
    if (items.isValid()) setItems(items.value<QList<BrowserItem>>());
}

void TreemapModel::setSelection(const QStringList& paths) {
    // The order counts: the same paths in another order are announced as a new selection, though
    // no cell's flag changes.
    if (m_selection == paths) return;
    m_selection = paths;
    emit selectionChanged();
    refreshFlags();
}

void TreemapModel::setCanOpenFolder(bool can) {
    if (m_canOpenFolder == can) return;
    m_canOpenFolder = can;
    emit canOpenFolderChanged();
}

void TreemapModel::setViewSize(qreal width, qreal height) {
    const QSizeF size(std::max<qreal>(width, 0), std::max<qreal>(height, 0));
    if (size == m_viewSize) return;
    m_viewSize = size;
    relayout();
}

ItemCard TreemapModel::hoverCard() const {
    if (m_hover.isEmpty()) return ItemCard();
    for (const BrowserItem& item : m_items)
        if (item.path == m_hover) return ItemCard(item);
    return ItemCard();
}

void TreemapModel::relayout() {
    // Sizes 0 and 1 both weigh one byte, so that an empty file still gets its cell.
    std::vector<double> weights;
    weights.reserve(m_items.size());
    for (const BrowserItem& item : m_items) weights.push_back(double(std::max<qint64>(item.size, 1)));
    const auto rects = Squarify::layout(weights, {0, 0, m_viewSize.width(), m_viewSize.height()});
    const QSet<QString> selected(m_selection.begin(), m_selection.end());
    std::vector<TreemapCell> cells;
    cells.reserve(m_items.size());
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const Squarify::Rect& r = rects[size_t(i)];
        // A cell of a point or less is not drawn at all: it can be neither hovered nor clicked.
        if (!(r.width > 1 && r.height > 1)) continue;
        const BrowserItem& item = m_items[i];
        cells.push_back({item, QRectF(r.x, r.y, r.width, r.height), selected.contains(item.path),
                         !m_hover.isEmpty() && item.path == m_hover, m_categories[size_t(i)]});
    }
    // Compared before the move replaces the old cells. An equal layout touches neither the
    // thumbnails nor the listeners of cellsChanged.
    const bool same = cells == m_cells;
    m_cells = std::move(cells);
    const auto hovered =
        std::find_if(m_cells.begin(), m_cells.end(), [](const TreemapCell& c) { return c.hovered; });
    m_hoverCell = hovered == m_cells.end() ? -1 : int(hovered - m_cells.begin());
    if (!same) {
        // Before the signal, so that whoever reacts to it finds thumbnails that match the new
        // cells.
        m_thumbModel->update(spots());
        emit cellsChanged();
    }
    // The hovered item may have left the map.
    if (!m_hover.isEmpty() && m_hoverCell < 0) setHover(QString());
}

// Lists only the cells whose selection changed. A hover change is written to the flags and
// m_hoverCell without being listed; setHover() announces it.
void TreemapModel::refreshFlags() {
    const QSet<QString> selected(m_selection.begin(), m_selection.end());
    QList<int> changed;
    m_hoverCell = -1;
    for (size_t i = 0; i < m_cells.size(); ++i) {
        TreemapCell& cell = m_cells[i];
        const bool isSelected = selected.contains(cell.item.path);
        cell.hovered = !m_hover.isEmpty() && cell.item.path == m_hover;
        if (cell.hovered) m_hoverCell = int(i);
        if (isSelected == cell.selected) continue;
        cell.selected = isSelected;
        changed.append(int(i));
    }
    if (!changed.isEmpty()) emit cellsUpdated(changed);
}

QVariantList TreemapModel::thumbs() const {
    QVariantList out;
    for (const ThumbSpot& spot : m_thumbModel->spots()) out.append(QVariant::fromValue(spot));
    return out;
}

QList<ThumbSpot> TreemapModel::spots() const {
    QList<ThumbSpot> out;
    for (const TreemapCell& cell : m_cells) {
        const QRectF& r = cell.rect;
        // A cell of exactly 90 by 70 gets no thumbnail. One of 200 by 100 at the origin gets a
        // side of 55, centred at x 72.5 and y 22.5.
        if (cell.item.isFolder || !(r.width() > 90 && r.height() > 70)) continue;
        ThumbSpot spot;
        spot.path = cell.item.path;
        spot.side = std::min(r.width(), r.height()) * 0.55;
        spot.x = r.center().x() - spot.side / 2;
        spot.y = r.center().y() - spot.side / 2;
        out.append(spot);
    }
    return out;
}

int TreemapModel::cellAt(qreal x, qreal y) const {
    for (size_t i = 0; i < m_cells.size(); ++i) {
        // With cells from 0 to 50 and from 50 to 100, x = 50 is in the second.
        const QRectF& r = m_cells[i].rect;
        // Half-open, so that a point on a shared edge belongs to one cell only.
        if (x >= r.left() && x < r.right() && y >= r.top() && y < r.bottom()) return int(i);
    }
    return -1;
}

void TreemapModel::setHover(const QString& path) {
    if (m_hover == path) return;
    m_hover = path;
    // Before the signal, so that listeners reading the hovered cell get the new index.
    refreshFlags();
    emit hoverChanged();
}

void TreemapModel::pointerAt(qreal x, qreal y) {
    const int cell = cellAt(x, y);
    setHover(cell < 0 ? QString() : m_cells[size_t(cell)].item.path);
}

void TreemapModel::pointerLeft() {
    setHover(QString());
}

void TreemapModel::click(int cell, bool toggle) {
    if (cell < 0 || size_t(cell) >= m_cells.size()) return;
    const QString& path = m_cells[size_t(cell)].item.path;
    // Edited as a copy, since setSelection() compares it with the current list. From {a, b}, a
    // plain click on a gives {a}, a toggle of a gives {b}, and a toggle of c gives {a, b, c}.
    QStringList next = m_selection;
    if (!toggle)
        next = {path};
    else if (next.contains(path))
        next.removeAll(path);
    else
        next.append(path);
    setSelection(next);
}

void TreemapModel::doubleClick(int cell) {
    if (cell < 0 || size_t(cell) >= m_cells.size()) return;
    const BrowserItem& item = m_cells[size_t(cell)].item;
    if (item.isFolder && m_canOpenFolder) {
        emit openFolder(item.path);
        return;
    }
    // Also reached by a folder when folders cannot be opened.
    if (m_state) m_state->quickLook()->toggle({item.path});
}

// Takes the selected files in item order, including those too small to be drawn, and leaves
// folders out. If none remain, the hovered item is used, even if it is a folder.
void TreemapModel::space() {
    const QSet<QString> selected(m_selection.begin(), m_selection.end());
    QStringList paths;
    for (const BrowserItem& item : m_items)
        if (!item.isFolder && selected.contains(item.path)) paths.append(item.path);
    if (paths.isEmpty() && !m_hover.isEmpty()) paths.append(m_hover);
    if (m_state) m_state->quickLook()->toggle(paths);
}

ItemMenuModel* TreemapModel::menuFor(int cell) {
    if (!m_state || cell < 0 || size_t(cell) >= m_cells.size()) return nullptr;
    auto* menu = new ItemMenuModel(m_state, m_cells[size_t(cell)].item, m_selection, m_items, m_canOpenFolder,
                                   m_menuServices);
    // Passes the menu's request on as this model's own signal, so listeners handle it just like a
    // double click on a folder.
    connect(menu, &ItemMenuModel::openFolder, this, &TreemapModel::openFolder);
    return menu;
}
