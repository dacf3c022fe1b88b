// The strip under a file list while items are selected: their count and total size, and the
// actions on all of them at once (preview, the two shrink actions for the items an encoder
// takes, show in the file manager, move to the Trash or delete from Photos). Folders are never
// shrinkable here. The host gives the selected items in its display order and empties its
// selection when the bar asks (clearRequested).
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "BrowserItem.h"
#include "TrashRequest.h"

class AppState;

class SelectionBarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the file list that shows it")
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY itemsChanged)
    Q_PROPERTY(bool canShrink READ canShrink NOTIFY itemsChanged)
    Q_PROPERTY(QString trashLabel READ trashLabel NOTIFY itemsChanged)

  public:
    explicit SelectionBarModel(QObject* parent = nullptr);

    // The window state the bar's actions go to; its host's item menus act on the same one.
    AppState* state() const;
    void setState(AppState* state);
    // Shows files selected in the file manager; empty: Reveal::system().
    void setReveal(std::function<void(const QStringList&)> reveal) { m_reveal = std::move(reveal); }
    // Tells which of the paths the bar moves to the Trash were picked as extra copies of
    // identical files (TrashRequest::copies); none without it.
    void setCopies(std::function<QSet<QString>()> copies) { m_copies = std::move(copies); }

    // The items in order; listed at the first call after a change.
    const QList<BrowserItem>& items() const;
    void setItems(const QList<BrowserItem>& items);
    // The same with the items' total size and the number of Photos-library items among them,
    // which a host that keeps them per item hands over instead of a pass over the items.
    void setItems(const QList<BrowserItem>& items, qint64 totalSize, qsizetype inPhotos);
    // The items at `positions` of `all`, in that order: a host that holds its items in a list
    // hands that list on (shared, not copied) with the chosen positions, so that a selection
    // of thousands costs no copy of its items until they are read.
    void setItems(const QList<BrowserItem>& all, std::vector<int> positions, qint64 totalSize,
                  qsizetype inPhotos);

    int count() const { return int(m_positions.size()); }
    qint64 totalSize() const { return m_totalSize; }
    // "1,234 selected · 5.2 GB".
    QString summary() const;
    // The items, in order, that an encoder takes and the shrink rules allow (never folders);
    // worked out at the first call after the items change.
    const QList<BrowserItem>& shrinkable() const;
    // Whether any item is shrinkable: up to the first such item only.
    bool canShrink() const;
    QString trashLabel() const;

    // The paths the file manager is asked to show: the first 50.
    QStringList revealPaths() const;

    Q_INVOKABLE void clear() { emit clearRequested(); }
    Q_INVOKABLE void quickLook();
    Q_INVOKABLE void shrink();
    Q_INVOKABLE void addToShrinker();
    Q_INVOKABLE void reveal();
    // Asks for the Trash confirmation of every item; nothing without items.
    Q_INVOKABLE void trash();

  signals:
    void itemsChanged();
    void clearRequested();

  private:
    QList<TrashItem> pairsOf(const QList<BrowserItem>& items) const;
    bool isShrinkable(const BrowserItem& item) const;

    const BrowserItem& at(size_t i) const { return m_all[m_positions[i]]; }

    QPointer<AppState> m_state;
    std::function<void(const QStringList&)> m_reveal;
    std::function<QSet<QString>()> m_copies;
    QList<BrowserItem> m_all;
    std::vector<int> m_positions;  // of m_all, in order
    mutable std::optional<QList<BrowserItem>> m_items;
    qint64 m_totalSize = 0;
    qsizetype m_inPhotos = 0;
    // Asking the encoders takes a file type lookup per item: a selection of thousands is
    // asked only as far as what is read needs.
    mutable std::optional<QList<BrowserItem>> m_shrinkable;
    mutable std::optional<bool> m_canShrink;
};
