// The documents engine's encoder for big plain-text data files (logs, CSV and TSV tables, JSON,
// XML, SQL dumps, text of 10,000,000 bytes and more): one single-file xz stream (no tar
// headers: any xz decompressor opens it) or one zstd frame beside the source's extension
// ("log.xz"), kept only when decompressing it gives back the same bytes (SHA-256 of both
// streams). Both compressors use every core; while they work, the share of the source read so
// far is the job's progress (StopFlag::setProgress).
#pragma once

#include <QSet>

#include "ShrinkEncoder.h"

class TextEncoder final : public ShrinkEncoder {
  public:
    // Files of at least this many bytes are taken.
    static constexpr qint64 kMinimumSize = 10'000'000;

    // "log", "csv", "tsv", "json", "jsonl", "ndjson", "xml", "sql", "txt".
    static const QSet<QString>& exts();

    ShrinkKind kind() const override { return ShrinkKind::docs; }
    bool heavy() const override { return true; }
    // A lower-cased extension of exts() and a size of at least kMinimumSize; false when the
    // size cannot be read.
    bool handles(const QString& path) const override;
    using ShrinkEncoder::handles;
    // The source's extension (case kept) + ".xz" or ".zst".
    QString outputExtension(const QString& source, const ShrinkOptions& options) const override;
    QCoro::Task<QString> encode(QString source, QString result, ShrinkOptions options,
                                std::shared_ptr<StopFlag> stop) const override;
    QString describe(const QString& output, const ShrinkOptions& options) const override;
    std::optional<QString> note(const QString&, const QString&) const override {
        return QStringLiteral("Identical when decompressed (checked)");
    }
};
