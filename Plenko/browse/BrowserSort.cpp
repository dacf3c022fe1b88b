/*
 * Orders browser items by one or more keys and supplies the names, labels and keys of the sort,
 * layout and trash choices. ItemOrder does the sorting on index lists instead of on the items,
 * which are copied only when a sorted list is asked for. It remembers text ranks and recent orders
 * for the items it holds, so setItems() must be called whenever those change. The free sortItems()
 * functions use a temporary ItemOrder and so keep nothing between calls.
 */
#include "BrowserSort.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <numeric>
#include <vector>

#include "TrashRequest.h"

void sortItems(QList<BrowserItem>& items, const SortKey& key) {
    sortItems(items, QList<SortKey>{key});
}

void sortItems(QList<BrowserItem>& items, const QList<SortKey>& keys) {
    ItemOrder order;
    order.setItems(items);
    items = order.sortedItems(keys);
}

// Ranks and orders are both positions in the old list, so they have to be dropped together with
// it.
void ItemOrder::setItems(const QList<BrowserItem>& items) {
    m_items = items;
    for (auto& ranks : m_ranks) ranks.reset();
    m_orders.clear();
}

// Gives each item an integer place for one text field, worked out on first use. Call it for name,
// kind or path only, as any other field would land in the path slot. The reference holds until the
// next setItems().
const std::vector<int>& ItemOrder::textRanks(SortKey::Field field) {
    const int slot = field == SortKey::Field::name ? 0 : field == SortKey::Field::kind ? 1 : 2;
    std::optional<std::vector<int>>& ranks = m_ranks[slot];
    if (ranks) return *ranks;
    QCollator collator{QLocale()};
    // Digits compare as numbers, so "file2" comes before "file10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(m_items.size()));
    for (const BrowserItem& item : m_items)
        keys.push_back(collator.sortKey(slot == 0 ? item.name : slot == 1 ? item.kind : item.path));
    // The keys are compared once, here: each item gets its place among them (equal keys the
    // same), and every later sort by this field compares integers.
    std::vector<qsizetype> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    // An unstable sort is enough, because items with equal keys get the same rank whichever comes
    // first.
    std::sort(order.begin(), order.end(),
              [&](qsizetype a, qsizetype b) { return keys[size_t(a)].compare(keys[size_t(b)]) < 0; });
    ranks.emplace(keys.size());
    int rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        // The rank rises only where the key differs from its neighbour: sorted keys a, b, b, c get
        // 0, 1, 1, 2. Separate ranks for the two b's would hide the tie from the next sort key.
        if (i > 0 && keys[size_t(order[i - 1])].compare(keys[size_t(order[i])]) < 0) ++rank;
        (*ranks)[size_t(order[i])] = rank;
    }
    return *ranks;
}

// Reorders the indexes by a single key and keeps ties as they were, which sorted() relies on.
// Descending order swaps the operands instead of reversing the result, since a reversal would turn
// the ties round too.
void ItemOrder::sortBy(std::vector<qsizetype>& order, const SortKey& key) {
    if (key.field == SortKey::Field::name || key.field == SortKey::Field::kind ||
        key.field == SortKey::Field::path) {
        const std::vector<int>& ranks = textRanks(key.field);
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return key.ascending ? ranks[size_t(a)] < ranks[size_t(b)] : ranks[size_t(b)] < ranks[size_t(a)];
        });
        return;
    }
    // Numbers: read once into a flat array, so the comparisons touch no item.
    std::vector<double> values;
    values.reserve(size_t(m_items.size()));
    for (const BrowserItem& item : m_items)
        values.push_back(key.field == SortKey::Field::size       ? double(item.size)
                         : key.field == SortKey::Field::ilvoRank ? double(item.ilvoRank)
                                                                 : item.date());
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return key.ascending ? values[size_t(a)] < values[size_t(b)] : values[size_t(b)] < values[size_t(a)];
    });
}

// Returns positions in m_items, not items. Recent results are kept with the latest used in front;
// with no keys the result is the original order.
std::vector<qsizetype> ItemOrder::sorted(const QList<SortKey>& keys) {
    const auto kept =
        std::find_if(m_orders.begin(), m_orders.end(), [&](const auto& o) { return o.first == keys; });
    if (kept != m_orders.end()) {
        // Moves the hit to the front and keeps the others in sequence: with A, B, C stored, a hit
        // on C gives C, A, B.
        std::rotate(m_orders.begin(), kept, kept + 1);
        return m_orders.front().second;
    }
    // For the keys kind, then name, the passes below sort by name first and by kind last, so kind
    // decides and names order the items within a kind.
    std::vector<qsizetype> order(size_t(m_items.size()));
    std::iota(order.begin(), order.end(), 0);
    // Stable sorts from the last key to the first leave ties of each key in the order of
    // the keys after it.
    for (qsizetype i = keys.size() - 1; i >= 0; --i) sortBy(order, keys[i]);
    // The last entry is the one unused for longest, so it makes room for the new order.
    if (m_orders.size() == kKeptOrders) m_orders.pop_back();
    m_orders.emplace(m_orders.begin(), keys, order);
    return order;
}

QList<BrowserItem> ItemOrder::sortedItems(const QList<SortKey>& keys) {
    QList<BrowserItem> out;
    out.reserve(m_items.size());
    for (qsizetype i : sorted(keys)) out.append(m_items[i]);
    return out;
}

// Largest first; items of equal size keep their relative order.
void sortBySize(QList<BrowserItem>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const BrowserItem& a, const BrowserItem& b) { return a.size > b.size; });
}

QList<BrowserSort> BrowserSort::allCases() {
    return {newest, oldest, largest, smallest, name};
}

// Needs an exact match, case included, and gives no value for an unknown string. It searches
// allCases(), so a choice missing there could not be read back.
std::optional<BrowserSort> BrowserSort::fromRawValue(const QString& raw) {
    for (BrowserSort s : allCases())
        if (s.rawValue() == raw) return s;
    return std::nullopt;
}

QString BrowserSort::rawValue() const {
    switch (m_id) {
        case newest:
            return QStringLiteral("newest");
        case oldest:
            return QStringLiteral("oldest");
        case largest:
            return QStringLiteral("largest");
        case smallest:
            return QStringLiteral("smallest");
        case name:
            break;
    }
    // The name case leaves the switch to end here, so every path returns a value; label() and
    // comparator() do the same.
    return QStringLiteral("name");
}

QString BrowserSort::label() const {
    switch (m_id) {
        case newest:
            return QStringLiteral("Newest First");
        case oldest:
            return QStringLiteral("Oldest First");
        case largest:
            return QStringLiteral("Largest First");
        case smallest:
            return QStringLiteral("Smallest First");
        case name:
            break;
    }
    return QStringLiteral("Name");
}

// The flag means ascending, so newest first is the date with false and smallest first the size
// with true.
SortKey BrowserSort::comparator() const {
    switch (m_id) {
        case newest:
            return {SortKey::Field::date, false};
        case oldest:
            return {SortKey::Field::date, true};
        case largest:
            return {SortKey::Field::size, false};
        case smallest:
            return {SortKey::Field::size, true};
        case name:
            break;
    }
    return {SortKey::Field::name, true};
}

QList<BrowserLayout> BrowserLayout::allCases() {
    return {grid, list};
}

std::optional<BrowserLayout> BrowserLayout::fromRawValue(const QString& raw) {
    for (BrowserLayout l : allCases())
        if (l.rawValue() == raw) return l;
    return std::nullopt;
}

QString BrowserLayout::rawValue() const {
    return m_id == grid ? QStringLiteral("grid") : QStringLiteral("list");
}

QString BrowserLayout::symbol() const {
    return m_id == grid ? QStringLiteral("square.grid.2x2") : QStringLiteral("list.bullet");
}

// Counts the library paths among the given ones and leaves the wording to the overload below.
QString TrashLabel::text(const QStringList& paths, bool counted) {
    // The Trash's own test, so that "photos://" items are never captioned as files.
    return text(paths.size(), std::count_if(paths.begin(), paths.end(), TrashRequest::isLibraryPath),
                counted);
}

// Wording depends on how many of the n items are in Photos. With counted set, 3 of 3 gives "Delete
// 3 from Photos…", 0 of 3 gives "Move 3 Items to Trash…", and 1 of 3 gives the mixed caption,
// which carries no number. A single item is never counted.
QString TrashLabel::text(qsizetype n, qsizetype inPhotos, bool counted) {
    const QString count = QString::number(n);
    // The test for n >= 1 keeps an empty selection, where 0 equals 0, from being captioned as
    // Photos items; it ends at "Move to Trash…".
    if (n >= 1 && inPhotos == n)
        return counted && n >= 2 ? QStringLiteral("Delete ") + count + QStringLiteral(" from Photos…")
                                 : QStringLiteral("Delete from Photos…");
    if (inPhotos >= 1) return QStringLiteral("Move to Trash / Delete from Photos…");
    return counted && n >= 2 ? QStringLiteral("Move ") + count + QStringLiteral(" Items to Trash…")
                             : QStringLiteral("Move to Trash…");
}
