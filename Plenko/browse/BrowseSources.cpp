/*
 * Adapts the core and the meaning-index runner to the two interfaces the page loads through. Each
 * adapter holds just a reference and forwards the call, so it keeps no state of its own, and the
 * result type named in a core query selects what the reply becomes. The factories at the end hand
 * the adapters out as interface pointers.
 */
#include "BrowseSources.h"

#include "Core.h"
#include "EmbedRunner.h"

namespace {

class CoreSource final : public BrowseCore {
  public:
    explicit CoreSource(Core& core) : m_core(core) {}
    QCoro::Task<QList<FolderItem>> roots(nlohmann::json request) override {
        return m_core.query<QList<FolderItem>>(std::move(request));
    }
    QCoro::Task<FolderListing> folder(nlohmann::json request) override {
        return m_core.query<FolderListing>(std::move(request));
    }
    QCoro::Task<FilesPage> files(nlohmann::json request) override {
        return m_core.query<FilesPage>(std::move(request));
    }

  private:
    Core& m_core;
};

class RunnerSearch final : public MeaningSearch {
  public:
    explicit RunnerSearch(EmbedRunner& runner) : m_runner(runner) {}
    // Asked of the runner on every call, so the answer follows its current towers.
    bool canSearch() const override { return m_runner.installedTowers().testFlag(GemmaTower::text); }
    QCoro::Task<QList<FileItem>> search(QString text, QStringList kinds, std::optional<qint64> minSize,
                                        qint64 limit) override {
        return m_runner.search(std::move(text), std::nullopt, std::move(kinds), minSize, std::nullopt, limit);
    }

  private:
    EmbedRunner& m_runner;
};

}  // namespace

std::unique_ptr<BrowseCore> BrowseCore::over(Core& core) {
    return std::make_unique<CoreSource>(core);
}

std::unique_ptr<MeaningSearch> MeaningSearch::over(EmbedRunner& runner) {
    return std::make_unique<RunnerSearch>(runner);
}
