// A local server on 127.0.0.1 that serves the files of a folder the way the model hub does, at
// /<repo>/resolve/<revision>/<file>, with byte ranges, and misbehaves on request: paths in `missing`
// answer 404, paths in `statusFor` answer that status, paths in `unsized` come without a length,
// paths in `redirected` first send a redirect to the same address with "?hop" added; a path
// equal to `hold` stops half way until released. `ranges` says how a "Range" request beginning
// at or after `rangesFrom` is answered. Files of `virtualFiles` are served from memory.
// "/api/models/<repo>/tree/<revision>/<folder>" lists a folder's files as the hub does (all but
// the `missing` ones), with their sizes and, for ".safetensors" files, their SHA-256 as
// large-file storage ids; `listedSize` and `listedDigest` override what is listed.
// "/api/models/<repo>/revision/main" names the commit `head`; a revision is served from the
// folder `roots` holds for it ("main": for `head`), else from the server's own folder. Each file
// reply names its commit ("X-Repo-Commit", or `claimedCommit`) and, for a ".safetensors" file,
// its SHA-256 ("X-Linked-Etag", or what `linkedEtag` says); `revisionAnswer` replaces the
// revision request's answer. With `listingPage` set a
// listing comes in pages of that many entries, sorted by path, each but the last with a "Link"
// header to the next ("?cursor=N"), or to `nextPageAt` when that is set. Listings are not
// counted in `requests`, and never misbehave.
#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <utility>

class HubServer : public QObject {
  public:
    enum class Ranges {
        honour,      // 206 with the bytes asked for
        ignore,      // 200 with the whole file
        longer,      // 206 with one byte more than asked
        shorter,     // 206 with one byte less than asked
        wrongStart,  // 206 whose Content-Range begins one byte later than asked
    };

    explicit HubServer(QString root) : m_root(std::move(root)) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onRead(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void release() {
        if (!m_held) return;
        m_held->write(m_heldRest);
        m_held->disconnectFromHost();
        m_held = nullptr;
    }

    QStringList requests;     // request paths, in order
    QStringList rangesAsked;  // the "Range" header of each request ("" without one), in order
    QStringList agents;
    QSet<QString> missing, unsized, redirected;
    QHash<QString, int> statusFor;
    QHash<QString, QByteArray> virtualFiles;
    QHash<QString, qint64> listedSize;
    QHash<QString, QByteArray> listedDigest;
    QString head = QStringLiteral("5e0c8a2f9d41b7736a0e2c4f81d95b3a6c7e0f12");
    QHash<QString, QString> roots;  // commit -> the folder served for it
    QHash<QString, QByteArray> linkedEtag;
    QString claimedCommit;        // when set, every file reply names this commit
    QByteArray revisionAnswer;    // when set, the revision request's answer
    QStringList revisionLookups;  // revision request paths, in order
    QStringList listings;         // listing request paths, in order
    int listingPage = 0;
    QByteArray nextPageAt;
    Ranges ranges = Ranges::honour;
    qint64 rangesFrom = 0;
    QString hold;
    QString redirectTo;  // when set, every request is redirected there
    std::function<void(const QString&)> onRequest;
    bool holding() const { return m_held != nullptr; }

  private:
    void onRead(QTcpSocket* s) {
        QByteArray& buffer = m_buffers[s];
        buffer += s->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QString target = QString::fromUtf8(lines[0].split(' ').value(1));
        QByteArray range;
        for (const QByteArray& l : lines) {
            if (l.toLower().startsWith("user-agent:")) agents << QString::fromUtf8(l.mid(11).trimmed());
            if (l.toLower().startsWith("range:")) range = l.mid(6).trimmed();
        }
        m_buffers.remove(s);
        if (target.contains(QLatin1String("/revision/")) &&
            target.startsWith(QLatin1String("/api/models/"))) {
            revisionLookups << target;
            return reply(s, "200 OK",
                         revisionAnswer.isNull()
                             ? QJsonDocument(QJsonObject{{QStringLiteral("sha"), head}}).toJson()
                             : revisionAnswer);
        }
        if (target.startsWith(QLatin1String("/api/models/"))) return list(s, target);
        requests << target;
        rangesAsked << QString::fromLatin1(range);
        if (onRequest) onRequest(target);
        QString path = target.section(QLatin1Char('?'), 0, 0);
        // "", owner, name, "resolve", revision, file parts...
        const QStringList parts = path.split(QLatin1Char('/'));
        const QString revision = parts.value(4);
        const QString file = QUrl::fromPercentEncoding(parts.mid(5).join(QLatin1Char('/')).toUtf8());
        const QString root = rootOf(revision);
        m_named =
            "X-Repo-Commit: " + (claimedCommit.isEmpty() ? commitOf(revision) : claimedCommit).toLatin1() +
            "\r\n";
        if (!redirectTo.isEmpty())
            return reply(s, "302 Found", {}, "Location: " + redirectTo.toUtf8() + "\r\n");
        if (redirected.contains(file) && !target.endsWith(QLatin1String("?hop")))
            return reply(s, "302 Found", {}, "Location: " + target.toUtf8() + "?hop\r\n");
        if (statusFor.contains(file))
            return reply(s, QByteArray::number(statusFor[file]) + " Refused", "refused");
        QByteArray body;
        if (virtualFiles.contains(file)) {
            body = virtualFiles[file];
        } else {
            QFile f(root + QLatin1Char('/') + file);
            if (missing.contains(file) || !f.open(QIODevice::ReadOnly))
                return reply(s, "404 Not Found", "Entry not found");
            body = f.readAll();
        }
        if (file.endsWith(QLatin1String(".safetensors")) || linkedEtag.contains(file))
            m_named +=
                "X-Linked-Etag: \"" +
                linkedEtag.value(file, QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()) +
                "\"\r\n";
        if (!range.isEmpty() && answerRange(s, range, body)) return;
        if (unsized.contains(file)) {
            s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n" + std::exchange(m_named, {}) + "\r\n" + body);
            s->disconnectFromHost();
            return;
        }
        const QByteArray start =
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\n" + std::exchange(m_named, {}) + "\r\n";
        if (file == hold) {
            s->write(start + body.left(body.size() / 2));
            m_held = s;
            m_heldRest = body.mid(body.size() / 2);
            return;
        }
        s->write(start + body);
        s->disconnectFromHost();
    }
    // The commit a revision names: `head` for "main", else the revision itself.
    QString commitOf(const QString& revision) const {
        return revision == QLatin1String("main") ? head : revision;
    }
    QString rootOf(const QString& revision) const { return roots.value(commitOf(revision), m_root); }

    // The listing of the folder a "/api/models/<owner>/<name>/tree/<revision>[/<folder>]" path
    // names.
    void list(QTcpSocket* s, const QString& target) {
        listings << target;
        const QString query = target.section(QLatin1Char('?'), 1);
        const QStringList parts = QUrl::fromPercentEncoding(target.section(QLatin1Char('?'), 0, 0).toUtf8())
                                      .split(QLatin1Char('/'));
        // "", "api", "models", owner, name, "tree", revision, folder parts...
        const QString folder = parts.mid(7).join(QLatin1Char('/'));
        const QString root = rootOf(parts.value(6));
        QHash<QString, QByteArray> files = virtualFiles;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = QDir(root).relativeFilePath(path);
            if (!files.contains(rel)) {
                QFile f(path);
                if (f.open(QIODevice::ReadOnly)) files.insert(rel, f.readAll());
            }
        }
        QJsonArray entries;
        QStringList names = files.keys();
        names.sort();
        for (const QString& rel : names) {
            const QByteArray& bytes = files[rel];
            const QString parent =
                rel.contains(QLatin1Char('/')) ? rel.section(QLatin1Char('/'), 0, -2) : QString();
            if (parent != folder || missing.contains(rel)) continue;
            const qint64 size = listedSize.value(rel, bytes.size());
            QJsonObject entry{{QStringLiteral("type"), QStringLiteral("file")},
                              {QStringLiteral("path"), rel},
                              {QStringLiteral("size"), size}};
            if (rel.endsWith(QLatin1String(".safetensors")) || listedDigest.contains(rel)) {
                const QByteArray digest = listedDigest.value(
                    rel, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
                entry.insert(QStringLiteral("lfs"),
                             QJsonObject{{QStringLiteral("oid"), QString::fromLatin1(digest)},
                                         {QStringLiteral("size"), size}});
            }
            entries.append(entry);
        }
        if (listingPage <= 0)
            return reply(s, "200 OK", QJsonDocument(entries).toJson(QJsonDocument::Compact));
        const int from = query.startsWith(QLatin1String("cursor=")) ? query.mid(7).toInt() : 0;
        QJsonArray page;
        for (int i = from; i < std::min<int>(from + listingPage, entries.size()); ++i)
            page.append(entries[i]);
        QByteArray link;
        if (from + listingPage < entries.size()) {
            const QByteArray next =
                nextPageAt.isEmpty() ? address().toUtf8() + target.section(QLatin1Char('?'), 0, 0).toUtf8() +
                                           "?cursor=" + QByteArray::number(from + listingPage)
                                     : nextPageAt;
            link = "Link: <" + next + ">; rel=\"next\"\r\n";
        }
        reply(s, "200 OK", QJsonDocument(page).toJson(QJsonDocument::Compact), link);
    }
    // Answers "bytes=a-b" as `ranges` says; false leaves the whole file to the caller.
    bool answerRange(QTcpSocket* s, const QByteArray& range, const QByteArray& body) {
        static const QRegularExpression form(QStringLiteral("^bytes=(\\d+)-(\\d+)$"));
        const QRegularExpressionMatch m = form.match(QString::fromLatin1(range));
        if (!m.hasMatch()) return false;
        const qint64 a = m.captured(1).toLongLong(), b = m.captured(2).toLongLong();
        const Ranges how = a >= rangesFrom ? ranges : Ranges::honour;
        if (how == Ranges::ignore) return false;
        if (a >= body.size()) {
            reply(s, "416 Range Not Satisfiable", {});
            return true;
        }
        const qint64 first = a;
        qint64 last = std::min<qint64>(b, body.size() - 1);
        if (how == Ranges::shorter) last -= 1;
        const qint64 shown = how == Ranges::wrongStart ? first + 1 : first;
        QByteArray part = body.mid(first, last - first + 1);
        if (how == Ranges::longer) {
            part += first + part.size() < body.size() ? body.mid(first + part.size(), 1) : QByteArray("x");
            ++last;
        }
        reply(s, "206 Partial Content", part,
              "Content-Range: bytes " + QByteArray::number(shown) + '-' + QByteArray::number(last) + '/' +
                  QByteArray::number(body.size()) + "\r\n");
        return true;
    }
    void reply(QTcpSocket* s, const QByteArray& status, const QByteArray& body,
               const QByteArray& headers = {}) {
        s->write("HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n" + headers + m_named + "\r\n" + body);
        m_named.clear();
        s->disconnectFromHost();
    }

    QString m_root;
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QPointer<QTcpSocket> m_held;
    QByteArray m_heldRest;
    QByteArray m_named;  // the commit and object headers of the file reply being made
};
