// Runs of the shrink queue with test encoders over a core that records what it is told: how
// many jobs run at once (four, one heavy), Stop, the History records under one batch, photo
// library items, jobs removed during a run, and runs that start nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "../state/FakePhotosLibrary.h"
#include "Activity.h"
#include "Core.h"
#include "Defaults.h"
#include "Fmt.h"
#include "KeepAwake.h"
#include "PrivateTemp.h"
#include "ShrinkEngine.h"
#include "ShrinkFixture.h"
#include "TestMain.h"
#include "Trash.h"

namespace {

using json = nlohmann::json;
using shrinktest::FixedSettings;
using shrinktest::TestEncoder;
using State = ShrinkEngine::State;

using shrinktest::NoKeepAwake;
using shrinktest::RecordingCore;

// The requests the core was given, in the order they came, since the last clear.
std::vector<json> sent() {
    return RecordingCore::sent();
}

// An engine with one light encoder for jpg and one heavy for mov, over the real Trash and a faked
// photo library. Members are destroyed from the last to the first, so the engine goes before the
// activity, settings, photos and core it has pointers to; keep that order when adding one.
class ShrinkRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core = RecordingCore::make();
        dir = TestEnv::freshDir(QStringLiteral("run"));
        defaults = std::make_unique<Defaults>(dir + QStringLiteral("/settings.json"), QStringList{});
        activity = std::make_unique<Activity>(keepAwake, *defaults);
        auto light = std::make_unique<TestEncoder>(QStringList{QStringLiteral("jpg")});
        auto heavy = std::make_unique<TestEncoder>(QStringList{QStringLiteral("mov")}, true);
        // Taken before the encoders move into the list. The engine owns them from then on, so
        // these pointers are good only as long as it lives.
        lightEncoder = light.get();
        heavyEncoder = heavy.get();
        std::vector<std::unique_ptr<ShrinkEncoder>> list;
        list.push_back(std::move(light));
        list.push_back(std::move(heavy));
        engine = std::make_unique<ShrinkEngine>(ShrinkKind::media, &settings, std::move(list));
        engine->setActivity(activity.get());
    }

    // What the run tells the user lands in toasts, alerts and revisions. The callbacks hold this,
    // so a test has to wait for its run to end before it returns.
    ShrinkEngine::RunLinks links() {
        ShrinkEngine::RunLinks l;
        l.core = core.get();
        l.trash = &Trash::system();
        l.photos = &photos;
        l.toast = [this](const QString& t) { toasts.append(t); };
        l.alert = [this](const QString& t) { alerts.append(t); };
        l.bumpRevision = [this] { ++revisions; };
        return l;
    }

    // Queues files of 1000 bytes with these names.
    void queue(const QStringList& names) {
        QList<TrashItem> items;
        for (const QString& name : names)
            items.append(
                {TestEnv::writeFile(dir + QLatin1Char('/') + name, TestEnv::randomBytes(1000, 9)), 1000});
        // The size given is the file's real one. With the encoder's default result of 10 bytes,
        // each job saves 990.
        engine->add(items);
    }

    // The wait turns the event loop, which the run needs to get on. A timeout fails the test but
    // returns only from this helper, so the checks after the call still run.
    void runToEnd() {
        engine->start(links());
        ASSERT_TRUE(QTest::qWaitFor([this] { return !engine->running(); }, 20000));
    }

    std::unique_ptr<Core> core;
    QString dir;
    std::unique_ptr<Defaults> defaults;
    NoKeepAwake keepAwake;
    std::unique_ptr<Activity> activity;
    FixedSettings settings;
    fake::FakePhotosLibrary photos;
    TestEncoder* lightEncoder = nullptr;
    TestEncoder* heavyEncoder = nullptr;
    std::unique_ptr<ShrinkEngine> engine;
    QStringList toasts;
    QStringList alerts;
    // How often the run asked for a new revision of the application state.
    int revisions = 0;
};

TEST_F(ShrinkRunTest, FourLightJobsRunAtOnceAndTheFifthWhenOneEnds) {
    // Long enough for the first four to overlap; with encodes that end at once, the order of the
    // log would prove nothing.
    lightEncoder->sleepMs = 150;
    queue({QStringLiteral("1.jpg"), QStringLiteral("2.jpg"), QStringLiteral("3.jpg"), QStringLiteral("4.jpg"),
           QStringLiteral("5.jpg")});
    runToEnd();
    const QStringList& l = lightEncoder->log;
    // A start and an end for each of the five jobs.
    ASSERT_EQ(l.size(), 10);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(l[i].startsWith(QStringLiteral("start "))) << l.join(QLatin1Char(',')).toStdString();
    // Had the fifth job not waited for a free place, this entry would be its start.
    EXPECT_TRUE(l[4].startsWith(QStringLiteral("end "))) << l.join(QLatin1Char(',')).toStdString();
    EXPECT_GT(l.indexOf(QStringLiteral("start 5.jpg")), 4);
    for (const ShrinkEngine::Job& job : engine->jobs()) EXPECT_EQ(job.state.kind, State::Kind::done);
    // Each file goes from 1000 to 10 bytes. saved() counts 4950 even though the originals stay,
    // which is why the toast below speaks of the 50 bytes of copies instead.
    EXPECT_EQ(engine->saved(), 5 * 990);
    // Counts the sizes of the originals that are through, not those of the results.
    EXPECT_EQ(engine->doneBytes(), 5000);
    // Copies beside their originals: they free nothing.
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Compressed 5 files · the copies take ") + Fmt::bytes(50) +
                                  QStringLiteral(", originals kept")});
    // Once for the whole run, not for each file.
    EXPECT_EQ(revisions, 1);
    ASSERT_FALSE(activity->jobs().isEmpty());
    const Activity::Job& job = activity->jobs().front();
    EXPECT_EQ(job.title, QStringLiteral("Compressing 5 files"));
    EXPECT_EQ(job.state, Activity::State::done);
    EXPECT_EQ(job.detail, QStringLiteral("5 compressed · the copies take ") + Fmt::bytes(50) +
                              QStringLiteral(", originals kept"));
}

// The fault: copies saved beside their originals were toasted as "saved 14.5 MB" while the
// footer said the copies take that space and the disk use grew. The toast says what the run
// did: the space freed by results that took their originals' place, and the copies made.
TEST_F(ShrinkRunTest, TheToastSaysWhatTheRunDid) {
    // A replaced file frees 1000 - 10 bytes; a copy takes its own 10 and frees nothing.
    const QString replaced = QStringLiteral("Compressed 1 file · saved ") + Fmt::bytes(990);
    const QString copied = QStringLiteral("Compressed 1 file · the copy takes ") + Fmt::bytes(10) +
                           QStringLiteral(", original kept");
    const struct {
        ShrinkOutput output;
        QString toast;
    } cases[] = {
        {ShrinkOutput::replace, replaced}, {ShrinkOutput::beside, copied}, {ShrinkOutput::folder, copied}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.output));
        settings.current.output = c.output;
        // Used by the folder output alone; the test's own folder will do, as only the toast is
        // compared.
        settings.current.folder = dir;
        // The amounts in a toast cover all that is listed, as the last run below shows, so the job
        // of the pass before has to go first.
        engine->clearFinished();
        toasts.clear();
        // The number of the output choice gives each pass a file name of its own.
        queue({QStringLiteral("photo%1.jpg").arg(int(c.output))});
        runToEnd();
        EXPECT_EQ(toasts, QStringList{c.toast});
        EXPECT_TRUE(
            activity->jobs().front().detail.endsWith(c.toast.mid(c.toast.indexOf(QStringLiteral(" · ")))));
    }
    // Both in one queue (the last copy stays listed): what was freed, then the copy.
    settings.current.output = ShrinkOutput::replace;
    // The count is of this run and the amounts are of the list: "Compressed 1 file", then 990
    // bytes saved by this job, then 10 taken by the copy from the folder pass.
    queue({QStringLiteral("more.jpg")});
    runToEnd();
    EXPECT_EQ(toasts.back(), replaced + copied.mid(copied.indexOf(QStringLiteral(" · "))));
}

TEST_F(ShrinkRunTest, AHeavyJobRunsAloneAndHoldsBackTheJobsBehindIt) {
    heavyEncoder->sleepMs = 100;
    lightEncoder->sleepMs = 100;
    queue({QStringLiteral("a.mov"), QStringLiteral("b.mov"), QStringLiteral("c.jpg"), QStringLiteral("d.jpg"),
           QStringLiteral("e.jpg")});
    // One log for both encoders: starts and ends in the order they happen.
    QStringList events;
    // The signal doesn't tell which job changed, so each call goes through the whole queue and
    // notes only what isn't in the list yet. A job that ends before a later one starts comes first
    // even if one signal covers both, as the queue is read in order.
    QObject::connect(engine.get(), &ShrinkEngine::jobsChanged, [&] {
        for (const ShrinkEngine::Job& job : engine->jobs()) {
            const QString name = QFileInfo(job.path).fileName();
            const QString e =
                (job.state.kind == State::Kind::working ? QStringLiteral("start ") : QString()) + name;
            if (job.state.kind == State::Kind::working && !events.contains(e)) events.append(e);
            if (job.state.finished() && !events.contains(QStringLiteral("end ") + name))
                events.append(QStringLiteral("end ") + name);
        }
    });
    runToEnd();
    // Five starts and five ends; a start that was never seen as working would be missing here.
    ASSERT_EQ(events.size(), 10) << events.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(events.mid(0, 2), (QStringList{QStringLiteral("start a.mov"), QStringLiteral("end a.mov")}));
    // Four starts with no end between them show that these jobs overlap. They are sorted because
    // their order among themselves doesn't matter.
    QStringList next = events.mid(2, 4);
    next.sort();
    EXPECT_EQ(next, (QStringList{QStringLiteral("start b.mov"), QStringLiteral("start c.jpg"),
                                 QStringLiteral("start d.jpg"), QStringLiteral("start e.jpg")}));
}

TEST_F(ShrinkRunTest, StopLetsNoNewJobStart) {
    // Far longer than the 100 ms until Stop, so the first four are still encoding when it comes.
    lightEncoder->sleepMs = 5000;
    queue({QStringLiteral("1.jpg"), QStringLiteral("2.jpg"), QStringLiteral("3.jpg"), QStringLiteral("4.jpg"),
           QStringLiteral("5.jpg")});
    // Stops the run by its entry in the job list, not through the engine, so the link between the
    // two is tested too. The engine is the timer's context: the call is dropped if the engine is
    // gone.
    QTimer::singleShot(100, engine.get(), [this] { activity->stop(activity->jobs().front().id); });
    runToEnd();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(engine->jobs()[i].state, State::skipped(QStringLiteral("Stopped")));
    // The fifth never started and keeps the state of a new job, so it is still waiting rather than
    // stopped.
    EXPECT_EQ(engine->jobs()[4].state, State{});
    EXPECT_EQ(activity->jobs().front().state, Activity::State::cancelled);
    // A stopped run still reports, and still asks for a new revision, even with no file done.
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Compressed 0 files · saved 0 bytes")});
    EXPECT_TRUE(sent().empty());  // nothing to record
    EXPECT_EQ(revisions, 1);
}

TEST_F(ShrinkRunTest, ARunRecordsEachFileAsItIsPlacedUnderOneBatch) {
    settings.current.output = ShrinkOutput::replace;
    lightEncoder->resultExt = QStringLiteral("small");
    queue({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
    runToEnd();
    const std::vector<json> requests = sent();
    // Two records for each of the two files, and one reindex.
    ASSERT_EQ(requests.size(), 5u);
    // Each file's Trash record, then its History record; the reindex once at the end.
    json trashItems = json::array(), historyItems = json::array();
    // Both files run at once, so their records may be mixed. What is fixed is the order within a
    // file: when its History record comes, its Trash record must have been seen already.
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(requests[i]["items"].size(), 1u);
        const json& item = requests[i]["items"][0];
        if (requests[i]["op"] == "trash_record") {
            EXPECT_EQ(requests[i]["source"], "shrink_original");
            trashItems.push_back(item);
        } else {
            ASSERT_EQ(requests[i]["op"], "edit_record");
            EXPECT_TRUE(std::any_of(trashItems.begin(), trashItems.end(),
                                    [&item](const json& t) { return t["original"] == item["original"]; }));
            historyItems.push_back(item);
        }
        EXPECT_EQ(requests[i]["batch"], requests[0]["batch"]);
    }
    EXPECT_EQ(requests[4]["op"], "reindex");
    const QString batch = QString::fromStdString(requests[0]["batch"].get<std::string>());
    // A UTC time, the mark of a compress batch and four hex digits. Time and digits change from
    // run to run, so only the shape is compared.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ-cmp-[0-9A-F]{4}$"))
            .match(batch)
            .hasMatch())
        << batch.toStdString();
    ASSERT_EQ(trashItems.size(), 2u);
    ASSERT_EQ(historyItems.size(), 2u);
    QStringList outputs;
    for (const json& item : historyItems) {
        const QString original = QString::fromStdString(item["original"].get<std::string>());
        const QString output = QString::fromStdString(item["output"].get<std::string>());
        outputs.append(output);
        EXPECT_EQ(item["action"], "compress");
        EXPECT_EQ(item["kind"], "media");
        EXPECT_EQ(item["before"], 1000);
        EXPECT_EQ(item["after"], 10);
        EXPECT_EQ(item["detail"], "TEST · original moved to Trash");
        // In place of the original the result takes its plain name, a.small for a.jpg, without the
        // " (compressed)" that a copy gets.
        EXPECT_EQ(output, original.left(original.size() - 3) + QStringLiteral("small"));
        // Looks the job up by path; -1 means not found, and the check below then stops the test
        // before it is used as an index.
        const qsizetype at = [&] {
            for (qsizetype i = 0; i < engine->jobs().size(); ++i)
                if (engine->jobs()[i].path == original) return i;
            return qsizetype(-1);
        }();
        ASSERT_GE(at, 0);
        // The queue's row and the History must name the same place in the Trash, and the file has
        // to be there.
        EXPECT_EQ(engine->jobs()[at].originalNow,
                  std::optional<QString>(QString::fromStdString(item["trashed"])));
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(item["trashed"])));
    }
    QStringList reindexed;
    for (const json& p : requests[4]["paths"]) reindexed.append(QString::fromStdString(p.get<std::string>()));
    reindexed.sort();
    outputs.sort();
    // One request carries both results. Both lists are sorted, since either file may be done
    // first.
    EXPECT_EQ(reindexed, outputs);
}

TEST_F(ShrinkRunTest, PhotoLibraryItemsAreRecordedOnceTheirOriginalsAreDeleted) {
    const QString id = QStringLiteral("ABCDEF01-2345-6789-ABCD-EF0123456789/L0/001");
    // A path inside a photo library's package, named after the first part of the item's id. Such a
    // file goes to the photo library and not to the jpg encoder.
    const QString asset = QDir::homePath() + QStringLiteral(
                                                 "/Pictures/Photos Library.photoslibrary/originals/A/"
                                                 "ABCDEF01-2345-6789-ABCD-EF0123456789.jpg");
    TestEnv::writeFile(asset, TestEnv::randomBytes(800, 1));
    photos.shrinkAnswer = PhotosShrinkResult{
        State::done(QStringLiteral("photos://11111111-2222-3333-4444-555555555555/L0/001/IMG.heic"), 300),
        PhotosShrinkRecord{id, QStringLiteral("photos://") + id + QStringLiteral("/IMG.jpg")}};
    // The accepted pass has to come first: alerts is never cleared, so it must be empty then and
    // hold exactly one after the declined pass.
    for (const bool declined : {false, true}) {
        SCOPED_TRACE(declined);
        // Drops the requests of the pass before, so that each pass can expect exactly one.
        RecordingCore::clear();
        photos.failure = declined ? std::optional<PhotosError>(PhotosError(PhotosError::Domain::photos,
                                                                           PhotosError::userCancelledCode,
                                                                           QStringLiteral("declined")))
                                  : std::nullopt;
        engine->clearFinished();
        // The size is given as 0, yet the record must say 800, which is the size of the file on
        // disk.
        engine->add({{asset, 0}});
        runToEnd();
        EXPECT_EQ(photos.shrunk.last(), asset);
        const std::vector<json> requests = sent();
        // The History record alone: an item of the library gets neither a Trash record nor a
        // reindex.
        ASSERT_EQ(requests.size(), 1u) << json(requests).dump();
        EXPECT_EQ(requests[0]["op"], "edit_record");
        const json& item = requests[0]["items"][0];
        EXPECT_EQ(item["kind"], "photos");
        EXPECT_EQ(item["before"], 800);
        EXPECT_EQ(item["after"], 300);
        EXPECT_TRUE(QString::fromStdString(item["detail"])
                        .endsWith(QStringLiteral(" · original in the library's Recently Deleted folder")));
        if (declined) {
            // The original is still in the library, so the record names no place to get it back
            // from. The smaller copy exists all the same, and is recorded.
            EXPECT_FALSE(item.contains("trashed"));
            ASSERT_EQ(alerts.size(), 1);
            EXPECT_EQ(alerts[0],
                      QStringLiteral("Photos didn't delete the originals. The smaller copies are in your "
                                     "library next to them; delete the originals in Photos to free the "
                                     "space."));
        } else {
            // There is no file in the Trash to point to; the item's own photos address stands for
            // it.
            EXPECT_EQ(item["trashed"], item["original"]);
            EXPECT_EQ(photos.changes.last(), QStringList{id});
            EXPECT_TRUE(alerts.isEmpty());
        }
    }
    // Once in each of the two runs.
    EXPECT_EQ(photos.resets, 2);
}

// The fault: the run addressed its jobs by their position in the queue, so clearing finished
// jobs during a run moved later outcomes onto other jobs.
TEST_F(ShrinkRunTest, OutcomesFindTheirJobsAfterTheQueueChanged) {
    // Keeps the light jobs at work while x.mov, first in the queue, is refused and cleared.
    lightEncoder->sleepMs = 200;
    heavyEncoder->mode = TestEncoder::Mode::refuse;  // ends at once
    queue({QStringLiteral("x.mov"), QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg"),
           QStringLiteral("d.jpg")});
    engine->start(links());
    ASSERT_TRUE(QTest::qWaitFor([this] { return engine->jobs()[0].state.finished(); }, 5000));
    // Moves each later job up by one: a.jpg goes from position 1 to 0. An outcome kept by position
    // would then land on b.jpg.
    engine->clearFinished();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !engine->running(); }, 20000));
    ASSERT_EQ(engine->jobs().size(), 4);
    for (const ShrinkEngine::Job& job : engine->jobs()) {
        ASSERT_EQ(job.state.kind, State::Kind::done) << job.path.toStdString();
        // A swapped outcome would still read as done, so the name of the result is held against
        // the job's own: a.jpg must have "a (compressed).jpg".
        const QString stem = QFileInfo(job.path).completeBaseName();
        EXPECT_EQ(QFileInfo(job.state.output).fileName(), stem + QStringLiteral(" (compressed).jpg"));
    }
}

// The fault: a long encode sat on "Shrinking…" with no progress and no time left. What an
// encoder tells of its progress shows in its row and in the run's entry of the job list.
TEST_F(ShrinkRunTest, ALongEncodeShowsHowFarItHasCome) {
    // The jobs are never meant to get to the end; the length only leaves time to read the progress
    // before Stop.
    lightEncoder->sleepMs = 20000;
    lightEncoder->reports = 0.4;
    queue({QStringLiteral("big.jpg"), QStringLiteral("next.jpg")});
    const QString path = dir + QStringLiteral("/big.jpg");
    engine->start(links());
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->progressOf(path).has_value(); }, 10000));
    EXPECT_DOUBLE_EQ(*engine->progressOf(path), 0.4);
    ASSERT_FALSE(activity->jobs().isEmpty());
    // Two jobs, both at 0.4.
    ASSERT_TRUE(QTest::qWaitFor([&] { return activity->jobs().front().progress.value_or(0) > 0.39; }, 10000));
    // The run's share stays within one job's scale: two jobs at 0.4 give 0.4, not 0.8.
    EXPECT_DOUBLE_EQ(*activity->jobs().front().progress, 0.4);
    engine->stop();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !engine->running(); }, 20000));
    // The share belongs to a working job and goes with it, so a stopped one shows none.
    EXPECT_FALSE(engine->progressOf(path).has_value());
}

// The fault: what a killed run left (its intent, a hidden result beside the original) stayed
// until a later run started an encoder. Every start settles it, even one that runs nothing.
TEST_F(ShrinkRunTest, EveryStartSettlesWhatAKilledRunLeft) {
    const std::optional<QString> temp = PrivateTemp::diskFolder();
    ASSERT_TRUE(temp.has_value());
    // The folder, the hidden result and the intent all carry this id, which ties them to one
    // another.
    const QString id = QStringLiteral("0E5D2C1A-0000-4000-8000-00000000DEAD");
    const QString killed = *temp + QStringLiteral("/shrink-") + id;
    ASSERT_TRUE(QDir().mkpath(killed));
    // The lock file is there but nothing holds a lock on it, as after a process that was killed.
    TestEnv::writeFile(killed + QStringLiteral("/owner.lock"), QByteArray());
    const QString original = TestEnv::writeFile(dir + QStringLiteral("/notes.jpg"), "original");
    const QString staged =
        TestEnv::writeFile(dir + QStringLiteral("/.corvane-") + id + QStringLiteral(".jpg"), "half");
    // The state of a run killed while it made a copy: nothing placed yet, nothing in the Trash,
    // and the original of 8 bytes still where it was. Settling this has to remove the hidden
    // result and must leave the original alone.
    const json intent = {{"id", id.toStdString()},
                         {"step", "staging"},
                         {"original", original.toStdString()},
                         {"staged", staged.toStdString()},
                         {"final", (dir + QStringLiteral("/notes (compressed).jpg")).toStdString()},
                         {"replacing", false},
                         {"trashed", ""},
                         {"size", 8},
                         {"started", 1.0},
                         {"history", json::object()}};
    TestEnv::writeFile(killed + QStringLiteral("/intent-") + id + QStringLiteral(".json"),
                       QByteArray::fromStdString(intent.dump()));
    engine->start(links());  // nothing queued
    // With nothing queued there is no run, so running() tells nothing about the clean-up, and the
    // test has to watch the files instead.
    EXPECT_FALSE(engine->running());
    // What of the killed run is still there, for the message.
    const auto left = [&] {
        QStringList out;
        if (QFileInfo::exists(killed))
            out += killed + QStringLiteral(" holding ") +
                   QDir(killed).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(", ");
        if (QFileInfo::exists(staged)) out += staged;
        return out;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return left().isEmpty(); }, 10000))
        << "10 s after the start, the killed run's leftovers are still there: "
        << testing::PrintToString(left());
    // Removing the leftovers must not touch the file they were made from.
    EXPECT_EQ(TestEnv::readFile(original), QByteArray("original"));
}

TEST_F(ShrinkRunTest, RunsThatStartNothing) {
    engine->start(links());  // empty queue
    EXPECT_FALSE(engine->running());
    // A file only on-disk compression would take, with "keep files openable" off.
    lightEncoder->onlyOpenable = true;
    queue({QStringLiteral("a.jpg")});
    // No encoder takes the job, so it gets its reason at once, within start(), and no run begins.
    engine->start(links());
    EXPECT_FALSE(engine->running());
    EXPECT_EQ(engine->jobs()[0].state,
              State::skipped(QStringLiteral("Not shrunk with these settings. Only on-disk compression would "
                                            "take it, which isn't available on this computer")));
    // A start without a run leaves no entry in the job list, no toast and no new revision; the
    // reason in the job's row is all there is to see.
    EXPECT_TRUE(activity->jobs().isEmpty());
    EXPECT_TRUE(toasts.isEmpty());
    EXPECT_EQ(revisions, 0);
}

}  // namespace
