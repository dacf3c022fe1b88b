// The selection a clean-up host (the Clean Up page, the safe clean-up sheet) shares with the
// file lists it opens: one set of selected paths and one map `known` from path to the browser
// item a list showed or picked, so that the host can act on paths chosen in any list, also in
// one that is closed by now. Lists add and replace entries of `known`; nothing removes them.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

#include "BrowserItem.h"

class TrashActions;

class CleanupSelection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the Clean Up page or the safe clean-up sheet")
    Q_PROPERTY(QStringList paths READ paths WRITE setPaths NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)

  public:
    using QObject::QObject;

    QStringList paths() const { return m_paths; }
    // Replaces the selection (a list's own edit); emits only on a change.
    void setPaths(const QStringList& paths);
    bool contains(const QString& path) const { return m_set.contains(path); }
    int count() const { return int(m_paths.size()); }
    void insert(const QString& path);
    void remove(const QString& path);
    Q_INVOKABLE void clear() { setPaths({}); }
    // From now on, what `actions` moves to the Trash or finds gone leaves the selection at once
    // (its entries in `known` stay), so that the bar never counts it again and a Put Back
    // does not bring it back selected.
    void follow(TrashActions& actions);

    const QHash<QString, BrowserItem>& known() const { return m_known; }
    // Stores each item under its path, replacing an older entry.
    void record(const QList<BrowserItem>& items);

    // The paths a list picked as extra copies of identical files, selected or not: a move of
    // them checks each against a copy that stays (TrashRequest::copies). Nothing removes them.
    const QSet<QString>& copies() const { return m_copies; }
    void markCopies(const QStringList& paths);

    // The known items of the selected paths, largest first; paths without an item are skipped.
    QList<BrowserItem> selectedItems() const;

  signals:
    void changed();
    void knownChanged();

  private:
    QStringList m_paths;
    QSet<QString> m_set;
    QHash<QString, BrowserItem> m_known;
    QSet<QString> m_copies;
};
