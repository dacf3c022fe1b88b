#include "FreedSpace.h"

#include <sys/stat.h>

#include <QFile>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "Fmt.h"

namespace {

// One file with several links met in the set: the paths of its links seen there, its link
// count, its allocated bytes and the first item that holds it.
struct LinkedFile {
    std::set<std::string> paths;
    nlink_t links = 0;
    qint64 bytes = 0;
    qsizetype item = 0;
};

using FileKey = std::pair<dev_t, ino_t>;

// The walk over one item: the allocated bytes of its files with one link, and each of its
// files with several links noted in `linked`. Whether the item holds any of the latter.
bool walkItem(const std::string& root, qsizetype item, qint64& single,
              std::map<FileKey, LinkedFile>& linked) {
    bool hasLinks = false;
    const auto note = [&](const std::string& path, const struct stat& st) {
        if (S_ISDIR(st.st_mode)) return;
        const qint64 bytes = qint64(st.st_blocks) * 512;
        if (st.st_nlink <= 1) {
            single += bytes;
            return;
        }
        hasLinks = true;
        LinkedFile& f = linked[FileKey{st.st_dev, st.st_ino}];
        if (f.paths.empty()) {
            f.links = st.st_nlink;
            f.bytes = bytes;
            f.item = item;
        }
        f.paths.insert(path);
    };
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return false;
    note(root, st);
    if (!S_ISDIR(st.st_mode)) return hasLinks;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(
        root, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().string();
        if (::lstat(path.c_str(), &st) == 0) note(path, st);
    }
    return hasLinks;
}

}  // namespace

qint64 FreedSpace::freedBytes() const {
    qint64 sum = 0;
    for (const TrashItem& i : items) sum += i.size;
    return sum;
}

FreedSpace FreedSpace::measure(const QList<TrashItem>& given) {
    FreedSpace out;
    out.items = given;
    std::map<FileKey, LinkedFile> linked;
    QList<qint64> single(given.size(), 0);
    QList<bool> hasLinks(given.size(), false);
    for (qsizetype i = 0; i < given.size(); ++i)
        hasLinks[i] = walkItem(QFile::encodeName(given[i].path).toStdString(), i, single[i], linked);
    for (const auto& [key, file] : linked) {
        // A file a path of the set and a path outside share frees nothing; nested items that
        // reach one path twice count it once.
        if (file.paths.size() >= size_t(file.links))
            single[file.item] += file.bytes;
        else
            out.heldBytes += file.bytes;
    }
    for (qsizetype i = 0; i < given.size(); ++i)
        if (hasLinks[i]) out.items[i].size = single[i];
    return out;
}

QString FreedSpace::heldNote(qint64 heldBytes) {
    if (heldBytes <= 0) return {};
    return QStringLiteral("Hard-linked files (") + Fmt::bytes(heldBytes) +
           QStringLiteral(") free no space while their other links remain.");
}

QString FreedSpace::linksRule() {
    return QStringLiteral("Hard-linked files free no space while their other links remain.");
}
