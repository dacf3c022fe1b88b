// The indexing pass over the fake core's meaning store and engines whose vectors come from a
// hash of the text: its job and endings, the run-again mark, stop, the scan wait, the seen
// set, the statistics, rule vectors, the handshake and re-indexing.
#include <gtest/gtest.h>

#include "AppState.h"
#include "RunnerFixture.h"
#include "ScanRun.h"
#include "StateFixture.h"

namespace {

// Runs whole indexing passes against a fake meaning store and checks what they request, store and
// report. A test fills the store, calls begin and turns the event loop until waitIdle sees neither
// a running pass nor a busy status; then it reads the job list, the recorded requests and the
// store. The holds on loads and embeds and the hand-moved clock let a test act in the middle of a
// pass. SetUp leaves the text tower installed and ties the runner to the window's activity, index
// revision and scan state, where a pass shows its job and learns of a scan.
struct PassTest : fake::StateTest, RunnerFixture {
    fake::Store store;
    std::unique_ptr<fake::StoreAnswers> answers;
    int followUps = 0;

    void SetUp() override {
        fake::StateTest::SetUp();
        answers = std::make_unique<fake::StoreAnswers>(store);
        fake::installFiles(modelDir(), GemmaTower::text);
        EmbedRunner& r = runner();
        r.setActivity(start().activity());
        r.setWindow(app->indexRevision(), app->scanRun());
    }
    void TearDown() override {
        // A test can leave early through a failed ASSERT with a hold still set. Both holds are
        // lifted and the event loop turns for 20 ms before the store's answers go, so that work
        // under way can still finish against them.
        holdEmbeds = false;
        holdLoads = false;
        QTest::qWait(20);
        answers.reset();
        fake::StateTest::TearDown();
    }

    // Appends n text files numbered from `from`, so a second call with another start adds new
    // paths and keys instead of duplicates. The last value of an entry is its modality, 0 for
    // text.
    void addTexts(int n, int from = 0) {
        answers->read([&] {
            for (int i = from; i < from + n; ++i)
                store.files.push_back({QStringLiteral("/t/%1.txt").arg(i), QStringLiteral("k%1").arg(i),
                                       QStringLiteral("Title %1").arg(i), QStringLiteral("text %1").arg(i),
                                       0});
            // read hands back the callable's result, so a callable that just changes the store
            // returns a dummy 0.
            return 0;
        });
    }
    void begin() {
        runner().start([this] { ++followUps; });
    }
    // Returns whether idle was reached within ms; callers assert it, so that a hung pass ends the
    // test here and not in misleading later checks.
    bool waitIdle(int ms = 10000) {
        return QTest::qWaitFor([&] { return !runner().running() && !runner().busy(); }, ms);
    }
    // Takes the front of the job list, so at least one job must exist.
    const Activity::Job& lastJob() { return app->activity()->jobs().front(); }
    size_t stored() {
        return answers->read([&] { return store.stored.size(); });
    }
};

TEST_F(PassTest, NothingPendingEndsDoneWithZeroFiles) {
    begin();
    // Checked before the event loop turns: start itself marks the pass as running and creates its
    // job.
    EXPECT_TRUE(runner().running());
    EXPECT_EQ(lastJob().title, QStringLiteral("Indexing files by meaning"));
    EXPECT_EQ(lastJob().detail, QStringLiteral("Loading model…"));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(lastJob().state, Activity::State::done);
    EXPECT_EQ(lastJob().detail, QStringLiteral("0 files indexed"));
    EXPECT_EQ(runner().status(), EmbedRunner::Status::idle());
    // An empty pass still ends like a full one: the follow-up runs and the index revision goes up
    // by one.
    EXPECT_EQ(followUps, 1);
    EXPECT_EQ(app->revision(), 1);
}

TEST_F(PassTest, IndexesEveryFileWithItsVectorAndReadsTheStatisticsEvery512) {
    // With 64 files asked for at a time, 520 makes eight full requests (512) and a rest of 8, so
    // the pass crosses the 512 mark once and ends away from it.
    addTexts(520);
    begin();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(lastJob().detail, QStringLiteral("520 files indexed"));
    EXPECT_EQ(stored(), 520u);
    answers->read([&] {
        // Vectors are stored under path and modality, and a file is embedded as a title-and-text
        // prompt, unlike rules and searches, which use the query form.
        EXPECT_EQ(store.stored["/t/7.txt|0"], fake::hashVector("title: Title 7 | text: text 7", 512));
        return 0;
    });
    // The handshake's reset, the loop's start, 512, 520 and the end.
    EXPECT_EQ(fake::requestsOf("embed_stats").size(), 5u);
    EXPECT_EQ(fake::requestsOf("embed_pending").front()["limit"], 64);
    // The towers chosen by default include vision, but its weights are not installed here, so the
    // pass asks for text alone.
    EXPECT_EQ(fake::requestsOf("embed_pending").front()["modalities"], nlohmann::json::array({0}));
    ASSERT_TRUE(runner().stats());
    EXPECT_EQ(runner().stats()->text, 520);
    EXPECT_EQ(runner().stats()->pending, 0);
    EXPECT_EQ(runner().leases(), 0);
}

TEST_F(PassTest, StartsDuringAPassRunOneMorePassAndTheFollowUpOnce) {
    addTexts(3);
    // Holding the load keeps the first pass at its beginning, so the three further starts surely
    // fall into it.
    holdLoads = true;
    begin();
    for (int i = 0; i < 3; ++i) runner().start({});
    holdLoads = false;
    // A pass asks for pending rules once, so this request counts passes. Waiting for the second
    // one first keeps a gap between the passes from being taken for the end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake::requestsOf("rule_vec_pending").size() == 2; }, 10000));
    ASSERT_TRUE(waitIdle());
    // Time for a third pass to show itself, should the three starts have been queued one by one.
    QTest::qWait(20);
    EXPECT_EQ(fake::requestsOf("rule_vec_pending").size(), 2u);
    EXPECT_EQ(followUps, 1);
    // One handshake in the whole run of the application.
    EXPECT_EQ(fake::requestsOf("embed_config").size(), 1u);
    EXPECT_EQ(app->activity()->jobs().size(), 2);
}

TEST_F(PassTest, StopDuringABatchStoresNothingOfItAndDropsTheFollowUp) {
    addTexts(10);
    // The embedding is held so that the stop lands after the files were fetched and before their
    // vectors exist.
    holdEmbeds = true;
    begin();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fake::requestsOf("embed_pending").empty(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastEngine() && lastEngine()->held > 0; }, 10000))
        << "the batch is being embedded";
    const QUuid job = lastJob().id;
    app->activity()->stop(job);
    // Released only after the stop: the batch then finishes in a pass that is already cancelled,
    // and its vectors must be dropped.
    holdEmbeds = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The job's state alone is not enough, as the runner may still be winding down when
            // the job is already cancelled.
            return app->activity()->job(job)->state == Activity::State::cancelled && !runner().running() &&
                   !runner().busy();
        },
        10000));
    EXPECT_EQ(app->activity()->job(job)->state, Activity::State::cancelled);
    EXPECT_EQ(app->activity()->job(job)->detail, QStringLiteral("Stopped"));
    EXPECT_EQ(runner().status(), EmbedRunner::Status::idle());
    EXPECT_FALSE(runner().running());
    EXPECT_TRUE(fake::requestsOf("embed_set").empty());
    // A stop differs from a failure here: a failed pass still runs its follow-up.
    EXPECT_EQ(followUps, 0);
    EXPECT_EQ(runner().leases(), 0);
}

TEST_F(PassTest, WaitsWhileAScanRunsCheckingOnceASecond) {
    addTexts(2);
    ScanProgress running;
    running.state = QStringLiteral("running");
    app->scanRun()->setProgress(running);
    begin();
    // One sleeper on the clock shows that the pass has reached its scan wait; advancing earlier
    // would move time before anything waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.pending() == 1; }, 10000));
    clock.advance(std::chrono::seconds(1));
    clock.advance(std::chrono::seconds(1));
    QTest::qWait(20);
    EXPECT_TRUE(fake::requestsOf("embed_pending").empty());
    // Still a single sleeper after two checks: the wait is armed again after a check and does not
    // pile up.
    EXPECT_EQ(clock.pending(), 1);
    ScanProgress done;
    done.state = QStringLiteral("done");
    app->scanRun()->setProgress(done);
    // The end of the scan is noticed at the next check, so the clock has to move one more second.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(lastJob().detail, QStringLiteral("2 files indexed"));
}

TEST_F(PassTest, TheSeenSetEndsAPassThatKeepsBeingOfferedTheSameFiles) {
    addTexts(3);
    answers->read([&] {
        // The store goes on offering files that were already answered. Without the seen set the
        // pass would fetch the same four over and over; with it one embed_set is sent and the pass
        // ends.
        store.forget = true;
        store.files.push_back(
            {QStringLiteral("/t/x.txt"), QStringLiteral("kx"), QString(), QStringLiteral("unembeddable"), 0});
        return 0;
    });
    begin();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(lastJob().detail, QStringLiteral("4 files indexed"));
    const auto sets = fake::requestsOf("embed_set");
    ASSERT_EQ(sets.size(), 1u);
    // The file that gave no vector is sent with an empty one.
    EXPECT_EQ(sets[0]["items"][3]["vec"], nlohmann::json::array());
    EXPECT_EQ(sets[0]["items"][3]["key"], "kx");
}

TEST_F(PassTest, AnUndecodableReplyFailsThePassAndStillRunsTheFollowUp) {
    addTexts(2);
    answers->read([&] {
        // The replies now lack the title, which the runner needs to decode a pending file; its
        // error names the missing field.
        store.dropTitle = true;
        return 0;
    });
    begin();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(runner().status().kind, EmbedRunner::Kind::failed);
    EXPECT_TRUE(runner().status().message.contains(QStringLiteral("title")))
        << runner().statusText().toStdString();
    EXPECT_EQ(lastJob().state, Activity::State::failed);
    EXPECT_EQ(lastJob().detail, runner().status().message);
    EXPECT_EQ(followUps, 1);
    EXPECT_EQ(app->revision(), 1);
}

TEST_F(PassTest, RulesGetQueryVectorsInOrderAndAResetClearsTheLabelCache) {
    answers->read([&] {
        // Stored as 5 then 2 and expected back as 2 then 5: the vectors arrive in order of rule
        // id, not of insertion.
        store.rules = {{5, "tax forms"}, {2, "cat pictures"}};
        return 0;
    });
    begin();
    ASSERT_TRUE(waitIdle());
    answers->read([&] {
        EXPECT_EQ(store.ruleVecs.size(), 2u);
        EXPECT_EQ(store.ruleVecs[0].first, 2);
        EXPECT_EQ(store.ruleVecs[0].second,
                  fake::hashVector("task: search result | query: cat pictures", 512));
        EXPECT_EQ(store.ruleVecs[1].first, 5);
        return 0;
    });
    EXPECT_EQ(EmbedRunnerProbe::configured(runner()), runner().signature());

    // One cluster with a centroid of the current length, so that clusters() embeds the label texts
    // and fills the cache that the reset must clear.
    answers->read([&] {
        store.clusters = nlohmann::json::array({{{"id", "a"},
                                                 {"modality", 0},
                                                 {"count", 1},
                                                 {"bytes", 1},
                                                 {"trash", 0},
                                                 {"review", 0},
                                                 {"sample", nlohmann::json::array()},
                                                 {"medoid", "/m"},
                                                 {"prefix", ""},
                                                 {"tokens", nlohmann::json::array()},
                                                 {"centroid", std::vector<float>(512, 0.0f)}}});
        return 0;
    });
    TestEnv::waitFor(runner().clusters());
    EXPECT_TRUE(EmbedRunnerProbe::labelCache(runner()));
    // The length is part of the signature, so the next pass finds the configured one outdated and
    // does a second handshake, whose reset drops the labels.
    runner().setDim(256);
    begin();
    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(EmbedRunnerProbe::labelCache(runner()));
    EXPECT_EQ(fake::requestsOf("embed_config").size(), 2u);
    EXPECT_EQ(fake::requestsOf("embed_config").back()["sig"],
              "mlx-community/embeddinggemma-2-8bit|256|p2|v70");
}

TEST_F(PassTest, ReindexDropsEveryVectorAndIndexesAgain) {
    addTexts(5);
    begin();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(stored(), 5u);
    runner().reindex();
    // Right after reindex the runner may still look idle, so the second job is awaited before
    // waitIdle.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->activity()->jobs().size() == 2; }, 10000));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(fake::requestsOf("embed_drop").size(), 1u);
    EXPECT_EQ(fake::requestsOf("embed_set").size(), 2u);
    EXPECT_EQ(lastJob().detail, QStringLiteral("5 files indexed"));
}

TEST_F(PassTest, WithoutTheTextTowerTheChainRunsAtOnce) {
    QFile::remove(modelDir() + QStringLiteral("/model.safetensors"));
    begin();
    runner().start([this] { followUps += 10; });
    // Both follow-ups ran inside start, with no turn of the event loop: 1 from begin and 10 from
    // the second call.
    EXPECT_EQ(followUps, 11);
    EXPECT_TRUE(app->activity()->jobs().isEmpty());
    EXPECT_FALSE(runner().running());
}

TEST_F(PassTest, WithoutFFmpegMoviesAndSoundFilesStayPending) {
    fake::installFiles(modelDir(), GemmaTower::text | GemmaTower::vision | GemmaTower::audio);
    runner().setTowers(GemmaTowers::fromRaw(7));
    ffmpeg = false;
    addTexts(1);
    answers->read([&] {
        store.files.push_back({QStringLiteral("/v/clip.mp4"), QStringLiteral("kv"), QString(), QString(), 1});
        store.files.push_back({QStringLiteral("/a/song.wav"), QStringLiteral("ka"), QString(), QString(), 2});
        // An image that doesn't exist is answered with an empty vector and so leaves the pending
        // list, unlike the movie and the sound file, which are not sent back at all.
        store.files.push_back(
            {QStringLiteral("/p/missing.png"), QStringLiteral("kp"), QString(), QString(), 1});
        return 0;
    });
    begin();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(fake::requestsOf("embed_pending").front()["modalities"], nlohmann::json::array({0, 1, 2}));
    const auto sets = fake::requestsOf("embed_set");
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0]["items"].size(), 2u);
    EXPECT_EQ(sets[0]["items"][1]["path"], "/p/missing.png");
    EXPECT_EQ(sets[0]["items"][1]["vec"], nlohmann::json::array());
    EXPECT_EQ(lastJob().detail, QStringLiteral("2 files indexed"));
    // Four files less the two answered. The pass ends although these two are still pending.
    EXPECT_EQ(runner().stats()->pending, 2);
}

}  // namespace
