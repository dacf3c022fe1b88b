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
// must lie inside its listed size.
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

    // Fetches `remote` (a path inside the repository, "/" between its parts) of repository
    // `repo` ("owner/name") into `destination`. Returns at once when the destination exists
    // with a size above 0. A reply status outside 200..299, or a file the listing does not
    // hold, fails with CoreError "Download failed (<status>) for <file name>"; a file of
    // another size or digest with "Download of <name> returned <n> bytes, expected <m>" or
    // "Download of <name> does not match the hub's checksum"; an unreadable listing with
    // "Couldn't read the hub's list of files for <name>"; network and file errors fail with
    // their own text.
    // The caller is suspended, never blocked; the download is not cancellable.
    QCoro::Task<void> file(QString repo, QString remote, QString destination, Progress progress = {}) const;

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
    QCoro::Task<void> tensors(QString repo, QString remote, QString destination, Keep keep,
                              Progress progress = {}) const;

    // `count` bytes of `url` from byte `from`: the body of a 206 reply whose Content-Range
    // begins at `from`, cut at count + 1 bytes (so a longer reply shows as one byte too many);
    // none when the server sends the whole file (200). Any other reply fails with "Download
    // failed (<status>) for <the address's last path part>".
    QCoro::Task<std::optional<QByteArray>> range(QUrl url, int64_t from, int64_t count) const;

    // The address of a repository file on `hub`: each path segment percent-encoded.
    static QUrl address(const QString& hub, const QString& repo, const QString& remote);

    // Whether `url` may be fetched: https with a host, or http to a loopback address.
    static bool allowed(const QUrl& url);

    // Whether `id` is a repository id that may become an address and a folder name: "owner/name"
    // with plain parts (letters, digits, ".", "_", "-"; no "..", no "--").
    static bool validRepo(const QString& id);
};
