#include "SelectionBarModel.h"

#include <QLocale>
#include <algorithm>

#include "AppState.h"
#include "BrowserSort.h"
#include "Fmt.h"
#include "QuickLookState.h"
#include "Reveal.h"
#include "ShrinkEngine.h"

SelectionBarModel::SelectionBarModel(QObject* parent) : QObject(parent) {}

void SelectionBarModel::setState(AppState* state) {
    m_state = state;
    setItems(m_items, m_totalSize, m_inPhotos);
}

void SelectionBarModel::setItems(const QList<BrowserItem>& items) {
    qint64 total = 0;
    qsizetype inPhotos = 0;
    for (const BrowserItem& item : items) {
        total += item.size;
        inPhotos += TrashRequest::isLibraryPath(item.path);
    }
    setItems(items, total, inPhotos);
}

void SelectionBarModel::setItems(const QList<BrowserItem>& items, qint64 totalSize, qsizetype inPhotos) {
    m_items = items;
    m_totalSize = totalSize;
    m_inPhotos = inPhotos;
    m_shrinkable.reset();
    m_canShrink.reset();
    emit itemsChanged();
}

bool SelectionBarModel::isShrinkable(const BrowserItem& item) const {
    if (!m_state || item.isFolder || !ShrinkEngine::allowed(item.path)) return false;
    return m_state->services().shrinkMedia()->encoderIndex(item.path) ||
           m_state->services().shrinkDocs()->encoderIndex(item.path);
}

const QList<BrowserItem>& SelectionBarModel::shrinkable() const {
    if (!m_shrinkable) {
        m_shrinkable.emplace();
        for (const BrowserItem& item : m_items)
            if (isShrinkable(item)) m_shrinkable->append(item);
        m_canShrink = !m_shrinkable->isEmpty();
    }
    return *m_shrinkable;
}

bool SelectionBarModel::canShrink() const {
    if (!m_canShrink)
        m_canShrink = std::any_of(m_items.begin(), m_items.end(),
                                  [this](const BrowserItem& item) { return isShrinkable(item); });
    return *m_canShrink;
}

QString SelectionBarModel::summary() const {
    return QLocale().toString(qint64(m_items.size())) + QStringLiteral(" selected · ") +
           Fmt::bytes(totalSize());
}

QString SelectionBarModel::trashLabel() const {
    return TrashLabel::text(m_items.size(), m_inPhotos, false);
}

QStringList SelectionBarModel::revealPaths() const {
    QStringList paths;
    for (const BrowserItem& item : m_items.mid(0, 50)) paths.append(item.path);
    return paths;
}

QList<TrashItem> SelectionBarModel::pairsOf(const QList<BrowserItem>& items) const {
    QList<TrashItem> pairs;
    for (const BrowserItem& item : items) pairs.append({item.path, item.size});
    return pairs;
}

void SelectionBarModel::quickLook() {
    if (!m_state || m_items.isEmpty()) return;
    QStringList paths;
    for (const BrowserItem& item : m_items) paths.append(item.path);
    m_state->quickLook()->toggle(paths);
}

void SelectionBarModel::shrink() {
    if (m_state && canShrink()) m_state->compress(pairsOf(shrinkable()));
}

void SelectionBarModel::addToShrinker() {
    if (m_state && canShrink()) m_state->addToShrinker(pairsOf(shrinkable()));
}

void SelectionBarModel::reveal() {
    if (m_items.isEmpty()) return;
    if (m_reveal)
        m_reveal(revealPaths());
    else
        Reveal::system().show(revealPaths());
}

void SelectionBarModel::trash() {
    if (!m_state || m_items.isEmpty()) return;
    m_state->setPendingTrash(TrashRequest(pairsOf(m_items), QStringLiteral("manual")));
}
