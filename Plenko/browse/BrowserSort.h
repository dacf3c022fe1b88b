// The vocabulary the file views share: the five orders of a file list with their sort keys,
// the two layouts of the file browser, and the caption of the action that removes a set of
// paths. Plain values and pure functions.
#pragma once

#include <QCollator>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "BrowserItem.h"

// One sort key: a field of BrowserItem with a direction. Keys of the same field and
// direction are equal, which is how a view recognises the order in force.
struct SortKey {
    enum class Field { date, size, name, kind, path, ilvoRank };
    Field field = Field::size;
    bool ascending = false;
    bool operator==(const SortKey&) const = default;
};

// Sorts `items` by `key`, stably: items with equal keys keep their order. Names compare as
// people read file names: ignoring case, by the locale's rules, runs of digits by value
// ("x2" before "X10"); each name's collation key is made once per sort.
void sortItems(QList<BrowserItem>& items, const SortKey& key);
// Sorts by the first key, ties by the next, and so on; items equal in every key keep their
// order. Kinds and paths compare as names do.
void sortItems(QList<BrowserItem>& items, const QList<SortKey>& keys);

// One list of items sorted again and again (the sort menu, a header click): the orders of
// sortItems, as positions in the list. The collation order of a text field is worked out at
// the first sort by that field and kept until the list changes, and so are the last few
// orders made: going back to one of them (Name, Largest, Name again) sorts nothing.
class ItemOrder {
  public:
    const QList<BrowserItem>& items() const { return m_items; }
    void setItems(const QList<BrowserItem>& items);
    // The positions of the items in `keys` order.
    std::vector<qsizetype> sorted(const QList<SortKey>& keys);
    // The items in `keys` order.
    QList<BrowserItem> sortedItems(const QList<SortKey>& keys);

  private:
    void sortBy(std::vector<qsizetype>& order, const SortKey& key);
    const std::vector<int>& textRanks(SortKey::Field field);

    static constexpr size_t kKeptOrders = 4;

    QList<BrowserItem> m_items;
    // By item: its place in the collation order of the names, kinds and paths.
    std::optional<std::vector<int>> m_ranks[3];
    // The last orders made for these items, the latest first.
    std::vector<std::pair<QList<SortKey>, std::vector<qsizetype>>> m_orders;
};

// Largest first, equal sizes in the given order: the order of folder listings.
void sortBySize(QList<BrowserItem>& items);

class BrowserSort {
  public:
    enum Id { newest, oldest, largest, smallest, name };
    constexpr BrowserSort(Id id) : m_id(id) {}

    static QList<BrowserSort> allCases();
    // The case whose raw value is exactly `raw`; none for any other text.
    static std::optional<BrowserSort> fromRawValue(const QString& raw);

    Id id() const { return m_id; }
    QString rawValue() const;
    QString label() const;  // "Newest First", ...
    SortKey comparator() const;
    bool operator==(const BrowserSort&) const = default;

  private:
    Id m_id;
};

class BrowserLayout {
  public:
    enum Id { grid, list };
    constexpr BrowserLayout(Id id) : m_id(id) {}

    static QList<BrowserLayout> allCases();
    static std::optional<BrowserLayout> fromRawValue(const QString& raw);

    Id id() const { return m_id; }
    QString rawValue() const;
    QString symbol() const;  // the symbol of its picker segment
    bool operator==(const BrowserLayout&) const = default;

  private:
    Id m_id;
};

namespace TrashLabel {
// "Delete from Photos…", "Delete 3 from Photos…", "Move to Trash / Delete from Photos…",
// "Move to Trash…" or "Move 1200 Items to Trash…", by how many of `paths` are Photos-library
// items; numbers only when `counted` and there are at least two.
QString text(const QStringList& paths, bool counted);
// The same for `n` paths of which `inPhotos` are Photos-library items.
QString text(qsizetype n, qsizetype inPhotos, bool counted);
}  // namespace TrashLabel
