/*
 * Makes thumbnails of files that are not pictures, videos or audio, through libvips for a PDF and
 * through an installed thumbnailer program for other types. thumbnail() finds the file's MIME type
 * and walks the entries, which readEntries() builds with readGroup() and splitExec(). For an entry
 * that takes the type, expand() fills in the paths and the size, the program writes a PNG to a
 * temporary file and libvips reads that back. When a program fails, the next matching entry is
 * tried. The list of entries is the only state this code keeps between calls.
 */
#include "SystemThumbnailer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrl>
#include <mutex>

#include "AccessTime.h"
#include "MediaKind.h"
#include "PrivateTemp.h"
#include "Subprocess.h"
#include "Tools.h"
#include "VipsBridge.h"

namespace {

// The keys of the "[Thumbnailer Entry]" group of a .thumbnailer file.
QHash<QString, QString> readGroup(const QString& path) {
    // A file that cannot be opened gives an empty map, which readEntries() then skips for want of
    // an Exec line.
    QHash<QString, QString> keys;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return keys;
    bool inGroup = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Thumbnailer Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Only the first '=' separates, so "Exec=foo --a=b" gives the key "Exec" and the value
        // "foo --a=b". A line with nothing before the '=' is passed over, and a repeated key keeps
        // its last value.
        if (inGroup && eq > 0) keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

QList<SystemThumbnailer::Entry> readEntries() {
    QList<SystemThumbnailer::Entry> entries;
    const QStringList dirs = QStandardPaths::locateAll(
        QStandardPaths::GenericDataLocation, QStringLiteral("thumbnailers"), QStandardPaths::LocateDirectory);
    for (const QString& dir : dirs) {
        for (const QFileInfo& file :
             QDir(dir).entryInfoList({QStringLiteral("*.thumbnailer")}, QDir::Files)) {
            const QHash<QString, QString> keys = readGroup(file.filePath());
            const auto args = SystemThumbnailer::splitExec(keys.value(QStringLiteral("Exec")));
            if (!args || args->isEmpty()) continue;
            entries.append(
                {*args, keys.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts)});
        }
    }
    return entries;
}

const QList<SystemThumbnailer::Entry>& entries() {
    // Filled on first use, once even when several threads arrive together. Thumbnailers installed
    // later are not seen until the program restarts.
    static const QList<SystemThumbnailer::Entry> list = readEntries();
    return list;
}

}  // namespace

namespace SystemThumbnailer {

// A closing quote does not end the argument, and inArg tells an empty quoted argument from none at
// all: foo "a b"c "" gives foo, a bc and an empty string.
std::optional<QStringList> splitExec(const QString& line) {
    QStringList out;
    QString current;
    bool inArg = false;
    QChar quote;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            } else if (c == QLatin1Char('\\') && quote == QLatin1Char('"') && i + 1 < line.size()) {
                // Between single quotes a backslash is kept as an ordinary character; only double
                // quotes let it escape.
                current += line[++i];
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            inArg = true;
        } else if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            current += line[++i];
            inArg = true;
        } else if (c.isSpace()) {
            if (inArg) out.append(current);
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (!quote.isNull()) return std::nullopt;
    if (inArg) out.append(current);
    return out;
}

// With px 128, {t, -s, %s, %i, --out=%o} becomes {t, -s, 128, input}: the last argument is dropped
// whole.
std::optional<QStringList> expand(const QStringList& exec, const QString& input, const QString& output,
                                  int px) {
    QStringList out;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QString& a = exec[i];
        if (a == QLatin1String("%i")) {
            out.append(input);
        } else if (a == QLatin1String("%u")) {
            out.append(QUrl::fromLocalFile(input).toString(QUrl::FullyEncoded));
        } else if (a == QLatin1String("%o")) {
            out.append(output);
        } else if (a == QLatin1String("%s")) {
            out.append(QString::number(px));
        } else if (a == QLatin1String("%%")) {
            out.append(QStringLiteral("%"));
        } else if (a.contains(QLatin1Char('%'))) {
            // A field code glued to other text could turn the path into part of an option.
            if (i == 0) return std::nullopt;
        } else {
            out.append(a);
        }
    }
    return out;
}

std::optional<QImage> thumbnail(const QString& path, int px) {
    if (MediaKind::isPicture(path) || MediaKind::isVideo(path) || MediaKind::isAudio(path))
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.isFile()) return std::nullopt;
    const QMimeType type = AccessTime::mimeTypeOf(path);
    // The libvips result is final for a PDF: if it gives none, no thumbnailer is tried.
    if (type.inherits(QStringLiteral("application/pdf"))) return VipsBridge::thumbnailFile(path, px);
    for (const Entry& entry : entries()) {
        bool takes = false;
        // inherits() also matches parent types, so an entry for text/plain takes the types derived
        // from it.
        for (const QString& m : entry.mimeTypes) takes = takes || type.inherits(m);
        if (!takes) continue;
        const auto program = entry.exec.first().contains(QLatin1Char('/')) ? std::optional(entry.exec.first())
                                                                           : Tools::find(entry.exec.first());
        if (!program) continue;
        // Declared inside the loop, so that each program gets its own output file and never shares
        // one with an entry tried before it.
        PrivateTemp::File out(QStringLiteral("corvane-"), QStringLiteral(".png"));
        if (!out.isValid()) return std::nullopt;
        const auto args = expand(entry.exec, info.absoluteFilePath(), out.path(), px);
        if (!args) continue;
        Subprocess::Options options;
        options.seconds = 10;
        // The first argument is the program's own name, already resolved into program, so only the
        // rest is passed on.
        const Subprocess::Result run = Subprocess::run(*program, args->mid(1), options);
        if (!run.succeeded()) continue;
        // A program may succeed and still leave no readable image; the loop then goes on to the
        // next entry.
        if (auto image = VipsBridge::thumbnailFile(out.path(), px)) return image;
    }
    return std::nullopt;
}

}  // namespace SystemThumbnailer
