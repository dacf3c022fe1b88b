/*
 * Re-packs an archive into a tighter format by unpacking it to a work folder and packing the
 * contents again with command-line tools. encode() runs the sequence: list the source, check free
 * space, unpack, create() the new archive, list that one and compare. Only file counts and byte
 * totals are compared, so the two listings carry the whole check. The shared StopFlag goes to both
 * tool runs and also receives the progress, with unpacking filling the first fifth and packing the
 * rest.
 */
#include "ArchiveEncoder.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <thread>

#include "Blocking.h"
#include "Fmt.h"
#include "ShrinkEngine.h"
#include "StopFlag.h"
#include "Tools.h"
#include "WorkFolder.h"

namespace {

// Gives the text after the last dot, without the dot: "Photos.TAR" gives "tar", and a name with no
// dot gives an empty string.
QString lowerSuffix(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QString tool(const QString& name, const QString& formula, const QString& package, const QString& label) {
    if (std::optional<QString> found = Tools::find(name)) return *found;
    throw CoreError(Tools::missingText(label, formula, package));
}

// bsdtar reads a name beginning "@" as an archive whose entries it copies in; "./" keeps it a
// name.
QStringList literalNames(const QStringList& names) {
    QStringList out;
    out.reserve(names.size());
    for (const QString& n : names) out.append(n.startsWith(QLatin1Char('@')) ? QStringLiteral("./") + n : n);
    return out;
}

// The share of packing (or unpacking) done: what the watched processes have read of `total`
// bytes, put between `from` and `to` of the whole encode, at most 0.99 until it ends.
std::function<void(pid_t)> shareRead(std::shared_ptr<StopFlag> stop, qint64 total, bool byChildren,
                                     double from, double to) {
    // Without a flag to report to or a positive total to divide by there is no watcher, and no
    // progress is set.
    if (!stop || total <= 0) return {};
    return [stop, total, byChildren, from, to](pid_t pid) {
        // The children are asked when a separate program started by the watched one does the
        // compressing, as xz does under bsdtar.
        const std::optional<qint64> read =
            byChildren ? Tools::bytesReadByChildren(pid) : Tools::bytesRead(pid);
        // From 0.2 to 1.0 with half the total read, the progress is 0.2 + 0.8 * 0.5 = 0.6. The
        // inner limit matters because a tar stream also carries headers and padding, so more than
        // `total` can be read.
        if (read)
            stop->setProgress(
                std::min(0.99, from + (to - from) * std::min(1.0, double(*read) / double(total))));
    };
}

// Of a re-pack, the unpacking's share: the compressor takes most of the time.
constexpr double kUnpackShare = 0.2;

}  // namespace

// "gz" and "bz2" are left out on purpose: they count only around a tar, which handles() tests by
// name.
const QSet<QString>& ArchiveEncoder::exts() {
    static const QSet<QString> set{QStringLiteral("zip"), QStringLiteral("tar"),  QStringLiteral("tgz"),
                                   QStringLiteral("tbz"), QStringLiteral("tbz2"), QStringLiteral("rar")};
    return set;
}

bool ArchiveEncoder::handles(const QString& path) const {
    const QString name = QFileInfo(path).fileName();
    const QString ext = lowerSuffix(name);
    if (exts().contains(ext)) return true;
    if (ext != QLatin1String("gz") && ext != QLatin1String("bz2")) return false;
    // Cuts the outer suffix and its dot, then looks at the next one: "backup.tar.gz" leaves
    // "backup.tar" and is handled, "notes.txt.gz" leaves "notes.txt" and is not.
    return lowerSuffix(name.left(name.size() - ext.size() - 1)) == QLatin1String("tar");
}

QString ArchiveEncoder::extension(DocSettings::ArchiveFormat format) {
    switch (format) {
        case DocSettings::ArchiveFormat::tarXz:
            return QStringLiteral("tar.xz");
        case DocSettings::ArchiveFormat::sevenZip:
            return QStringLiteral("7z");
        case DocSettings::ArchiveFormat::tarZst:
            return QStringLiteral("tar.zst");
    }
    return QStringLiteral("tar.xz");
}

QString ArchiveEncoder::outputExtension(const QString&, const ShrinkOptions& options) const {
    return extension(options.docs.archive);
}

QString ArchiveEncoder::describe(const QString&, const ShrinkOptions& options) const {
    return QStringLiteral("Re-packed as ") + extension(options.docs.archive) +
           QStringLiteral(" \u00b7 same files, checked");
}

std::optional<QString> ArchiveEncoder::note(const QString&, const QString& output) const {
    try {
        // Lists the finished archive anew. "As before" holds for an output of encode(), which
        // throws when the counts differ; if the listing fails there is simply no note.
        return Fmt::count(listing(output).files, QStringLiteral("file")) + QStringLiteral(", as before");
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

QString ArchiveEncoder::bsdtar() {
    return tool(QStringLiteral("bsdtar"), QStringLiteral("libarchive"), QStringLiteral("libarchive-tools"),
                QStringLiteral("bsdtar"));
}

std::optional<ArchiveEncoder::Listing> ArchiveEncoder::parseListing(const QByteArray& text) {
    Listing listing;
    bool taken = false;
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // Counts regular files ("-") and hard links ("h"). Folders and symbolic links are passed
        // over, so they take no part in the check in encode().
        if (!line.startsWith(QLatin1Char('-')) && !line.startsWith(QLatin1Char('h'))) continue;
        // Eight splits at runs of spaces: the ninth piece is the rest, the name with its spaces.
        QStringList pieces;
        qsizetype at = 0;
        // For "-rw-r--r--  0 user group  1234 Jan  5 10:00 my file.txt" the eight pieces run from
        // the mode to "10:00", with the size at index 4, and the name "my file.txt" remains.
        while (pieces.size() < 8) {
            while (at < line.size() && line[at] == QLatin1Char(' ')) ++at;
            if (at >= line.size()) break;
            const qsizetype end = line.indexOf(QLatin1Char(' '), at);
            // The line ends inside this piece, so no name can follow and the test below drops the
            // line.
            if (end < 0) {
                pieces.append(line.mid(at));
                at = line.size();
                break;
            }
            pieces.append(line.mid(at, end - at));
            at = end;
        }
        while (at < line.size() && line[at] == QLatin1Char(' ')) ++at;
        if (pieces.size() != 8 || at >= line.size()) continue;
        const QString& size = pieces[4];
        bool digits = !size.isEmpty();
        // toLongLong() alone would accept a sign; the digit test refuses it, and `ok` catches a
        // number too large for 64 bits.
        for (QChar c : size) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        bool ok = false;
        const qint64 bytes = size.toLongLong(&ok);
        if (!digits || !ok) continue;
        ++listing.files;
        listing.bytes += bytes;
        taken = true;
    }
    // No output at all means unreadable. Output without file lines, such as folders alone, gives a
    // listing of 0 files, which encode() reports as an empty archive.
    if (!taken && text.isEmpty()) return std::nullopt;
    return listing;
}

ArchiveEncoder::Listing ArchiveEncoder::listing(const QString& archive) {
    const QByteArray text = Tools::output(bsdtar(), {QStringLiteral("-tvf"), archive});
    const std::optional<Listing> parsed = parseListing(text);
    if (!parsed) throw CoreError(QStringLiteral("Can't read the archive"));
    return *parsed;
}

QStringList ArchiveEncoder::xzCommand(qint64 bytes) {
    constexpr qint64 kMiB = 1 << 20;
    // hardware_concurrency() may return 0, which would make the division below fail.
    const qint64 cores = std::max(1u, std::thread::hardware_concurrency());
    // xz threads work on whole blocks, so the size is chosen to give each core about one. 1 GiB on
    // 8 cores gives 128 MiB blocks; 100 MiB on 16 cores would give 6.25 MiB and is raised to 8.
    const qint64 block = std::clamp((bytes + cores - 1) / cores, 8 * kMiB, 192 * kMiB);
    return {
        tool(QStringLiteral("xz"), QStringLiteral("xz"), QStringLiteral("xz-utils"), QStringLiteral("xz")),
        QStringLiteral("-9"), QStringLiteral("-T0"), QStringLiteral("-q"),
        QStringLiteral("--block-size=") + QString::number(block)};
}

QCoro::Task<void> ArchiveEncoder::create(QString archive, QString folder, QStringList names,
                                         DocSettings::ArchiveFormat format, std::shared_ptr<StopFlag> stop,
                                         qint64 bytes, double from) {
    QString program;
    QStringList args;
    Tools::Stoppable how;
    switch (format) {
        case DocSettings::ArchiveFormat::tarXz:
            // xz as the compressing program: libarchive's own xz filter keeps to one core.
            program = bsdtar();
            // The compressor and its options go in as one argument, which is why xzCommand()'s
            // list is joined with spaces.
            args = {QStringLiteral("-c"),
                    QStringLiteral("--use-compress-program"),
                    xzCommand(bytes).join(QLatin1Char(' ')),
                    QStringLiteral("-f"),
                    archive,
                    QStringLiteral("-C"),
                    folder,
                    QStringLiteral("--")};
            // The names follow "--", so one that begins with "-" is not taken for an option.
            args += literalNames(names);
            // What xz has read of the tar stream.
            how.watch = shareRead(stop, bytes, true, from, 1.0);
            break;
        case DocSettings::ArchiveFormat::tarZst:
            // Through libarchive's own filter: no command line of its own to split.
            program = bsdtar();
            args = {QStringLiteral("-c"),        QStringLiteral("--zstd"),
                    QStringLiteral("--options"), QStringLiteral("zstd:compression-level=19,zstd:threads=0"),
                    QStringLiteral("-f"),        archive,
                    QStringLiteral("-C"),        folder,
                    QStringLiteral("--")};
            args += literalNames(names);
            // What bsdtar has read of the files.
            how.watch = shareRead(stop, bytes, false, from, 1.0);
            break;
        case DocSettings::ArchiveFormat::sevenZip:
            program = tool(QStringLiteral("7zz"), QStringLiteral("sevenzip"), QStringLiteral("7zip"),
                           QStringLiteral("7-Zip"));
            // -snl stores links as links instead of packing what they point at; -spd takes
            // names literally (a folder "a*" would otherwise take its neighbours).
            args = {QStringLiteral("a"),     QStringLiteral("-t7z"),
                    QStringLiteral("-mx=9"), QStringLiteral("-bd"),
                    QStringLiteral("-y"),    QStringLiteral("-bso0"),
                    QStringLiteral("-bsp0"), QStringLiteral("-snl"),
                    QStringLiteral("-spd"),  archive,
                    QStringLiteral("--")};
            args += names;
            // 7zz gets no -C here; running it inside the folder makes the names resolve there. A
            // relative archive path would resolve there too.
            how.cwd = folder;
            how.watch = shareRead(stop, bytes, false, from, 1.0);
            break;
    }
    QCoro::Task<void> packing = Tools::runCancellable(program, args, stop, std::move(how));
    co_await std::move(packing);
}

QCoro::Task<QString> ArchiveEncoder::encode(QString source, QString result, ShrinkOptions options,
                                            std::shared_ptr<StopFlag> stop) const {
    // listing() waits for bsdtar to finish, so it goes through Blocking::run and the coroutine
    // awaits the result.
    QCoro::Task<Listing> listingBefore = Blocking::run([source] { return listing(source); });
    const Listing before = co_await std::move(listingBefore);
    if (before.files < 1) throw ShrinkSkip(QStringLiteral("Empty archive"));

    const WorkFolder work(QStringLiteral("corvane-archive-"));
    // What the archive lists must fit before anything is unpacked.
    const std::optional<qint64> space = WorkFolder::freeSpace(work.path());
    // When the free space can't be determined the encode goes ahead, and a full disk then shows up
    // as a failed unpack.
    if (space && before.bytes > *space)
        throw CoreError(QStringLiteral("Not enough free space to unpack this archive"));

    // Looked up outside the try below, so a missing bsdtar keeps its own message and is not
    // reported as a damaged archive.
    const QString tar = bsdtar();
    const QStringList unpack{QStringLiteral("-xf"), source, QStringLiteral("-C"), work.path()};
    try {
        Tools::Stoppable how;
        // What bsdtar has read of the archive.
        how.watch = shareRead(stop, QFileInfo(source).size(), false, 0.0, kUnpackShare);
        QCoro::Task<void> unpacking = Tools::runCancellable(tar, unpack, stop, std::move(how));
        co_await std::move(unpacking);
    } catch (const CoreError&) {
        // A stop also ends the tool with an error; it is passed on as it is, so that stopping does
        // not look like an unreadable archive.
        if (stop->value()) throw;
        throw ShrinkSkip(QStringLiteral("Can't be opened without a password, or damaged: left as it is"));
    }

    // Only top-level names are needed, since folders bring their contents along. Hidden adds dot
    // files and System adds broken symbolic links; a lost link would go unnoticed, because the
    // check does not count links.
    QStringList names =
        QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Puts the names in one fixed order by character value, whatever order the folder listing
    // used.
    std::sort(names.begin(), names.end());
    QCoro::Task<void> packing =
        create(result, work.path(), names, options.docs.archive, stop, before.bytes, kUnpackShare);
    co_await std::move(packing);

    const QString folder = work.path();
    // The lambda copies what it uses. The unpacked folder is walked only when the totals differ,
    // so `work` has to live until this has finished.
    QCoro::Task<std::pair<Listing, qint64>> listingAfter = Blocking::run([result, folder, before] {
        const Listing after = listing(result);
        // 7z keeps no hard links: each link lists with the full size of its file, so the unpacked
        // files' total with every link counted is as good.
        const qint64 all =
            after.bytes == before.bytes ? before.bytes : ShrinkEngine::folderListing(folder).all;
        return std::pair{after, all};
    });
    const std::pair<Listing, qint64> checked = co_await std::move(listingAfter);
    const Listing& after = checked.first;
    // The file count must match exactly, while the bytes may match either total. A 10 MB file with
    // a second hard link lists as 10 MB in a tar that gives the link no size, but as 20 MB in 7z;
    // the folder total of 20 MB then accepts it.
    if (after.files != before.files || (after.bytes != before.bytes && after.bytes != checked.second))
        throw CoreError(QStringLiteral("Check failed: the new archive lists ") +
                        QString::number(after.files) + QStringLiteral(" files (") + Fmt::bytes(after.bytes) +
                        QStringLiteral(") instead of ") + QString::number(before.files) +
                        QStringLiteral(" (") + Fmt::bytes(before.bytes) + QStringLiteral(")"));
    co_return result;
}
