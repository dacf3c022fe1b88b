// The run's frame: the run folder and the fixture, the stretches in their order, the report
// and the exit. The two ways out (a fixture that cannot be built, the end of the scenario)
// both write the report before the run folder is removed, and the process ends only after
// the run has returned.
#include <unistd.h>

#include "CoreError.h"
#include "Defaults.h"
#include "Maintenance.h"
#include "SelfTest.h"

SelfTest::Scenario::Scenario(const Parts& parts, Core& core, QString root)
    : parts(parts), core(core), root(std::move(root)) {}

SelfTest::Scenario::~Scenario() = default;

SelfTest::FixtureSizes SelfTest::FixtureSizes::of(const Defaults& defaults) {
    const std::optional<QString> name = defaults.string(QStringLiteral("selfTestFixtures"));
    if (name && name->trimmed().compare(QLatin1String("small"), Qt::CaseInsensitive) == 0) return small();
    return full();
}

void SelfTest::run(const Parts& parts, const QString& reportPath) {
    // The task runs on by itself; it ends the process.
    runTask(parts, reportPath);
}

QCoro::Task<void> SelfTest::runTask(Parts parts, QString reportPath) {
    Defaults* defaults = &parts.defaults;
    // Every temporary name of the run lives in one private folder made for it.
    const std::optional<QString> folder = makeRunFolder();
    const QString root =
        folder ? *folder + QStringLiteral("/corvane-e2e-%1").arg(qint64(::getpid())) : QString();
    const QDateTime start = QDateTime::currentDateTime();
    std::optional<QString> fixtureError;
    try {
        if (!folder)
            throw CoreError(QStringLiteral("Could not make a private folder for the run in the home folder"));
        buildFixture(root);
    } catch (const std::exception& e) {
        fixtureError = CoreError::describe(e);
    }
    if (fixtureError) {
        check(QStringLiteral("fixture"), false, [&fixtureError] { return *fixtureError; });
        finish(reportPath, start, defaults);
        if (folder) removeTree(*folder);
        co_return;
    }

    Scenario s(parts, parts.core, root);
    s.fixture = allFiles(root);
    if (defaults) s.sizes = FixtureSizes::of(*defaults);
    std::optional<QString> stopped;
    try {
        // The stretches in run order; the shrink groups come between the photo and model
        // groups and the photo statistics.
        using Stretch = QCoro::Task<void> (*)(Scenario&);
        for (Stretch stretch : {&scanChecks, &indexChecks, &planChecks, &trashChecks, &sheetChecks,
                                &photoChecks, &shrinkChecks, &analysisChecks, &exportChecks}) {
            QCoro::Task<void> running = stretch(s);
            co_await std::move(running);
        }
    } catch (const std::exception& e) {
        // A stretch that throws must not leave the process running without a report.
        stopped = CoreError::describe(e);
    }
    if (stopped) check(QStringLiteral("scenario"), false, [&stopped] { return *stopped; });
    finish(reportPath, start, defaults);
    removeTree(*folder);
}
