/*
 * Keeps a selection as positions into the host's list and passes it on to the AppState or the file
 * manager when an action is called. Every setItems overload ends in the one taking positions,
 * which drops the lazily built lists and answers; items, shrinkable and canShrink build them again
 * when next read. The actions that go through the state do nothing without one, while reveal works
 * without it.
 */
#include "SelectionBarModel.h"

#include <QLocale>
#include <algorithm>
#include <numeric>

#include "AppState.h"
#include "BrowserSort.h"
#include "Fmt.h"
#include "QuickLookState.h"
#include "Reveal.h"

SelectionBarModel::SelectionBarModel(QObject* parent) : QObject(parent) {}

AppState* SelectionBarModel::state() const {
    return m_state;
}

void SelectionBarModel::setState(AppState* state) {
    m_state = state;
    // Whether an item can be shrunk is the state's answer, so a new state voids both results. The
    // list of items depends on the positions alone and stays.
    m_shrinkable.reset();
    m_canShrink.reset();
    emit itemsChanged();
}

void SelectionBarModel::setItems(const QList<BrowserItem>& items) {
    qint64 total = 0;
    qsizetype inPhotos = 0;
    for (const BrowserItem& item : items) {
        total += item.size;
        // The bool adds 1 for a library path and 0 otherwise.
        inPhotos += TrashRequest::isLibraryPath(item.path);
    }
    setItems(items, total, inPhotos);
}

void SelectionBarModel::setItems(const QList<BrowserItem>& items, qint64 totalSize, qsizetype inPhotos) {
    std::vector<int> positions(size_t(items.size()));
    // Every item in its own place: three items give 0, 1, 2.
    std::iota(positions.begin(), positions.end(), 0);
    setItems(items, std::move(positions), totalSize, inPhotos);
}

void SelectionBarModel::setItems(const QList<BrowserItem>& all, std::vector<int> positions, qint64 totalSize,
                                 qsizetype inPhotos) {
    // The positions index this list, so both are replaced together; at() does not check their
    // range. The total and the Photos count are taken as given.
    m_all = all;
    m_positions = std::move(positions);
    m_items.reset();
    m_totalSize = totalSize;
    m_inPhotos = inPhotos;
    m_shrinkable.reset();
    m_canShrink.reset();
    emit itemsChanged();
}

const QList<BrowserItem>& SelectionBarModel::items() const {
    // The reference returned is good only until the next setItems, which discards the list.
    if (!m_items) {
        m_items.emplace();
        m_items->reserve(qsizetype(m_positions.size()));
        for (size_t i = 0; i < m_positions.size(); ++i) m_items->append(at(i));
    }
    return *m_items;
}

bool SelectionBarModel::isShrinkable(const BrowserItem& item) const {
    // The folder test comes first and spares folders the lookup.
    return m_state && !item.isFolder && m_state->shrinkable(item.path);
}

const QList<BrowserItem>& SelectionBarModel::shrinkable() const {
    if (!m_shrinkable) {
        m_shrinkable.emplace();
        for (size_t i = 0; i < m_positions.size(); ++i)
            if (isShrinkable(at(i))) m_shrinkable->append(at(i));
        // The full pass settles canShrink as well, so it need not ask again.
        m_canShrink = !m_shrinkable->isEmpty();
    }
    return *m_shrinkable;
}

bool SelectionBarModel::canShrink() const {
    if (!m_canShrink)
        m_canShrink = std::any_of(m_positions.begin(), m_positions.end(),
                                  [this](int position) { return isShrinkable(m_all[position]); });
    return *m_canShrink;
}

QString SelectionBarModel::summary() const {
    return QLocale().toString(qint64(m_positions.size())) + QStringLiteral(" selected · ") +
           Fmt::bytes(totalSize());
}

QString SelectionBarModel::trashLabel() const {
    return TrashLabel::text(qsizetype(m_positions.size()), m_inPhotos, false);
}

QStringList SelectionBarModel::revealPaths() const {
    QStringList paths;
    for (size_t i = 0; i < std::min<size_t>(m_positions.size(), 50); ++i) paths.append(at(i).path);
    return paths;
}

QList<TrashItem> SelectionBarModel::pairsOf(const QList<BrowserItem>& items) const {
    QList<TrashItem> pairs;
    for (const BrowserItem& item : items) pairs.append({item.path, item.size});
    return pairs;
}

void SelectionBarModel::quickLook() {
    if (!m_state || m_positions.empty()) return;
    QStringList paths;
    paths.reserve(qsizetype(m_positions.size()));
    for (size_t i = 0; i < m_positions.size(); ++i) paths.append(at(i).path);
    m_state->quickLook()->toggle(paths);
}

void SelectionBarModel::shrink() {
    // Asking canShrink first keeps an empty list from reaching the state.
    if (m_state && canShrink()) m_state->compress(pairsOf(shrinkable()));
}

void SelectionBarModel::addToShrinker() {
    if (m_state && canShrink()) m_state->addToShrinker(pairsOf(shrinkable()));
}

void SelectionBarModel::reveal() {
    if (m_positions.empty()) return;
    if (m_reveal)
        m_reveal(revealPaths());
    else
        Reveal::system().show(revealPaths());
}

void SelectionBarModel::trash() {
    if (!m_state || m_positions.empty()) return;
    TrashRequest request(pairsOf(items()), QStringLiteral("manual"));
    if (m_copies) {
        // Fetched once, then narrowed to the paths in this request, so copies outside the
        // selection are left out.
        const QSet<QString> copies = m_copies();
        for (const TrashItem& i : std::as_const(request.items))
            if (copies.contains(i.path)) request.copies.insert(i.path);
    }
    // Only leaves the request with the state; nothing is moved here.
    m_state->setPendingTrash(request);
}
