/*
 * Compresses one big text file to xz or zstd and proves the result by decoding it. The format
 * choice drives the extension, the description and the command alike, so the three must change
 * together. Encoding runs the compressor under the stop flag, then hashes the source and the
 * decoder's output on a worker, and returns the result path only when both digests match;
 * otherwise it throws CoreError.
 */
#include "TextEncoder.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <thread>

#include "ArchiveEncoder.h"
#include "Blocking.h"
#include "StopFlag.h"
#include "Tools.h"

namespace {

using Format = DocSettings::TextFormat;

QString zstd() {
    if (std::optional<QString> found = Tools::find(QStringLiteral("zstd"))) return *found;
    throw CoreError(
        Tools::missingText(QStringLiteral("zstd"), QStringLiteral("zstd"), QStringLiteral("zstd")));
}

}  // namespace

const QSet<QString>& TextEncoder::exts() {
    static const QSet<QString> set{QStringLiteral("log"),  QStringLiteral("csv"),   QStringLiteral("tsv"),
                                   QStringLiteral("json"), QStringLiteral("jsonl"), QStringLiteral("ndjson"),
                                   QStringLiteral("xml"),  QStringLiteral("sql"),   QStringLiteral("txt")};
    return set;
}

// The extension is checked first, so other files cost no stat. stat follows symbolic links, so a
// link to a big regular file passes; 9,999,999 bytes is refused, 10,000,000 is taken.
bool TextEncoder::handles(const QString& path) const {
    if (!exts().contains(QFileInfo(path).suffix().toLower())) return false;
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           qint64(st.st_size) >= kMinimumSize;
}

QString TextEncoder::outputExtension(const QString& source, const ShrinkOptions& options) const {
    return QFileInfo(source).suffix() +
           (options.docs.text == Format::zst ? QStringLiteral(".zst") : QStringLiteral(".xz"));
}

QString TextEncoder::describe(const QString&, const ShrinkOptions& options) const {
    return options.docs.text == Format::zst
               ? QStringLiteral("Compressed with zstd (level 19) \u00b7 checked byte for byte")
               : QStringLiteral("Compressed with xz (level 9) \u00b7 checked byte for byte");
}

QCoro::Task<QString> TextEncoder::encode(QString source, QString result, ShrinkOptions options,
                                         std::shared_ptr<StopFlag> stop) const {
    const bool zst = options.docs.text == Format::zst;
    const qint64 size = QFileInfo(source).size();
    QString program;
    QStringList args;
    Tools::Stoppable how;
    if (zst) {
        program = zstd();
        // -f lets zstd overwrite a file already at `result`, and -T0 uses every core.
        args = {QStringLiteral("-19"),
                QStringLiteral("-T0"),
                QStringLiteral("-q"),
                QStringLiteral("-f"),
                source,
                QStringLiteral("-o"),
                result};
    } else {
        // xz itself, from the file to the result: a plain single-file xz stream, as libarchive's
        // raw format writes, but in blocks that all the cores compress at once.
        args = ArchiveEncoder::xzCommand(size);
        // xzCommand puts the program first; taking it off leaves `args` holding the arguments
        // only.
        program = args.takeFirst();
        how.input = source;
        how.output = result;
    }
    how.watch = Tools::readProgress(stop, size);
    const QString decoder = program;
    QCoro::Task<void> compressing = Tools::runCancellable(program, args, stop, std::move(how));
    co_await std::move(compressing);
    // The check reads the whole file again: not started once the user stopped.
    if (stop->value()) throw CoreError(QStringLiteral("Stopped"));

    // The program that compressed also decodes: -c sends the bytes to standard output, so they are
    // hashed without a second file on disk.
    const QStringList decode{QStringLiteral("-d"), QStringLiteral("-c"), QStringLiteral("-q"), result};
    QCoro::Task<bool> checking = Blocking::run([source, decoder, decode] {
        // Both streams at once: the file is read while the decompressor works.
        std::optional<QByteArray> original;
        std::thread reading([&original, &source] { original = Tools::digest(source); });
        const std::optional<QByteArray> decoded = Tools::digestOfOutput(decoder, decode);
        // The thread writes `original` through a reference, so it may be read only after the join.
        reading.join();
        // A digest missing on either side counts as a failed check, like a mismatch.
        return original && decoded && *original == *decoded;
    });
    if (!co_await std::move(checking))
        throw CoreError(
            QStringLiteral("Check failed: decompressing the result doesn't give back the original"));
    co_return result;
}
