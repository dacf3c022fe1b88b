#include "Core.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cstdio>
#include <memory>

#include "corvane.h"

CoreApi CoreApi::real() {
    return CoreApi{cv_open, cv_query, cv_op_is_read, cv_free, cv_scan_start, cv_scan_cancel};
}

Core& Core::shared() {
    // Never destroyed: requests may still be running while the process exits.
    static Core* instance = new Core(CoreApi::real());
    return *instance;
}

Core::Core(const CoreApi& api) : m_api(api) {
    for (auto [pool, name] :
         {std::pair{&m_queue, "corvane.core"}, std::pair{&m_readQueue, "corvane.core.read"}}) {
        pool->setObjectName(QString::fromLatin1(name));
        pool->setMaxThreadCount(1);
        // One thread per queue for the life of the bridge, rather than one per burst.
        pool->setExpiryTimeout(-1);
    }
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
        m_opened.store(true);
        return;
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
