/*
 * Keeps the selected paths twice, as a list for order and as a set for lookup; every edit must
 * change both before it emits changed(). Lists record an item here and then select its path, and
 * selectedItems() joins the two when the host acts.
 */
#include "CleanupSelection.h"

#include <algorithm>

#include "TrashActions.h"

void CleanupSelection::setPaths(const QStringList& paths) {
    // First occurrences win, so b, a, b becomes b, a. The comparison below is by order too: the
    // same paths in another order count as a change.
    QStringList unique;
    QSet<QString> set;
    for (const QString& p : paths)
        if (!set.contains(p)) {
            set.insert(p);
            unique.append(p);
        }
    if (unique == m_paths) return;
    m_paths = std::move(unique);
    m_set = std::move(set);
    emit changed();
}

void CleanupSelection::insert(const QString& path) {
    if (m_set.contains(path)) return;
    m_set.insert(path);
    m_paths.append(path);
    emit changed();
}

void CleanupSelection::remove(const QString& path) {
    if (!m_set.remove(path)) return;
    m_paths.removeAll(path);
    emit changed();
}

void CleanupSelection::markCopies(const QStringList& paths) {
    for (const QString& p : paths) m_copies.insert(p);
}

void CleanupSelection::follow(TrashActions& actions) {
    connect(&actions, &TrashActions::moved, this, [this](const QStringList& originals) {
        const auto left = TrashActions::leftWith(originals);
        QStringList kept;
        for (const QString& p : std::as_const(m_paths))
            if (!left(p)) kept.append(p);
        // kept is a subset of the selection, so equal sizes mean nothing left. One setPaths call
        // gives one signal for the whole move.
        if (kept.size() != m_paths.size()) setPaths(kept);
    });
}

void CleanupSelection::record(const QList<BrowserItem>& items) {
    bool touched = false;
    for (const BrowserItem& item : items) {
        auto it = m_known.find(item.path);
        if (it != m_known.end() && *it == item) continue;
        m_known.insert(item.path, item);
        touched = true;
    }
    if (touched) emit knownChanged();
}

QList<BrowserItem> CleanupSelection::selectedItems() const {
    QList<BrowserItem> out;
    for (const QString& p : m_paths) {
        auto it = m_known.find(p);
        if (it != m_known.end()) out.append(*it);
    }
    // Stable, so items of equal size stay in selection order.
    std::stable_sort(out.begin(), out.end(),
                     [](const BrowserItem& a, const BrowserItem& b) { return a.size > b.size; });
    return out;
}
