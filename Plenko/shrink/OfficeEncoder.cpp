/*
 * Rebuilds zip-based office documents at maximum compression, optionally re-encoding their large
 * pictures on the way. handles picks the files by extension, and encode passes the chosen mode to
 * repack, which does the work as a coroutine. That inspects the zip's listing before anything is
 * written, unpacks it into a temporary work folder, shrinks pictures there in place, zips the
 * parts into the result and compares the result's entry list with the source's. The name list
 * taken at the start drives the later steps, so pictures must keep their names. A document unfit
 * for repacking ends in ShrinkSkip, while a missing tool or a failed check ends in CoreError.
 */
#include "OfficeEncoder.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>
#include <limits>

#include "Blocking.h"
#include "ImageEncoder.h"
#include "Tools.h"
#include "WorkFolder.h"

namespace {

// Reasons thrown as ShrinkSkip while planning, before unzip has run, so the document really is
// left as it is.
const QString kNotZip = QStringLiteral("Password-protected or not a zip-based document: left as it is");
const QString kLinks = QStringLiteral("Contains links to other files: left as it is");
const QString kOutside = QStringLiteral("Names files outside the document: left as it is");
const QString kTooBig = QStringLiteral("Unpacks to more than the free disk space: left as it is");

// Room kept free on the work folder's disk beyond what unpacking and the result take.
constexpr qint64 kSpareBytes = qint64(256) << 20;

// Compared with the start of an entry's name, so each needs its closing slash and no leading one:
// "word/media/image1.png" matches, "customXml/word/media/a.png" doesn't.
const QStringList kMediaFolders{QStringLiteral("word/media/"), QStringLiteral("xl/media/"),
                                QStringLiteral("ppt/media/"), QStringLiteral("Pictures/")};

// Gives the tool's path or throws CoreError with the text for a missing tool, so callers need no
// check of their own.
QString tool(const QString& name, const QString& package) {
    if (std::optional<QString> found = Tools::find(name)) return *found;
    throw CoreError(Tools::missingText(name, package, package));
}

// Looks for the signature of a zip's first local entry. Password-protected Office files are
// wrapped in another container and fail here, as does a file that is unreadable or shorter than
// four bytes.
bool startsLikeZip(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(4);
    return head == QByteArray("PK\x03\x04", 4);
}

// Whether zipinfo's long listing shows a symbolic link entry ("lrwxrwxrwx ...").
bool listsLink(const QString& zip) {
    static const QRegularExpression link(QStringLiteral("^l[rwxsStT-]{9}"),
                                         QRegularExpression::MultilineOption);
    const QByteArray listing = Tools::output(tool(QStringLiteral("zipinfo"), QStringLiteral("unzip")), {zip});
    return link.match(QString::fromUtf8(listing)).hasMatch();
}

// A name that is absolute or climbs out with "..": unzip would drop those parts, zip would
// read another file.
bool leavesDocument(const QString& name) {
    // The parts are compared whole: "word/../../a" is refused, while "word/..a.xml" passes. A
    // backslash anywhere refuses the name, since it can act as a separator too.
    if (name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return true;
    const QStringList parts = name.split(QLatin1Char('/'));
    return parts.contains(QStringLiteral(".."));
}

// The unpacked sizes a zip's directory declares: their sum and the largest.
struct Declared {
    qint64 total = 0;
    qint64 largest = 0;
};

// Sums what the directory claims, without unpacking anything. The listing's header and total lines
// don't fit the pattern and are left out.
Declared declaredSizes(const QString& zip) {
    // zipinfo's short listing: mode, version, system, unpacked size, then the rest.
    static const QRegularExpression entry(QStringLiteral("^\\S+\\s+\\d+\\.\\d+\\s+\\S+\\s+(\\d+)\\s"),
                                          QRegularExpression::MultilineOption);
    const QByteArray listing = Tools::output(tool(QStringLiteral("zipinfo"), QStringLiteral("unzip")), {zip});
    Declared d;
    for (auto it = entry.globalMatch(QString::fromUtf8(listing)); it.hasNext();) {
        bool ok = false;
        const qint64 size = it.next().captured(1).toLongLong(&ok);
        // A size too long for 64 bits counts as the largest possible, which makes the later check
        // against the free space refuse the document.
        if (!ok) return {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()};
        d.largest = std::max(d.largest, size);
        // The sum stops at the maximum instead of wrapping: with the total 5 below the maximum and
        // a size of 10, it becomes the maximum. A wrapped, negative sum would pass the free space
        // check.
        d.total = d.total > std::numeric_limits<qint64>::max() - size ? std::numeric_limits<qint64>::max()
                                                                      : d.total + size;
    }
    return d;
}

// Counts the blocks open to ordinary users, not those reserved for root. No value means the folder
// couldn't be asked, and repack then skips the document.
std::optional<qint64> freeBytes(const QString& folder) {
    struct statvfs fs;
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0) return std::nullopt;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

// lstat looks at the path itself, so a symbolic link gives no value rather than its target's size;
// folders and missing files give none either.
std::optional<qint64> regularSize(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return qint64(st.st_size);
}

// Re-encodes the big pictures under the media folders in place; a picture stays as it was
// whenever the new one fails or is not smaller. Only regular files are read (lstat).
void shrinkPictures(const QStringList& names, const QString& folder) {
    for (const QString& name : names) {
        if (std::none_of(kMediaFolders.begin(), kMediaFolders.end(),
                         [&name](const QString& prefix) { return name.startsWith(prefix); }))
            continue;
        const QString ext = QFileInfo(name).suffix().toLower();
        const bool png = ext == QLatin1String("png");
        if (!png && ext != QLatin1String("jpg") && ext != QLatin1String("jpeg")) continue;
        const QString path = folder + QLatin1Char('/') + name;
        const std::optional<qint64> size = regularSize(path);
        // A picture exactly at the floor is left alone, as is anything that isn't a regular file.
        if (!size || *size <= OfficeEncoder::kPictureFloor) continue;
        MediaSettings::Values values;
        // The format follows the extension, because the document's other parts refer to the
        // picture by its name and type. PNG stays lossless; the quality matters for JPEG.
        values.imageFormat = png ? MediaSettings::ImageFormat::png : MediaSettings::ImageFormat::jpeg;
        values.quality = 0.85;
        values.maxSide = 2560;
        values.keepMetadata = false;
        values.lossless = png;
        // Written into the picture's own folder so that the rename below stays on one file system
        // and replaces the picture in one step. The random name avoids existing parts, and as it
        // isn't in the name list it is not packed even if it remains.
        const QString smaller = QFileInfo(path).absolutePath() + QStringLiteral("/smaller-") +
                                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                QLatin1Char('.') + ext;
        try {
            ImageEncoder::encodeImage(path, smaller, values.imageFormat, values);
        } catch (const std::exception&) {
            // A failed encoding may leave a partial file. The error ends here, so one bad picture
            // doesn't fail the whole document.
            QFile::remove(smaller);
            continue;
        }
        const std::optional<qint64> now = regularSize(smaller);
        if (now && *now < *size) {
            if (::rename(QFile::encodeName(smaller).constData(), QFile::encodeName(path).constData()) != 0)
                QFile::remove(smaller);
        } else {
            QFile::remove(smaller);
        }
    }
}

// The list file zip reads the names from, beside the working folder; removed with the object.
class ListFile final {
  public:
    ListFile(const QString& path, const QStringList& names) : m_path(path) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) throw CoreError(file.errorString());
        // Each name gets its own line, the last one included. A failed write shows up in commit,
        // so its result needs no check here.
        file.write((names.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        if (!file.commit()) throw CoreError(file.errorString());
    }
    ~ListFile() { QFile::remove(m_path); }
    // A copy would delete the list when it goes, while zip may still need it.
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;

  private:
    QString m_path;
};

}  // namespace

const QSet<QString>& OfficeEncoder::exts() {
    static const QSet<QString> set{QStringLiteral("docx"), QStringLiteral("docm"), QStringLiteral("dotx"),
                                   QStringLiteral("xlsx"), QStringLiteral("xlsm"), QStringLiteral("xltx"),
                                   QStringLiteral("pptx"), QStringLiteral("pptm"), QStringLiteral("potx"),
                                   QStringLiteral("ppsx"), QStringLiteral("odt"),  QStringLiteral("ods"),
                                   QStringLiteral("odp"),  QStringLiteral("odg"),  QStringLiteral("ott"),
                                   QStringLiteral("ots"),  QStringLiteral("otp")};
    return set;
}

bool OfficeEncoder::handles(const QString& path) const {
    const QFileInfo info(path);
    // Names starting with "~$" are the small owner files Office keeps beside an open document;
    // they carry its extension but are no documents.
    return exts().contains(info.suffix().toLower()) && !info.fileName().startsWith(QLatin1String("~$"));
}

QString OfficeEncoder::outputExtension(const QString& source, const ShrinkOptions&) const {
    // Keeps the source's spelling, so "A.DOCX" gives "DOCX", although handles compares in lower
    // case.
    return QFileInfo(source).suffix();
}

QString OfficeEncoder::describe(const QString&, const ShrinkOptions& options) const {
    // The numbers in this text are written out by hand and must follow the values set in
    // shrinkPictures and the picture floor.
    return options.docs.office == DocSettings::OfficeMode::images
               ? QStringLiteral(
                     "Re-zipped at maximum compression \u00b7 pictures over 1 MB at quality 85, max 2560 px")
               : QStringLiteral("Re-zipped at maximum compression (lossless)");
}

QStringList OfficeEncoder::entries(const QString& zip) {
    // "-1" prints bare names, one per line. Folder entries end in a slash and are dropped, which
    // matches the result, where zip is told to add none. repack uses this for both the source and
    // the result, so the two lists compare directly.
    const QByteArray listing =
        Tools::output(tool(QStringLiteral("zipinfo"), QStringLiteral("unzip")), {QStringLiteral("-1"), zip});
    QStringList names;
    for (const QString& line : QString::fromUtf8(listing).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.endsWith(QLatin1Char('/'))) names.append(line);
    return names;
}

QCoro::Task<QString> OfficeEncoder::encode(QString source, QString result, ShrinkOptions options,
                                           std::shared_ptr<StopFlag> stop) const {
    const bool images = options.docs.office == DocSettings::OfficeMode::images;
    QCoro::Task<QString> repacking = repack(source, result, images, stop);
    co_return co_await std::move(repacking);
}

QCoro::Task<QString> OfficeEncoder::repack(QString source, QString result, bool shrinkImages,
                                           std::shared_ptr<StopFlag> stop) {
    // What the checks found, off the GUI thread.
    struct Plan {
        QString zip, unzip;
        QStringList names;
        Declared declared;
        qint64 sourceSize = 0;
    };
    const auto work = std::make_shared<WorkFolder>(QStringLiteral("corvane-office-"));
    QCoro::Task<Plan> planning = Blocking::run([source, folder = work->path()] {
        if (!startsLikeZip(source)) throw ShrinkSkip(kNotZip);
        Plan p;
        // Both tools are looked up before unpacking, so a missing zip is reported at once and not
        // after the work is half done.
        p.zip = tool(QStringLiteral("zip"), QStringLiteral("zip"));
        p.unzip = tool(QStringLiteral("unzip"), QStringLiteral("unzip"));
        p.names = entries(source);
        if (p.names.isEmpty()) throw CoreError(QStringLiteral("Empty document"));
        // A link entry would be restored by unzip and followed by zip, packing whatever file it
        // names into the result.
        if (listsLink(source)) throw ShrinkSkip(kLinks);
        if (std::any_of(p.names.begin(), p.names.end(), leavesDocument)) throw ShrinkSkip(kOutside);
        // A zip bomb declares sizes that fill the disk: those are checked against the free space
        // first, and unzip then may write no file longer than the longest declared, so that sizes
        // declared falsely small are stopped too.
        p.declared = declaredSizes(source);
        const std::optional<qint64> free = freeBytes(folder);
        p.sourceSize = regularSize(source).value_or(0);
        // The result is assumed to need at most the source's size. With 1024 MiB free and a 100
        // MiB source, the parts may unpack to 1024 - 100 - 256 = 668 MiB.
        if (!free || p.declared.total > *free - p.sourceSize - kSpareBytes) throw ShrinkSkip(kTooBig);
        return p;
    });
    const Plan plan = co_await std::move(planning);
    const QStringList listed = plan.names;

    // The share of the work each step ends at, as far as the bytes its tool read tell it:
    // unzipping reads the document, zipping the parts; re-encoded pictures come between.
    const double unzipped = shrinkImages ? 0.1 : 0.2;
    // Without pictures the middle step has no width: unzipping ends at 0.2 and zipping goes on
    // from there.
    const double picturesDone = shrinkImages ? 0.5 : unzipped;
    // Maps the bytes a process has read onto its step's share. Zipping from 0.5 to 1.0 with half
    // the parts read gives 0.75. The cap of 0.99 keeps the bar from looking finished while the
    // result is still to be checked. Without a stop flag or a known size nothing is watched.
    const auto reading = [stop](qint64 total, double from, double to) -> std::function<void(pid_t)> {
        if (!stop || total <= 0) return {};
        return [stop, total, from, to](pid_t pid) {
            if (const std::optional<qint64> read = Tools::bytesRead(pid))
                stop->setProgress(
                    std::min(0.99, from + (to - from) * std::min(1.0, double(*read) / double(total))));
        };
    };

    QStringList unzipping{QStringLiteral("-qq"), QStringLiteral("-o"), source, QStringLiteral("-d"),
                          work->path()};
    QString unzip = plan.unzip;
    static const QString kPrlimit = QStringLiteral("/usr/bin/prlimit");
    if (::access(QFile::encodeName(kPrlimit).constData(), X_OK) == 0) {
        // prlimit becomes unzip: the process it measures is the same.
        unzipping = QStringList{QStringLiteral("--fsize=") +
                                    QString::number(std::max<qint64>(plan.declared.largest, 1)),
                                QStringLiteral("--"), unzip} +
                    unzipping;
        unzip = kPrlimit;
    }
    {
        Tools::Stoppable how;
        how.watch = reading(plan.sourceSize, 0, unzipped);
        QCoro::Task<void> running = Tools::runCancellable(unzip, unzipping, stop, std::move(how));
        co_await std::move(running);
    }
    if (stop) stop->setProgress(unzipped);
    if (shrinkImages) {
        QCoro::Task<void> pictures =
            Blocking::run([names = plan.names, folder = work->path()] { shrinkPictures(names, folder); });
        co_await std::move(pictures);
        if (stop) stop->setProgress(picturesDone);
    }
    // The picture step isn't handed the stop flag, so a stop asked for during it takes effect
    // here, before the old result is removed.
    if (stop && stop->value()) throw CoreError(QStringLiteral("Stopped"));

    // zip adds to an archive that already exists, so a leftover result would keep its old parts in
    // the new one.
    QFile::remove(result);
    QStringList names = plan.names;
    // "-nw": names are never patterns.
    if (names.removeOne(QStringLiteral("mimetype"))) {
        Tools::Stoppable how;
        how.cwd = work->path();
        QCoro::Task<void> running =
            Tools::runCancellable(plan.zip,
                                  {QStringLiteral("-X"), QStringLiteral("-0"), QStringLiteral("-q"),
                                   QStringLiteral("-nw"), result, QStringLiteral("mimetype")},
                                  stop, std::move(how));
        co_await std::move(running);
    }
    if (!names.isEmpty()) {
        const QString listPath = work->path() + QStringLiteral(".list");
        // Must live until zip has finished reading it. The end of this block removes it, also when
        // the run throws.
        const ListFile list(listPath, names);
        // Measured on disk and not taken from the declared sizes, because the pictures may have
        // shrunk since.
        QCoro::Task<qint64> measuring = Blocking::run([names, folder = work->path()] {
            qint64 bytes = 0;
            for (const QString& n : names) bytes += regularSize(folder + QLatin1Char('/') + n).value_or(0);
            return bytes;
        });
        const qint64 parts = co_await std::move(measuring);
        Tools::Stoppable how;
        how.cwd = work->path();
        how.input = listPath;
        how.watch = reading(parts, picturesDone, 1.0);
        // Adds to the archive the first run began, if there was one. "-@" takes the names from the
        // input, which keeps a long list off the command line. They are relative, so zip has to
        // run inside the work folder.
        QCoro::Task<void> running =
            Tools::runCancellable(plan.zip,
                                  {QStringLiteral("-X"), QStringLiteral("-9"), QStringLiteral("-q"),
                                   QStringLiteral("-D"), QStringLiteral("-nw"), result, QStringLiteral("-@")},
                                  stop, std::move(how));
        co_await std::move(running);
    }
    // Two checks: zip tests that the data unpacks, then the names are compared with the source's.
    // Order counts as well as content, and "mimetype" is in both lists because it was removed only
    // from the copy.
    QCoro::Task<void> checking = Blocking::run([result, listed, zip = plan.zip] {
        try {
            Tools::run(zip, {QStringLiteral("-T"), QStringLiteral("-q"), result});
        } catch (const CoreError&) {
            throw CoreError(QStringLiteral("Check failed: the re-zipped file doesn't pass zip -T"));
        }
        const QStringList now = entries(result);
        if (now != listed)
            throw CoreError(QStringLiteral("Check failed: ") + QString::number(now.size()) +
                            QStringLiteral(" parts instead of ") + QString::number(listed.size()));
    });
    co_await std::move(checking);
    co_return result;
}
