#include "HFDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "Blocking.h"
#include "CoreError.h"

namespace {

constexpr long kSeconds = 60;  // connect time-out, and the longest stall of the body
constexpr int kRedirects = 10;

bool loopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || host == QLatin1String("::1"))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts[0] != QLatin1String("127")) return false;
    for (const QString& p : parts) {
        bool ok = false;
        const int n = p.toInt(&ok);
        if (!ok || n < 0 || n > 255) return false;
    }
    return true;
}

QString systemError(const QString& what, const QString& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(what, QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(errno)));
}

// The body's hidden file beside the destination; removed unless it was renamed into place.
struct PartFile {
    QString path;
    int fd = -1;

    explicit PartFile(const QString& destination) {
        const QFileInfo info(destination);
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            path = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part-") +
                   QString::number(QRandomGenerator::global()->generate64(), 16);
            fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) throw CoreError(systemError(QStringLiteral("Couldn't write"), destination));
    }
    ~PartFile() {
        if (fd >= 0) ::close(fd);
        if (!path.isEmpty()) ::unlink(QFile::encodeName(path).constData());
    }
    void restart() {
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
            throw CoreError(systemError(QStringLiteral("Couldn't write"), path));
    }
    // Flushes the body to disk and renames it to `destination`.
    void commit(const QString& destination) {
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            fd = -1;
            throw CoreError(systemError(QStringLiteral("Couldn't write"), destination));
        }
        fd = -1;
        if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(destination).constData()) != 0)
            throw CoreError(systemError(QStringLiteral("Couldn't move"), destination));
        path.clear();
    }
};

struct Transfer {
    int fd = -1;
    int writeErrno = 0;
    HFDownload::Progress progress;
    curl_off_t reported = -1;
    std::chrono::steady_clock::time_point last;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(t->fd, data + done, bytes - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            t->writeErrno = errno;
            return 0;  // curl stops with a write error
        }
        done += size_t(n);
    }
    return bytes;
}

// Reports at most ten times a second, and always when the body is complete.
int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->progress || now == t->reported) return 0;
    const auto clock = std::chrono::steady_clock::now();
    if (now != total && t->reported >= 0 && clock - t->last < std::chrono::milliseconds(100)) return 0;
    t->reported = now;
    t->last = clock;
    t->progress(int64_t(now), int64_t(total));
    return 0;
}

void fetch(const QUrl& start, const QString& destination, const HFDownload::Progress& progress) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    QDir().mkpath(QFileInfo(destination).absolutePath());
    PartFile part(destination);
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw CoreError(QStringLiteral("Couldn't start the download"));

    Transfer transfer;
    transfer.fd = part.fd;
    transfer.progress = progress;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // each redirect is checked below
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Plenko");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kSeconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    QUrl url = start;
    for (int hop = 0;; ++hop) {
        if (!HFDownload::allowed(url))
            throw CoreError(
                QStringLiteral("Only https addresses are downloaded (%1)").arg(url.toDisplayString()));
        const QByteArray address = url.toEncoded();
        curl_easy_setopt(c, CURLOPT_URL, address.constData());
        errorText[0] = 0;
        const CURLcode code = curl_easy_perform(c);
        if (code != CURLE_OK) {
            if (transfer.writeErrno) {
                errno = transfer.writeErrno;
                throw CoreError(systemError(QStringLiteral("Couldn't write"), destination));
            }
            throw CoreError(QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code)));
        }
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400) {
            char* next = nullptr;
            curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
            if (next && hop < kRedirects) {
                url = QUrl::fromEncoded(QByteArray(next));
                part.restart();
                transfer.reported = -1;
                continue;
            }
        }
        if (status < 200 || status > 299)
            throw CoreError(QStringLiteral("Download failed (%1) for %2")
                                .arg(status)
                                .arg(QFileInfo(destination).fileName()));
        break;
    }
    part.commit(destination);
}

}  // namespace

bool HFDownload::allowed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && loopbackHost(url.host()));
}

QUrl HFDownload::address(const QString& hub, const QString& repo, const QString& remote) {
    QByteArray text = hub.toUtf8();
    while (text.endsWith('/')) text.chop(1);
    auto append = [&text](const QString& path) {
        for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            text += '/' + QUrl::toPercentEncoding(segment);
    };
    append(repo);
    text += "/resolve/main";
    append(remote);
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

QCoro::Task<void> HFDownload::file(QString repo, QString remote, QString destination,
                                   Progress progress) const {
    const QFileInfo existing(destination);
    if (existing.exists() && existing.size() > 0) co_return;
    const QUrl url = address(hub, repo, remote);
    auto work = [url, destination, progress = std::move(progress)] { fetch(url, destination, progress); };
    QCoro::Task<void> downloading = Blocking::run(std::move(work));
    co_await std::move(downloading);
}
