/*
 * Picks the documents that can stay openable files, and answers a request to encode one with a
 * refusal that carries the disk's reason. Both handles() overloads rest on takes() and add one
 * condition each: the disk's ability, or the user's choice.
 */
#include "InPlaceCompressor.h"

#include <QFileInfo>

#include "ArchiveEncoder.h"
#include "DiskCompression.h"
#include "OfficeEncoder.h"

const QSet<QString>& InPlaceCompressor::exts() {
    static const QSet<QString> set{
        QStringLiteral("txt"),  QStringLiteral("md"),    QStringLiteral("rtf"),     QStringLiteral("csv"),
        QStringLiteral("tsv"),  QStringLiteral("json"),  QStringLiteral("jsonl"),   QStringLiteral("ndjson"),
        QStringLiteral("xml"),  QStringLiteral("sql"),   QStringLiteral("log"),     QStringLiteral("html"),
        QStringLiteral("htm"),  QStringLiteral("svg"),   QStringLiteral("doc"),     QStringLiteral("xls"),
        QStringLiteral("ppt"),  QStringLiteral("pages"), QStringLiteral("numbers"), QStringLiteral("key"),
        QStringLiteral("pdf"),  QStringLiteral("tex"),   QStringLiteral("ics"),     QStringLiteral("vcf"),
        QStringLiteral("yaml"), QStringLiteral("yml")};
    return set;
}

bool InPlaceCompressor::handles(const QString& path) const {
    return DiskCompression::available() && takes(path);
}

bool InPlaceCompressor::handles(const QString& path, const ShrinkOptions& options) const {
    // Also where the disk cannot compress: a document the user keeps openable goes to no other
    // encoder, and encode() leaves it as it is with the reason.
    return options.docs.keepOpenable && takes(path);
}

bool InPlaceCompressor::takes(const QString& path) {
    const QFileInfo info(path);
    // A lock file such as "~$report.docx" ends in a document's extension, so it has to be turned
    // away before extensions are compared.
    if (info.fileName().startsWith(QLatin1String("~$"))) return false;
    const QString ext = info.suffix().toLower();
    return exts().contains(ext) || OfficeEncoder::exts().contains(ext) || ArchiveEncoder().handles(path);
}

// The co_return is never reached, but it makes this a coroutine: the ShrinkSkip is held in the
// task and thrown where the task is awaited.
QCoro::Task<QString> InPlaceCompressor::encode(QString, QString, ShrinkOptions,
                                               std::shared_ptr<StopFlag>) const {
    throw ShrinkSkip(DiskCompression::unavailableReason());
    co_return QString();
}
