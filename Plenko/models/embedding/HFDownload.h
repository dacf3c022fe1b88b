// Downloads one file of a model hub repository to a local path, over libcurl on the blocking
// pool. Only HTTPS addresses are fetched, redirects included; plain HTTP only to a loopback
// address (the tests' local server). The body goes into a hidden file beside the destination,
// created exclusively, flushed to disk and renamed into place, so that a destination that
// exists is always a whole file.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>

class HFDownload {
  public:
    // Bytes received so far and bytes expected (0 when the server does not say); called on
    // the download's own thread.
    using Progress = std::function<void(int64_t received, int64_t expected)>;

    static QString defaultHub() { return QStringLiteral("https://huggingface.co"); }

    // The hub's address; tests point it at a local server.
    QString hub = defaultHub();

    // Fetches `remote` (a path inside the repository, "/" between its parts) of repository
    // `repo` ("owner/name") into `destination`. Returns at once when the destination exists
    // with a size above 0. A reply status outside 200..299 fails with CoreError "Download
    // failed (<status>) for <file name>"; network and file errors fail with their own text.
    // The caller is suspended, never blocked; the download is not cancellable.
    QCoro::Task<void> file(QString repo, QString remote, QString destination, Progress progress = {}) const;

    // The address of a repository file on `hub`: each path segment percent-encoded.
    static QUrl address(const QString& hub, const QString& repo, const QString& remote);

    // Whether `url` may be fetched: https with a host, or http to a loopback address.
    static bool allowed(const QUrl& url);
};
