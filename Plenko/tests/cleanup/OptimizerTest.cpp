// The tune-up model over fake runners: the table, the stored selection, one run (the helper
// called once with every administrator task, progress of the others, the job and the toast),
// the helper's answers, the trust test of the helper, and sh() with real children.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

#include "Activity.h"
#include "Defaults.h"
#include "Optimizer.h"
#include "OptimizerFixture.h"
#include "StateFixture.h"
#include "Tools.h"

namespace {

using Kind = OptimizeResult::Kind;
using tuneupfix::SystemFixture;

// Reduces tasks to their ids in the order given, so one list comparison checks both which tasks
// exist and where they stand.
QStringList ids(const QList<OptimizeTask>& tasks) {
    QStringList out;
    for (const OptimizeTask& t : tasks) out.append(t.id);
    return out;
}

// Finds a task by its id. The reference points into the optimizer's own table, so the tests ask
// again after setSystem() instead of keeping an earlier one.
const OptimizeTask& task(const Optimizer& o, const char* id) {
    for (const OptimizeTask& t : o.tasks())
        if (t.id == QLatin1String(id)) return t;
    // An unknown id fails the test here, but a reference must still be returned, so the first task
    // stands in. That needs a table with at least one entry.
    ADD_FAILURE() << "no task " << id;
    return o.tasks().front();
}

// Fixture for whole runs: start() prepares the app and its recorders, the test calls run() itself,
// and finish() waits for the end. What the run showed is then read from jobLines and currents, and
// what it asked of the system from fx.rec.
class OptimizerRun : public fake::StateTest {
  protected:
    // The base start() comes first because it makes the app whose optimizer is used here. Both
    // recorders are connected before the caller can run anything, so even a run that ends inside
    // run() leaves its full trace. Changes a test wants in the fake system are made before this
    // call.
    Optimizer& start(const QStringList& selection) {
        fake::StateTest::start();
        Optimizer& o = app.root().optimizer();
        o.setSystem(fx.system());
        o.setSelected(QSet<QString>(selection.begin(), selection.end()));
        // Every detail and progress the run's job shows, in order.
        QObject::connect(app->activity(), &Activity::jobsChanged, app.get(), [this] {
            const QList<Activity::Job>& jobs = app->activity()->jobs();
            if (jobs.isEmpty()) return;
            const Activity::Job& j = jobs.first();
            // One line is the detail, a bar and the progress with three decimals, or "-" when the
            // job has no progress. A third of the way reads "|0.333".
            const QString line = j.detail + QLatin1Char('|') +
                                 (j.progress ? QString::number(*j.progress, 'f', 3) : QStringLiteral("-"));
            // The signal may come without a change to detail or progress, so a line equal to the
            // one before it is dropped. A line that returns later, after a different one, would be
            // kept.
            if (jobLines.isEmpty() || jobLines.last() != line) jobLines.append(line);
        });
        QObject::connect(&o, &Optimizer::currentChanged, app.get(),
                         [this, &o] { currents.append(o.currentText()); });
        return o;
    }

    bool finish(Optimizer& o) {
        // Runs the event loop until the run has ended, at once if it already has. After ten
        // seconds it gives up and returns false, which the callers assert on.
        return QTest::qWaitFor([&] { return !o.running(); }, 10000);
    }

    SystemFixture fx;
    QStringList jobLines;
    QStringList currents;
};

// Only tasks with a form on this system: no .DS_Store setting, no simulators of another
// system's developer tools, no download history.
TEST(OptimizerTable, EightTasksInOrderWithTheirFlags) {
    Defaults defaults(TestEnv::freshDir(QStringLiteral("opt")) + QStringLiteral("/s.json"), {});
    SystemFixture fx;
    Optimizer o(defaults, fx.system());
    EXPECT_EQ(ids(o.tasks()), (QStringList{"dns", "quicklook", "launchservices", "databases", "prefs",
                                           "agents", "brew", "spotlight"}));
    QStringList admin, off, unavailable;
    for (const OptimizeTask& t : o.tasks()) {
        if (t.admin) admin.append(t.id);
        if (!t.onByDefault) off.append(t.id);
        if (!t.available()) unavailable.append(t.id);
        // The work of an administrator task is done by the helper, so it carries no function to
        // run in this process.
        if (t.admin) {
            EXPECT_FALSE(t.run) << t.id.toStdString();
        }
    }
    EXPECT_EQ(admin, (QStringList{"dns", "spotlight"}));
    EXPECT_EQ(off, (QStringList{"spotlight"}));
    // No Homebrew in the test's tool folders.
    Tools::overrideFolders(QStringList{fx.root + QStringLiteral("/bin")});
    // The list gathered so far used the tool folders in force before the override, so it is
    // dropped and gathered again.
    unavailable.clear();
    for (const OptimizeTask& t : o.tasks())
        if (!t.available()) unavailable.append(t.id);
    EXPECT_EQ(unavailable, (QStringList{"brew"}));
    TestEnv::writeFile(fx.root + QStringLiteral("/bin/brew"), "#!/bin/sh\n");
    // The file is made executable as well as present, as a real tool would be. The optimizer
    // already existed by then, so availability is looked up at the time of the call and not kept
    // from construction.
    QFile::setPermissions(fx.root + QStringLiteral("/bin/brew"), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_TRUE(task(o, "brew").available());
    // The override is shared beyond this optimizer, so it is lifted again before other tests look
    // for tools.
    Tools::overrideFolders(std::nullopt);

    // The administrator tasks need their service as well as the helper.
    QDir(fx.root + QStringLiteral("/run/systemd/resolve")).removeRecursively();
    EXPECT_FALSE(task(o, "dns").available());
    // Either service is enough for the flush: the resolver's folder has just been removed, and the
    // nscd socket alone brings the task back.
    TestEnv::writeFile(fx.root + QStringLiteral("/var/run/nscd/socket"), "");
    EXPECT_TRUE(task(o, "dns").available());
    Optimizer::System untrusted = fx.system();
    // The services are still in place, so it is the helper's path alone that takes both tasks
    // away.
    untrusted.helper = fx.root + QStringLiteral("/usr/bin/pkexec");
    o.setSystem(untrusted);
    EXPECT_FALSE(task(o, "dns").available());
    EXPECT_FALSE(task(o, "spotlight").available());
}

// Without Homebrew, the package files apt keeps are the downloads to clean, and only root may
// remove them: the task becomes an administrator task of the helper's.
TEST(OptimizerTable, WithoutHomebrewThePackageCacheIsCleanedThroughTheHelper) {
    Defaults defaults(TestEnv::freshDir(QStringLiteral("opt")) + QStringLiteral("/s.json"), {});
    SystemFixture fx;
    TestEnv::writeFile(fx.root + QStringLiteral("/usr/bin/apt-get"), "");
    QDir().mkpath(fx.root + QStringLiteral("/var/cache/apt/archives"));
    Tools::overrideFolders(QStringList{fx.root + QStringLiteral("/bin")});
    {
        Optimizer o(defaults, fx.system());
        const OptimizeTask& t = task(o, "brew");
        // The id stays "brew" in both forms while title, flag and helper task change. Selections
        // are stored by id, so a user's choice holds whichever form the system gets.
        EXPECT_EQ(t.id, QStringLiteral("brew"));
        EXPECT_EQ(t.title, QStringLiteral("Clean up downloaded packages"));
        EXPECT_TRUE(t.admin);
        EXPECT_TRUE(t.onByDefault);
        EXPECT_FALSE(t.run);
        // The name the helper is called with differs from the task's id, so its answer has to be
        // mapped back to "brew" after a run.
        EXPECT_EQ(t.helperTask, QStringLiteral("packages"));
        EXPECT_TRUE(t.available());
        // With apt-get still present but its cache folder gone there is nothing to clean. The
        // folder is put back so that the next check depends on the helper alone.
        QDir(fx.root + QStringLiteral("/var/cache/apt")).removeRecursively();
        EXPECT_FALSE(task(o, "brew").available());
        QDir().mkpath(fx.root + QStringLiteral("/var/cache/apt/archives"));
        Optimizer::System untrusted = fx.system();
        untrusted.helper = fx.root + QStringLiteral("/usr/bin/pkexec");
        o.setSystem(untrusted);
        // Losing the helper does not turn the task back into Homebrew's: it keeps its
        // administrator form and becomes unavailable.
        EXPECT_TRUE(task(o, "brew").admin);
        EXPECT_FALSE(task(o, "brew").available());
    }
    // Homebrew, when it is there, is cleaned as the user.
    TestEnv::writeFile(fx.root + QStringLiteral("/bin/brew"), "#!/bin/sh\n");
    QFile::setPermissions(fx.root + QStringLiteral("/bin/brew"), QFile::ReadOwner | QFile::ExeOwner);
    // A new optimizer is made now that both brew and apt-get exist, which shows that Homebrew is
    // preferred when the two are present.
    Optimizer o(defaults, fx.system());
    EXPECT_EQ(task(o, "brew").title, QStringLiteral("Clean up Homebrew"));
    EXPECT_FALSE(task(o, "brew").admin);
    EXPECT_TRUE(task(o, "brew").helperTask.isEmpty());
    EXPECT_TRUE(task(o, "brew").run);
    Tools::overrideFolders(std::nullopt);
    // The system has no apt: Homebrew's task, not available here.
    QFile::remove(fx.root + QStringLiteral("/usr/bin/apt-get"));
    // Just the title and the flag are checked, because the tool folders are no longer overridden
    // and a brew on the test machine could be found.
    Optimizer none(defaults, fx.system());
    EXPECT_EQ(task(none, "brew").title, QStringLiteral("Clean up Homebrew"));
    EXPECT_FALSE(task(none, "brew").admin);
}

// Each Defaults object opens the same file anew, so what a later one reads has been through the
// file and not merely through memory.
TEST(OptimizerTable, SelectionIsStoredAndRead) {
    const QString file = TestEnv::freshDir(QStringLiteral("opt")) + QStringLiteral("/s.json");
    SystemFixture fx;
    {
        // No key: the seven tasks on by default.
        Defaults defaults(file, {});
        Optimizer o(defaults, fx.system());
        // Eight tasks less "spotlight", the one that is off by default.
        EXPECT_EQ(o.selected().size(), 7);
        EXPECT_FALSE(o.selected().contains(QStringLiteral("spotlight")));
        QSignalSpy spy(&o, &Optimizer::selectedChanged);
        o.setChecked(QStringLiteral("spotlight"), true);
        // Setting a task to the state it already has is silent: these three calls give two
        // signals.
        o.setChecked(QStringLiteral("spotlight"), true);
        o.setChecked(QStringLiteral("dns"), false);
        EXPECT_EQ(spy.count(), 2);
        // Writes the file before this object goes, since the next block reads the selection from
        // it.
        defaults.sync();
    }
    {
        Defaults defaults(file, {});
        Optimizer o(defaults, fx.system());
        EXPECT_TRUE(o.selected().contains(QStringLiteral("spotlight")));
        EXPECT_FALSE(o.selected().contains(QStringLiteral("dns")));
        // An empty list selects nothing; ids of no task stay but are never run.
        o.setSelected({QStringLiteral("gone")});
        // selected() still holds "gone", while chosen() keeps just the ids that the table has,
        // which is nothing here.
        EXPECT_TRUE(o.chosen().isEmpty());
        defaults.sync();
    }
    Defaults defaults(file, {});
    EXPECT_EQ(defaults.stringList(QStringLiteral("optimizeSelected")), QStringList{"gone"});
    // A stored empty list differs from a missing key: the missing key gave seven tasks above, the
    // empty list gives none.
    defaults.set(QStringLiteral("optimizeSelected"), QStringList());
    Optimizer o(defaults, fx.system());
    EXPECT_TRUE(o.selected().isEmpty());
}

TEST_F(OptimizerRun, AdministratorTasksFirstInOneCallThenTheOthersWithProgress) {
    // The selection is a set, so the order written here means nothing. The run follows the table:
    // dns, then prefs, then agents.
    Optimizer& o = start({"agents", "dns", "prefs"});
    // The fake tasks may all end before run() returns (an awaited piece of work that is
    // already done resumes at once), so the run is seen through its signals.
    QList<bool> states;
    // The value is read inside the signal, so running() must already have changed when the signal
    // is sent.
    QObject::connect(&o, &Optimizer::runningChanged, app.get(), [&] { states.append(o.running()); });
    o.run(*app->activity(), *app->notices());
    ASSERT_TRUE(finish(o));
    EXPECT_EQ(states, (QList<bool>{true, false}));
    // The outer list has one entry for each call of the helper, the inner one holds the tasks of
    // that call.
    EXPECT_EQ(fx.rec->adminList(), (QList<QStringList>{{"dns"}}));
    // The closing empty text says that nothing is being worked on any more.
    EXPECT_EQ(currents, (QStringList{"Flush DNS cache", "Find broken preference files",
                                     "Find autostart entries for missing apps", ""}));
    // The job: its detail, then each other task at (i + admin) / n, then the count of done.
    EXPECT_EQ(jobLines, (QStringList{"3 tasks|-", "Find broken preference files|0.333",
                                     "Find autostart entries for missing apps|0.667", "3 of 3 done|1.000"}));
    EXPECT_EQ(o.results().value(QStringLiteral("dns")),
              (OptimizeResult{Kind::done, "DNS cache flushed", {}}));
    EXPECT_EQ(o.results().value(QStringLiteral("prefs")).text,
              QStringLiteral("All preference files are readable"));
    ASSERT_TRUE(app->toast());
    EXPECT_EQ(app->toast()->text, QStringLiteral("Optimize finished: 3 of 3 done"));
    // The toast offers no undo, as the run leaves no batch behind.
    EXPECT_FALSE(app->toast()->undoBatch);
    EXPECT_EQ(app->activity()->jobs().first().state, Activity::State::done);
    EXPECT_EQ(app->activity()->jobs().first().title, QStringLiteral("Optimizing"));
}

TEST_F(OptimizerRun, BothAdministratorTasksShareOnePromptAndOnlyDoneCounts) {
    // Status 126 is how pkexec reports a dismissed password dialog. One answer covers the whole
    // call, so both administrator tasks are skipped by it.
    fx.rec->adminAnswer = {126, QStringLiteral("Error executing command as another user: Request dismissed")};
    Optimizer& o = start({"spotlight", "prefs", "launchservices", "dns"});
    o.run(*app->activity(), *app->notices());
    ASSERT_TRUE(finish(o));
    // The helper gets its tasks in table order, although the selection names spotlight first.
    EXPECT_EQ(fx.rec->adminList(), (QList<QStringList>{{"dns", "spotlight"}}));
    EXPECT_EQ(currents.value(0), QStringLiteral("Flush DNS cache, Rebuild the file search index"));
    for (const char* id : {"dns", "spotlight"})
        EXPECT_EQ(o.results().value(QLatin1String(id)),
                  (OptimizeResult{Kind::skipped, "Skipped: no administrator password", {}}));
    // The others still ran: the desktop-file tool once, with the data folder's applications.
    EXPECT_EQ(fx.rec->commandList().value(0),
              (QStringList{"/usr/bin/update-desktop-database", "-q", fx.places().data + "/applications"}));
    // A skipped task counts towards the total but not as done: four chosen, two skipped, two done.
    EXPECT_EQ(app->toast()->text, QStringLiteral("Optimize finished: 2 of 4 done"));
}

TEST_F(OptimizerRun, ThePackageCacheGoesInTheSamePromptUnderTheHelpersId) {
    TestEnv::writeFile(fx.root + QStringLiteral("/usr/bin/apt-get"), "");
    QDir().mkpath(fx.root + QStringLiteral("/var/cache/apt/archives"));
    Tools::overrideFolders(QStringList{fx.root + QStringLiteral("/bin")});
    // Status 1 with a line for each task: the lines decide, so one failure does not spoil the
    // other task's success.
    fx.rec->adminAnswer = {1, QStringLiteral("dns failed no DNS cache service is running\npackages ok\n")};
    Optimizer& o = start({"brew", "prefs", "dns"});
    // The override covers start(), where the system is set, and is lifted before the run. The run
    // is still expected to use the package form of the task.
    Tools::overrideFolders(std::nullopt);
    o.run(*app->activity(), *app->notices());
    ASSERT_TRUE(finish(o));
    EXPECT_EQ(fx.rec->adminList(), (QList<QStringList>{{"dns", "packages"}}));
    EXPECT_EQ(currents.value(0), QStringLiteral("Flush DNS cache, Clean up downloaded packages"));
    // The helper answered for "packages", but the result is filed under the task's own id, where
    // the table's row looks for it; nothing may be left under the helper's name.
    EXPECT_EQ(o.results().value(QStringLiteral("brew")),
              (OptimizeResult{Kind::done, "Downloaded package files removed", {}}));
    EXPECT_EQ(o.results().value(QStringLiteral("dns")),
              (OptimizeResult{Kind::failed, "no DNS cache service is running", {}}));
    EXPECT_FALSE(o.results().contains(QStringLiteral("packages")));
    EXPECT_EQ(app->toast()->text, QStringLiteral("Optimize finished: 2 of 3 done"));
}

TEST_F(OptimizerRun, OnlyAdministratorTasksLeaveTheJobAloneUntilItEnds) {
    // Holds the fake helper's answer back, so the first run is certain to be in progress when the
    // second is asked for.
    fx.rec->open = false;
    Optimizer& o = start({"dns"});
    o.run(*app->activity(), *app->notices());
    // A second run while one is in progress changes nothing.
    o.run(*app->activity(), *app->notices());
    // Gives the event loop time in which a wrongly started second job would show itself.
    QTest::qWait(30);
    EXPECT_EQ(app->activity()->jobs().size(), 1);
    fx.rec->open = true;
    ASSERT_TRUE(finish(o));
    // No other task follows the helper, so there is no step between the opening line and the final
    // count.
    EXPECT_EQ(jobLines, (QStringList{"1 task|-", "1 of 1 done|1.000"}));
    EXPECT_EQ(fx.rec->adminList().size(), 1);
}

// A selection stored by an older version may name tasks the table no longer holds.
TEST_F(OptimizerRun, NothingChosenStartsNothing) {
    Optimizer& o = start({"quarantine", "dsstore", "gone"});
    o.run(*app->activity(), *app->notices());
    EXPECT_FALSE(o.running());
    // With nothing to do there is neither a job nor a closing toast, so the user sees no "0 of 0".
    EXPECT_TRUE(app->activity()->jobs().isEmpty());
    EXPECT_FALSE(app->toast());
}

// Feeds adminResults() a status and an output directly, with no app and no process.
TEST(OptimizerAdmin, EachTaskTakesItsOwnAnswer) {
    const QStringList both{"dns", "spotlight"};
    struct Case {
        const char* name;
        Optimizer::Command outcome;
        OptimizeResult dns, spotlight;
    };
    // The text of a success comes from the optimizer, since the helper's line says just "ok".
    const OptimizeResult flushed{Kind::done, "DNS cache flushed", {}};
    const OptimizeResult rebuilding{Kind::done, "The file search index is rebuilding in the background", {}};
    // Statuses 0 and 1 are read line by line: "dns failed first" gives the id, the outcome and
    // then the reason. For 2, 127 and -1 the whole output, trimmed, becomes the failure of each
    // task asked. 126 means skipped, whatever the output says.
    const Case cases[] = {
        {"both ok", {0, "dns ok\nspotlight ok\n"}, flushed, rebuilding},
        // A failed flush no longer reads done because the other task succeeded.
        {"one failed",
         {1, "dns failed Failed to flush caches: Unit not running\nspotlight ok\n"},
         {Kind::failed, "Failed to flush caches: Unit not running", {}},
         rebuilding},
        {"a missing line",
         {1, "dns ok\n"},
         flushed,
         {Kind::failed, "No result from the administrator helper", {}}},
        {"refused",
         {2, "plenko-tuneup-helper: refused: unknown argument \"x\"\n"},
         {Kind::failed, "plenko-tuneup-helper: refused: unknown argument \"x\"", {}},
         {Kind::failed, "plenko-tuneup-helper: refused: unknown argument \"x\"", {}}},
        {"dismissed",
         {126, "Request dismissed"},
         {Kind::skipped, "Skipped: no administrator password", {}},
         {Kind::skipped, "Skipped: no administrator password", {}}},
        {"not authorised",
         {127, "  Error executing command as another user: Not authorized\n"},
         {Kind::failed, "Error executing command as another user: Not authorized", {}},
         {Kind::failed, "Error executing command as another user: Not authorized", {}}},
        {"no pkexec",
         {-1, "pkexec: No such file or directory"},
         {Kind::failed, "pkexec: No such file or directory", {}},
         {Kind::failed, "pkexec: No such file or directory", {}}},
        // Only the first line of an id counts, and only for the ids asked.
        {"repeated",
         {0, "dns failed first\ndns ok\nbrew ok\nspotlight ok\n"},
         {Kind::failed, "first", {}},
         rebuilding},
    };
    for (const Case& c : cases) {
        const QMap<QString, OptimizeResult> r = Optimizer::adminResults(both, c.outcome);
        // QMap returns its keys sorted, which is the order "both" is written in. The comparison
        // also proves that the stray "brew ok" line added no result.
        EXPECT_EQ(r.keys(), both) << c.name;
        EXPECT_EQ(r.value(QStringLiteral("dns")), c.dns)
            << c.name << ": " << r.value("dns").text.toStdString();
        EXPECT_EQ(r.value(QStringLiteral("spotlight")), c.spotlight)
            << c.name << ": " << r.value("spotlight").text.toStdString();
    }
}

TEST(OptimizerAdmin, TrustsOnlyARootFileNobodyElseMayChange) {
    // The positive case relies on the system's own file, because a test without root rights cannot
    // make one that root owns.
    EXPECT_TRUE(Optimizer::trustedPath(QStringLiteral("/usr/bin/true")));
    const QString dir = TestEnv::freshDir(QStringLiteral("trust"));
    const QString file = TestEnv::writeFile(dir + QStringLiteral("/helper"), "#!/bin/sh\n");
    EXPECT_FALSE(Optimizer::trustedPath(file));  // the folder is below a shared one
    QFile::link(QStringLiteral("/usr/bin/true"), dir + QStringLiteral("/link"));
    // The link's target passed on its own above, so that trust does not carry over to a link in
    // this folder.
    EXPECT_FALSE(Optimizer::trustedPath(dir + QStringLiteral("/link")));
    // A folder is refused even though the file inside it passed, then a relative path, then a path
    // with nothing there.
    EXPECT_FALSE(Optimizer::trustedPath(QStringLiteral("/usr/bin")));
    EXPECT_FALSE(Optimizer::trustedPath(QStringLiteral("usr/bin/true")));
    EXPECT_FALSE(Optimizer::trustedPath(QStringLiteral("/usr/bin/no-such-helper")));

    SystemFixture fx;
    Optimizer::System s = fx.system();
    EXPECT_TRUE(Optimizer::adminUsable(s));
    s.pkexec = fx.root + QStringLiteral("/usr/bin/missing-pkexec");
    // The helper is unchanged here, so a missing pkexec is enough to make the administrator tasks
    // unusable.
    EXPECT_FALSE(Optimizer::adminUsable(s));
}

TEST(OptimizerShell, OneOutputInOrderAndNoInput) {
    // A child that reads its input gets the end at once rather than waiting for a terminal.
    QElapsedTimer clock;
    clock.start();
    // cat without arguments copies its input, so it ends with empty output only if that input is
    // already at its end.
    const Optimizer::Command cat = Optimizer::sh(QStringLiteral("/bin/cat"), {});
    EXPECT_EQ(cat.status, 0);
    EXPECT_TRUE(cat.output.isEmpty());
    EXPECT_LT(clock.elapsed(), 5000);

    // Both streams share one output, so "two" from the error stream keeps its place between the
    // others. The byte 0377 can't occur in UTF-8 and is read as U+FFFD. The script's own status,
    // 3, is passed on.
    const Optimizer::Command mixed = Optimizer::sh(
        QStringLiteral("/bin/sh"), {"-c", "echo one; echo two >&2; echo three; printf '\\377'; exit 3"});
    EXPECT_EQ(mixed.status, 3);
    EXPECT_EQ(mixed.output, QStringLiteral("one\ntwo\nthree\n\uFFFD"));

    const Optimizer::Command missing = Optimizer::sh(QStringLiteral("/nonexistent/tool"), {"x"});
    // -1 marks a program that could not be started, a value no exit status of a child can have.
    // The output then carries the reason.
    EXPECT_EQ(missing.status, -1);
    EXPECT_TRUE(missing.output.contains(QLatin1String("tool"))) << missing.output.toStdString();
}

}  // namespace
