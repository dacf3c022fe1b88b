#include "HFDownload.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "Blocking.h"
#include "CoreError.h"
#include "SafetensorsSubset.h"

namespace {

constexpr long kSeconds = 60;  // connect time-out, and the longest stall of the body
constexpr int kRedirects = 10;
constexpr int64_t kListingBytes = 16 << 20;  // a folder's listing is read up to this size
constexpr int kListingPages = 100;           // and up to this many pages of it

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

CoreError failed(long status, const QString& name) {
    return CoreError(QStringLiteral("Download failed (%1) for %2").arg(status).arg(name));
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
            fd = ::open(QFile::encodeName(path).constData(),
                        O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) throw CoreError(systemError(QStringLiteral("Couldn't write"), destination));
    }
    ~PartFile() {
        if (fd >= 0) ::close(fd);
        if (!path.isEmpty()) ::unlink(QFile::encodeName(path).constData());
    }
    // Flushes the body to disk and renames it to `destination`.
    void commit(const QString& destination) {
        const int handle = fd;
        fd = -1;
        SafetensorsSubset::commit(handle, path, destination);
        path.clear();
    }
};

// One request and what is done with its replies. The headers of each reply decide, before any
// body arrives, whether its body is kept, skipped (a redirect) or refused.
struct Exchange {
    enum class Mode { whole, range } mode = Mode::whole;
    enum class Take { pending, body, skip, whole, refuse };

    int64_t from = 0, count = 0;           // range: the bytes asked for
    int64_t cap = -1;                      // body bytes kept at most (then the transfer stops); -1: all
    int fd = -1;                           // the body goes into this file,
    QByteArray* memory = nullptr;          // or into memory
    QCryptographicHash* digest = nullptr;  // fed the kept bytes when set
    HFDownload::Progress progress;

    // What each reply that names them must name (empty: anything): the commit ("X-Repo-Commit")
    // and the large-file object's SHA-256 ("X-Linked-Etag"), both lower-case hex.
    QByteArray commit, object;
    QString shown;          // the file a mismatch names; empty: the request's name
    bool mismatch = false;  // a reply named another commit or object

    long status = 0;  // of the reply whose headers arrive
    QByteArray contentRange;
    QByteArray link;  // its "Link" header: where a listing's next page is
    Take take = Take::pending;
    int64_t kept = 0;
    bool capped = false;
    int writeErrno = 0;
    curl_off_t reported = -1;
    std::chrono::steady_clock::time_point last;

    // A redirect: the next reply starts the body again.
    void restart() {
        kept = 0;
        capped = false;
        reported = -1;
        if (memory) memory->clear();
        if (digest) digest->reset();
        if (fd >= 0 && (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)) writeErrno = errno;
    }
};

// "bytes <from>-…": a range reply must begin at the byte asked for, or its bytes would be
// taken for others.
bool beginsAt(const QByteArray& contentRange, int64_t from) {
    static const QRegularExpression form(QStringLiteral("^bytes\\s+(\\d+)-\\d+/(\\d+|\\*)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(QString::fromLatin1(contentRange));
    bool ok = false;
    return m.hasMatch() && m.captured(1).toLongLong(&ok) == from && ok;
}

// An entity tag's value without its weak mark and quotes, lower-case.
QByteArray etagValue(QByteArray tag) {
    if (tag.startsWith("W/")) tag = tag.mid(2);
    if (tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"')) tag = tag.mid(1, tag.size() - 2);
    return tag.toLower();
}

// A failure to reach the server at all, in words; other transfer errors keep curl's text.
bool unreachable(CURLcode code, const Exchange& x) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return true;
        case CURLE_OPERATION_TIMEDOUT:
            return x.status == 0;  // no reply began
        default:
            return false;
    }
}

Exchange::Take decide(const Exchange& x) {
    using Take = Exchange::Take;
    if (x.status >= 100 && x.status < 200) return Take::pending;  // another status line follows
    if (x.status >= 300 && x.status < 400) return Take::skip;
    if (x.mode == Exchange::Mode::whole) return x.status >= 200 && x.status < 300 ? Take::body : Take::refuse;
    if (x.status == 206) return beginsAt(x.contentRange, x.from) ? Take::body : Take::refuse;
    return x.status == 200 ? Take::whole : Take::refuse;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
    if (line.startsWith("HTTP/")) {
        x->status = line.simplified().split(' ').value(1).toLong();
        x->contentRange.clear();
        x->link.clear();
        x->take = Exchange::Take::pending;
        return bytes;
    }
    if (!line.isEmpty()) {
        const qsizetype colon = line.indexOf(':');
        const QByteArray field = colon > 0 ? line.left(colon).trimmed().toLower() : QByteArray();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (field == "content-range") x->contentRange = value;
        if (field == "link") x->link = value;
        if (field == "x-repo-commit" && !x->commit.isEmpty() && value.toLower() != x->commit)
            x->mismatch = true;
        if (field == "x-linked-etag" && !x->object.isEmpty() && etagValue(value) != x->object)
            x->mismatch = true;
        return bytes;
    }
    if (x->mismatch) return 0;  // nothing of a reply from another revision is kept
    x->take = decide(*x);       // the blank line after a reply's headers
    const bool stop = x->take == Exchange::Take::whole || x->take == Exchange::Take::refuse;
    return stop ? 0 : bytes;  // 0 ends the transfer before its body
}

bool writeFd(int fd, const char* data, size_t bytes, int* error) {
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t bytes = size * count;
    if (x->take == Exchange::Take::skip) return bytes;
    if (x->take != Exchange::Take::body) return 0;  // a body without a reply that was taken
    size_t keep = bytes;
    if (x->cap >= 0 && x->kept + int64_t(bytes) > x->cap) {
        keep = size_t(x->cap - x->kept);
        x->capped = true;
    }
    if (x->digest) x->digest->addData(QByteArrayView(data, qsizetype(keep)));
    if (x->memory)
        x->memory->append(data, qsizetype(keep));
    else if (!writeFd(x->fd, data, keep, &x->writeErrno))
        return 0;  // curl stops with a write error
    x->kept += int64_t(keep);
    return x->capped ? 0 : bytes;
}

// Reports at most ten times a second, and always when the body is complete.
int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(user);
    if (!x->progress || now == x->reported || x->take != Exchange::Take::body) return 0;
    const auto clock = std::chrono::steady_clock::now();
    if (now != total && x->reported >= 0 && clock - x->last < std::chrono::milliseconds(100)) return 0;
    x->reported = now;
    x->last = clock;
    x->progress(int64_t(now), int64_t(total));
    return 0;
}

// Sends the request for `start` (following checked redirects) and hands the replies to `x`.
// Returns whether a body was taken (false: a range request answered with the whole file).
// `name` is the file a refused reply names.
bool perform(const QUrl& start, Exchange& x, const QString& name) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw CoreError(QStringLiteral("Couldn't start the download"));

    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);            // each redirect is checked below
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's reply is no reply of ours
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Plenko");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kSeconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    QByteArray range;
    if (x.mode == Exchange::Mode::range) {
        range =
            QByteArray::number(qlonglong(x.from)) + '-' + QByteArray::number(qlonglong(x.from + x.count - 1));
        curl_easy_setopt(c, CURLOPT_RANGE, range.constData());
    }

    QUrl url = start;
    for (int hop = 0;; ++hop) {
        if (!HFDownload::allowed(url))
            throw CoreError(
                QStringLiteral("Only https addresses are downloaded (%1)").arg(url.toDisplayString()));
        const QByteArray address = url.toEncoded();
        curl_easy_setopt(c, CURLOPT_URL, address.constData());
        errorText[0] = 0;
        x.status = 0;
        x.take = Exchange::Take::pending;
        const CURLcode code = curl_easy_perform(c);
        if (x.mismatch)
            throw CoreError(QStringLiteral("Download of %1 does not match the hub's checksum")
                                .arg(x.shown.isEmpty() ? name : x.shown));
        if (x.writeErrno) {
            errno = x.writeErrno;
            throw CoreError(systemError(QStringLiteral("Couldn't write"), name));
        }
        if (x.take == Exchange::Take::whole) return false;
        const bool stopped = code == CURLE_WRITE_ERROR;  // by a callback of ours
        if (x.take == Exchange::Take::refuse || (stopped && !x.capped)) throw failed(x.status, name);
        if (code != CURLE_OK && !stopped && unreachable(code, x))
            throw CoreError(QStringLiteral("No connection to the model server"));
        if (code != CURLE_OK && !stopped)
            throw CoreError(QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code)));
        if (x.take == Exchange::Take::skip) {
            char* next = nullptr;
            curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
            if (!next || hop >= kRedirects) throw failed(x.status, name);
            url = QUrl::fromEncoded(QByteArray(next));
            x.restart();
            continue;
        }
        if (x.take != Exchange::Take::body) throw failed(x.status, name);
        return true;
    }
}

// What the hub's listing says of one file: its size, and the SHA-256 of its bytes (hex) for a
// file kept in large-file storage (empty for others, whose listed id is a git object id).
struct Listed {
    int64_t size = 0;
    QByteArray sha256;
};

// The entry of the file `wanted` in a folder's listing; none when the listing has none.
// Throws `unreadable` for an entry without a size or with an LFS id that is no SHA-256.
std::optional<Listed> listedEntry(const nlohmann::json& list, const std::string& wanted,
                                  const CoreError& unreadable) {
    for (const nlohmann::json& entry : list) {
        if (!entry.is_object() || entry.value("type", "") != "file" || entry.value("path", "") != wanted)
            continue;
        const auto size = entry.find("size");
        if (size == entry.end() || !size->is_number_unsigned()) throw unreadable;
        Listed out{size->get<int64_t>(), {}};
        if (out.size < 0) throw unreadable;
        if (const auto lfs = entry.find("lfs"); lfs != entry.end() && lfs->is_object()) {
            static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
            const QString oid = QString::fromStdString(lfs->value("oid", ""));
            if (!hex.match(oid).hasMatch()) throw unreadable;
            out.sha256 = oid.toLatin1();
        }
        return out;
    }
    return std::nullopt;
}

// The next page of a listing from its "Link" header (`<address>; rel="next"`), resolved against
// the page read; none on the last page. Only the query may differ from the first page's
// address: a listing never sends the download to another place.
std::optional<QUrl> nextPage(const QByteArray& link, const QUrl& page, const QUrl& first) {
    static const QRegularExpression next(QStringLiteral(R"(<([^>]*)>\s*;[^,]*\brel\s*=\s*"?next"?)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = next.match(QString::fromLatin1(link));
    if (!m.hasMatch()) return std::nullopt;
    const QUrl url = page.resolved(QUrl::fromEncoded(m.captured(1).toLatin1()));
    if (url.scheme() != first.scheme() || url.host() != first.host() || url.port() != first.port() ||
        url.path(QUrl::FullyEncoded) != first.path(QUrl::FullyEncoded) || !url.hasQuery())
        return std::nullopt;
    return url;
}

// The address of the hub's API for `parts` of `repo` ("<hub>/api/models/<repo>/<parts>"), each
// path segment percent-encoded.
QUrl apiAddress(const QString& hub, const QString& repo, const QStringList& parts) {
    QByteArray text = hub.toUtf8();
    while (text.endsWith('/')) text.chop(1);
    text += "/api/models";
    for (const QString& part : QStringList{repo} + parts)
        for (const QString& segment : part.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            text += '/' + QUrl::toPercentEncoding(segment);
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

// A commit id as the hub writes it: 40 lower-case hex digits.
bool isCommit(const QByteArray& text) {
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{40}$"));
    return form.match(QString::fromLatin1(text)).hasMatch();
}

// What replies fetched at `revision` must name as their commit: the revision itself when it is a
// commit, else nothing (a branch moves).
QByteArray commitOf(const QString& revision) {
    const QByteArray text = revision.toLatin1();
    return isCommit(text) ? text : QByteArray();
}

// `remote`'s entry in the listing of its folder at `revision`
// ("<hub>/api/models/<repo>/tree/<revision>/<folder>"), read page after page as the hub splits a
// long one. A file the listing does not hold fails as the hub answers for a missing file.
Listed listed(const QString& hub, const QString& repo, const QString& remote, const QString& revision) {
    const QString name = remote.section(QLatin1Char('/'), -1);
    const QString folder = remote.section(QLatin1Char('/'), 0, -2);
    const QUrl first = apiAddress(hub, repo, {QStringLiteral("tree"), revision, folder});
    const CoreError unreadable(QStringLiteral("Couldn't read the hub's list of files for ") + name);
    std::optional<QUrl> page = first;
    for (int pages = 0; page; ++pages) {
        if (pages == kListingPages) throw unreadable;
        QByteArray body;
        Exchange x;
        x.cap = kListingBytes;
        x.memory = &body;
        x.commit = commitOf(revision);
        perform(*page, x, name);
        const nlohmann::json list =
            nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
        if (x.capped || !list.is_array()) throw unreadable;
        try {
            if (std::optional<Listed> found = listedEntry(list, remote.toStdString(), unreadable))
                return *found;
        } catch (const nlohmann::json::exception&) {
            throw unreadable;
        }
        page = nextPage(x.link, *page, first);
    }
    throw failed(404, name);
}

// The whole file into `destination`, no more bytes written than the listing gives it, and
// taken only with the listed size and, where listed, the listed SHA-256; every reply that names
// a commit must name `commit` (when not empty). `remote` names the file in what a refused
// download says.
void fetchWhole(const QUrl& url, const QString& remote, const QString& destination,
                const HFDownload::Progress& progress, const Listed& expected, const QByteArray& commit) {
    const QString name = QFileInfo(destination).fileName();
    const QString shown = remote.section(QLatin1Char('/'), -1);
    QDir().mkpath(QFileInfo(destination).absolutePath());
    PartFile part(destination);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    Exchange x;
    x.fd = part.fd;
    x.cap = expected.size + 1;  // one byte more shows a longer file
    x.digest = &digest;
    x.progress = progress;
    x.commit = commit;
    x.object = expected.sha256;
    x.shown = shown;
    perform(url, x, name);
    if (x.kept != expected.size)
        throw CoreError(QStringLiteral("Download of %1 returned %2 bytes, expected %3")
                            .arg(shown)
                            .arg(x.kept)
                            .arg(expected.size));
    if (!expected.sha256.isEmpty() && digest.result().toHex() != expected.sha256)
        throw CoreError(QStringLiteral("Download of %1 does not match the hub's checksum").arg(shown));
    part.commit(destination);
}

// What the replies of one file's ranges must name: its commit and large-file object (empty:
// anything), and the file a mismatch names.
struct Expect {
    QByteArray commit, object;
    QString shown;

    void onto(Exchange& x) const {
        x.commit = commit;
        x.object = object;
        x.shown = shown;
    }
};

std::optional<QByteArray> readRange(const QUrl& url, int64_t from, int64_t count, const Expect& expect = {}) {
    if (count <= 0) return QByteArray();
    QByteArray body;
    body.reserve(qsizetype(count + 1));
    Exchange x;
    expect.onto(x);
    x.mode = Exchange::Mode::range;
    x.from = from;
    x.count = count;
    x.cap = count + 1;
    x.memory = &body;
    const QString name = url.path().section(QLatin1Char('/'), -1);
    if (!perform(url, x, QUrl::fromPercentEncoding(name.toUtf8()))) return std::nullopt;
    return body;
}

// The subset from range requests; false when the server does not answer the probe with a range
// of 8 bytes (then the caller cuts it from the whole file).
// Every reply must name `commit` and the listed object where it names one.
bool fetchTensors(const QUrl& url, const QString& remote, const QString& destination,
                  const HFDownload::Keep& keep, const HFDownload::Progress& progress, const Listed& expected,
                  const QByteArray& commit) {
    const Expect expect{commit, expected.sha256, remote};
    const std::optional<QByteArray> probe = readRange(url, 0, 8, expect);
    if (!probe || probe->size() != 8) return false;
    const uint64_t n = SafetensorsSubset::le64(*probe);
    const CoreError unreadable(QStringLiteral("Couldn't read the header of ") + remote);
    if (!SafetensorsSubset::validHeaderLength(n)) throw unreadable;
    const std::optional<QByteArray> header = readRange(url, 8, int64_t(n), expect);
    if (!header || header->size() != qsizetype(n)) throw unreadable;
    const SafetensorsSubset::Plan plan = SafetensorsSubset::plan(*header, keep);
    int64_t total = 0;
    for (const SafetensorsSubset::Span& s : plan.spans) {
        total += s.length;
        // Nothing is asked for beyond the checkpoint's listed size.
        if (int64_t(8 + n) + s.start + s.length > expected.size) throw unreadable;
    }

    const QString folder = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(folder)) throw CoreError(QStringLiteral("Couldn't create the folder ") + folder);
    SafetensorsSubset::TempFile part(destination, QStringLiteral(".part"));
    SafetensorsSubset::writeAll(part.fd(), plan.head.constData(), plan.head.size(), destination);
    const int64_t data = 8 + int64_t(n);
    int64_t done = 0;
    for (const SafetensorsSubset::Span& span : plan.spans) {
        if (span.length == 0) continue;  // empty tensors only: nothing to ask for
        SafetensorsSubset::TempFile spanFile(destination, QStringLiteral(".span"));
        Exchange x;
        expect.onto(x);
        x.mode = Exchange::Mode::range;
        x.from = data + span.start;
        x.count = span.length;
        x.cap = span.length + 1;  // a longer reply stops here and fails the size check below
        x.fd = spanFile.fd();
        if (progress)
            // A span's end is reported once, after its tensors are copied.
            x.progress = [&progress, done, total, length = span.length](int64_t received, int64_t) {
                if (received < length) progress(done + received, total);
            };
        const QString spanName = QFileInfo(spanFile.path()).fileName();
        if (!perform(url, x, spanName)) throw failed(200, spanName);
        struct stat st {};
        const int64_t size = ::fstat(spanFile.fd(), &st) == 0 ? int64_t(st.st_size) : -1;
        if (size != span.length)
            throw CoreError(QStringLiteral("Range download of %1 returned %2 bytes, expected %3")
                                .arg(remote)
                                .arg(size)
                                .arg(span.length));
        for (const SafetensorsSubset::Tensor& t : span.tensors)
            SafetensorsSubset::copy(spanFile.fd(), t.start - span.start, t.length, part.fd(), destination);
        done += span.length;
        if (progress) progress(done, total);
    }
    part.commitTo(destination);
    return true;
}

// The commit "main" of `repo` names now, from the hub's revision answer ({"sha": ...}).
QByteArray headCommit(const QString& hub, const QString& repo) {
    QByteArray body;
    Exchange x;
    x.cap = kListingBytes;
    x.memory = &body;
    perform(apiAddress(hub, repo, {QStringLiteral("revision"), QStringLiteral("main")}), x, repo);
    const nlohmann::json answer =
        nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    const QByteArray sha = answer.is_object() && answer.value("sha", nlohmann::json()).is_string()
                               ? QByteArray::fromStdString(answer["sha"].get<std::string>())
                               : QByteArray();
    if (x.capped || !isCommit(sha))
        throw CoreError(QStringLiteral("Couldn't read the hub's revision of ") + repo);
    return sha;
}

// The commit kept in `file`, or empty when there is none that reads as one.
QByteArray keptCommit(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    const QByteArray text = f.read(64).trimmed();
    return isCommit(text) ? text : QByteArray();
}

}  // namespace

bool HFDownload::present(const QString& path) {
    const QFileInfo existing(path);
    return existing.exists() && existing.size() > 0;
}

QCoro::Task<QString> HFDownload::pin(QString repo, QString folder) const {
    auto work = [hub = hub, repo, folder] {
        const QString file = revisionFile(folder);
        if (const QByteArray kept = keptCommit(file); !kept.isEmpty()) return QString::fromLatin1(kept);
        const QByteArray sha = headCommit(hub, repo);
        if (!QDir().mkpath(folder)) throw CoreError(QStringLiteral("Couldn't create the folder ") + folder);
        PartFile part(file);
        int error = 0;
        const QByteArray line = sha + '\n';
        if (!writeFd(part.fd, line.constData(), size_t(line.size()), &error)) {
            errno = error;
            throw CoreError(systemError(QStringLiteral("Couldn't write"), file));
        }
        part.commit(file);
        return QString::fromLatin1(sha);
    };
    QCoro::Task<QString> pinning = Blocking::run(std::move(work));
    co_return co_await std::move(pinning);
}

bool HFDownload::allowed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && loopbackHost(url.host()));
}

bool HFDownload::validRepo(const QString& id) {
    static const QRegularExpression part(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,95}$"));
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 2 || id.contains(QLatin1String("..")) || id.contains(QLatin1String("--")))
        return false;
    return part.match(parts[0]).hasMatch() && part.match(parts[1]).hasMatch();
}

QUrl HFDownload::address(const QString& hub, const QString& repo, const QString& remote,
                         const QString& revision) {
    QByteArray text = hub.toUtf8();
    while (text.endsWith('/')) text.chop(1);
    auto append = [&text](const QString& path) {
        for (const QString& segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            text += '/' + QUrl::toPercentEncoding(segment);
    };
    append(repo);
    text += "/resolve";
    append(revision);
    append(remote);
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

QCoro::Task<void> HFDownload::file(QString repo, QString remote, QString destination, Progress progress,
                                   QString revision) const {
    if (present(destination)) co_return;
    const QUrl url = address(hub, repo, remote, revision);
    auto work = [url, destination, progress = std::move(progress), hub = hub, repo, remote, revision] {
        fetchWhole(url, remote, destination, progress, listed(hub, repo, remote, revision),
                   commitOf(revision));
    };
    QCoro::Task<void> downloading = Blocking::run(std::move(work));
    co_await std::move(downloading);
}

QCoro::Task<std::optional<QByteArray>> HFDownload::range(QUrl url, int64_t from, int64_t count) const {
    auto work = [url, from, count] { return readRange(url, from, count); };
    QCoro::Task<std::optional<QByteArray>> reading = Blocking::run(std::move(work));
    co_return co_await std::move(reading);
}

QCoro::Task<void> HFDownload::tensors(QString repo, QString remote, QString destination, Keep keep,
                                      Progress progress, QString revision) const {
    if (present(destination)) co_return;
    const QUrl url = address(hub, repo, remote, revision);
    auto ranged = [url, remote, destination, keep, progress, hub = hub, repo, revision] {
        return fetchTensors(url, remote, destination, keep, progress, listed(hub, repo, remote, revision),
                            commitOf(revision));
    };
    QCoro::Task<bool> fetching = Blocking::run(std::move(ranged));
    if (co_await std::move(fetching)) co_return;

    // The server sends whole files only: fetch the checkpoint once and cut the subset here.
    const QString full = SafetensorsSubset::temporary(destination, QStringLiteral(".full"));
    std::exception_ptr failure;
    try {
        QCoro::Task<void> whole = file(repo, remote, full, progress, revision);
        co_await std::move(whole);
        auto cut = [full, destination, keep] { SafetensorsSubset::write(full, destination, keep); };
        QCoro::Task<void> cutting = Blocking::run(std::move(cut));
        co_await std::move(cutting);
    } catch (...) {
        failure = std::current_exception();
    }
    QFile::remove(full);
    if (failure) std::rethrow_exception(failure);
}
