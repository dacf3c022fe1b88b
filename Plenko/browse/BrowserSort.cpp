#include "BrowserSort.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <numeric>
#include <vector>

#include "TrashRequest.h"

void sortItems(QList<BrowserItem>& items, const SortKey& key) {
    std::vector<qsizetype> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    const bool text = key.field == SortKey::Field::name || key.field == SortKey::Field::kind ||
                      key.field == SortKey::Field::path;
    if (text) {
        QCollator collator{QLocale()};
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::vector<QCollatorSortKey> keys;
        keys.reserve(items.size());
        for (const BrowserItem& item : items)
            keys.push_back(collator.sortKey(key.field == SortKey::Field::name   ? item.name
                                            : key.field == SortKey::Field::kind ? item.kind
                                                                                : item.path));
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return key.ascending ? keys[a].compare(keys[b]) < 0 : keys[b].compare(keys[a]) < 0;
        });
    } else {
        auto value = [&](qsizetype i) {
            switch (key.field) {
                case SortKey::Field::size:
                    return double(items[i].size);
                case SortKey::Field::ilvoRank:
                    return double(items[i].ilvoRank);
                default:
                    return items[i].date();
            }
        };
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return key.ascending ? value(a) < value(b) : value(b) < value(a);
        });
    }
    QList<BrowserItem> sorted;
    sorted.reserve(items.size());
    for (qsizetype i : order) sorted.append(std::move(items[i]));
    items = std::move(sorted);
}

void sortItems(QList<BrowserItem>& items, const QList<SortKey>& keys) {
    // Stable sorts from the last key to the first leave ties of each key in the order of
    // the keys after it.
    for (qsizetype i = keys.size() - 1; i >= 0; --i) sortItems(items, keys[i]);
}

void sortBySize(QList<BrowserItem>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const BrowserItem& a, const BrowserItem& b) { return a.size > b.size; });
}

QList<BrowserSort> BrowserSort::allCases() {
    return {newest, oldest, largest, smallest, name};
}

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

QString TrashLabel::text(const QStringList& paths, bool counted) {
    const qsizetype n = paths.size();
    // The Trash's own test, so that "photos://" items are never captioned as files.
    const qsizetype inPhotos = std::count_if(paths.begin(), paths.end(), TrashRequest::isLibraryPath);
    const QString count = QString::number(n);
    if (n >= 1 && inPhotos == n)
        return counted && n >= 2 ? QStringLiteral("Delete ") + count + QStringLiteral(" from Photos…")
                                 : QStringLiteral("Delete from Photos…");
    if (inPhotos >= 1) return QStringLiteral("Move to Trash / Delete from Photos…");
    return counted && n >= 2 ? QStringLiteral("Move ") + count + QStringLiteral(" Items to Trash…")
                             : QStringLiteral("Move to Trash…");
}
