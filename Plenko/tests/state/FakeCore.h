// A stand-in for the core's C functions behind a Core of the tests' own, for the application
// state's tests: it answers "progress" from a script the test writes (the last record repeats),
// "savings_summary" with a total the test chooses, records every scan start and counts the
// cancels (running what the test asks for on each, outside the lock), and refuses or
// fails what the test asks it to. Everything is guarded by one lock: the poll loop reads from
// a pool thread. Every other request is recorded and, when the test gives an answer function,
// answered by it ({"ok": ...} or {"error": ...}); the function runs under the lock. settle()
// waits at a test's end until nothing the test began still runs. "recovery" answers that no
// index was found damaged.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMutex>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <cstring>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Blocking.h"
#include "Core.h"

namespace fake {

using json = nlohmann::json;

struct State {
    QMutex lock;
    int32_t openAnswer = 0;
    int32_t scanAnswer = 0;
    std::vector<std::string> opened;
    std::vector<json> scanOptions;
    int cancels = 0;
    std::function<void()> onCancel;
    std::deque<json> progress;
    int progressReads = 0;
    qint64 savingsTotal = 4242;
    bool savingsFail = false;
    int savingsQueries = 0;
    std::vector<json> requests;
    std::function<json(const json&)> answer;
    // Requests run so far, and place marks answered (see settle()); never reset.
    int runs = 0;
    int marks = 0;

    void reset() {
        QMutexLocker l(&lock);
        openAnswer = 0;
        scanAnswer = 0;
        opened.clear();
        scanOptions.clear();
        cancels = 0;
        onCancel = nullptr;
        progress.clear();
        progressReads = 0;
        savingsTotal = 4242;
        savingsFail = false;
        savingsQueries = 0;
        requests.clear();
        answer = nullptr;
    }
};

// The operations of the marks settle() sends down the read and the write queue; neither is
// recorded.
inline constexpr const char* kReadMark = "fake.mark.read";
inline constexpr const char* kWriteMark = "fake.mark.write";

// Never destroyed: a request the exit does not wait for must not find it torn down.
inline State& state() {
    static State* s = new State;
    return *s;
}

// A progress record with all thirteen members, as the core writes it.
inline json record(const std::string& st, const std::string& phase = "walking", qint64 files = 0,
                   qint64 bytes = 0, qint64 errors = 0, qint64 hashed = 0, qint64 toHash = 0,
                   const std::string& current = "", const std::string& message = "") {
    return json{{"state", st},       {"phase", phase},     {"root", ""},       {"files", files},
                {"dirs", 0},         {"bytes", bytes},     {"errors", errors}, {"hashed", hashed},
                {"to_hash", toHash}, {"current", current}, {"started", 1.7e9}, {"elapsed", 0.5},
                {"message", message}};
}

// Appends records to the script of "progress" answers.
inline void script(std::initializer_list<json> records) {
    QMutexLocker l(&state().lock);
    for (const json& r : records) state().progress.push_back(r);
}

inline char* reply(const json& j) {
    return strdup(j.dump().c_str());
}

inline int32_t open(const char* path) {
    QMutexLocker l(&state().lock);
    state().opened.emplace_back(path);
    return state().openAnswer;
}

inline char* query(const char* text) {
    const json request = json::parse(text);
    const std::string op = request.value("op", "");
    QMutexLocker l(&state().lock);
    State& s = state();
    if (op == kReadMark || op == kWriteMark) {
        ++s.marks;
        return reply({{"ok", true}});
    }
    ++s.runs;
    if (op == "progress") {
        ++s.progressReads;
        if (s.progress.empty()) return reply({{"ok", record("idle", "")}});
        const json r = s.progress.front();
        if (s.progress.size() > 1) s.progress.pop_front();
        return reply({{"ok", r}});
    }
    // No index was ever found damaged here; the state asks once at the open.
    if (op == "recovery") return reply({{"ok", nullptr}});
    if (op == "savings_summary") {
        ++s.savingsQueries;
        if (s.savingsFail) return reply({{"error", "database not open"}});
        const json part = {{"total", s.savingsTotal}, {"removed", s.savingsTotal},
                           {"shrunk_media", 0},       {"shrunk_docs", 0},
                           {"shrunk_photos", 0},      {"by_source", json::object()}};
        json summary = part;
        summary["this_month"] = part;
        summary["month_start"] = 1.7e9;
        summary["first_at"] = nullptr;
        return reply({{"ok", summary}});
    }
    s.requests.push_back(request);
    if (s.answer) return reply(s.answer(request));
    return reply({{"error", "unknown op: " + op}});
}

inline int32_t isRead(const char* op) {
    return std::strcmp(op, "progress") == 0 || std::strcmp(op, "savings_summary") == 0 ||
           std::strcmp(op, kReadMark) == 0;
}

inline void release(char* text) {
    std::free(text);
}

inline int32_t scanStart(const char* options) {
    QMutexLocker l(&state().lock);
    state().scanOptions.push_back(json::parse(options));
    return state().scanAnswer;
}

inline void scanCancel() {
    std::function<void()> then;
    {
        QMutexLocker l(&state().lock);
        ++state().cancels;
        then = state().onCancel;
    }
    if (then) then();
}

inline int cancels() {
    QMutexLocker l(&state().lock);
    return state().cancels;
}

// Runs `then` on every cancel from now on.
inline void onCancel(std::function<void()> then) {
    QMutexLocker l(&state().lock);
    state().onCancel = std::move(then);
}

// The requests of one operation recorded so far, in order.
inline std::vector<json> requestsOf(const std::string& op) {
    QMutexLocker l(&state().lock);
    std::vector<json> out;
    for (const json& r : state().requests)
        if (r.value("op", "") == op) out.push_back(r);
    return out;
}

inline void clearRequests() {
    QMutexLocker l(&state().lock);
    state().requests.clear();
}

// A file record as the core writes it, with every member; `name` "a.jpg" by default.
inline json fileRecord(qint64 id, const std::string& path, const std::string& name = "a.jpg") {
    return {{"id", id},
            {"path", path},
            {"name", name},
            {"ext", "jpg"},
            {"kind", "image"},
            {"size", 4096},
            {"logical", 4000},
            {"created", nullptr},
            {"modified", 1.7e9},
            {"accessed", nullptr},
            {"last_used", nullptr},
            {"use_count", nullptr},
            {"is_package", false},
            {"dataless", false},
            {"in_library", false}};
}

// The Core over this fake; never destroyed, so that requests still running at the end of a
// test finish against it.
inline Core& core() {
    static Core* c = new Core(CoreApi{open, query, isRead, release, scanStart, scanCancel});
    return *c;
}

// Blocks (the event loop does not run) until every request sent to the core so far has run:
// a mark sent down each of its queues, which run one request at a time in order, is answered.
inline bool flushQueues() {
    int target = 0;
    {
        QMutexLocker l(&state().lock);
        target = state().marks + 2;
    }
    json read = {{"op", kReadMark}};
    json write = {{"op", kWriteMark}};
    core().run(std::move(read));
    core().run(std::move(write));
    QDeadlineTimer deadline(60000);
    do {
        {
            QMutexLocker l(&state().lock);
            if (state().marks >= target) return true;
        }
        QThread::msleep(1);
    } while (!deadline.hasExpired());
    return false;
}

inline int runs() {
    QMutexLocker l(&state().lock);
    return state().runs;
}

// Lets the work a test began end while the test's objects still live: the blocking and the
// global pools run dry, the tasks that waited on them resume, and every request sent to this
// fake has run, until a round starts nothing new. A request answered after its test would run
// the test's answer function over a fixture already freed, or, at exit, would use this fake's
// state while the exit tears the program down.
inline void settle() {
    const auto poolsIdle = [] {
        return Blocking::queue().waitForDone(0) && QThreadPool::globalInstance()->waitForDone(0);
    };
    bool settled = false;
    for (int round = 0; round < 100 && !settled; ++round) {
        if (!QTest::qWaitFor(poolsIdle, 60000)) break;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const int ran = runs();
        if (!flushQueues()) break;
        settled = runs() == ran && poolsIdle();
    }
    EXPECT_TRUE(settled) << "work the test began still runs a minute after it";
}

}  // namespace fake
