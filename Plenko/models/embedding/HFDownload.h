// Downloads from a model hub repository over libcurl on the blocking pool: whole files, byte
// ranges read into memory, and the selected tensors of a safetensors checkpoint fetched range
// by range (only the bytes a tower needs). Only HTTPS addresses are fetched, redirects
// included; plain HTTP only to a loopback address (the tests' local server). Whether a reply is
// taken is decided from its status and headers before any of its body is kept. Every file is
// built under a hidden name beside its destination and renamed into place, so that a
// destination that exists is always a whole file; a destination that exists and is not empty
// counts as downloaded and is never fetched again. Each file is first looked up in the hub's
// listing of its folder: a whole file is written up to its listed size only and taken only with
// that size and, for a file in large-file storage, the listed SHA-256; a checkpoint's ranges
// must lie inside its listed size. An install fetches every file at one commit of the
// repository, resolved once (pin()) and kept in the model folder, so that neither an install
// nor a later resume that spans an update of the repository mixes two revisions; every reply
// that names its commit or its large-file object (the hub's "X-Repo-Commit" and
// "X-Linked-Etag") must name the pinned commit and the listed SHA-256, ranges included.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class HFDownload {
  public:
    // Bytes received so far and bytes expected (0 when the server does not say); called on
    // the download's own thread.
    using Progress = std::function<void(int64_t received, int64_t expected)>;
    // Whether a tensor of the checkpoint is wanted.
    using Keep = std::function<bool(const std::string& name)>;

    static QString defaultHub() { return QStringLiteral("https://huggingface.co"); }

    // The hub's address; tests point it at a local server.
    QString hub = defaultHub();

    // The file in a model folder that keeps the commit its files come from.
    static QString revisionFile(const QString& folder) { return folder + QStringLiteral("/.revision"); }

    // The commit that the files of `folder` come from: the one kept in revisionFile(folder)
    // by an earlier attempt, else the commit "main" of `repo` names now (asked of the hub
    // once and kept there). Throws "Couldn't read the hub's revision of REPO" for an answer
    // without one, "Download failed (STATUS) for REPO" for a refused request, and network
    // errors as below.
    QCoro::Task<QString> pin(QString repo, QString folder) const;

    // Whether `path` counts as downloaded: it exists with a size above 0.
    static bool present(const QString& path);

    // Fetches `remote` (a path inside the repository, "/" between its parts) of repository
    // `repo` ("owner/name") into `destination`. Returns at once when the destination exists
    // with a size above 0. A reply status outside 200..299, or a file the listing does not
    // hold, fails with CoreError "Download failed (<status>) for <file name>"; a file of
    // another size or digest with "Download of <name> returned <n> bytes, expected <m>" or
    // "Download of <name> does not match the hub's checksum"; an unreadable listing with
    // "Couldn't read the hub's list of files for <name>"; network and file errors fail with
    // their own text.
    // The file is fetched at `revision` (a commit from pin(), or a branch name); a reply that
    // names another commit or large-file object fails with "Download of <name> does not match
    // the hub's checksum". A connection that cannot be made fails with "No connection to the
    // model server".
    // The caller is suspended, never blocked; the download is not cancellable.
    QCoro::Task<void> file(QString repo, QString remote, QString destination, Progress progress = {},
                           QString revision = QStringLiteral("main")) const;

    // Writes the safetensors file `destination` holding only the tensors of the checkpoint
    // `remote` that `keep` selects, fetching the header and then the ranges that hold them
    // (neighbours at most 1 MiB apart in one request). When the server does not answer the
    // first range with the range, the whole checkpoint is fetched to a hidden ".full" file
    // beside the destination and the subset is cut from it. Progress counts the ranges' bytes
    // (or the whole file's). Returns at once when the destination exists with a size above 0.
    // Throws "Couldn't read the header of REMOTE", "Download failed (STATUS) for NAME",
    // "Range download of REMOTE returned N bytes, expected M", "Checkpoint ended early",
    // "Couldn't write NAME" and the plan's errors (SafetensorsSubset::plan); no temporary
    // file survives a failure.
    // Every range is fetched at `revision` and checked as file() checks a reply.
    QCoro::Task<void> tensors(QString repo, QString remote, QString destination, Keep keep,
                              Progress progress = {}, QString revision = QStringLiteral("main")) const;

    // `count` bytes of `url` from byte `from`: the body of a 206 reply whose Content-Range
    // begins at `from`, cut at count + 1 bytes (so a longer reply shows as one byte too many);
    // none when the server sends the whole file (200). Any other reply fails with "Download
    // failed (<status>) for <the address's last path part>".
    QCoro::Task<std::optional<QByteArray>> range(QUrl url, int64_t from, int64_t count) const;

    // The address of a repository file on `hub` at `revision`: each path segment
    // percent-encoded.
    static QUrl address(const QString& hub, const QString& repo, const QString& remote,
                        const QString& revision = QStringLiteral("main"));

    // Whether `url` may be fetched: https with a host, or http to a loopback address.
    static bool allowed(const QUrl& url);

    // Whether `id` is a repository id that may become an address and a folder name: "owner/name"
    // with plain parts (letters, digits, ".", "_", "-"; no "..", no "--").
    static bool validRepo(const QString& id);
};
