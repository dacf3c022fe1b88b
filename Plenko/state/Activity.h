// The application's one list of user-visible background jobs. Every task that takes more than a
// moment (a scan, Trash moves, model passes, shrinking, ...) opens a job here, reports a detail
// line and progress while it runs and finishes it as done, failed or cancelled; the job views
// (ActivityListModel and the QML over it) show the list. A job started with keep-awake holds a
// KeepAwake lock until it finishes, unless the user default "keepAwake" is off.
//
// AppState owns the one instance; runners hold it weakly (QPointer). GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

#include "KeepAwake.h"
#include "RateETA.h"

class Defaults;

class Activity : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The job list belongs to AppState")
    Q_PROPERTY(bool keepingAwake READ keepingAwake NOTIFY keepingAwakeChanged)

  public:
    enum class State { running, done, failed, cancelled };
    Q_ENUM(State)

    struct Job {
        QUuid id;
        QString title;
        QString icon;                    // a symbol name, e.g. "magnifyingglass"
        QString detail;                  // empty: no line
        std::optional<double> progress;  // 0 to 1 as the caller gives it; none: indeterminate
        std::optional<QString> eta;      // the time-left phrase
        RateETA etaModel;
        State state = State::running;
        QDateTime started;
        std::optional<QDateTime> finished;
        std::function<void()> cancel;  // behind the Stop button; dropped at finish
    };

    // `keepAwake` takes the locks of keep-awake jobs; `defaults` holds "keepAwake". Both must
    // outlive the list.
    explicit Activity(KeepAwake& keepAwake, Defaults& defaults, QObject* parent = nullptr);
    Activity();
    ~Activity() override;

    // Opens a running job at the front of the list and returns its id. When more than 30
    // finished jobs are listed afterwards, the earliest started of them is removed (one per
    // start).
    QUuid start(const QString& title, const QString& icon, const QString& detail = QString(),
                bool keepAwake = false, std::function<void()> cancel = {});

    // Changes a running job; finished and unlisted ones are left as they are. `detail` none
    // leaves the line. `progress` none leaves progress and time left; a contained none makes
    // the job indeterminate; a number sets it and, strictly between 0 and 1, feeds the job's
    // estimator.
    void update(const QUuid& id, const std::optional<QString>& detail,
                const std::optional<std::optional<double>>& progress = std::nullopt);

    // Ends a running job; only the first finish of a job counts. `done` sets progress to 1.
    // `detail` none keeps the last line.
    void finish(const QUuid& id, State state, const std::optional<QString>& detail = std::nullopt);

    Q_INVOKABLE void clearFinished();

    // Runs the Stop action of a running job that has one; the job's owner finishes it.
    Q_INVOKABLE void stop(const QUuid& id);

    const QList<Job>& jobs() const { return m_jobs; }
    const Job* job(const QUuid& id) const;
    QList<Job> running() const;  // newest started first
    QList<Job> recent() const;   // finished, latest finished first
    bool keepingAwake() const { return m_keepingAwake; }

    // The user default "keepAwake" of `defaults`: true when absent or not a Boolean.
    static bool keepAwakeEnabled(const Defaults& defaults);

    // The clock jobs are stamped with; tests put a fixed one in.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

  Q_SIGNALS:
    // Any start, update, finish or clear.
    void jobsChanged();
    void keepingAwakeChanged();

  private:
    Job* find(const QUuid& id);
    void setKeepingAwake(bool on);

    KeepAwake& m_keepAwake;
    Defaults& m_defaults;
    std::function<QDateTime()> m_clock;
    QList<Job> m_jobs;                      // newest started first
    QMap<QUuid, KeepAwake::Token> m_awake;  // the lock each keep-awake job holds
    bool m_keepingAwake = false;
};
