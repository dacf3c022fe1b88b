#include "PlanTotal.h"

#include <QObject>
#include <QPointer>
#include <utility>

namespace {

QCoro::Task<PlanTotal::Counted> keptBytesOf(Core* core, QList<CleanupPlan::Group> groups,
                                            QPointer<Maintenance> m) {
    QCoro::Task<CleanupPlan::Trashable> listing = CleanupPlan::trashable(*core, std::move(groups), m.data());
    const CleanupPlan::Trashable plan = co_await std::move(listing);
    co_return PlanTotal::Counted{plan.keptBytes, plan.unchecked};
}

}  // namespace

PlanTotal::PlanTotal(QObject* owner, Core& core, std::function<void()> changed)
    : m_core(core),
      m_changed(std::move(changed)),
      m_query(
          owner, [this] { return keptBytesOf(&m_core, m_groups, m_maintenance); },
          [this](Counted counted) {
              m_keptBytes = counted.keptBytes;
              m_unchecked = std::move(counted.unchecked);
              m_changed();
          }) {}

void PlanTotal::follow(const CleanupPlan& plan, QList<CleanupPlan::Group> groups, const QString& load) {
    // Any change of what the groups hold shows in the load or in a group's figure.
    QString key = load;
    for (const CleanupPlan::Group& g : groups)
        key += QLatin1Char('|') + g.id() + QLatin1Char(':') + QString::number(plan.bytes(g));
    if (m_key == key) return;
    m_key = key;
    m_sum = plan.bytes(groups);
    m_groups = std::move(groups);
    m_maintenance = plan.m;
    // No group gives nothing back; the count still runs, so that an older one is dropped.
    m_keptBytes = m_groups.isEmpty() ? std::optional<qint64>(0) : std::nullopt;
    m_unchecked.clear();
    // Told before the count starts: one whose requests are answered already ends inside
    // setKey, and its figure must come after the news that the old one is gone. The owner may
    // follow again from the news: the same groups find their key taken, others count instead.
    m_changed();
    if (m_key != key) return;
    m_query.setKey(key);
}

std::optional<qint64> PlanTotal::bytes() const {
    if (!m_keptBytes) return std::nullopt;
    return m_sum - *m_keptBytes;
}
