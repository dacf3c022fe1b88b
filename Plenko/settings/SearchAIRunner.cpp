/*
 * Adapts the application's EmbedRunner to the SearchAIRunner interface by plain forwarding. Calls
 * go straight through and no state is copied, so a getter returns what the runner holds at that
 * moment. In the other direction the runner's many separate signals are merged into changed(),
 * with statusChanged() kept apart for listeners that react to the status alone.
 */
#include "SearchAIRunner.h"

#include <QPointer>

namespace {

// The application's runner behind the interface.
class EmbedRunnerControl final : public SearchAIRunner {
  public:
    explicit EmbedRunnerControl(EmbedRunner& runner) : m_runner(&runner) {
        // One loop can connect them all because the signals in the list share one signature. A new
        // runner property that the interface exposes needs its signal added here, or views keep
        // showing the old value.
        for (auto signal :
             {&EmbedRunner::variantIDChanged, &EmbedRunner::dimChanged, &EmbedRunner::towersChanged,
              &EmbedRunner::autoChanged, &EmbedRunner::scopeModeChanged, &EmbedRunner::scopeExtsChanged,
              &EmbedRunner::scopeGroupsChanged, &EmbedRunner::etaChanged, &EmbedRunner::statsChanged,
              &EmbedRunner::diskTickChanged})
            connect(m_runner, signal, this, &SearchAIRunner::changed);
        connect(m_runner, &EmbedRunner::statusChanged, this, [this] {
            // Both are raised, so a listener to changed() alone misses no status change;
            // statusChanged() listeners run first.
            emit statusChanged();
            emit changed();
        });
    }

    Status status() const override { return m_runner->status(); }
    QString variantID() const override { return m_runner->variantID(); }
    int dim() const override { return m_runner->dim(); }
    GemmaTowers towers() const override { return m_runner->towers(); }
    GemmaTowers installedTowers() const override { return m_runner->installedTowers(); }
    bool isInstalled(const QString& variant) const override { return m_runner->isInstalled(variant); }
    bool autoIndex() const override { return m_runner->autoIndex(); }
    void setAutoIndex(bool on) override { m_runner->setAutoIndex(on); }
    std::optional<EmbedStats> stats() const override { return m_runner->stats(); }
    std::optional<QString> etaText() const override { return m_runner->etaText(); }
    QString scopeMode() const override { return m_runner->scopeMode(); }
    QStringList scopeExts() const override { return m_runner->scopeExts(); }
    QList<ScopeGroup> scopeGroups() const override { return m_runner->scopeGroups(); }

    // Like the other task methods, this is no coroutine itself: it returns the runner's own task,
    // so this adapter need not live until the task ends.
    QCoro::Task<void> install(GemmaTowers towers) override { return m_runner->install(towers); }
    void removeTower(GemmaTower tower) override { m_runner->removeTower(GemmaTowers(tower)); }
    void deleteVariant(const QString& variant) override { m_runner->deleteVariant(variant); }
    void select(const QString& variant) override { m_runner->selectVariant(variant); }
    void setDimension(int dim) override { m_runner->setDimension(dim); }
    void start() override { m_runner->start({}); }
    void stop() override { m_runner->stop(); }
    void reindex() override { m_runner->reindex(); }
    QCoro::Task<void> refreshStats() override { return m_runner->refreshStats(); }
    QCoro::Task<void> loadScope() override { return m_runner->loadScope(); }
    QCoro::Task<void> setScope(QString mode, QStringList exts) override {
        return m_runner->setScope(std::move(mode), std::move(exts));
    }

  private:
    QPointer<EmbedRunner> m_runner;
};

}  // namespace

std::unique_ptr<SearchAIRunner> SearchAIRunner::over(EmbedRunner& runner) {
    return std::make_unique<EmbedRunnerControl>(runner);
}
