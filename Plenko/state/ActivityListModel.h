// What the job views show of the job list: one row per job (running ones newest started first,
// then finished ones latest finished first) with its texts, and the toolbar item's label and
// tooltip. The QML views (ActivityToolbarItem, ActivityList, JobRow) only lay these out.
//
// Rows are recomputed when the list changes; while the order of jobs stays the same the rows
// only report changed data, so a view keeps its scroll position during a scan. Times ("Running
// for 3.2s") are worked out when a row is read: refresh() redraws them (the list calls it when
// its popover opens). GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QDateTime>
#include <QPointer>
#include <QVariant>
#include <functional>

#include "Activity.h"

class ActivityListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Activity* activity READ activity WRITE setActivity NOTIFY activityChanged)
    // All of these change with the job list; they share one signal.
    Q_PROPERTY(bool hasRunning READ hasRunning NOTIFY summaryChanged)
    Q_PROPERTY(bool hasRecent READ hasRecent NOTIFY summaryChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY summaryChanged)
    Q_PROPERTY(QString toolbarLabel READ toolbarLabel NOTIFY summaryChanged)
    Q_PROPERTY(QString toolbarTooltip READ toolbarTooltip NOTIFY summaryChanged)
    Q_PROPERTY(QVariant firstProgress READ firstProgress NOTIFY summaryChanged)
    Q_PROPERTY(bool keepingAwake READ keepingAwake NOTIFY summaryChanged)

  public:
    enum class Role {
        JobId = Qt::UserRole + 1,
        Title,
        Icon,
        Detail,
        Progress,  // a number, or undefined when indeterminate
        IsRunning,
        StateName,  // "running", "done", "failed", "cancelled"
        StateText,
        TimeText,
        CanStop,
    };
    Q_ENUM(Role)

    // The model shows `activity` (none: nothing); when the list is destroyed first, the model
    // shows nothing.
    explicit ActivityListModel(Activity* activity, QObject* parent = nullptr);
    explicit ActivityListModel(QObject* parent = nullptr) : ActivityListModel(nullptr, parent) {}

    Activity* activity() const { return m_activity; }
    void setActivity(Activity* activity);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool hasRunning() const;
    bool hasRecent() const;
    bool isEmpty() const;
    bool keepingAwake() const;
    // The newest running job's title, with " and N more" when others run; empty when none runs.
    QString toolbarLabel() const;
    // The keep-awake sentence while a lock is held, else the newest running job's detail, else
    // "Show activity".
    QString toolbarTooltip() const;
    QVariant firstProgress() const;

    Q_INVOKABLE void clearFinished();
    Q_INVOKABLE void stop(int row);
    // Redraws every row (their times are read afresh).
    Q_INVOKABLE void refresh();

    // The moment rows measure running times to; tests put a fixed one in.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // The tooltip while a keep-awake lock is held.
    static QString keepAwakeSentence();

  signals:
    void summaryChanged();
    void activityChanged();

  private:
    void reload();

    QPointer<Activity> m_activity;
    std::function<QDateTime()> m_clock;
    QList<Activity::Job> m_rows;
};
