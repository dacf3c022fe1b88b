// The one file browser of every file list (Browse, Clean Up, Memories): the items as a grid of
// tiles or a table, with plain, Ctrl and Shift selection, the arrow keys of the grid, Return,
// Space, select-all, the sort (a header click in the table, the sort menu), the stored layout,
// sort and tile size, the count and total, the Photos access bar's condition and the selection
// bar. The caller owns the items and the selection: the controller is given both and hands an
// edited selection back through selectionEdited. "The first member" of a set of paths is the
// one earliest in display order.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractTableModel>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSet>
#include <QStringList>
#include <optional>
#include <vector>

#include "BrowserItem.h"
#include "BrowserSort.h"
#include "ItemMenuModel.h"
#include "Permissions.h"
#include "SelectionBarModel.h"

class AppState;
class Defaults;
class QuickLookState;

// The items' positions by path, for the selection and the rows of the models: a path's first
// position, and for each position the next one with the same path (round to the first), so
// that every item with a selected path is marked.
class ItemPaths {
  public:
    void setItems(const QList<BrowserItem>& items);
    // The first position of `path`; -1 for none.
    int indexOf(const QString& path) const { return m_first.value(path, -1); }
    // Sets `on` at `index` and at every other position with its path.
    void mark(std::vector<char>& on, int index, char value) const;

  private:
    QHash<QString, int> m_first;
    std::vector<int> m_same;
};

// The items as rows for the grid (one column) and the table (nine columns: picture, "Name",
// "Size", "Date", "Kind", the note, "Last opened", "Modified", "Where"). Each row's values are
// its roles in every column. A selection change is one change of "selected" over the rows
// from the first to the last whose state changed; a new order of the same items moves the
// rows (the view keeps its delegates). A model whose view is hidden has no rows and sends
// nothing: it takes its items at once when shown again. Rows name their item by its position
// among the controller's items, so the selection and the rows of a path need no text.
class BrowserItemListModel : public QAbstractTableModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by FileBrowserController")

  public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        NameRole,
        SizeTextRole,
        DateTextRole,
        KindRole,
        KindIconRole,
        KindColorRole,
        BadgeRole,
        BadgeOrangeRole,
        IlvoRemoveRole,
        DetailRole,
        SymbolRole,
        IsFolderRole,
        MemoryRole,
        MediaRole,
        CaptionLeftRole,
        CaptionRightRole,
        SizeFloorRole,
        LastOpenedRole,
        ModifiedRole,
        WhereRole,
        TooltipRole,
        HelpRole,  // the help text, else the detail
        SelectedRole,
        AccessibleRole,
        PlaceRole,  // the folder it is in ("~/Music") when another item has its name, else empty
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    explicit BrowserItemListModel(const ItemPaths& paths, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_paths(paths) {}

    // The rows' items in row order; listed at the first call after a change (at() and count()
    // read them without a copy).
    const QList<BrowserItem>& items() const;
    const BrowserItem& at(int row) const { return m_all[m_source[size_t(row)]]; }
    // The rows, shown or not.
    int count() const { return int(m_source.size()); }
    // New items, row r being the item at `source[r]` of `all` (the controller's items, shared
    // rather than copied), and the selection by item position: the view starts again unless
    // every row shows the same item as before.
    void setItems(const QList<BrowserItem>& all, std::vector<int> source, const std::vector<char>& selected);
    // The items of setItems in another order.
    void reorder(const QList<BrowserItem>& all, std::vector<int> source);
    // The selection by item position.
    void setSelected(const std::vector<char>& selected);
    void setSelectable(bool selectable);
    bool shown() const { return m_shown; }
    void setShown(bool shown);
    // The row of `path` among the items, shown or not; -1 for none.
    int rowOf(const QString& path) const;
    // The controller's position of the item in `row`.
    int sourceOf(int row) const { return m_source[size_t(row)]; }

  private:
    void setSource(std::vector<int> source);
    void markSelected();
    // Whether row r of `source` over `all` shows the item it shows now, for every row.
    bool sameRows(const QList<BrowserItem>& all, const std::vector<int>& source) const;
    // The names more than one item of `m_all` has.
    void noteRepeatedNames();

    const ItemPaths& m_paths;
    QList<BrowserItem> m_all;                          // by item position
    mutable std::optional<QList<BrowserItem>> m_rows;  // items() once listed
    std::vector<int> m_source;                         // by row: the item's position
    std::vector<int> m_rowOfItem;                      // by item position: its row
    std::vector<char> m_selected;                      // by item position
    std::vector<char> m_on;                            // by row: selected
    QSet<QString> m_repeatedNames;                     // names of more than one item
    bool m_selectable = true;
    bool m_shown = true;
};

class FileBrowserController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The window state the selection bar and the item menus act on; the controller only hands
    // it to them.
    Q_PROPERTY(AppState* state READ state WRITE setState NOTIFY stateChanged)
    Q_MOC_INCLUDE("AppState.h")
    // The preview that Space and opening a file toggle and that a selection change moves.
    Q_PROPERTY(QuickLookState* quickLookState READ quickLookState WRITE setQuickLookState NOTIFY partsChanged)
    Q_MOC_INCLUDE("QuickLookState.h")
    // A QList<BrowserItem> (the page models hand theirs on as it is).
    Q_PROPERTY(QVariant items READ itemsVariant WRITE setItemsVariant NOTIFY itemsChanged)
    Q_PROPERTY(QStringList selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString emptyText MEMBER m_emptyText NOTIFY configChanged)
    Q_PROPERTY(bool actionable READ actionable WRITE setActionable NOTIFY configChanged)
    Q_PROPERTY(bool showNames MEMBER m_showNames NOTIFY configChanged)
    Q_PROPERTY(bool showControls MEMBER m_showControls NOTIFY configChanged)
    Q_PROPERTY(bool bar MEMBER m_bar NOTIFY configChanged)
    Q_PROPERTY(QString forcedLayout READ forcedLayout WRITE setForcedLayout NOTIFY layoutChanged)
    Q_PROPERTY(bool sortable MEMBER m_sortable NOTIFY configChanged)
    Q_PROPERTY(QString layoutKey READ layoutKey WRITE setLayoutKey NOTIFY configChanged)
    Q_PROPERTY(QString defaultLayout MEMBER m_defaultLayout NOTIFY layoutChanged)
    Q_PROPERTY(bool pinIlvo MEMBER m_pinIlvo NOTIFY configChanged)
    Q_PROPERTY(bool canOpenFolder MEMBER m_canOpenFolder NOTIFY configChanged)

    Q_PROPERTY(QString layout READ layout NOTIFY layoutChanged)
    Q_PROPERTY(QString storedLayout READ storedLayout WRITE setStoredLayout NOTIFY layoutChanged)
    Q_PROPERTY(double tileSize READ tileSize WRITE setTileSize NOTIFY tileSizeChanged)
    Q_PROPERTY(double gridWidth READ gridWidth WRITE setGridWidth NOTIFY gridWidthChanged)
    Q_PROPERTY(int columns READ columns NOTIFY gridWidthChanged)
    Q_PROPERTY(QString anchor READ anchor NOTIFY anchorChanged)
    // The anchor's row in the grid; a re-sort moves it without changing the anchor.
    Q_PROPERTY(int anchorRow READ anchorRow NOTIFY anchorRowChanged)
    Q_PROPERTY(BrowserItemListModel* gridModel READ gridModel CONSTANT)
    Q_PROPERTY(BrowserItemListModel* tableModel READ tableModel CONSTANT)
    Q_PROPERTY(SelectionBarModel* barModel READ barModel CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY itemsChanged)
    Q_PROPERTY(QString sortLabel READ sortLabel NOTIFY sortChanged)
    Q_PROPERTY(QString currentSort READ currentSortName NOTIFY sortChanged)
    // The table's header: the column sorted by the first key (-1 for none) and its direction.
    Q_PROPERTY(int sortColumn READ sortColumn NOTIFY sortChanged)
    Q_PROPERTY(bool sortAscending READ sortAscending NOTIFY sortChanged)
    Q_PROPERTY(QString noteTitle READ noteTitle NOTIFY configChanged)
    Q_PROPERTY(bool showPhotosBar READ showPhotosBar NOTIFY photosBarChanged)
    // The permissions, for the Photos access bar.
    Q_PROPERTY(Permissions* permissions READ permissions WRITE setPermissions NOTIFY partsChanged)

  public:
    explicit FileBrowserController(QObject* parent = nullptr);
    // Over `defaults` in place of Defaults::standard() (tests); it must outlive the controller.
    explicit FileBrowserController(Defaults& defaults, QObject* parent = nullptr);
    ~FileBrowserController() override;

    void classBegin() override {}
    // Sets the initial sort order from the configuration; called once the properties are set.
    void componentComplete() override;

    AppState* state() const;
    void setState(AppState* state);
    QuickLookState* quickLookState() const { return m_quickLook; }
    void setQuickLookState(QuickLookState* quickLook);
    void setPermissions(Permissions* permissions);

    const QList<BrowserItem>& items() const { return m_items; }
    void setItems(const QList<BrowserItem>& items);
    QVariant itemsVariant() const;
    void setItemsVariant(const QVariant& items);
    QStringList selection() const { return m_selection; }
    void setSelection(const QStringList& paths);

    bool actionable() const { return m_actionable; }
    void setActionable(bool on);
    QString forcedLayout() const { return m_forcedLayout; }
    void setForcedLayout(const QString& layout);
    void setSortable(bool on) { m_sortable = on; }
    void setPinIlvo(bool on) { m_pinIlvo = on; }
    QString layoutKey() const { return m_layoutKey; }
    // The stored layout read under the new key is shown at once (the grid's or the table's rows).
    void setLayoutKey(const QString& key);
    void setCanOpenFolder(bool can) { m_canOpenFolder = can; }
    void setMenuServices(ItemMenuServices services) { m_menuServices = std::move(services); }

    QString layout() const;
    QString storedLayout() const;
    void setStoredLayout(const QString& layout);
    double tileSize() const { return m_tileSize; }
    void setTileSize(double size);
    double gridWidth() const { return m_gridWidth; }
    void setGridWidth(double width);
    // Grid columns for the arrow keys: max(1, ⌊(width − 24 + 12) ÷ (tile size + 12)⌋).
    int columns() const;
    static int columnsFor(double width, double tileSize);

    QString anchor() const { return m_anchor.value_or(QString()); }
    int anchorRow() const;

    const QList<SortKey>& sortOrder() const { return m_sortOrder; }
    void setSortOrder(const QList<SortKey>& order);
    std::optional<BrowserSort> currentSort() const;
    QString currentSortName() const;
    QString sortLabel() const;
    int sortColumn() const;
    bool sortAscending() const { return !m_sortOrder.isEmpty() && m_sortOrder.front().ascending; }
    QString noteTitle() const { return m_pinIlvo ? QStringLiteral("Ilvo") : QStringLiteral("Note"); }

    // The grid's order: sorted when sortable or pinned, else the caller's.
    const QList<BrowserItem>& displayItems() const { return m_grid->items(); }
    // The table's rows: always sorted.
    const QList<BrowserItem>& tableItems() const { return m_table->items(); }
    QList<BrowserItem> selectedItems() const;
    BrowserItemListModel* gridModel() const { return m_grid; }
    BrowserItemListModel* tableModel() const { return m_table; }
    SelectionBarModel* barModel() const { return m_barModel; }

    int count() const { return int(m_items.size()); }
    QString countText() const;
    // What the table's Name and Note cells need to show every item whole, without the cells'
    // margins: the wider of each item's name line (its symbol, then the name in `name`) and
    // its detail line (in `detail`); the widest badge in `note`, with Ilvo's pin. 0 when none.
    Q_INVOKABLE qreal nameWidth(const QFont& name, const QFont& detail) const;
    Q_INVOKABLE qreal noteWidth(const QFont& note) const;
    bool showPhotosBar() const;
    Permissions* permissions() const;

    // A click on grid cell `row` with the event's modifiers (Ctrl toggles, Shift ranges).
    Q_INVOKABLE void click(int row, int modifiers);
    // A click on table row `row`: the same selection rules over the table's order.
    Q_INVOKABLE void tableClick(int row, int modifiers);
    // An arrow key (Qt::Key_Left, ..._Right, ..._Up, ..._Down) in the grid.
    Q_INVOKABLE void move(int key, bool extend);
    // Up or Down in the table: one row in the table's order, by the same rules.
    Q_INVOKABLE void tableMove(int key, bool extend);
    // The anchor's row in the table, or -1.
    Q_INVOKABLE int tableAnchorRow() const;
    // Double click on a grid cell.
    Q_INVOKABLE void openRow(int row);
    // Double click on a table row: the first member of the acted-on rows (the selection when
    // the row is in it, else the row).
    Q_INVOKABLE void openTableRow(int row);
    // Return in the table: the first selected item in display order; nothing without one.
    Q_INVOKABLE void openSelection();
    // Return in the grid: the anchor's item.
    Q_INVOKABLE void openAnchor();
    // Space: previews the selected files from the anchor.
    Q_INVOKABLE void quickLook();
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void chooseSort(const QString& raw);
    // A header click: its column's key, descending first; a second click reverses it.
    Q_INVOKABLE void headerClicked(int column);
    // The item menu of a grid cell or a table row; owned by the caller (QML takes it).
    Q_INVOKABLE ItemMenuModel* menuFor(int row, bool table);

  signals:
    void stateChanged();
    void partsChanged();
    void itemsChanged();
    void selectionChanged();
    void selectionEdited(const QStringList& paths);
    void configChanged();
    void layoutChanged();
    void tileSizeChanged();
    void gridWidthChanged();
    void anchorChanged();
    void anchorRowChanged();
    void sortChanged();
    void photosBarChanged();
    void openFolder(const QString& path);

  private:
    void edit(const QStringList& paths);
    // The selection `paths`, `on` marking its items by position.
    void apply(const QStringList& paths, std::vector<char> on);
    // The table's rule after its selection changed: the anchor stays when it is selected, else
    // moves to the first selected row (none when nothing is), and an open preview follows it.
    void anchorOnSelection();
    // apply() when the selection changes, and selectionEdited in every case.
    void editTo(const QStringList& paths, std::vector<char> on);
    bool isSelected(const QString& path) const;
    // The bar's items and totals from the selection.
    void updateBar();
    void setAnchor(const std::optional<QString>& path);
    // The models again: new items, else (`reordered`) the same items in a new sort order.
    void rebuild(bool reordered);
    // Only the model of the layout in force feeds its view.
    void showLayout();
    void open(const BrowserItem& item);
    void quickLookFrom(const BrowserItem* item);
    void select(const BrowserItemListModel& model, int row, int modifiers);
    // An arrow key's move of `step` rows from the anchor in `model`'s order.
    void moveIn(const BrowserItemListModel& model, int step, bool extend);
    void followSettings(const QString& key);
    const BrowserItem* itemAt(const QString& path) const;

    Defaults& m_defaults;
    QPointer<QuickLookState> m_quickLook;
    QPointer<Permissions> m_permissions;
    QList<BrowserItem> m_items;
    ItemOrder m_order;              // over m_items
    ItemPaths m_paths;              // over m_items
    std::vector<char> m_inLibrary;  // by item: a Photos-library item
    QStringList m_allPaths;         // every item's path, in item order: Select All's selection
    QStringList m_selection;
    std::vector<char> m_on;  // by item: its path is in m_selection
    QString m_emptyText = QStringLiteral("Nothing here");
    bool m_actionable = true;
    bool m_showNames = true;
    bool m_showControls = true;
    bool m_bar = true;
    QString m_forcedLayout;
    bool m_sortable = false;
    QString m_layoutKey = QStringLiteral("browse");
    QString m_defaultLayout = QStringLiteral("grid");
    bool m_pinIlvo = false;
    bool m_canOpenFolder = false;
    bool m_started = false;
    double m_tileSize = 150;
    double m_gridWidth = 800;
    std::optional<QString> m_anchor;
    QList<SortKey> m_sortOrder{{SortKey::Field::size, false}};
    BrowserItemListModel* m_grid;
    BrowserItemListModel* m_table;
    SelectionBarModel* m_barModel;
    ItemMenuServices m_menuServices;
};
