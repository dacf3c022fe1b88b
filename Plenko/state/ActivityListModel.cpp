/*
 * Serves a copy of the job list to the views. reload() takes the copy from Activity, running jobs
 * before finished ones, and tells the views either that data changed or that the model was reset.
 * The rows and most of the toolbar summary are read from that copy and rely on its order, whereas
 * the keep-awake state is asked of the live list. Actions go back to Activity, which answers with
 * jobsChanged and so causes the next reload.
 */
#include "ActivityListModel.h"

#include <QMetaEnum>

#include "JobRow.h"
#include "RoleNames.h"

namespace {

QString stateName(Activity::State s) {
    switch (s) {
        case Activity::State::running:
            return QStringLiteral("running");
        case Activity::State::done:
            return QStringLiteral("done");
        case Activity::State::failed:
            return QStringLiteral("failed");
        case Activity::State::cancelled:
            return QStringLiteral("cancelled");
    }
    return QString();
}

}  // namespace

ActivityListModel::ActivityListModel(Activity* activity, QObject* parent)
    : QAbstractListModel(parent), m_clock([] { return QDateTime::currentDateTimeUtc(); }) {
    setActivity(activity);
}

void ActivityListModel::setActivity(Activity* activity) {
    // Null is never treated as unchanged: the weak pointer empties itself when its list is
    // destroyed, so a match with null would not show that the rows are up to date.
    if (activity && m_activity == activity) return;
    // Without this the former list would go on triggering reloads.
    if (m_activity) disconnect(m_activity, nullptr, this, nullptr);
    m_activity = activity;
    if (activity) {
        connect(activity, &Activity::jobsChanged, this, &ActivityListModel::reload);
        connect(activity, &Activity::keepingAwakeChanged, this, &ActivityListModel::summaryChanged);
        // The weak pointer is already empty when `destroyed` is sent.
        connect(activity, &QObject::destroyed, this, &ActivityListModel::reload);
    }
    reload();
    emit activityChanged();
}

QString ActivityListModel::keepAwakeSentence() {
    return QStringLiteral("Your computer won't sleep until this finishes. Closing the lid still sleeps it.");
}

void ActivityListModel::reload() {
    QList<Activity::Job> rows;
    if (m_activity) rows = m_activity->running() + m_activity->recent();
    bool sameOrder = rows.size() == m_rows.size();
    // Ids are compared, not contents. With A and B running and A the newer, progress on A keeps
    // the order, but A finishing gives B, A and leads to a reset. A lone job that finishes keeps
    // its place and only reports changed data.
    for (qsizetype i = 0; sameOrder && i < rows.size(); ++i) sameOrder = rows[i].id == m_rows[i].id;
    if (sameOrder) {
        m_rows = std::move(rows);
        if (!m_rows.isEmpty()) emit dataChanged(index(0), index(int(m_rows.size()) - 1));
    } else {
        beginResetModel();
        // The rows may be swapped only between the begin and end calls, since views take the model
        // as unchanged until then.
        m_rows = std::move(rows);
        endResetModel();
    }
    // Sent last, because the summary getters read the new rows.
    emit summaryChanged();
}

void ActivityListModel::refresh() {
    reload();
}

int ActivityListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ActivityListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const Activity::Job& job = m_rows[index.row()];
    switch (Role(role)) {
        case Role::JobId:
            return job.id.toString(QUuid::WithoutBraces);
        case Role::Title:
            return job.title;
        case Role::Icon:
            return job.icon;
        case Role::Detail:
            return job.detail;
        case Role::Progress:
            // An invalid QVariant reaches QML as undefined, which sets an indeterminate job apart
            // from one at 0.
            return job.progress ? QVariant(*job.progress) : QVariant();
        case Role::IsRunning:
            return job.state == Activity::State::running;
        case Role::StateName:
            return stateName(job.state);
        case Role::StateText:
            return JobRow::stateText(job);
        case Role::TimeText:
            // The clock is read on each call, in seconds, so the text moves on only when a view
            // asks for the row again.
            return JobRow::timeText(job, double(m_clock().toMSecsSinceEpoch()) / 1000.0);
        case Role::CanStop:
            return job.state == Activity::State::running && bool(job.cancel);
    }
    return {};
}

QHash<int, QByteArray> ActivityListModel::roleNames() const {
    return roleNamesOf<Role>();
}

bool ActivityListModel::hasRunning() const {
    // Running jobs come first, so the front row decides; for the same reason hasRecent() looks
    // only at the last one.
    return !m_rows.isEmpty() && m_rows.front().state == Activity::State::running;
}

bool ActivityListModel::hasRecent() const {
    return !m_rows.isEmpty() && m_rows.back().state != Activity::State::running;
}

bool ActivityListModel::isEmpty() const {
    return m_rows.isEmpty();
}

bool ActivityListModel::keepingAwake() const {
    return m_activity && m_activity->keepingAwake();
}

QString ActivityListModel::toolbarLabel() const {
    if (!hasRunning()) return QString();
    // Counts the running rows at the front and stops at the first finished one. Three running jobs
    // give the newest title followed by " and 2 more".
    qsizetype n = 0;
    while (n < m_rows.size() && m_rows[n].state == Activity::State::running) ++n;
    const QString& title = m_rows.front().title;
    if (n == 1) return title;
    return title + QStringLiteral(" and ") + QString::number(n - 1) + QStringLiteral(" more");
}

QString ActivityListModel::toolbarTooltip() const {
    if (keepingAwake()) return keepAwakeSentence();
    if (hasRunning() && !m_rows.front().detail.isEmpty()) return m_rows.front().detail;
    return QStringLiteral("Show activity");
}

QVariant ActivityListModel::firstProgress() const {
    if (!hasRunning() || !m_rows.front().progress) return QVariant();
    return *m_rows.front().progress;
}

void ActivityListModel::clearFinished() {
    if (m_activity) m_activity->clearFinished();
}

void ActivityListModel::stop(int row) {
    // The row is an index into the copy, so the job is passed on by its id; Activity ignores the
    // call when that job no longer runs.
    if (m_activity && row >= 0 && row < m_rows.size()) m_activity->stop(m_rows[row].id);
}
