#include "FileBrowserController.h"

#include <QDir>
#include <QFontMetricsF>
#include <QLocale>
#include <QMetaType>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "BrowseSettings.h"
#include "Defaults.h"
#include "Fmt.h"
#include "KindStyle.h"
#include "MediaKind.h"
#include "Permissions.h"
#include "QuickLookState.h"
#include "TrashRequest.h"

namespace {

const QString kTileKey = QStringLiteral("tileSize");

// The table's columns that sort, by column number.
std::optional<SortKey::Field> fieldOf(int column) {
    switch (column) {
        case 1:
            return SortKey::Field::name;
        case 2:
            return SortKey::Field::size;
        case 3:
            return SortKey::Field::date;
        case 4:
            return SortKey::Field::kind;
        case 8:
            return SortKey::Field::path;
        default:
            return std::nullopt;
    }
}

QString whereOf(const QString& path) {
    const QString parent = path.left(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/')), 1));
    const QString home = QDir::homePath();
    if (parent == home) return QStringLiteral("~");
    if (parent.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + parent.mid(home.size());
    return parent;
}

bool isMedia(const BrowserItem& item) {
    return item.kind == QLatin1String("image") || item.kind == QLatin1String("video") ||
           MediaKind::isPicture(item.path) || MediaKind::isVideo(item.path);
}

}  // namespace

// --- BrowserItemListModel

int BrowserItemListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_shown ? 0 : int(m_source.size());
}

int BrowserItemListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 9;
}

QVariant BrowserItemListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const BrowserItem& item = at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case NameRole:
            return item.name;
        case PathRole:
            return item.path;
        case SizeTextRole:
            return Fmt::bytes(item.size);
        case DateTextRole:
            return item.date() > 0 ? Fmt::dateF(item.date()) : QStringLiteral("—");
        case KindRole:
            return item.kind;
        case KindIconRole:
            return KindStyle::icon(item.isFolder ? QStringLiteral("folder") : item.kind);
        case KindColorRole:
            return KindStyle::color(item.isFolder ? QStringLiteral("folder") : item.kind);
        case BadgeRole:
            return item.badge.value_or(QString());
        case BadgeOrangeRole:
            return item.badgeColor == BadgeColor::orange;
        case IlvoRemoveRole:
            return item.ilvoCall == QStringLiteral("remove");
        case DetailRole:
            return item.detail.value_or(QString());
        case SymbolRole:
            return item.symbol.value_or(QString());
        case IsFolderRole:
            return item.isFolder;
        case MemoryRole:
            return item.memory;
        case MediaRole:
            return isMedia(item);
        case CaptionLeftRole:
            return item.badge ? *item.badge : Fmt::bytes(item.size);
        case CaptionRightRole:
            // With a badge the size goes right (in a selectable grid); without, the last use.
            if (item.badge) return m_selectable ? Fmt::bytes(item.size) : Fmt::sizeFloor(item.size);
            if (item.lastUsed || item.modified)
                return Fmt::ago(item.lastUsed ? item.lastUsed : item.modified);
            return QString();
        case SizeFloorRole:
            return Fmt::sizeFloor(item.size);
        case LastOpenedRole:
            return Fmt::ago(item.lastUsed);
        case ModifiedRole:
            return Fmt::ago(item.modified);
        case WhereRole:
            return whereOf(item.path);
        case PlaceRole:
            return m_repeatedNames.contains(item.name) ? whereOf(item.path) : QString();
        case HelpRole:
            return item.help.value_or(item.detail.value_or(QString()));
        case TooltipRole: {
            const std::optional<QString> more = item.help ? item.help : item.detail;
            return more ? item.path + QLatin1Char('\n') + *more : item.path;
        }
        case SelectedRole:
            return bool(m_on[size_t(index.row())]);
        case AccessibleRole: {
            QStringList parts{item.name, Fmt::bytes(item.size)};
            if (item.badge) parts.append(*item.badge);
            return parts.join(QStringLiteral(", "));
        }
        default:
            return {};
    }
}

QHash<int, QByteArray> BrowserItemListModel::roleNames() const {
    return {{Qt::DisplayRole, "display"},
            {PathRole, "path"},
            {NameRole, "name"},
            {SizeTextRole, "sizeText"},
            {DateTextRole, "dateText"},
            {KindRole, "kind"},
            {KindIconRole, "kindIcon"},
            {KindColorRole, "kindColor"},
            {BadgeRole, "badge"},
            {BadgeOrangeRole, "badgeOrange"},
            {IlvoRemoveRole, "ilvoRemove"},
            {DetailRole, "detail"},
            {SymbolRole, "symbol"},
            {IsFolderRole, "isFolder"},
            {MemoryRole, "memory"},
            {MediaRole, "media"},
            {CaptionLeftRole, "captionLeft"},
            {CaptionRightRole, "captionRight"},
            {SizeFloorRole, "sizeFloorText"},
            {LastOpenedRole, "lastOpened"},
            {ModifiedRole, "modifiedText"},
            {WhereRole, "where"},
            {PlaceRole, "place"},
            {TooltipRole, "tooltip"},
            {HelpRole, "help"},
            {SelectedRole, "selected"},
            {AccessibleRole, "accessibleName"}};
}

void ItemPaths::setItems(const QList<BrowserItem>& items) {
    m_first.clear();
    m_first.reserve(items.size());
    m_same.resize(size_t(items.size()));
    std::vector<int> last(size_t(items.size()));  // by first position: the last one so far
    for (int i = 0; i < int(items.size()); ++i) {
        m_same[size_t(i)] = i;
        const auto found = m_first.constFind(items[i].path);
        if (found == m_first.cend()) {
            m_first.insert(items[i].path, i);
            last[size_t(i)] = i;
            continue;
        }
        const int first = found.value();
        m_same[size_t(last[size_t(first)])] = i;
        m_same[size_t(i)] = first;
        last[size_t(first)] = i;
    }
}

void ItemPaths::mark(std::vector<char>& on, int index, char value) const {
    int i = index;
    do {
        on[size_t(i)] = value;
        i = m_same[size_t(i)];
    } while (i != index);
}

const QList<BrowserItem>& BrowserItemListModel::items() const {
    if (!m_rows) {
        m_rows.emplace();
        m_rows->reserve(qsizetype(m_source.size()));
        for (const int i : m_source) m_rows->append(m_all[i]);
    }
    return *m_rows;
}

bool BrowserItemListModel::sameRows(const QList<BrowserItem>& all, const std::vector<int>& source) const {
    if (source.size() != m_source.size()) return false;
    const bool sameList = all.constData() == m_all.constData();
    for (size_t row = 0; row < source.size(); ++row) {
        if (sameList && source[row] == m_source[row]) continue;
        if (all[source[row]] != m_all[m_source[row]]) return false;
    }
    return true;
}

void BrowserItemListModel::setItems(const QList<BrowserItem>& all, std::vector<int> source,
                                    const std::vector<char>& selected) {
    if (sameRows(all, source)) {
        m_all = all;
        noteRepeatedNames();
        setSource(std::move(source));
        setSelected(selected);
        return;
    }
    if (m_shown) beginResetModel();
    m_all = all;
    noteRepeatedNames();
    setSource(std::move(source));
    m_selected = selected;
    if (m_shown) {
        markSelected();
        endResetModel();
    }
}

void BrowserItemListModel::noteRepeatedNames() {
    m_repeatedNames.clear();
    QSet<QString> seen;
    seen.reserve(m_all.size());
    for (const BrowserItem& item : m_all)
        if (seen.contains(item.name))
            m_repeatedNames.insert(item.name);
        else
            seen.insert(item.name);
}

void BrowserItemListModel::setSource(std::vector<int> source) {
    m_source = std::move(source);
    m_rows.reset();
    m_rowOfItem.assign(m_source.size(), -1);
    for (size_t row = 0; row < m_source.size(); ++row) m_rowOfItem[size_t(m_source[row])] = int(row);
}

void BrowserItemListModel::reorder(const QList<BrowserItem>& all, std::vector<int> source) {
    if (!m_shown || sameRows(all, source)) {
        m_all = all;
        setSource(std::move(source));
        return;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> moved;  // by persistent index: its item's position
    moved.reserve(size_t(before.size()));
    for (const QModelIndex& i : before) moved.push_back(m_source[size_t(i.row())]);
    m_all = all;
    setSource(std::move(source));
    markSelected();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after.append(index(m_rowOfItem[size_t(moved[size_t(i)])], before[i].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int BrowserItemListModel::rowOf(const QString& path) const {
    const int item = m_paths.indexOf(path);
    return item < 0 || size_t(item) >= m_rowOfItem.size() ? -1 : m_rowOfItem[size_t(item)];
}

void BrowserItemListModel::markSelected() {
    m_on.assign(m_source.size(), false);
    if (m_selected.empty()) return;
    for (size_t row = 0; row < m_source.size(); ++row) m_on[row] = m_selected[size_t(m_source[row])];
}

void BrowserItemListModel::setSelected(const std::vector<char>& selected) {
    m_selected = selected;
    if (!m_shown) return;  // marked when shown
    int first = -1;
    int last = -1;
    for (size_t row = 0; row < m_source.size(); ++row) {
        const char on = m_selected[size_t(m_source[row])];
        if (on == m_on[row]) continue;
        m_on[row] = on;
        if (first < 0) first = int(row);
        last = int(row);
    }
    if (first >= 0) emit dataChanged(index(first, 0), index(last, columnCount() - 1), {SelectedRole});
}

void BrowserItemListModel::setSelectable(bool selectable) {
    if (m_selectable == selectable) return;
    m_selectable = selectable;
    if (m_shown && !m_source.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void BrowserItemListModel::setShown(bool shown) {
    if (m_shown == shown) return;
    beginResetModel();
    m_shown = shown;
    if (m_shown) markSelected();
    endResetModel();
}

// --- FileBrowserController

FileBrowserController::FileBrowserController(QObject* parent)
    : FileBrowserController(Defaults::standard(), parent) {}

FileBrowserController::FileBrowserController(Defaults& defaults, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_grid(new BrowserItemListModel(m_paths, this)),
      m_table(new BrowserItemListModel(m_paths, this)),
      m_barModel(new SelectionBarModel(this)) {
    const QVariant tile = m_defaults.object(kTileKey);
    bool isNumber = false;
    const double size = tile.toDouble(&isNumber);
    if (isNumber && size > 0) m_tileSize = size;
    connect(&BrowseSettings::instance(), &BrowseSettings::changed, this,
            &FileBrowserController::followSettings);
    connect(m_barModel, &SelectionBarModel::clearRequested, this, [this] { edit({}); });
    connect(this, &FileBrowserController::layoutChanged, this, &FileBrowserController::showLayout);
    showLayout();
}

void FileBrowserController::showLayout() {
    const bool grid = layout() == BrowserLayout(BrowserLayout::grid).rawValue();
    m_grid->setShown(grid);
    m_table->setShown(!grid);
}

FileBrowserController::~FileBrowserController() = default;

void FileBrowserController::componentComplete() {
    m_started = true;
    if (m_pinIlvo) {
        m_sortOrder = {{SortKey::Field::ilvoRank, true}, {SortKey::Field::size, false}};
    } else if (m_sortable) {
        const auto stored = BrowserSort::fromRawValue(
            m_defaults.string(QStringLiteral("sort.") + m_layoutKey).value_or(QString()));
        m_sortOrder = {stored.value_or(BrowserSort::newest).comparator()};
    } else {
        m_sortOrder = {{SortKey::Field::size, false}};
    }
    emit sortChanged();
    rebuild(true);
}

void FileBrowserController::followSettings(const QString& key) {
    if (key == kTileKey) {
        bool isNumber = false;
        const double size = m_defaults.object(kTileKey).toDouble(&isNumber);
        if (isNumber && size > 0 && size != m_tileSize) {
            m_tileSize = size;
            emit tileSizeChanged();
            emit gridWidthChanged();  // the column count
        }
    } else if (key == QStringLiteral("layout.") + m_layoutKey) {
        emit layoutChanged();
    }
}

AppState* FileBrowserController::state() const {
    return m_barModel->state();
}

void FileBrowserController::setState(AppState* state) {
    if (m_barModel->state() == state) return;
    m_barModel->setState(state);
    emit stateChanged();
}

void FileBrowserController::setQuickLookState(QuickLookState* quickLook) {
    if (m_quickLook == quickLook) return;
    m_quickLook = quickLook;
    emit partsChanged();
}

void FileBrowserController::setPermissions(Permissions* permissions) {
    if (m_permissions == permissions) return;
    if (m_permissions) disconnect(m_permissions, nullptr, this, nullptr);
    m_permissions = permissions;
    if (permissions)
        connect(permissions, &Permissions::photosChanged, this, &FileBrowserController::photosBarChanged);
    emit partsChanged();
    emit photosBarChanged();
}

void FileBrowserController::setItems(const QList<BrowserItem>& items) {
    if (items == m_items) return;
    m_items = items;
    m_order.setItems(m_items);
    m_paths.setItems(m_items);
    m_inLibrary.resize(size_t(m_items.size()));
    m_allPaths.clear();
    m_allPaths.reserve(m_items.size());
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        m_inLibrary[size_t(i)] = TrashRequest::isLibraryPath(m_items.at(i).path);
        m_allPaths.append(m_items.at(i).path);
    }
    m_on.assign(size_t(m_items.size()), 0);
    for (const QString& path : std::as_const(m_selection))
        if (const int i = m_paths.indexOf(path); i >= 0) m_paths.mark(m_on, i, 1);
    // An anchor that left the items stays: the next arrow key then starts at the first item.
    rebuild(false);
    emit itemsChanged();
    emit photosBarChanged();
}

QVariant FileBrowserController::itemsVariant() const {
    return QVariant::fromValue(m_items);
}

void FileBrowserController::setItemsVariant(const QVariant& items) {
    setItems(items.value<QList<BrowserItem>>());
}

void FileBrowserController::setSelection(const QStringList& paths) {
    if (paths == m_selection) return;
    std::vector<char> on(m_items.size(), 0);
    for (const QString& path : paths)
        if (const int i = m_paths.indexOf(path); i >= 0) m_paths.mark(on, i, 1);
    apply(paths, std::move(on));
    // A list cleared from outside (Deselect, a folder opened and left) starts its keys again
    // at the first row.
    if (layout() == QLatin1String("list")) anchorOnSelection();
}

void FileBrowserController::editTo(const QStringList& paths, std::vector<char> on) {
    if (paths != m_selection) apply(paths, std::move(on));
    emit selectionEdited(paths);
}

void FileBrowserController::apply(const QStringList& paths, std::vector<char> on) {
    m_selection = paths;
    m_on = std::move(on);
    m_grid->setSelected(m_on);
    m_table->setSelected(m_on);
    updateBar();
    emit selectionChanged();
}

bool FileBrowserController::isSelected(const QString& path) const {
    const int i = m_paths.indexOf(path);
    return i >= 0 ? bool(m_on[size_t(i)]) : m_selection.contains(path);
}

void FileBrowserController::updateBar() {
    std::vector<int> positions;
    positions.reserve(size_t(std::count(m_on.begin(), m_on.end(), 1)));
    qint64 total = 0;
    qsizetype inPhotos = 0;
    for (size_t i = 0; i < m_on.size(); ++i)
        if (m_on[i]) {
            positions.push_back(int(i));
            total += m_items.at(qsizetype(i)).size;
            inPhotos += m_inLibrary[i];
        }
    m_barModel->setItems(m_items, std::move(positions), total, inPhotos);
}

void FileBrowserController::edit(const QStringList& paths) {
    setSelection(paths);
    emit selectionEdited(paths);
}

void FileBrowserController::setActionable(bool on) {
    if (m_actionable == on) return;
    m_actionable = on;
    m_grid->setSelectable(on);
    m_table->setSelectable(on);
    emit configChanged();
}

void FileBrowserController::setLayoutKey(const QString& key) {
    if (m_layoutKey == key) return;
    m_layoutKey = key;
    emit configChanged();
    emit layoutChanged();
}

void FileBrowserController::setForcedLayout(const QString& layout) {
    if (m_forcedLayout == layout) return;
    m_forcedLayout = layout;
    emit layoutChanged();
}

QString FileBrowserController::storedLayout() const {
    const auto stored = BrowserLayout::fromRawValue(
        m_defaults.string(QStringLiteral("layout.") + m_layoutKey).value_or(QString()));
    if (stored) return stored->rawValue();
    return BrowserLayout::fromRawValue(m_defaults.string(m_defaultLayout).value_or(m_defaultLayout))
        .value_or(BrowserLayout::grid)
        .rawValue();
}

void FileBrowserController::setStoredLayout(const QString& layout) {
    const auto parsed = BrowserLayout::fromRawValue(layout);
    if (!parsed) return;
    m_defaults.set(QStringLiteral("layout.") + m_layoutKey, parsed->rawValue());
    BrowseSettings::instance().written(QStringLiteral("layout.") + m_layoutKey);
}

QString FileBrowserController::layout() const {
    if (const auto forced = BrowserLayout::fromRawValue(m_forcedLayout)) return forced->rawValue();
    return storedLayout();
}

void FileBrowserController::setTileSize(double size) {
    size = std::clamp(size, 90.0, 320.0);
    if (size == m_tileSize) return;
    m_defaults.set(kTileKey, size);
    BrowseSettings::instance().written(kTileKey);  // followSettings() takes it, here and in every browser
}

void FileBrowserController::setGridWidth(double width) {
    if (width == m_gridWidth) return;
    m_gridWidth = width;
    emit gridWidthChanged();
}

int FileBrowserController::columnsFor(double width, double tileSize) {
    return std::max(1, int(std::floor((width - 24 + 12) / (tileSize + 12))));
}

int FileBrowserController::columns() const {
    return columnsFor(m_gridWidth, m_tileSize);
}

int FileBrowserController::anchorRow() const {
    return m_anchor ? m_grid->rowOf(*m_anchor) : -1;
}

void FileBrowserController::setAnchor(const std::optional<QString>& path) {
    if (m_anchor == path) return;
    m_anchor = path;
    emit anchorChanged();
    emit anchorRowChanged();
}

void FileBrowserController::setSortOrder(const QList<SortKey>& order) {
    if (order == m_sortOrder) return;
    m_sortOrder = order;
    if (m_sortable)
        if (const auto sort = currentSort())
            m_defaults.set(QStringLiteral("sort.") + m_layoutKey, sort->rawValue());
    emit sortChanged();
    rebuild(true);
}

std::optional<BrowserSort> FileBrowserController::currentSort() const {
    if (m_sortOrder.isEmpty()) return std::nullopt;
    for (BrowserSort sort : BrowserSort::allCases())
        if (sort.comparator() == m_sortOrder.front()) return sort;
    return std::nullopt;
}

QString FileBrowserController::currentSortName() const {
    const auto sort = currentSort();
    return sort ? sort->rawValue() : QString();
}

QString FileBrowserController::sortLabel() const {
    const auto sort = currentSort();
    return sort ? sort->label() : QStringLiteral("Sort");
}

int FileBrowserController::sortColumn() const {
    if (m_sortOrder.isEmpty()) return -1;
    for (int column : {1, 2, 3, 4, 8})
        if (fieldOf(column) == m_sortOrder.front().field) return column;
    return -1;
}

void FileBrowserController::rebuild(bool reordered) {
    const std::vector<qsizetype> positions = m_order.sorted(m_sortOrder);
    std::vector<int> sortedSource(positions.begin(), positions.end());
    const bool gridSorted = m_sortable || m_pinIlvo;
    std::vector<int> gridSource;
    if (gridSorted) {
        gridSource = sortedSource;
    } else {
        gridSource.resize(size_t(m_items.size()));
        std::iota(gridSource.begin(), gridSource.end(), 0);
    }
    if (reordered) {
        m_table->reorder(m_items, std::move(sortedSource));
        m_grid->reorder(m_items, std::move(gridSource));
    } else {
        m_table->setItems(m_items, std::move(sortedSource), m_on);
        m_grid->setItems(m_items, std::move(gridSource), m_on);
        updateBar();
    }
    emit anchorRowChanged();  // the anchor stays, its row may have moved
}

QList<BrowserItem> FileBrowserController::selectedItems() const {
    QList<BrowserItem> out;
    for (size_t i = 0; i < m_on.size(); ++i)
        if (m_on[i]) out.append(m_items[qsizetype(i)]);
    return out;
}

const BrowserItem* FileBrowserController::itemAt(const QString& path) const {
    for (const BrowserItem& item : m_items)
        if (item.path == path) return &item;
    return nullptr;
}

qreal FileBrowserController::nameWidth(const QFont& name, const QFont& detail) const {
    const QFontMetricsF nameMetrics(name);
    const QFontMetricsF detailMetrics(detail);
    qreal widest = 0;
    for (const BrowserItem& item : m_items) {
        // The symbol is 12 wide with 5 before the name.
        const qreal symbol = item.symbol && !item.symbol->isEmpty() ? 17 : 0;
        widest = std::max({widest, symbol + nameMetrics.horizontalAdvance(item.name),
                           detailMetrics.horizontalAdvance(item.detail.value_or(QString()))});
    }
    // Text layout rounds each line up to a whole pixel.
    return widest > 0 ? std::ceil(widest) + 1 : 0;
}

qreal FileBrowserController::noteWidth(const QFont& note) const {
    const QFontMetricsF metrics(note);
    qreal widest = 0;
    for (const BrowserItem& item : m_items) {
        if (!item.badge || item.badge->isEmpty()) continue;
        // The pin is 10 wide with 4 before the badge.
        const qreal pin = item.ilvoCall == QStringLiteral("remove") ? 14 : 0;
        widest = std::max(widest, pin + metrics.horizontalAdvance(*item.badge));
    }
    return widest > 0 ? std::ceil(widest) + 1 : 0;
}

QString FileBrowserController::countText() const {
    qint64 total = 0;
    for (const BrowserItem& item : m_items) total += item.size;
    return Fmt::count(m_items.size(), QStringLiteral("item")) + QStringLiteral(" · ") + Fmt::bytes(total);
}

Permissions* FileBrowserController::permissions() const {
    return m_permissions;
}

bool FileBrowserController::showPhotosBar() const {
    const Permissions* p = permissions();
    if (!p) return false;
    const Permissions::Status status = p->photos();
    if (status != Permissions::Status::unknown && status != Permissions::Status::denied) return false;
    return std::any_of(m_items.begin(), m_items.end(), [](const BrowserItem& i) {
        return i.path.contains(QLatin1String(".photoslibrary/"));
    });
}

void FileBrowserController::select(const BrowserItemListModel& model, int row, int modifiers) {
    if (row < 0 || row >= model.count()) return;
    const QString path = model.at(row).path;
    const int item = model.sourceOf(row);
    QStringList next = m_selection;
    std::vector<char> on = m_on;
    if (modifiers & Qt::ControlModifier) {
        if (on[size_t(item)])
            next.removeAll(path);
        else
            next.append(path);
        m_paths.mark(on, item, !on[size_t(item)]);
    } else if (modifiers & Qt::ShiftModifier) {
        // From the anchor, else the earliest selected item in this order.
        int from = -1;
        if (m_anchor) {
            from = model.rowOf(*m_anchor);
        } else {
            for (int r = 0; r < model.count() && from < 0; ++r)
                if (on[size_t(model.sourceOf(r))]) from = r;
        }
        if (from < 0) {
            next = {path};
            on.assign(on.size(), 0);
            m_paths.mark(on, item, 1);
        } else {
            next.reserve(next.size() + std::abs(row - from) + 1);
            for (int r = std::min(from, row); r <= std::max(from, row); ++r) {
                const int i = model.sourceOf(r);
                if (on[size_t(i)]) continue;
                next.append(m_allPaths.at(i));
                m_paths.mark(on, i, 1);
            }
        }
    } else {
        next = {path};
        on.assign(on.size(), 0);
        m_paths.mark(on, item, 1);
    }
    setAnchor(path);
    editTo(next, std::move(on));
}

void FileBrowserController::click(int row, int modifiers) {
    select(*m_grid, row, modifiers);
}

void FileBrowserController::tableClick(int row, int modifiers) {
    select(*m_table, row, modifiers);
    anchorOnSelection();
}

void FileBrowserController::anchorOnSelection() {
    if (m_anchor && isSelected(*m_anchor)) return;
    std::optional<QString> first;
    for (int r = 0; r < m_grid->count(); ++r)
        if (isSelected(m_grid->at(r).path)) {
            first = m_grid->at(r).path;
            break;
        }
    setAnchor(first);
    if (first && m_quickLook) m_quickLook->follow(*first);
}

void FileBrowserController::move(int key, bool extend) {
    const int step = key == Qt::Key_Left    ? -1
                     : key == Qt::Key_Right ? 1
                     : key == Qt::Key_Up    ? -columns()
                                            : columns();
    moveIn(*m_grid, step, extend);
}

void FileBrowserController::tableMove(int key, bool extend) {
    if (key == Qt::Key_Up || key == Qt::Key_Down) moveIn(*m_table, key == Qt::Key_Up ? -1 : 1, extend);
}

int FileBrowserController::tableAnchorRow() const {
    return m_anchor ? m_table->rowOf(*m_anchor) : -1;
}

void FileBrowserController::moveIn(const BrowserItemListModel& model, int step, bool extend) {
    if (model.count() == 0) return;
    const int found = m_anchor ? model.rowOf(*m_anchor) : -1;
    const int row = found < 0 ? 0 : std::clamp(found + step, 0, model.count() - 1);
    const QString path = model.at(row).path;
    const int item = model.sourceOf(row);
    QStringList next = m_selection;
    std::vector<char> on = m_on;
    if (!extend) {
        next = {path};
        on.assign(on.size(), 0);
    }
    if (!on[size_t(item)]) {
        if (extend) next.append(path);
        m_paths.mark(on, item, 1);
    }
    setAnchor(path);
    editTo(next, std::move(on));
    if (m_quickLook && m_quickLook->url()) m_quickLook->follow(path);
}

void FileBrowserController::open(const BrowserItem& item) {
    if (item.isFolder && m_canOpenFolder) {
        emit openFolder(item.path);
        return;
    }
    quickLookFrom(&item);
}

void FileBrowserController::openRow(int row) {
    if (row >= 0 && row < m_grid->count()) open(m_grid->at(row));
}

void FileBrowserController::openTableRow(int row) {
    if (row < 0 || row >= m_table->count()) return;
    // The acted-on set: the selection when the row is in it, else the row.
    if (!isSelected(m_table->at(row).path)) {
        open(m_table->at(row));
        return;
    }
    openSelection();
}

void FileBrowserController::openSelection() {
    for (int r = 0; r < m_grid->count(); ++r)
        if (isSelected(m_grid->at(r).path)) {
            const BrowserItem chosen = m_grid->at(r);
            open(chosen);
            return;
        }
}

void FileBrowserController::openAnchor() {
    if (!m_anchor) return;
    if (const BrowserItem* item = itemAt(*m_anchor)) {
        const BrowserItem chosen = *item;
        open(chosen);
    }
}

void FileBrowserController::quickLookFrom(const BrowserItem* item) {
    if (!m_quickLook) return;
    QStringList kept;
    for (int r = 0; r < m_grid->count(); ++r)
        if (const BrowserItem& i = m_grid->at(r); !i.isFolder && isSelected(i.path)) kept.append(i.path);
    std::optional<QString> current;
    if (item)
        current = item->path;
    else if (m_anchor && kept.contains(*m_anchor))
        current = m_anchor;
    else if (!kept.isEmpty())
        current = kept.front();
    QStringList list = kept;
    if (list.isEmpty() && current) list = {*current};
    m_quickLook->toggle(list, current);
}

void FileBrowserController::quickLook() {
    quickLookFrom(nullptr);
}

void FileBrowserController::selectAll() {
    // The list made with the items: shared, not copied path by path.
    editTo(m_allPaths, std::vector<char>(m_items.size(), 1));
}

void FileBrowserController::chooseSort(const QString& raw) {
    if (const auto sort = BrowserSort::fromRawValue(raw)) setSortOrder({sort->comparator()});
}

void FileBrowserController::headerClicked(int column) {
    const auto field = fieldOf(column);
    if (!field) return;
    if (!m_sortOrder.isEmpty() && m_sortOrder.front().field == *field)
        setSortOrder({{*field, !m_sortOrder.front().ascending}});
    else
        setSortOrder({{*field, *field == SortKey::Field::name || *field == SortKey::Field::kind ||
                                   *field == SortKey::Field::path}});
}

ItemMenuModel* FileBrowserController::menuFor(int row, bool table) {
    const BrowserItemListModel& order = table ? *m_table : *m_grid;
    AppState* state = m_barModel->state();
    if (!state || row < 0 || row >= order.count()) return nullptr;
    BrowserItem item = order.at(row);
    if (table && isSelected(item.path)) {
        for (int r = 0; r < m_grid->count(); ++r)
            if (isSelected(m_grid->at(r).path)) {
                item = m_grid->at(r);
                break;
            }
    }
    auto* menu = new ItemMenuModel(state, item, m_selection, m_items, m_canOpenFolder, m_menuServices);
    connect(menu, &ItemMenuModel::openFolder, this, &FileBrowserController::openFolder);
    return menu;
}
