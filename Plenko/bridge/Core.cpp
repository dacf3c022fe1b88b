#include "Core.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>
#include <cstdio>
#include <memory>

#include "Fmt.h"
#include "corvane.h"

CoreApi CoreApi::real() {
    return CoreApi{cv_open, cv_query, cv_op_is_read, cv_free, cv_scan_start, cv_scan_cancel};
}

Core& Core::shared() {
    // Never destroyed: requests may still be running while the process exits (the
    // application object's end settles it first).
    static Core* instance = new Core(CoreApi::real());
    return *instance;
}

namespace {

// The bridges that exist now, for settleAll(). Never destroyed: a bridge may be destroyed
// during the exit, after the statics of this file.
QMutex& liveLock() {
    static auto* lock = new QMutex;
    return *lock;
}

QList<Core*>& live() {
    static auto* list = new QList<Core*>;
    return *list;
}

}  // namespace

Core::Core(const CoreApi& api) : m_api(api) {
    for (auto [pool, name] :
         {std::pair{&m_queue, "corvane.core"}, std::pair{&m_readQueue, "corvane.core.read"}}) {
        pool->setObjectName(QString::fromLatin1(name));
        pool->setMaxThreadCount(1);
        // One thread per queue for the life of the bridge, rather than one per burst.
        pool->setExpiryTimeout(-1);
    }
    static const bool settles = [] {
        qAddPostRoutine(&Core::settleAll);
        return true;
    }();
    (void)settles;
    QMutexLocker l(&liveLock());
    live().append(this);
}

Core::~Core() {
    QMutexLocker l(&liveLock());
    live().removeOne(this);
}

void Core::settleAll() {
    QMutexLocker l(&liveLock());
    for (Core* core : live()) {
        core->m_queue.clear();
        core->m_readQueue.clear();
    }
    // A request stuck in the core does not keep the program from ending.
    QDeadlineTimer deadline(30000);
    for (Core* core : live())
        for (QThreadPool* queue : {&core->m_queue, &core->m_readQueue})
            queue->waitForDone(int(qMax<qint64>(0, deadline.remainingTime())));
}

namespace {

bool existsNoFollow(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

QString Core::supportDir() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString current = base + QLatin1String("/Plenko");
    const QString older = base + QLatin1String("/Corvane");
    if (!existsNoFollow(current) && existsNoFollow(older)) {
        // No-replace rename: a "Plenko" folder made by someone else in the meantime is kept.
        // A failure leaves the older folder where it is.
        (void)::renameat2(AT_FDCWD, QFile::encodeName(older).constData(), AT_FDCWD,
                          QFile::encodeName(current).constData(), RENAME_NOREPLACE);
    }
    QDir().mkpath(current);
    return current;
}

void Core::open(const std::optional<QString>& dbPath) {
    const QString path = dbPath ? *dbPath : supportDir() + QLatin1String("/index.sqlite");
    const QByteArray utf8 = path.toUtf8();
    // A NUL inside the text would make the core open a shorter, different path.
    const int32_t rc = utf8.contains('\0') ? -1 : m_api.open(utf8.constData());
    if (rc == 0) {
        m_indexPath = path;
        m_opened.store(true);
        return;
    }
    // The core tells why in its "recovery" report (another program holding the index, and what
    // to do); the code alone is all there is to say otherwise.
    if (rc == -2) {
        const nlohmann::json report = recoveryReport();
        QString why;
        if (report.is_object())
            if (const auto it = report.find("open_failed"); it != report.end() && it->is_string())
                why = QString::fromStdString(it->get<std::string>());
        if (!why.isEmpty())
            throw CoreError(QLatin1String("Could not open the index database at ") + path +
                            QLatin1String(": ") + why + QLatin1String("."));
    }
    throw CoreError(QLatin1String("Could not open the index database (") + QString::number(rc) +
                    QLatin1String(") at ") + path);
}

std::string Core::opName(const nlohmann::json& request) {
    if (!request.is_object()) return {};
    auto it = request.find("op");
    return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Core::isRead(const std::string& op) {
    QMutexLocker lock(&m_readOpsLock);
    if (auto it = m_readOps.find(op); it != m_readOps.end()) return it->second;
    // A name with a NUL in it is no operation the core knows; the core would see it cut short.
    const bool read = op.find('\0') == std::string::npos && m_api.opIsRead(op.c_str()) == 1;
    m_readOps.emplace(op, read);
    return read;
}

std::string Core::raw(const nlohmann::json& request) const {
    const std::string text = JsonDecode::writeRequest(request);
    std::unique_ptr<char, void (*)(char*)> reply(m_api.query(text.c_str()), m_api.free);
    if (!reply) throw CoreError(QStringLiteral("core returned nothing"));
    return std::string(reply.get());
}

QCoro::Task<void> Core::run(nlohmann::json request) {
    co_await query<AnyDecodable>(std::move(request));
}

std::optional<ScanProgress> Core::progressSync() {
    try {
        return JsonDecode::decodeEnvelope<ScanProgress>(raw(nlohmann::json{{"op", "progress"}})).ok;
    } catch (...) {
        return std::nullopt;
    }
}

bool Core::startScan(const ScanOptions& options) {
    std::string text;
    try {
        text = options.toJson().dump();
    } catch (...) {
        // The core takes all its defaults from an empty object.
        text = "{}";
    }
    return m_api.scanStart(text.c_str()) == 0;
}

void Core::cancelScan() {
    m_api.scanCancel();
}

namespace {

// SQLite's words for a damaged file, which the core passes on unchanged.
bool isDamage(const QString& error) {
    return error == QLatin1String("database disk image is malformed") ||
           error == QLatin1String("file is not a database") ||
           error.startsWith(QLatin1String("malformed database schema"));
}

// The alert for the core's "recovery" report: where the damaged file went, what the new index
// kept of what a scan cannot give back, how many recent changes were lost, and that a scan
// rebuilds the rest; where a log or journal written for another file went, which was not applied;
// or, when the recovery failed, why, that the damaged index stays in use, and when it is tried
// again: in a moment when another program only had the index in use, else at the next start.
QString recoveryText(const nlohmann::json& report) {
    if (const auto failed = report.find("failed"); failed != report.end() && failed->is_string()) {
        const QString why = QString::fromStdString(failed->get<std::string>());
        if (report.value("retrying", false))
            return QStringLiteral("The index database is damaged and could not be rebuilt yet (") + why +
                   QStringLiteral(
                       "). Plenko goes on with what can still be read from it, and tries again by "
                       "itself in a moment.");
        return QStringLiteral("The index database is damaged and could not be rebuilt (") + why +
               QStringLiteral(
                   "). Plenko goes on with what can still be read from it, and tries again the "
                   "next time it starts.");
    }
    // The log of an index that is gone, set aside beside the new, empty one made in its place:
    // nothing is as it was.
    if (const auto foreign = report.find("foreign_log");
        report.value("index_new", false) && foreign != report.end() && foreign->is_string()) {
        const QFileInfo log(QString::fromStdString(foreign->get<std::string>()));
        return QStringLiteral(
                   "The index database was gone, so Plenko made a new, empty one: History and Put Back "
                   "start again. The write-ahead log left at its name was not applied, and was set aside "
                   "as \u201c") +
               log.fileName() + QStringLiteral("\u201d in ") + log.path() +
               QStringLiteral(". A scan will rebuild the rest.");
    }
    // A log or a journal beside the index that was written for another file: set aside, the index
    // as it was.
    auto set_aside = [&](const char* key, const QString& what,
                         const QString& after) -> std::optional<QString> {
        const auto found = report.find(key);
        if (found == report.end() || !found->is_string()) return std::nullopt;
        const QFileInfo file(QString::fromStdString(found->get<std::string>()));
        return QStringLiteral("The index database had ") + what +
               QStringLiteral(" beside it that was not written for it. It was not ") + after +
               QStringLiteral(", and was set aside as \u201c") + file.fileName() +
               QStringLiteral("\u201d in ") + file.path() + QStringLiteral(".");
    };
    if (auto text = set_aside("foreign_log", QStringLiteral("a write-ahead log"), QStringLiteral("applied")))
        return *text + QStringLiteral(" The index is as it was before that log.");
    if (auto text =
            set_aside("foreign_journal", QStringLiteral("a rollback journal"), QStringLiteral("played back")))
        return *text + QStringLiteral(" The index is as it was.");
    const QString kept = QString::fromStdString(report.value("kept", std::string()));
    const QFileInfo file(kept);
    QString text = QStringLiteral("The index database was damaged. It was kept as \u201c") + file.fileName() +
                   QStringLiteral("\u201d in ") + file.path() + QStringLiteral(".");
    auto rows = [&](const char* table) -> qint64 {
        const auto& all = report["rows"];
        auto it = all.find(table);
        return it != all.end() && it->is_number_integer() ? it->get<qint64>() : 0;
    };
    qint64 any = 0;
    if (report.contains("rows") && report["rows"].is_object())
        for (const auto& [table, n] : report["rows"].items())
            any += n.is_number_integer() ? n.get<qint64>() : 0;
    if (any == 0) {
        text += QStringLiteral(" Nothing in it could be read, so the new index starts empty.");
    } else {
        text += QStringLiteral(" The new index keeps what could still be read: ") +
                Fmt::count(rows("trash_log"), QStringLiteral("Trash item")) + QStringLiteral(", ") +
                Fmt::count(rows("edit_log"), QStringLiteral("shrink record")) + QStringLiteral(" and ") +
                Fmt::count(rows("rules"), QStringLiteral("rule")) + QStringLiteral(".");
        if (report.contains("incomplete") && report["incomplete"].is_array() && !report["incomplete"].empty())
            text += QStringLiteral(" Some records could not be read.");
    }
    // Changes of the last moments before the damage that its write-ahead log held unreadable.
    if (const auto unread = report.find("unread_changes");
        unread != report.end() && unread->is_number_integer() && unread->get<qint64>() > 0)
        text += QStringLiteral(" ") + Fmt::count(unread->get<qint64>(), QStringLiteral("recent change")) +
                QStringLiteral(" could not be read.");
    return text + QStringLiteral(" A scan will rebuild the rest.");
}

}  // namespace

std::optional<QString> Core::takeRecoveryNotice() {
    return takeRecoveryNotice(nullptr);
}

nlohmann::json Core::recoveryReport() const {
    try {
        const nlohmann::json reply = nlohmann::json::parse(raw(nlohmann::json{{"op", "recovery"}}));
        const auto it = reply.find("ok");
        if (it == reply.end() || !it->is_object()) return nullptr;
        return *it;
    } catch (...) {
        return nullptr;
    }
}

std::optional<QString> Core::takeRecoveryNotice(bool* failed) {
    try {
        const nlohmann::json report = recoveryReport();
        if (!report.is_object()) return std::nullopt;
        const auto serial = report.find("serial");
        if (serial == report.end() || !serial->is_number_unsigned()) return std::nullopt;
        const uint64_t n = serial->get<uint64_t>();
        const bool isFailure = report.contains("failed");
        {
            QMutexLocker lock(&m_givenLock);
            if (n <= m_recoveryGiven.load()) return std::nullopt;
            m_recoveryGiven.store(n);
            m_recoveryPutOff.store(isFailure && report.value("retrying", false));
        }
        if (failed) *failed = isFailure;
        return recoveryText(report);
    } catch (...) {
        return std::nullopt;
    }
}

void Core::noticeLaterRecovery() {
    if (auto notice = takeRecoveryNotice(nullptr)) {
        QMutexLocker lock(&m_recoveryLock);
        if (m_onRecovery) m_onRecovery(*notice);
    }
}

QString Core::inWords(const QString& coreError) {
    const QLatin1String unreadable("the index cannot be read: ");
    if (!coreError.startsWith(unreadable)) return coreError;
    return QStringLiteral("The index database cannot be read: ") + coreError.mid(unreadable.size()) +
           QStringLiteral(". Plenko shows nothing of the index until then.");
}

std::optional<QString> Core::readOnlyNotice() {
    try {
        const nlohmann::json report = recoveryReport();
        if (!report.is_object()) return std::nullopt;
        const auto why = report.find("read_only");
        if (why == report.end() || !why->is_string()) return std::nullopt;
        // The core's reason begins with what it means; the alert says that in its own words.
        QString cause = QString::fromStdString(why->get<std::string>());
        if (const QString words = inWords(cause); words != cause) return words;
        const QLatin1String coreWords("the index can only be read: ");
        if (cause.startsWith(coreWords)) cause = cause.mid(coreWords.size());
        QString text = QStringLiteral("The index database can only be read: ") + cause +
                       QStringLiteral(
                           ". Plenko shows what it holds, but cannot scan or record anything new in it "
                           "until it can be written.");
        // A log beside it written for another file, which a read-only index cannot set aside.
        if (const auto log = report.find("unapplied_log"); log != report.end() && log->is_string()) {
            const QFileInfo file(QString::fromStdString(log->get<std::string>()));
            text += QStringLiteral(" The write-ahead log beside it, \u201c") + file.fileName() +
                    QStringLiteral("\u201d in ") + file.path() +
                    QStringLiteral(
                        ", was not written for it: it is not applied, and stays where it is, as "
                        "nothing can be set aside there while the index can only be read.");
        }
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

void Core::setRecoveryHandler(std::function<void(const QString&)> handler) {
    QMutexLocker lock(&m_recoveryLock);
    m_onRecovery = std::move(handler);
}

bool Core::recoveredAfter(QString& error, uint64_t given) {
    if (!isDamage(error)) return false;
    bool failed = false;
    if (auto notice = takeRecoveryNotice(&failed)) {
        // The damaged index is still the one in use: the request would meet the same damage,
        // and its error is the notice, which says why.
        if (failed) {
            error = *notice;
            return false;
        }
        QMutexLocker lock(&m_recoveryLock);
        if (m_onRecovery) m_onRecovery(*notice);
    }
    // Another request may have given the notice of the same recovery first.
    return m_recoveryGiven.load() > given;
}
