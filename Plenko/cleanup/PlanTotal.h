// The figure that stands for a clean-up plan of several groups (Home's "Review & Free", the
// safe clean-up sheet's total and move button): what the plan's files free together, which is
// the groups' figures less the bytes the plan gives back so that one copy of identical files
// stays (CleanupPlan::keepOneCopy). Only the plan's file lists tell those bytes, so after any
// change of the groups, of their figures or of the plan's load the total is unknown until the
// lists of the newest change are in; an older count finishing late is dropped.
//
// Held by a page model (its owner), which the core must outlive. GUI thread only.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "CleanupPlan.h"
#include "KeyedQuery.h"

class Core;
class QObject;

class PlanTotal {
  public:
    // `changed` is called when bytes() changes, including to none.
    PlanTotal(QObject* owner, Core& core, std::function<void()> changed);

    // Counts `groups` of `plan`, loaded as `load` (a text that changes with each load of it):
    // at once for no group, else through the core unless nothing changed since the last count.
    void follow(const CleanupPlan& plan, QList<CleanupPlan::Group> groups, const QString& load);
    // What the groups free together; none while their count runs.
    std::optional<qint64> bytes() const;
    // Why the newest count leaves the copies of identical files out (see
    // CleanupPlan::Trashable::unchecked); empty while it runs and when it does not.
    QString unchecked() const { return m_keptBytes ? m_unchecked : QString(); }

    // What a count gives back, and why it left the copies out.
    struct Counted {
        qint64 keptBytes = 0;
        QString unchecked;
    };

  private:
    Core& m_core;
    std::function<void()> m_changed;
    std::optional<QString> m_key;        // the groups and figures of the newest change
    QList<CleanupPlan::Group> m_groups;  // what the running or last count lists
    Maintenance* m_maintenance = nullptr;
    qint64 m_sum = 0;                   // the groups' figures
    std::optional<qint64> m_keptBytes;  // given back, once the newest count is in
    QString m_unchecked;                // of the newest count
    KeyedQuery<Counted> m_query;
};
