// The application's one door to the core library. Core is the only caller of the core's C
// functions: it finds the support folder, opens the index, sends JSON requests on one of two
// serial queues (read-only operations on "corvane.core.read", all others on "corvane.core"),
// decodes each reply into its record and turns the core's error answers into CoreError.
// Beside those it has three synchronous calls that use neither queue: the progress read of
// the scan poll loop, the scan start and its cancel.
#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QMutex>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "CoreError.h"
#include "JsonDecode.h"
#include "JsonQt.h"
#include "ScanProgress.h"

// The core's C functions that Core calls, as a table, so that a test can put a fake core
// behind a Core of its own. CoreApi::real() holds the core library's functions.
struct CoreApi {
    int32_t (*open)(const char* path);
    char* (*query)(const char* request);
    int32_t (*opIsRead)(const char* op);
    void (*free)(char* reply);
    int32_t (*scanStart)(const char* options);
    void (*scanCancel)();

    static CoreApi real();
};

class Core final {
  public:
    // The instance the application uses, over the real core; created on first use (from any
    // thread) and kept until the process ends.
    static Core& shared();

    // A bridge over `api`. The application has exactly one, shared(); tests build their own
    // over a fake core. Destruction waits for the requests still running. A bridge that is
    // never destroyed (shared()) is settled when the application object ends: the requests
    // still queued are dropped and those running finish first (within a bound), since the
    // core's connections close with the process's exit while a request may still use them.
    explicit Core(const CoreApi& api);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Opens the index: at `dbPath` (the value of the user default "dbPath", used unchanged)
    // when given, else at supportDir() + "/index.sqlite". Blocks for cv_open (a few seconds at
    // most while another program holds the index). Throws CoreError on failure: "Could not open
    // the index database at <path>: <why>." when the core's "recovery" report says why, else
    // "Could not open the index database (<code>) at <path>"; the bridge keeps working and the
    // core then answers "database not open".
    void open(const std::optional<QString>& dbPath = std::nullopt);

    // True once an open() has succeeded. Nothing in the bridge depends on it.
    bool isOpened() const { return m_opened.load(); }

    // The path of the index the last successful open() opened; empty before. The thread that
    // calls open().
    const QString& indexPath() const { return m_indexPath; }

    // The application's data folder, $XDG_DATA_HOME/Plenko (~/.local/share/Plenko). On every
    // call an older "Corvane" folder there is moved to "Plenko" when "Plenko" does not exist,
    // and "Plenko" is created when missing; both failures are ignored.
    static QString supportDir();

    // Sends `request` ({"op": name, arguments...}) and returns the reply's "ok" value decoded
    // as T. The caller is suspended, never blocked, and resumes on its own thread. Fails with
    // CoreError (the core's "error" text, "core returned nothing", "empty response") or with
    // JsonError (a reply that is not T, a request that cannot be written; nothing is sent).
    // In a coroutine, build the request in a local variable and pass it with std::move:
    // g++ 12 destroys twice a temporary that a co_await expression materialises (a braced
    // initialiser list, a value bound to a reference parameter, a member of a temporary);
    // a braced JSON request there does not even compile ("array used as initializer").
    template <class T>
    QCoro::Task<T> query(nlohmann::json request);

    // query() for requests whose answer is not used.
    QCoro::Task<void> run(nlohmann::json request);

    // The core's "progress" record, read on the calling thread without either queue; absent
    // when the reply is an error or does not decode. Never throws.
    std::optional<ScanProgress> progressSync();

    // Asks the core to start a scan; true when it started (false when a scan is already
    // running or no index is open). Blocks only until the scan thread is started.
    bool startScan(const ScanOptions& options);

    // Asks the running scan to stop and returns at once; nothing without one. Any thread.
    void cancelScan();

    // The alert that tells of the core's last recovery of a damaged index (what was kept and
    // where the damaged file went), given once: the core's "recovery" is asked, read on the
    // calling thread without either queue, and its text is given when it reports a recovery
    // newer than the last one given. Nothing otherwise. Never throws; any thread.
    std::optional<QString> takeRecoveryNotice();

    // `handler` is called, on the request's thread, with the notice of a recovery that a
    // request caused by meeting the damage (the bridge then sends that request once more, to
    // the new index). The notice of a recovery that failed is that request's error instead.
    // After the notice of a recovery put off because another program had the index in use
    // (the core tries again by itself), the report is looked at after every request until a
    // later one stands, and the handler is called with its notice, success or failure, whatever
    // the request met. An empty function removes it; after this returns, the old handler is
    // not called any more.
    void setRecoveryHandler(std::function<void(const QString&)> handler);

    // The alert that says why the index in service can only be read (a second name by a hard
    // link, a file or folder that cannot be written), from the core's "recovery" report;
    // nothing when it may be written. Read on the calling thread without either queue. Never
    // throws; any thread.
    std::optional<QString> readOnlyNotice();

    // A failure the core answered, in the application's words: the refusal of an index that is
    // not read (a file of several names) reads as the alert at the start does, so that the
    // user is told it once, however many requests meet it; any other text as it is.
    static QString inWords(const QString& coreError);

  private:
    template <class T>
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };

    // Whether `op` only reads; the core is asked once per name, the answer kept for good.
    bool isRead(const std::string& op);

    // Performs one request and returns a copy of the reply text (the core's is released at
    // once). Throws JsonError when the request cannot be written, CoreError on a null reply.
    std::string raw(const nlohmann::json& request) const;

    // The work of one query on its queue's thread: request, decode, judge the envelope.
    template <class T>
    Outcome<T> perform(const nlohmann::json& request);

    // Whether a request sent when `given` recoveries had their notice, and that failed with
    // `error`, met a damaged index that the core has set aside since: the handler has then
    // had the notice, and the request may go again. When the core's recovery of it failed just
    // now, `error` becomes that notice instead (the handler is not called: nothing changed).
    bool recoveredAfter(QString& error, uint64_t given);

    // takeRecoveryNotice(), telling in `failed` (when given a notice) whether it is of a
    // recovery that failed.
    std::optional<QString> takeRecoveryNotice(bool* failed);

    // After a request, while a recovery put off stands: gives the handler the notice of a
    // later one, if there is one.
    void noticeLaterRecovery();

    // The core's "recovery" report; null when the reply is no report.
    nlohmann::json recoveryReport() const;

    static std::string opName(const nlohmann::json& request);
    // The application object's end: settles every bridge that exists then.
    static void settleAll();

    const CoreApi m_api;
    QMutex m_readOpsLock;
    std::unordered_map<std::string, bool> m_readOps;  // guarded by m_readOpsLock
    std::atomic<bool> m_opened{false};
    QString m_indexPath;  // the thread that calls open()
    // The serial of the last recovery whose notice was given, and whether that one was put off
    // (a later request of the core tries again). Both change together under m_givenLock.
    QMutex m_givenLock;
    std::atomic<uint64_t> m_recoveryGiven{0};
    std::atomic<bool> m_recoveryPutOff{false};
    QMutex m_recoveryLock;
    std::function<void(const QString&)> m_onRecovery;  // guarded by m_recoveryLock
    // Last, so that they are destroyed (waiting for their work items) before the fields above.
    QThreadPool m_queue;      // "corvane.core": one thread, requests that write
    QThreadPool m_readQueue;  // "corvane.core.read": one thread, read-only requests
};

template <class T>
Core::Outcome<T> Core::perform(const nlohmann::json& request) {
    try {
        const uint64_t given = m_recoveryGiven.load();
        auto env = JsonDecode::decodeEnvelope<T>(raw(request));
        // The request changed nothing in the damaged index; it goes once more, to the new one.
        if (env.error && recoveredAfter(*env.error, given)) env = JsonDecode::decodeEnvelope<T>(raw(request));
        // A recovery put off may have been made, after its pause, by this request.
        if (m_recoveryPutOff.load()) noticeLaterRecovery();
        // An error answer wins over a result that came with it.
        if (env.error) throw CoreError(inWords(*env.error));
        if (!env.ok) throw CoreError(QStringLiteral("empty response"));
        return Outcome<T>{std::move(env.ok), nullptr};
    } catch (...) {
        return Outcome<T>{std::nullopt, std::current_exception()};
    }
}

// g++ 12 checks the frame it makes for each instantiation of this coroutine as if the header
// defined it, and reports the frame's fields whose types are local to one file (the result
// type it was instantiated with) (-Wsubobject-linkage). The frame is the compiler's own and
// no two units share it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
template <class T>
QCoro::Task<T> Core::query(nlohmann::json request) {
    QThreadPool* queue = isRead(opName(request)) ? &m_readQueue : &m_queue;
    // The future is made in its own statement: inside the co_await expression g++ 12 would
    // destroy the lambda (bound to run()'s reference parameter) twice.
    QFuture<Outcome<T>> done =
        QtConcurrent::run(queue, [this, request = std::move(request)]() { return perform<T>(request); });
    Outcome<T> outcome = co_await done;
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}
#pragma GCC diagnostic pop
