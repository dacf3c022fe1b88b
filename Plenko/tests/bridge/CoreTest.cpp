// The bridge over a fake core: the reply envelope, the request writer, the two queues, the
// progress read, the scan start, the open, the support folder, the savings summary, the end of
// the application while a request runs; and the text of a caught failure.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Core.h"
#include "FileItem.h"
#include "SavingsSummary.h"
#include "TestMain.h"

using json = nlohmann::json;

namespace {

// A stand-in for the core's C functions. `answer` gives the reply text for a request, or
// none for a null reply. Everything it records is guarded by `lock`.
struct FakeCore {
    std::function<std::optional<std::string>(const std::string& op, const json& request)> answer;
    std::function<int32_t(const std::string& path)> openAnswer = [](const std::string&) { return 0; };
    int32_t scanAnswer = 0;
    std::vector<std::string> readOps{"roots", "folder", "files", "progress", "savings_summary"};

    QMutex lock;
    std::map<std::string, int> isReadCalls;
    std::vector<std::pair<std::string, std::thread::id>> queries;  // op and the thread it ran on
    std::vector<std::string> opened;
    std::vector<std::string> scanTexts;
    int replies = 0;
    int frees = 0;
};

FakeCore* g_fake = nullptr;

std::string opOf(const json& request) {
    auto it = request.find("op");
    return request.is_object() && it != request.end() && it->is_string() ? it->get<std::string>() : "";
}

int32_t fakeOpen(const char* path) {
    {
        QMutexLocker l(&g_fake->lock);
        g_fake->opened.push_back(path);
    }
    return g_fake->openAnswer(path);
}

char* fakeQuery(const char* text) {
    const json request = json::parse(text);
    const std::string op = opOf(request);
    {
        QMutexLocker l(&g_fake->lock);
        g_fake->queries.emplace_back(op, std::this_thread::get_id());
    }
    std::optional<std::string> reply = g_fake->answer(op, request);
    if (!reply) return nullptr;
    QMutexLocker l(&g_fake->lock);
    ++g_fake->replies;
    return strdup(reply->c_str());
}

int32_t fakeOpIsRead(const char* op) {
    QMutexLocker l(&g_fake->lock);
    ++g_fake->isReadCalls[op];
    for (const auto& r : g_fake->readOps) {
        if (r == op) return 1;
    }
    return 0;
}

void fakeFree(char* reply) {
    if (!reply) return;
    std::free(reply);
    QMutexLocker l(&g_fake->lock);
    ++g_fake->frees;
}

// No scan runs behind the fake: a cancel has nothing to stop.
void fakeScanCancel() {}

int32_t fakeScanStart(const char* options) {
    QMutexLocker l(&g_fake->lock);
    g_fake->scanTexts.push_back(options);
    return g_fake->scanAnswer;
}

const char* const PROGRESS_OK =
    R"({"ok":{"state":"running","phase":"hashing","root":"/r","files":3,"dirs":1,"bytes":300,"errors":0,)"
    R"("hashed":2,"to_hash":7,"current":"/r/x","started":1700000000.5,"elapsed":1.25,"message":""}})";

class CoreTest : public ::testing::Test {
  protected:
    CoreTest() {
        g_fake = &fake;
        fake.answer = [](const std::string&, const json&) { return std::string(R"({"ok":true})"); };
    }
    ~CoreTest() override {
        core.reset();  // waits for requests still running
        g_fake = nullptr;
    }

    Core& bridge() {
        if (!core)
            core = std::make_unique<Core>(
                CoreApi{fakeOpen, fakeQuery, fakeOpIsRead, fakeFree, fakeScanStart, fakeScanCancel});
        return *core;
    }

    FakeCore fake;
    std::unique_ptr<Core> core;
};

template <class T>
T waitQuery(Core& core, json request) {
    return TestEnv::waitFor(core.query<T>(std::move(request)));
}

// Runs `f`, returning "" when it succeeds, "CoreError: <text>" or "JsonError" when it fails.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
        return "";
    } catch (const CoreError& e) {
        return "CoreError: " + e.message().toStdString();
    } catch (const JsonError&) {
        return "JsonError";
    }
}

TEST_F(CoreTest, EnvelopeDecidesBetweenResultAndError) {
    struct Case {
        std::optional<std::string> reply;  // none: cv_query returns null
        std::string expected;              // "" for success
    };
    const Case cases[] = {
        {R"({"ok":[]})", ""},
        {R"({"ok":[{"path":"/a","name":"a","size":1,"fileCount":1}],"extra":1})", ""},
        {R"({"ok":null})", "CoreError: empty response"},
        {R"({})", "CoreError: empty response"},
        {R"({"error":"boom","ok":[]})", "CoreError: boom"},
        {R"({"error":"database not open"})", "CoreError: database not open"},
        {R"({"error":null,"ok":[]})", ""},
        {R"({"ok":{"path":"/a"}})", "JsonError"},
        {R"({"ok":[{"path":"/a","name":"a","size":"1","fileCount":1}]})", "JsonError"},
        {R"({"error":5})", "JsonError"},
        {"not json", "JsonError"},
        {"[1]", "JsonError"},
        {std::nullopt, "CoreError: core returned nothing"},
    };
    for (const Case& c : cases) {
        fake.answer = [&](const std::string&, const json&) { return c.reply; };
        const std::string got = failureOf([&] { waitQuery<QList<FolderItem>>(bridge(), {{"op", "roots"}}); });
        EXPECT_EQ(got, c.expected) << "reply " << c.reply.value_or("<null>");
    }
    QMutexLocker l(&fake.lock);
    EXPECT_EQ(fake.frees, fake.replies);
}

TEST_F(CoreTest, RunAcceptsAnyResultButNotAMissingOne) {
    fake.answer = [](const std::string&, const json&) {
        return std::string(R"({"ok":{"anything":[1,"x",null]}})");
    };
    EXPECT_EQ(failureOf([&] { TestEnv::waitFor(bridge().run({{"op", "rule_delete"}, {"id", 3}})); }), "");
    fake.answer = [](const std::string&, const json&) { return std::string(R"({"ok":null})"); };
    EXPECT_EQ(failureOf([&] {
                  TestEnv::waitFor(bridge().run({{"op", "rule_delete"}, {"id", 3}}));
              }),
              "CoreError: empty response");
}

TEST_F(CoreTest, DecodedValueReachesTheCaller) {
    fake.answer = [](const std::string&, const json& request) -> std::optional<std::string> {
        EXPECT_EQ(request, json({{"op", "roots"}, {"path", "/home/ü"}}));
        return R"({"ok":[{"path":"/a","name":"a","size":9007199254740993,"file_count":2}]})";
    };
    const auto roots =
        waitQuery<QList<FolderItem>>(bridge(), {{"op", "roots"}, {"path", QStringLiteral("/home/ü")}});
    ASSERT_EQ(roots.size(), 1);
    EXPECT_EQ(roots[0].path, QStringLiteral("/a"));
    EXPECT_EQ(roots[0].size, 9007199254740993LL);  // above 2^53, kept exact
    EXPECT_EQ(roots[0].fileCount, 2);
}

TEST_F(CoreTest, UnwritableRequestIsRefusedBeforeSending) {
    const json requests[] = {
        {{"op", "rule_add"}, {"threshold", std::nan("")}},
        {{"op", "embed_set"}, {"items", {{{"vec", {1.0, INFINITY}}}}}},
        {{"op", "rule_add"}, {"pattern", std::string("\xff\xfe")}},
    };
    for (const json& r : requests) {
        EXPECT_EQ(failureOf([&] { TestEnv::waitFor(bridge().run(r)); }), "JsonError");
    }
    QMutexLocker l(&fake.lock);
    EXPECT_TRUE(fake.queries.empty());
}

TEST_F(CoreTest, AsksTheCoreOncePerOperationName) {
    for (int i = 0; i < 3; ++i) waitQuery<AnyDecodable>(bridge(), {{"op", "roots"}});
    for (int i = 0; i < 2; ++i) waitQuery<AnyDecodable>(bridge(), {{"op", "trash_record"}});
    QMutexLocker l(&fake.lock);
    EXPECT_EQ(fake.isReadCalls, (std::map<std::string, int>{{"roots", 1}, {"trash_record", 1}}));
}

TEST_F(CoreTest, RequestWithoutTextOpGoesToTheWriteQueue) {
    fake.answer = [](const std::string& op, const json&) -> std::optional<std::string> {
        if (op.empty()) return R"({"error":"unknown op: "})";
        return R"({"ok":true})";
    };
    waitQuery<AnyDecodable>(bridge(), {{"op", "trash_record"}});
    waitQuery<AnyDecodable>(bridge(), {{"op", "roots"}});
    EXPECT_EQ(failureOf([&] {
                  waitQuery<AnyDecodable>(bridge(), {{"limit", 3}});
              }),
              "CoreError: unknown op: ");
    EXPECT_EQ(failureOf([&] { waitQuery<AnyDecodable>(bridge(), {{"op", 7}}); }), "CoreError: unknown op: ");

    QMutexLocker l(&fake.lock);
    ASSERT_EQ(fake.queries.size(), 4u);
    const auto writeThread = fake.queries[0].second;
    const auto readThread = fake.queries[1].second;
    EXPECT_NE(writeThread, readThread);
    EXPECT_NE(writeThread, std::this_thread::get_id());
    EXPECT_EQ(fake.queries[2].second, writeThread);
    EXPECT_EQ(fake.queries[3].second, writeThread);
}

TEST_F(CoreTest, SlowWriteDelaysNeitherReadsNorProgress) {
    QSemaphore writeStarted, releaseWrite;
    fake.answer = [&](const std::string& op, const json&) -> std::optional<std::string> {
        if (op == "progress") return PROGRESS_OK;
        if (op == "reindex") {
            writeStarted.release();
            releaseWrite.acquire();
        }
        return R"({"ok":true})";
    };
    Core& core = bridge();
    auto write = core.run({{"op", "reindex"}});
    ASSERT_TRUE(writeStarted.tryAcquire(1, 10000));

    // The write is still holding its queue: a read and the progress read get through.
    EXPECT_EQ(failureOf([&] { waitQuery<AnyDecodable>(core, {{"op", "roots"}}); }), "");
    const auto progress = core.progressSync();
    ASSERT_TRUE(progress.has_value());
    EXPECT_EQ(progress->toHash, 7);
    EXPECT_FALSE(write.isReady());

    releaseWrite.release();
    EXPECT_EQ(failureOf([&] { TestEnv::waitFor(std::move(write)); }), "");
}

TEST_F(CoreTest, ReadsRunOneAtATimeInSubmissionOrder) {
    std::atomic<int> running{0}, most{0};
    std::vector<int> order;
    QMutex orderLock;
    fake.answer = [&](const std::string&, const json& request) -> std::optional<std::string> {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        QThread::msleep(20);
        {
            QMutexLocker l(&orderLock);
            order.push_back(request["n"].get<int>());
        }
        --running;
        return R"({"ok":true})";
    };
    Core& core = bridge();
    std::vector<QCoro::Task<AnyDecodable>> tasks;
    for (int i = 0; i < 4; ++i) tasks.push_back(core.query<AnyDecodable>({{"op", "files"}, {"n", i}}));
    for (auto& t : tasks) TestEnv::waitFor(std::move(t));
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

QCoro::Task<QThread*> threadAfterQuery(Core& core) {
    json request = {{"op", "roots"}};
    co_await core.query<AnyDecodable>(std::move(request));
    co_return QThread::currentThread();
}

TEST_F(CoreTest, CallerResumesOnItsOwnThread) {
    EXPECT_EQ(TestEnv::waitFor(threadAfterQuery(bridge())), QCoreApplication::instance()->thread());
}

TEST_F(CoreTest, ProgressSyncNeverThrows) {
    struct Case {
        std::optional<std::string> reply;
        bool expectRecord;
    };
    const Case cases[] = {
        {PROGRESS_OK, true},
        {R"({"error":"internal panic"})", false},
        {R"({"ok":{"state":"idle"}})", false},
        {"garbage", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        fake.answer = [&](const std::string&, const json&) { return c.reply; };
        const auto progress = bridge().progressSync();
        EXPECT_EQ(progress.has_value(), c.expectRecord) << c.reply.value_or("<null>");
    }
    QMutexLocker l(&fake.lock);
    // Read on the calling thread, without asking which queue it belongs to.
    for (const auto& [op, thread] : fake.queries) EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_TRUE(fake.isReadCalls.empty());
}

TEST_F(CoreTest, StartScanSendsAllSixOptionsAndReportsOnlyAStart) {
    ScanOptions options;
    options.roots = {QStringLiteral("/data/photos")};
    options.includeHidden = options.oneFilesystem = options.lastUsed = options.dupes = false;
    options.dupMinSize = 1024;
    fake.scanAnswer = 0;
    EXPECT_TRUE(bridge().startScan(options));
    fake.scanAnswer = 1;
    EXPECT_FALSE(bridge().startScan(options));
    fake.scanAnswer = -1;
    EXPECT_FALSE(bridge().startScan(options));

    QMutexLocker l(&fake.lock);
    ASSERT_EQ(fake.scanTexts.size(), 3u);
    EXPECT_EQ(json::parse(fake.scanTexts[0]), json::parse(R"({"roots":["/data/photos"],"include_hidden":false,
        "one_filesystem":false,"last_used":false,"dupes":false,"dup_min_size":1024})"));
    EXPECT_TRUE(json::parse(fake.scanTexts[0])["dup_min_size"].is_number_integer());
}

TEST_F(CoreTest, OpenReportsTheCoreCodeAndPath) {
    fake.openAnswer = [](const std::string&) { return -2; };
    const QString missing = TestEnv::root() + QStringLiteral("/no/such/folder/index.sqlite");
    EXPECT_EQ(failureOf([&] { bridge().open(missing); }),
              "CoreError: Could not open the index database (-2) at " + missing.toStdString());
    EXPECT_FALSE(bridge().isOpened());

    // A NUL would cut the path short in the core; it is refused as text the core cannot take.
    const QString withNul = QStringLiteral("/tmp/a") + QChar(0) + QStringLiteral("b");
    EXPECT_EQ(failureOf([&] { bridge().open(withNul); }),
              "CoreError: Could not open the index database (-1) at " + withNul.toStdString());

    fake.openAnswer = [](const std::string&) { return 0; };
    bridge().open();
    EXPECT_TRUE(bridge().isOpened());
    QMutexLocker l(&fake.lock);
    ASSERT_EQ(fake.opened.size(), 2u);
    EXPECT_EQ(fake.opened[1], (Core::supportDir() + QStringLiteral("/index.sqlite")).toStdString());
}

// A failed open was told only by its code, "(-2)", whatever the core knew of why (another program
// holding the index). The core's "recovery" report says why now, and the message carries it in
// place of the code; a report without a reason leaves the code, as before.
TEST_F(CoreTest, OpenSaysWhyTheCoreRefusedWhenTheCoreSaysIt) {
    fake.openAnswer = [](const std::string&) { return -2; };
    const QString held = TestEnv::root() + QStringLiteral("/held/index.sqlite");
    struct Case {
        std::string report;
        std::string message;
    };
    for (
        const Case& c : std::vector<Case>{
            {R"({"ok":{"open_failed":"another program (sqlite3, process 41) held the index for more than 5 seconds; )"
             R"(quit it or let it finish, then try again"}})",
             "CoreError: Could not open the index database at " + held.toStdString() +
                 ": another program (sqlite3, process 41) held the index for more than 5 seconds; quit it or "
                 "let it finish, then try again."},
            {R"({"ok":{"open_failed":""}})",
             "CoreError: Could not open the index database (-2) at " + held.toStdString()},
            {R"({"ok":{"open_failed":7}})",
             "CoreError: Could not open the index database (-2) at " + held.toStdString()},
            {R"({"ok":null})", "CoreError: Could not open the index database (-2) at " + held.toStdString()},
            {R"({"error":"database not open"})",
             "CoreError: Could not open the index database (-2) at " + held.toStdString()},
        }) {
        fake.answer = [&](const std::string& op, const json&) -> std::optional<std::string> {
            if (op == "recovery") return c.report;
            return std::string(R"({"ok":true})");
        };
        EXPECT_EQ(failureOf([&] { bridge().open(held); }), c.message) << c.report;
        EXPECT_FALSE(bridge().isOpened());
    }
}

TEST(CoreSupportDir, MovesAnOlderFolderOnlyWhenThereIsNoNewOne) {
    const QString data = TestEnv::freshDir(QStringLiteral("data"));
    TestEnv::ScopedEnv env("XDG_DATA_HOME", data);

    // Neither exists: the folder is created.
    EXPECT_EQ(Core::supportDir(), data + QStringLiteral("/Plenko"));
    EXPECT_TRUE(QDir(data + QStringLiteral("/Plenko")).exists());

    // Only the older folder: it becomes the new one, with its content.
    QDir(data + QStringLiteral("/Plenko")).removeRecursively();
    QDir().mkpath(data + QStringLiteral("/Corvane/embed"));
    QFile index(data + QStringLiteral("/Corvane/index.sqlite"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.close();
    EXPECT_EQ(Core::supportDir(), data + QStringLiteral("/Plenko"));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/Plenko/index.sqlite")));
    EXPECT_TRUE(QDir(data + QStringLiteral("/Plenko/embed")).exists());
    EXPECT_FALSE(QDir(data + QStringLiteral("/Corvane")).exists());

    // Both exist: the older one is left untouched.
    QDir().mkpath(data + QStringLiteral("/Corvane/old"));
    EXPECT_EQ(Core::supportDir(), data + QStringLiteral("/Plenko"));
    EXPECT_TRUE(QDir(data + QStringLiteral("/Corvane/old")).exists());
    EXPECT_FALSE(QDir(data + QStringLiteral("/Plenko/old")).exists());
}

TEST_F(CoreTest, SavingsSummaryLoadsOrGivesNothing) {
    std::optional<std::string> reply = R"({"ok":{"total":3000,"removed":3000,"shrunk_media":0,"shrunk_docs":0,
        "shrunk_photos":0,"by_source":{"cleanup":3000},"this_month":{"total":3000,"removed":3000,"shrunk_media":0,
        "shrunk_docs":0,"shrunk_photos":0,"by_source":{"cleanup":3000}},"month_start":1700000000,"first_at":null}})";
    fake.answer = [&](const std::string&, const json& request) -> std::optional<std::string> {
        EXPECT_EQ(request, json({{"op", "savings_summary"}}));
        return reply;
    };
    auto summary = TestEnv::waitFor(SavingsSummary::load(bridge()));
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->removed, 3000);
    EXPECT_EQ(summary->bySource.value(QStringLiteral("cleanup")), 3000);
    EXPECT_EQ(summary->thisMonth.total, 3000);
    EXPECT_FALSE(summary->firstAt.has_value());

    for (auto failing : {std::optional<std::string>(R"({"error":"database not open"})"),
                         std::optional<std::string>(R"({"ok":{"total":1}})"), std::optional<std::string>()}) {
        reply = failing;
        EXPECT_FALSE(TestEnv::waitFor(SavingsSummary::load(bridge())).has_value());
    }
    QMutexLocker l(&fake.lock);
    EXPECT_EQ(fake.queries.back().first, "savings_summary");
    EXPECT_NE(fake.queries.back().second, std::this_thread::get_id());
}

TEST(CoreErrorText, CaughtFailuresReadAsTheirMessage) {
    struct Case {
        std::function<void()> raise;
        QString expected;
    };
    const Case cases[] = {
        {[] { throw CoreError(QStringLiteral("Größe unbekannt")); }, QStringLiteral("Größe unbekannt")},
        {[] { throw std::runtime_error("disk full"); }, QStringLiteral("disk full")},
        {[] { throw JsonError("ok.size: expected a number"); }, QStringLiteral("ok.size: expected a number")},
        {[] { throw 7; }, QStringLiteral("it failed")},
    };
    for (const Case& c : cases) {
        std::exception_ptr caught;
        try {
            c.raise();
        } catch (...) {
            caught = std::current_exception();
        }
        ASSERT_TRUE(caught);
        EXPECT_EQ(CoreError::describe(caught, QStringLiteral("it failed")), c.expected);
    }
}

// A bridge that is never destroyed, as the application's own: the end of the application
// object waits for its running request and drops the one queued behind it, so that the exit
// does not close the core's connections under a request (which crashed programs that ended
// while one ran).
TEST(CoreExit, TheApplicationsEndWaitsForTheRunningRequestAndDropsTheQueued) {
    QProcess child;
    child.start(QStringLiteral(PLENKO_CORE_EXIT_CHILD), {});
    ASSERT_TRUE(child.waitForFinished(120000)) << child.errorString().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    // The exit codes of CoreExitChild.cpp.
    const auto meaning = [](int code) -> std::string {
        switch (code) {
            case 2:
                return "the running request never started";
            case 3:
                return "the end did not wait for the running request";
            case 4:
                return "the queued request ran";
            default:
                return "an exit code the child never gives";
        }
    };
    const int code = child.exitCode();
    EXPECT_EQ(code, 0) << (code == 0 ? std::string() : meaning(code)) << "\n"
                       << child.readAllStandardError().toStdString();
}

// The notices a bridge's recovery handler was given, from whichever thread.
class NoticeLog {
  public:
    std::function<void(const QString&)> handler() {
        return [this](const QString& text) {
            QMutexLocker l(&m_lock);
            m_notices.append(text);
        };
    }
    // The notices given since the last take.
    QStringList take() {
        QMutexLocker l(&m_lock);
        return std::exchange(m_notices, {});
    }

  private:
    QMutex m_lock;
    QStringList m_notices;  // guarded by m_lock
};

// A request that met a damaged index failed with SQLite's text, and nothing told the user that
// the core had set the index aside: the request is sent once more to the new index, and the
// recovery's notice reaches the handler once, however many requests met the damage.
TEST_F(CoreTest, ARequestThatMetTheDamageGoesAgainAndTheNoticeIsGivenOnce) {
    std::atomic<int> serial{0};
    std::atomic<int> trashCalls{0};
    fake.answer = [&](const std::string& op, const json&) -> std::optional<std::string> {
        if (op == "recovery") {
            if (serial == 0) return R"({"ok":null})";
            return json{{"ok",
                         {{"serial", serial.load()},
                          {"kept", "/data/Plenko/index.sqlite.damaged-20261224-101500"},
                          {"rows", {{"trash_log", 3}, {"edit_log", 1}, {"rules", 7}, {"embed", 0}}},
                          {"incomplete", json::array()}}}}
                .dump();
        }
        // The first record meets the damage; the core recovers before it replies.
        if (op == "trash_record" && trashCalls++ == 0) {
            serial = 1;
            return R"({"error":"database disk image is malformed"})";
        }
        if (op == "rule_add") return R"({"error":"database disk image is malformed"})";
        return R"({"ok":true})";
    };
    NoticeLog notices;
    bridge().setRecoveryHandler(notices.handler());
    EXPECT_FALSE(bridge().takeRecoveryNotice().has_value());

    EXPECT_EQ(failureOf([&] {
                  TestEnv::waitFor(bridge().run({{"op", "trash_record"}, {"batch", "b"}}));
              }),
              "");
    EXPECT_EQ(trashCalls.load(), 2);
    const QStringList given = notices.take();
    ASSERT_EQ(given.size(), 1);
    EXPECT_EQ(
        given[0].toStdString(),
        "The index database was damaged. It was kept as \u201cindex.sqlite.damaged-20261224-101500\u201d "
        "in /data/Plenko. The new index keeps what could still be read: 3 Trash items, 1 shrink "
        "record and 7 rules. A scan will rebuild the rest.");
    // Given once: neither a later look nor another damaged answer gives it again, and an error
    // after no new recovery stands.
    EXPECT_FALSE(bridge().takeRecoveryNotice().has_value());
    EXPECT_EQ(failureOf([&] {
                  TestEnv::waitFor(bridge().run({{"op", "rule_add"}}));
              }),
              "CoreError: database disk image is malformed");
    EXPECT_TRUE(notices.take().isEmpty());
    bridge().setRecoveryHandler({});
}

// A recovery that failed leaves the damaged index in use: sending the request again would meet
// the same damage, so its error is the notice, and nothing reloads.
TEST_F(CoreTest, ARecoveryThatFailedIsTheErrorOfTheRequestThatMetTheDamage) {
    std::atomic<int> serial{0};
    std::atomic<int> trashCalls{0};
    fake.answer = [&](const std::string& op, const json&) -> std::optional<std::string> {
        if (op == "recovery") {
            if (serial == 0) return R"({"ok":null})";
            return json{{"ok", {{"serial", serial.load()}, {"failed", "database or disk is full"}}}}.dump();
        }
        if (op == "trash_record") {
            ++trashCalls;
            serial = 1;
            return R"({"error":"database disk image is malformed"})";
        }
        return R"({"ok":true})";
    };
    std::atomic<int> handled{0};
    bridge().setRecoveryHandler([&](const QString&) { ++handled; });
    const std::string notice =
        "The index database is damaged and could not be rebuilt (database or disk is full). Plenko goes on "
        "with what can still be read from it, and tries again the next time it starts.";
    EXPECT_EQ(failureOf([&] {
                  TestEnv::waitFor(bridge().run({{"op", "trash_record"}, {"batch", "b"}}));
              }),
              "CoreError: " + notice);
    EXPECT_EQ(trashCalls.load(), 1);
    EXPECT_EQ(handled.load(), 0);
    // Given once: the next request that meets the damage has SQLite's words.
    EXPECT_FALSE(bridge().takeRecoveryNotice().has_value());
    EXPECT_EQ(failureOf([&] {
                  TestEnv::waitFor(bridge().run({{"op", "trash_record"}, {"batch", "b"}}));
              }),
              "CoreError: database disk image is malformed");
    // Taken at the start, the notice of a failure reads the same.
    serial = 2;
    EXPECT_EQ(bridge().takeRecoveryNotice().value_or(QString()).toStdString(), notice);
    bridge().setRecoveryHandler({});
}

// A recovery put off because another program had the index in use was told as if it waited for
// the next start, and when the core made it a moment later, from a request that met no damage,
// nobody told the user: the alert said the index was still damaged until Plenko started again.
// Now the notice says that it is tried again in a moment, and the report is looked at after
// each request until a later one stands, whose notice then reaches the handler.
TEST_F(CoreTest, ARecoveryPutOffIsTriedAgainInAMomentAndWhatCameOfItIsAnnounced) {
    QMutex reportLock;
    json report;  // guarded by reportLock
    json next;    // the report a "trash_batches" request leaves behind; guarded by reportLock
    std::atomic<int> looks{0};
    fake.answer = [&](const std::string& op, const json&) -> std::optional<std::string> {
        QMutexLocker l(&reportLock);
        if (op == "recovery") {
            ++looks;
            return json{{"ok", report}}.dump();
        }
        if (op == "trash_batches" && !next.is_null()) report = std::exchange(next, json());
        return R"({"ok":[]})";
    };
    NoticeLog notices;
    bridge().setRecoveryHandler(notices.handler());
    auto request = [&] {
        EXPECT_EQ(failureOf([&] { TestEnv::waitFor(bridge().run({{"op", "trash_batches"}})); }), "");
    };
    const json putOff = {{"failed", "the index stayed in use by another program"}, {"retrying", true}};
    const QString putOffText = QStringLiteral(
        "The index database is damaged and could not be rebuilt yet (the index stayed in use by another "
        "program). Plenko goes on with what can still be read from it, and tries again by itself in a "
        "moment.");

    // Nothing put off: a request does not look at the report.
    request();
    EXPECT_EQ(looks.load(), 0);

    const struct {
        const char* name;
        json later;  // what the try after the pause came to
        QString said;
    } cases[] = {
        {"made",
         {{"kept", "/d/index.sqlite.damaged-20261225-101500"},
          {"rows", {{"trash_log", 2}, {"edit_log", 0}, {"rules", 1}}},
          {"incomplete", json::array()}},
         QStringLiteral(
             "The index database was damaged. It was kept as "
             "\u201cindex.sqlite.damaged-20261225-101500\u201d "
             "in /d. The new index keeps what could still be read: 2 Trash items, 0 shrink records and 1 "
             "rule. A scan will rebuild the rest.")},
        {"failed for another reason",
         {{"failed", "database or disk is full"}, {"retrying", false}},
         QStringLiteral(
             "The index database is damaged and could not be rebuilt (database or disk is full). Plenko "
             "goes on with what can still be read from it, and tries again the next time it starts.")},
    };
    uint64_t serial = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        {
            QMutexLocker l(&reportLock);
            report = putOff;
            report["serial"] = ++serial;
        }
        EXPECT_EQ(bridge().takeRecoveryNotice().value_or(QString()), putOffText);
        // Requests in the pause find nothing new to tell.
        request();
        request();
        EXPECT_TRUE(notices.take().isEmpty());
        // The core tries again while it answers a request that met no damage.
        {
            QMutexLocker l(&reportLock);
            next = k.later;
            next["serial"] = ++serial;
        }
        request();
        EXPECT_EQ(notices.take(), QStringList{k.said});
        // Told once; after that, requests no longer look.
        const int looked = looks.load();
        request();
        EXPECT_EQ(looks.load(), looked);
        EXPECT_FALSE(bridge().takeRecoveryNotice().has_value());
        EXPECT_TRUE(notices.take().isEmpty());
    }
    bridge().setRecoveryHandler({});
}

TEST_F(CoreTest, RecoveryNoticeSaysWhenNothingCouldBeRead) {
    fake.answer = [](const std::string& op, const json&) -> std::optional<std::string> {
        if (op != "recovery") return R"({"ok":true})";
        return R"({"ok":{"serial":4,"kept":"/d/index.sqlite.damaged-x","rows":{"trash_log":0},"incomplete":["trash_log"]}})";
    };
    EXPECT_EQ(
        bridge().takeRecoveryNotice().value_or(QString()).toStdString(),
        "The index database was damaged. It was kept as \u201cindex.sqlite.damaged-x\u201d in /d. Nothing in "
        "it could be read, so the new index starts empty. A scan will rebuild the rest.");
    fake.answer = [](const std::string& op, const json&) -> std::optional<std::string> {
        if (op != "recovery") return R"({"ok":true})";
        return R"({"ok":{"serial":5,"kept":"/d/i.damaged-y","rows":{"trash_log":2,"edit_log":0,"rules":1},"incomplete":["edit_log"]}})";
    };
    EXPECT_EQ(
        bridge().takeRecoveryNotice().value_or(QString()).toStdString(),
        "The index database was damaged. It was kept as \u201ci.damaged-y\u201d in /d. The new index keeps "
        "what could still be read: 2 Trash items, 0 shrink records and 1 rule. Some records could not be "
        "read. A scan will rebuild the rest.");
}

// A log written for another file is set aside and the index left as it was: the notice says so,
// and where the log went, with nothing of a damaged index or a new one.
TEST_F(CoreTest, RecoveryNoticeSaysALogWrittenForAnotherFileWasSetAside) {
    const std::string report =
        json{{"ok", {{"serial", 7}, {"foreign_log", "/d/i.sqlite.foreign-z-wal"}, {"unread_changes", 0}}}}
            .dump();
    fake.answer = [&](const std::string& op, const json&) -> std::optional<std::string> {
        if (op != "recovery") return R"({"ok":true})";
        return report;
    };
    EXPECT_EQ(
        bridge().takeRecoveryNotice().value_or(QString()).toStdString(),
        "The index database had a write-ahead log beside it that was not written for it. It was not "
        "applied, and was set aside as \u201ci.sqlite.foreign-z-wal\u201d in /d. The index is as it was "
        "before that log.");
}

// A start that found its index gone made a new, empty one, set the old index's log aside and said
// "The index is as it was before that log.", though History and every Put Back were gone. It says
// the index was gone now, and nothing of "as it was".
TEST_F(CoreTest, RecoveryNoticeSaysTheIndexWasGoneWhenItsLogWasLeftBesideANewOne) {
    const std::string report = json{
        {"ok",
         {{"serial", 8},
          {"foreign_log", "/d/i.sqlite.foreign-z-wal"},
          {"index_new", true},
          {"unread_changes", 0}}}}.dump();
    fake.answer = [&](const std::string& op, const json&) -> std::optional<std::string> {
        if (op != "recovery") return R"({"ok":true})";
        return report;
    };
    const std::string notice = bridge().takeRecoveryNotice().value_or(QString()).toStdString();
    EXPECT_EQ(notice,
              "The index database was gone, so Plenko made a new, empty one: History and Put Back start "
              "again. The write-ahead log left at its name was not applied, and was set aside as "
              "\u201ci.sqlite.foreign-z-wal\u201d in /d. A scan will rebuild the rest.");
    EXPECT_EQ(notice.find("as it was"), std::string::npos);
}

// A rollback journal beside the index that was not written for it is set aside before it could be
// played back: the notice says so and where it went, with nothing of a damaged index.
TEST_F(CoreTest, RecoveryNoticeSaysAJournalWrittenForAnotherFileWasSetAside) {
    const std::string report =
        json{{"ok",
              {{"serial", 8}, {"foreign_journal", "/d/i.sqlite.foreign-z-journal"}, {"unread_changes", 0}}}}
            .dump();
    fake.answer = [&](const std::string& op, const json&) -> std::optional<std::string> {
        if (op != "recovery") return R"({"ok":true})";
        return report;
    };
    EXPECT_EQ(bridge().takeRecoveryNotice().value_or(QString()).toStdString(),
              "The index database had a rollback journal beside it that was not written for it. It was not "
              "played back, and was set aside as \u201ci.sqlite.foreign-z-journal\u201d in /d. The index is "
              "as it was.");
}

// An index that can only be read, whose log was written for another file, is read without it:
// the alert says so and where the log is, which stays, as nothing can be set aside beside it.
TEST_F(CoreTest, ReadOnlyNoticeSaysALogWrittenForAnotherFileIsNotApplied) {
    const std::string why = "the index can only be read: its folder /d cannot be written (Permission denied)";
    const std::string said =
        "The index database can only be read: its folder /d cannot be written (Permission denied). Plenko "
        "shows what it holds, but cannot scan or record anything new in it until it can be written.";
    const struct {
        json report;
        std::string notice;
    } cases[] = {
        {json{{"read_only", why}}, said},
        {json{{"read_only", why}, {"unapplied_log", "/d/i.sqlite-wal"}},
         said +
             " The write-ahead log beside it, \u201ci.sqlite-wal\u201d in /d, was not written for it: it is "
             "not applied, and stays where it is, as nothing can be set aside there while the index can "
             "only be read."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.report.dump());
        const std::string reply = json{{"ok", k.report}}.dump();
        fake.answer = [&](const std::string& op, const json&) -> std::optional<std::string> {
            if (op != "recovery") return R"({"ok":true})";
            return reply;
        };
        EXPECT_EQ(bridge().readOnlyNotice().value_or(QString()).toStdString(), k.notice);
    }
}

// A recovery of an index whose write-ahead log was damaged told nothing of the recent changes
// the log held that could not be read.
TEST_F(CoreTest, RecoveryNoticeSaysHowManyRecentChangesCouldNotBeRead) {
    const struct {
        int unread;
        const char* said;
    } cases[] = {
        {0, ""},
        {1, " 1 recent change could not be read."},
        {3, " 3 recent changes could not be read."},
    };
    int serial = 10;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.unread);
        const std::string report = json{{"ok",
                                         {{"serial", ++serial},
                                          {"kept", "/d/i.damaged-z"},
                                          {"rows", {{"trash_log", 2000}, {"edit_log", 0}, {"rules", 9}}},
                                          {"incomplete", json::array()},
                                          {"unread_changes", k.unread}}}}
                                       .dump();
        fake.answer = [&](const std::string& op, const json&) -> std::optional<std::string> {
            if (op != "recovery") return R"({"ok":true})";
            return report;
        };
        EXPECT_EQ(bridge().takeRecoveryNotice().value_or(QString()).toStdString(),
                  std::string(
                      "The index database was damaged. It was kept as \u201ci.damaged-z\u201d in /d. The new "
                      "index keeps what could still be read: 2,000 Trash items, 0 shrink records and 9 "
                      "rules.") +
                      k.said + " A scan will rebuild the rest.");
    }
}

}  // namespace
