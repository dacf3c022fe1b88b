// A runner over the fake core and the meaning store, with engines from a counting loader, a
// hand-moved clock and a clock for the time left.
#pragma once

#include <QThread>
#include <memory>

#include "CoreError.h"
#include "Defaults.h"
#include "IndexFakes.h"

class RunnerFixture {
  public:
    RunnerFixture() {
        dir = TestEnv::freshDir(QStringLiteral("runner"));
        support = dir + QStringLiteral("/support");
    }
    virtual ~RunnerFixture() {
        // Members still exist while the destructor's body runs, so the runner goes first and
        // settle() follows before anything its callbacks capture is destroyed.
        m_runner.reset();
        // The engine loader and the clocks it uses are members here.
        fake::settle();
    }

    Defaults& defaults(const QStringList& args = {}) {
        // The arguments count at the first call alone. runner() calls this without any, so a test
        // that needs some must call defaults(args) before runner().
        if (!m_defaults) {
            QStringList argv{QStringLiteral("plenko")};
            argv += args;
            m_defaults = std::make_unique<Defaults>(dir + QStringLiteral("/settings.json"), argv);
        }
        return *m_defaults;
    }

    EmbedRunner& runner() {
        if (m_runner) return *m_runner;
        EmbedRunner::Deps d;
        d.core = &fake::core();
        d.supportDir = [this] { return support; };
        d.loader = [this](const QString& folder, GemmaTowers towers) -> std::shared_ptr<EmbedEngine> {
            // Counted before the wait below, so a test can see that a load has begun while
            // holdLoads keeps it from finishing.
            ++loads;
            while (holdLoads.load()) QThread::msleep(2);
            {
                // The block ends this lock before the one further down; QMutex is not recursive,
                // and a second lock in the same scope would hang.
                QMutexLocker l(&lock);
                loaded.append(folder + QLatin1Char('|') + QString::number(towers.rawValue()));
            }
            // Comes after the record, so a failed load is in `loaded` but adds nothing to
            // `engines`.
            if (failLoads.load()) throw CoreError(QStringLiteral("Embedding config is broken"));
            auto engine = std::make_shared<fake::HashEngine>(towers.testFlag(GemmaTower::vision));
            engine->hold = &holdEmbeds;
            QMutexLocker l(&lock);
            engines.push_back(engine);
            return engine;
        };
        d.clock = &clock;
        d.now = [this] { return now; };
        d.hasFFmpeg = [this] { return ffmpeg; };
        d.download = download;
        m_runner = std::make_unique<EmbedRunner>(defaults(), std::move(d));
        return *m_runner;
    }

    QString modelDir() const {
        return support + QStringLiteral("/embed/models/mlx-community--embeddinggemma-2-8bit");
    }
    std::shared_ptr<fake::HashEngine> lastEngine() {
        QMutexLocker l(&lock);
        return engines.empty() ? nullptr : engines.back();
    }

    QString dir, support;
    ManualClock clock;
    double now = 1.7e9;
    bool ffmpeg = true;
    std::atomic<int> loads{0};
    std::atomic<bool> holdLoads{false}, failLoads{false}, holdEmbeds{false};
    QMutex lock;
    QStringList loaded;
    std::vector<std::shared_ptr<fake::HashEngine>> engines;
    EmbedRunner::Download download;  // set before runner(); empty: the real download

  private:
    std::unique_ptr<Defaults> m_defaults;
    std::unique_ptr<EmbedRunner> m_runner;
};
