// The runner's settings, folders and signature, engine lending on the hand-moved clock, the
// search requests, cluster names, the scope and the profiler's lines.
#include <gtest/gtest.h>

#include "EmbedProfile.h"
#include "GemmaImageEmbedder.h"
#include "RunnerFixture.h"

namespace {

// Checks the runner piece by piece: stored settings, model folders, the lending of engines, search
// requests, cluster names, the scope and the profiler's lines. Most tests use the fixture's
// runner, with its fake engines, hand-moved clock and fake store, and look inside it through
// EmbedRunnerProbe. An engine is loaded on first use, shared by its callers, kept while leases are
// out and unloaded after an idle time, so these tests depend on the order of load, lease, unlease
// and clock steps. This helper serves tests that need a runner over Defaults of their own: it sets
// the fake core and the given support folder and leaves the other dependencies as they are.
EmbedRunner::Deps over(std::function<QString()> supportDir = {}) {
    EmbedRunner::Deps d;
    d.core = &fake::core();
    d.supportDir = std::move(supportDir);
    return d;
}

struct RunnerTest : ::testing::Test, RunnerFixture {
    fake::Store store;
    // Declared after store because its initializer uses it; members are destroyed in reverse
    // order, so the answers go before the store they refer to.
    std::unique_ptr<fake::StoreAnswers> answers = std::make_unique<fake::StoreAnswers>(store);
};

TEST_F(RunnerTest, SettingsReadAsTheyAreStored) {
    struct Case {
        nlohmann::json model, dim, towers, autoIndex;
        QString variant;
        int wantDim;
        int wantTowers;
        bool wantAuto;
    };
    // A null value means that the setting is not written at all, as put handles just strings,
    // numbers and booleans.
    const nlohmann::json none;
    // Unknown ids and lengths fall back to 8bit and 512. The text tower's bit 1 is forced in: 4
    // becomes 5, 0 becomes 1 and 6 becomes 7. A number stored as the string "7" is not read as
    // one, so the default 3 stands.
    const std::vector<Case> cases = {
        {none, none, none, none, QStringLiteral("8bit"), 512, 3, true},
        {"12bit", 300, 4, false, QStringLiteral("8bit"), 512, 5, false},
        {"6bit", 768, 0, true, QStringLiteral("6bit"), 768, 1, true},
        {"bf16", 128, "7", none, QStringLiteral("bf16"), 128, 3, true},
        {none, 256, 6, none, QStringLiteral("8bit"), 256, 7, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // A fresh folder for the row, so that no value of an earlier row is read for a setting
        // this one leaves out.
        Defaults d(TestEnv::freshDir(QStringLiteral("settings")) + QStringLiteral("/s.json"), {});
        auto put = [&d](const char* key, const nlohmann::json& v) {
            if (v.is_string()) d.set(QString::fromUtf8(key), QString::fromStdString(v.get<std::string>()));
            if (v.is_number()) d.set(QString::fromUtf8(key), v.get<qint64>());
            if (v.is_boolean()) d.set(QString::fromUtf8(key), v.get<bool>());
        };
        put("embedModel", c.model);
        put("embedDim", c.dim);
        put("embedTowers", c.towers);
        put("embedAuto", c.autoIndex);
        // The runner takes its settings over when it is built, so they must be written before this
        // line.
        EmbedRunner r(d, over());
        EXPECT_EQ(r.variantID(), c.variant) << i;
        EXPECT_EQ(r.dim(), c.wantDim) << i;
        EXPECT_EQ(r.towers().rawValue(), c.wantTowers) << i;
        EXPECT_EQ(r.autoIndex(), c.wantAuto) << i;
    }
}

TEST_F(RunnerTest, AssignmentsAreWrittenAndTheTextTowerForcedIn) {
    EmbedRunner& r = runner();
    int towerSignals = 0;
    QObject::connect(&r, &EmbedRunner::towersChanged, [&] { ++towerSignals; });
    r.setTowers(GemmaTower::vision);
    // Vision alone is 2; with the text bit it becomes 3.
    EXPECT_EQ(r.towers().rawValue(), 3);
    EXPECT_EQ(defaults().integer(QStringLiteral("embedTowers")), 3);
    r.setTowers(GemmaTower::vision);  // the same value: written, not announced
    EXPECT_EQ(towerSignals, 0);       // 3 was already the start value
    const QString before = r.signature();
    EXPECT_EQ(before, QStringLiteral("mlx-community/embeddinggemma-2-8bit|512|p2|v70"));
    r.setTowers(GemmaTower::audio);
    EXPECT_EQ(towerSignals, 1);
    // The towers are not part of the signature, so adding one keeps the vectors already stored
    // valid, while another length or variant gives a new signature.
    EXPECT_EQ(r.signature(), before);
    r.setDim(256);
    EXPECT_EQ(r.signature(), QStringLiteral("mlx-community/embeddinggemma-2-8bit|256|p2|v70"));
    EXPECT_EQ(defaults().integer(QStringLiteral("embedDim")), 256);
    r.setVariantID(QStringLiteral("bf16"));
    r.setAutoIndex(false);
    EXPECT_EQ(defaults().string(QStringLiteral("embedModel")), QStringLiteral("bf16"));
    EXPECT_EQ(defaults().strictBool(QStringLiteral("embedAuto")), false);
}

TEST_F(RunnerTest, FoldersAndInstalledTowers) {
    EmbedRunner& r = runner();
    EXPECT_EQ(r.directory(QStringLiteral("8bit")), modelDir());
    // A name that is not in the catalogue gives no folder, so text such as ".." can't become a
    // path outside the models folder.
    EXPECT_EQ(r.directory(QStringLiteral("..")), std::nullopt);
    EXPECT_EQ(r.installedTowers(), GemmaTowers());

    // Without the pooling file nothing counts; vision without the text weights neither.
    fake::installFiles(modelDir(), GemmaTower::text | GemmaTower::vision, false);
    EXPECT_EQ(r.installedTowers(), GemmaTowers());
    // This time the pooling file is written too. The text weights of the call before are then
    // removed, which leaves vision without text.
    fake::installFiles(modelDir(), GemmaTower::vision);
    QFile::remove(modelDir() + QStringLiteral("/model.safetensors"));
    EXPECT_EQ(r.installedTowers(), GemmaTowers());
    EXPECT_FALSE(r.isInstalled(QStringLiteral("8bit")));

    // An empty weight file is what a broken download leaves: it does not count.
    TestEnv::writeFile(modelDir() + QStringLiteral("/model.safetensors"), "");
    EXPECT_EQ(r.installedTowers(), GemmaTowers());
    fake::installFiles(modelDir(), GemmaTower::text);
    // 3 although just the text tower was installed here: the vision weights from the steps above
    // are still in the folder and count again.
    EXPECT_EQ(r.installedTowers().rawValue(), 3);
    EXPECT_TRUE(r.isInstalled(QStringLiteral("8bit")));
    EXPECT_FALSE(r.isInstalled(QStringLiteral("6bit")));
    // The tokenizer is needed by the towers together, so an empty one makes the whole variant
    // count as not installed.
    TestEnv::writeFile(modelDir() + QStringLiteral("/tokenizer.json"), "");
    EXPECT_EQ(r.installedTowers(), GemmaTowers());
}

TEST_F(RunnerTest, EmbedDirServesTheChosenVariantOnly) {
    const QString own = dir + QStringLiteral("/own");
    defaults({QStringLiteral("-embedDir"), own});
    EmbedRunner& r = runner();
    EXPECT_EQ(r.directory(QStringLiteral("8bit")), own);
    // A variant that is not the chosen one keeps its usual folder; otherwise two variants would
    // share the files in the user's folder.
    EXPECT_EQ(r.directory(QStringLiteral("6bit")),
              support + QStringLiteral("/embed/models/mlx-community--embeddinggemma-2-6bit"));
    fake::installFiles(own, GemmaTower::text);
    // Without an argument the question is about the chosen variant, so it looks in the user's
    // folder.
    EXPECT_TRUE(r.isInstalled());
    Defaults empty(dir + QStringLiteral("/other.json"),
                   {QStringLiteral("plenko"), QStringLiteral("-embedDir"), QString()});
    EmbedRunner second(empty, over([this] { return support; }));
    EXPECT_EQ(second.directory(QStringLiteral("8bit")), modelDir());
}

TEST_F(RunnerTest, BusyEtaAndHalt) {
    EmbedRunner& r = runner();
    EmbedRunnerProbe::setStatus(r, EmbedRunner::Status::downloading(0.4));
    EXPECT_FALSE(r.busy());
    // halt leaves a download's status alone, since a download is not engine work and busy is false
    // for it. An indexing status, in contrast, goes back to idle.
    EmbedRunnerProbe::halt(r);
    EXPECT_EQ(r.statusText(), QStringLiteral("downloading(0.4)"));
    EmbedRunnerProbe::setStatus(r, EmbedRunner::Status::indexing(1, 10));
    EXPECT_TRUE(r.busy());
    EmbedRunnerProbe::halt(r);
    EXPECT_EQ(r.status(), EmbedRunner::Status::idle());

    // No phrase until the rate was measured twice.
    for (int i = 0; r.eta().updates < 2 && i < 10; ++i) {
        EXPECT_EQ(r.etaText(), std::nullopt) << i;
        // The feed gains 10 of 100 files every 3 seconds. Two updates need more than one sample,
        // so at most 90 files are left, about 27 seconds of work, which gives the phrase expected
        // below.
        EmbedRunnerProbe::feedEta(r, 10 * i, 100, 1000 + 3 * i);
    }
    EXPECT_EQ(r.eta().updates, 2);
    EXPECT_EQ(r.etaText(), QStringLiteral("less than a minute left"));
}

// --- engine lending

TEST_F(RunnerTest, TwoCallersShareOneLoadAndTheIdleUnloadWaits180Seconds) {
    fake::installFiles(modelDir(), GemmaTower::text);
    EmbedRunner& r = runner();
    QStringList statuses;
    QObject::connect(&r, &EmbedRunner::statusChanged, [&] { statuses.append(r.statusText()); });
    // Held before the first call, so that the second caller finds the load still under way and
    // joins it instead of starting another.
    holdLoads = true;
    QCoro::Task<std::shared_ptr<EmbedEngine>> first = EmbedRunnerProbe::load(r);
    QCoro::Task<std::shared_ptr<EmbedEngine>> second = EmbedRunnerProbe::load(r);
    // The status changes inside the call, before the event loop turns.
    EXPECT_EQ(r.status(), EmbedRunner::Status::loading());
    holdLoads = false;
    const auto a = TestEnv::waitFor(std::move(first));
    const auto b = TestEnv::waitFor(std::move(second));
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(a, b);
    // One loading and one idle: the second caller causes no status change of its own.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("loading"), QStringLiteral("idle")}));
    // The shared load is forgotten once it ended; from here on callers get the finished engine.
    EXPECT_FALSE(EmbedRunnerProbe::hasLoad(r));

    // The last lease given back, a new one 100 s later: the engine stays past 180 s.
    EmbedRunnerProbe::lease(r);
    r.unlease();
    clock.advance(std::chrono::seconds(100));
    EmbedRunnerProbe::lease(r);
    clock.advance(std::chrono::seconds(100));
    // 200 seconds have passed since the first give-back, but the lease taken at 100 called that
    // unload off.
    EXPECT_TRUE(r.engineLoaded());
    r.unlease();
    // The idle time starts anew at this last give-back: the engine is there after 179 seconds and
    // gone at 180.
    clock.advance(std::chrono::seconds(179));
    EXPECT_TRUE(r.engineLoaded());
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(r.engineLoaded());
    EXPECT_TRUE(lastEngine()->unloaded);
    EXPECT_EQ(r.leases(), 0);
    r.unlease();  // without a lease: stays at 0
    EXPECT_EQ(r.leases(), 0);

    // Loaded again on the next use.
    TestEnv::waitFor(EmbedRunnerProbe::load(r));
    // The unloaded engine is not revived; a second one is made.
    EXPECT_EQ(loads.load(), 2);
}

TEST_F(RunnerTest, AFailedLoadReachesBothWaitersAndTheNextCallLoadsAgain) {
    fake::installFiles(modelDir(), GemmaTower::text);
    EmbedRunner& r = runner();
    failLoads = true;
    // Both callers must be waiting on the same load when it fails, hence the hold around the two
    // calls.
    holdLoads = true;
    QCoro::Task<std::shared_ptr<EmbedEngine>> first = EmbedRunnerProbe::load(r);
    QCoro::Task<std::shared_ptr<EmbedEngine>> second = EmbedRunnerProbe::load(r);
    holdLoads = false;
    // Tasks can be moved but not copied, so the loop goes over pointers. ADD_FAILURE doesn't leave
    // the test, so the second waiter is checked even if the first got no error.
    for (auto* t : {&first, &second}) {
        try {
            TestEnv::waitFor(std::move(*t));
            ADD_FAILURE() << "no error";
        } catch (const CoreError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Embedding config is broken"));
        }
    }
    // A failed load must not be kept, or later callers would get the old error instead of a new
    // try.
    EXPECT_FALSE(EmbedRunnerProbe::hasLoad(r));
    EXPECT_EQ(r.status(), EmbedRunner::Status::idle());
    failLoads = false;
    TestEnv::waitFor(EmbedRunnerProbe::load(r));
    // The failed attempt counts as the first load and the retry as the second.
    EXPECT_EQ(loads.load(), 2);

    // An engine is loaded at this point, yet load refuses: it checks that the files are there
    // before it lends what it has.
    QFile::remove(modelDir() + QStringLiteral("/model.safetensors"));
    try {
        TestEnv::waitFor(EmbedRunnerProbe::load(r));
        ADD_FAILURE() << "no error";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("The meaning model isn't installed"));
    }
}

TEST_F(RunnerTest, ChoosingAudioLoadsUnderANewKeyAndKeepsTheOldEngineUntilThen) {
    fake::installFiles(modelDir(), GemmaTower::text | GemmaTower::vision | GemmaTower::audio);
    EmbedRunner& r = runner();
    auto images = TestEnv::waitFor(r.acquireImageEmbedder());
    ASSERT_TRUE(images);
    EXPECT_EQ(r.leases(), 1);
    EXPECT_EQ(images->promptVectors().size(), size_t(GemmaImageEmbedder::promptTexts().size()));
    EXPECT_TRUE(EmbedRunnerProbe::hasImages(r));
    // The key joins the folder and the towers in use. All three are installed, but audio isn't
    // chosen yet, so it ends in 3 and not in 7.
    EXPECT_EQ(EmbedRunnerProbe::engineKey(r), modelDir() + QStringLiteral("|3"));
    r.setTowers(GemmaTower::vision | GemmaTower::audio);
    holdLoads = true;
    QCoro::Task<std::shared_ptr<EmbedEngine>> loading = EmbedRunnerProbe::load(r);
    // The old engine and its image embedder stay in place while the new one loads; both are
    // replaced when the load ends.
    EXPECT_EQ(EmbedRunnerProbe::engineKey(r), modelDir() + QStringLiteral("|3"));
    EXPECT_TRUE(EmbedRunnerProbe::hasImages(r));
    holdLoads = false;
    TestEnv::waitFor(std::move(loading));
    EXPECT_EQ(EmbedRunnerProbe::engineKey(r), modelDir() + QStringLiteral("|7"));
    EXPECT_FALSE(EmbedRunnerProbe::hasImages(r));
    // A new embedder over the new engine reuses the prompt vectors of the same signature.
    const size_t textCallsBefore = lastEngine()->textCalls.size();
    auto again = TestEnv::waitFor(r.acquireImageEmbedder());
    ASSERT_TRUE(again);
    // images still holds the old embedder, so the new one can't have been made at the same
    // address.
    EXPECT_NE(again, images);
    EXPECT_EQ(lastEngine()->textCalls.size(), textCallsBefore);
    // Two embedders were acquired, so two leases have to be given back.
    r.unlease();
    r.unlease();

    // Without the vision tower chosen: nothing lent, no lease.
    r.setTowers(GemmaTower::text);
    EXPECT_EQ(TestEnv::waitFor(r.acquireImageEmbedder()), nullptr);
    EXPECT_EQ(r.leases(), 0);
}

TEST_F(RunnerTest, AnEngineWithoutVisionLendsNothing) {
    fake::installFiles(modelDir(), GemmaTower::text | GemmaTower::vision);
    EmbedRunner& r = runner();
    // The load itself fails here. acquireImageEmbedder answers with nullptr instead of passing the
    // error on, and the lease count is back at 0, so a caller that got nothing must not call
    // unlease.
    failLoads = true;
    EXPECT_EQ(TestEnv::waitFor(r.acquireImageEmbedder()), nullptr);
    EXPECT_EQ(r.leases(), 0);
}

// --- search

TEST_F(RunnerTest, SearchRequests) {
    EmbedRunner& r = runner();
    // A blank query asks nothing, even without a model.
    EXPECT_TRUE(TestEnv::waitFor(r.search(QStringLiteral("  \n"), {}, {}, {}, {}, 10)).isEmpty());
    try {
        TestEnv::waitFor(r.search(QStringLiteral("cats"), {}, {}, {}, {}, 10));
        ADD_FAILURE() << "no error";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Install the meaning model in Settings to search by meaning"));
    }
    // Neither refused search got as far as loading an engine.
    EXPECT_EQ(loads.load(), 0);

    fake::installFiles(modelDir(), GemmaTower::text);
    // The spaces are trimmed before embedding: the vector expected below is that of "cats".
    TestEnv::waitFor(r.search(QStringLiteral(" cats "), {}, {}, {}, {}, 10));
    TestEnv::waitFor(
        r.search(QStringLiteral("cats"), 0, {QStringLiteral("image")}, 1000, QStringLiteral("/x"), 5));
    TestEnv::waitFor(r.searchPhotos(QStringLiteral("dogs"), 7));
    const auto sent = fake::requestsOf("embed_search");
    ASSERT_EQ(sent.size(), 3u);
    // Filters that were not given are left out of the request, not sent as null.
    EXPECT_FALSE(sent[0].contains("kinds"));
    EXPECT_FALSE(sent[0].contains("modality"));
    EXPECT_EQ(sent[0]["limit"], 10);
    EXPECT_EQ(sent[0]["vector"].get<std::vector<float>>(),
              fake::hashVector("task: search result | query: cats", 512));
    EXPECT_EQ(sent[1]["kinds"], nlohmann::json::array({"image"}));
    EXPECT_EQ(sent[1]["modality"], 0);
    EXPECT_EQ(sent[1]["minSize"], 1000);
    EXPECT_EQ(sent[1]["under"], "/x");
    // A photo search is the same request with modality 1 and the library flag set.
    EXPECT_EQ(sent[2]["modality"], 1);
    EXPECT_EQ(sent[2]["library"], true);
    // One handshake for the three, and every lease given back.
    EXPECT_EQ(fake::requestsOf("embed_config").size(), 1u);
    EXPECT_EQ(r.leases(), 0);
}

// --- clusters

TEST(ClusterNameTest, ThresholdsMarginAndTies) {
    // Builds a vector of length 1 whose cosine with the centroid {1, 0} is exactly s, so the
    // scores in the table are the similarities the naming compares.
    auto label = [](float s) { return std::vector<float>{s, std::sqrt(1 - s * s)}; };
    struct Case {
        qint64 modality;
        std::vector<float> scores;
        const char* want;
    };
    // The first score belongs to "Screen recordings", the second to "Screenshots". Modality 0
    // refuses 0.69 and takes 0.71; the others refuse 0.54 and take 0.56. The best label must also
    // lead the next one clearly: 0.71 against 0.705 is too close, 0.71 against 0.69 is enough.
    // Otherwise the cluster is named after its medoid's file.
    const std::vector<Case> cases = {
        {0, {0.69f, 0.5f}, "Like IMG_1.heic"},    {0, {0.71f, 0.705f}, "Like IMG_1.heic"},
        {0, {0.71f, 0.69f}, "Screen recordings"}, {0, {0.5f, 0.72f}, "Screenshots"},
        {1, {0.56f, 0.54f}, "Screen recordings"}, {2, {0.54f, 0.1f}, "Like IMG_1.heic"},
        {7, {0.56f, 0.1f}, "Screen recordings"},  // above 2 counts as 2
        {0, {0.8f, 0.8f}, "Like IMG_1.heic"},     // a tie goes against the label
        {0, {0.75f}, "Screen recordings"},        // one label: only the threshold
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EmbedCluster c;
        c.modality = cases[i].modality;
        c.medoid = QStringLiteral("/Users/a/Pictures/IMG_1.heic");
        c.centroid = {1, 0};
        std::vector<std::vector<float>> labels;
        for (float s : cases[i].scores) labels.push_back(label(s));
        // Compared by its first value it would score 1 and win in every row, so a missing length
        // check would show at once.
        labels.push_back({1, 0, 0});  // another length: skipped
        EXPECT_EQ(EmbedRunner::clusterName(c, labels), QString::fromUtf8(cases[i].want)) << i;
    }
}

TEST_F(RunnerTest, ClustersEmbedLabelsOncePerPromptAndFallBackWithoutAModel) {
    EmbedRunner& r = runner();
    // The centroid has 512 values, the runner's current length, so it can be compared with the
    // label vectors.
    auto cluster = [](const char* id, int modality) {
        return nlohmann::json{{"id", id},
                              {"modality", modality},
                              {"count", 3},
                              {"bytes", 10},
                              {"trash", 0},
                              {"review", 0},
                              {"sample", {"/a"}},
                              {"medoid", "/d/m.txt"},
                              {"prefix", "/d"},
                              {"tokens", {"x"}},
                              {"centroid", std::vector<float>(512, 0.0f)}};
    };
    answers->read([&] {
        store.clusters = nlohmann::json::array({cluster("a", 0), cluster("b", 1), cluster("c", 0)});
        return 0;
    });
    // Without a model every cluster is named after its medoid.
    auto named = TestEnv::waitFor(r.clusters());
    ASSERT_EQ(named.size(), 3);
    EXPECT_EQ(named[0].name, QStringLiteral("Like m.txt"));
    EXPECT_EQ(named[1].cluster.id, QStringLiteral("b"));

    fake::installFiles(modelDir(), GemmaTower::text);
    TestEnv::waitFor(r.clusters());
    ASSERT_TRUE(lastEngine());
    // Three clusters but two text calls: a and c share a modality and so a prompt, b needs the
    // other one. A call embeds the whole label list at once.
    EXPECT_EQ(lastEngine()->textCalls.size(), 2u);
    EXPECT_EQ(lastEngine()->textCalls[0].size(), EmbedRunner::labels().size());
    TestEnv::waitFor(r.clusters());
    // The label vectors are cached, so naming the clusters again costs no text call.
    EXPECT_EQ(lastEngine()->textCalls.size(), 2u);
    EXPECT_EQ(r.leases(), 0);

    answers->read([&] {
        store.clusters = nlohmann::json::array();
        return 0;
    });
    EXPECT_TRUE(TestEnv::waitFor(r.clusters()).isEmpty());
}

// --- scope

TEST_F(RunnerTest, ScopeIsMirroredAndAChangeRestartsIndexingWhileAutoIsOff) {
    EmbedRunner& r = runner();
    // The scope is fetched asynchronously, so the groups are awaited before anything is compared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !r.scopeGroups().isEmpty(); }, 5000));  // read at start
    EXPECT_EQ(r.scopeMode(), QStringLiteral("only"));
    EXPECT_EQ(r.scopeExts(), (QStringList{QStringLiteral("txt"), QStringLiteral("md")}));
    EXPECT_EQ(r.scopeGroups().size(), 1);

    // "all" is not a mode the runner takes, so the scope's mode stays as it was.
    TestEnv::waitFor(r.setScope(QStringLiteral("all"), {QStringLiteral("pdf")}));
    EXPECT_EQ(r.scopeMode(), QStringLiteral("only"));

    r.setAutoIndex(false);
    // Extensions are cleaned on the way in: the dot and the spaces go, capitals become small.
    // ".PDF" and "pdf" thus turn into the same entry, which is kept once, and the order of first
    // appearance stays.
    TestEnv::waitFor(r.setScope(QStringLiteral("except"),
                                {QStringLiteral(".PDF"), QStringLiteral("pdf"), QStringLiteral(" md ")}));
    EXPECT_EQ(r.scopeMode(), QStringLiteral("except"));
    EXPECT_EQ(r.scopeExts(), (QStringList{QStringLiteral("pdf"), QStringLiteral("md")}));
    EXPECT_FALSE(r.running());  // no model, no state: nothing to restart
}

// --- profiler

TEST(EmbedProfileTest, LinesOfABatchAndTheSummary) {
    QStringList lines;
    // The profiler is shared by the whole process, so its switch and its sink have to be put back
    // at the end of the test.
    EmbedProfile& p = EmbedProfile::shared();
    p.setSink([&](const QString& l) { lines.append(l); });
    EmbedProfile::setOn(false);
    // Recorded while switched off, this must not count later either: the total below is 0.12s for
    // 32, not 1.12s for 33.
    p.record(QStringLiteral("text model"), 1, 1);
    p.flush(QStringLiteral("off"));
    EXPECT_TRUE(lines.isEmpty());

    EmbedProfile::setOn(true);
    // 0.1234 seconds for 32 items is printed as 123ms/32, and in the summary as 32 / 0.1234 =
    // 259.3 per second. A count of 0, as for embed_set, leaves out both the number and the rate.
    p.record(QStringLiteral("text model"), 0.1234, 32);
    p.record(QStringLiteral("embed_set"), 0.004, 0);
    p.flush(QStringLiteral("L"));
    p.record(QStringLiteral("nothing"), 0, 0);
    // flush prints the entries of one batch, while the totals live on beyond it: the summary still
    // knows the two entries flushed before.
    p.summary(QStringLiteral("S"));
    p.flush(QStringLiteral("E"));
    EmbedProfile::setOn(false);
    // The sink holds a reference to the local list, so it is taken out before the list goes away;
    // a later line would otherwise be written into a dead object.
    p.setSink({});
    EXPECT_EQ(lines, (QStringList{QStringLiteral("EMBEDPROF L: text model 123ms/32, embed_set 4ms"),
                                  QStringLiteral("EMBEDPROF S"),
                                  QStringLiteral("EMBEDPROF total text model: 0.12s for 32 (259.3/s)"),
                                  QStringLiteral("EMBEDPROF total embed_set: 0.00s"),
                                  QStringLiteral("EMBEDPROF total nothing: 0.00s"),
                                  QStringLiteral("EMBEDPROF E: ")}));
}

}  // namespace
