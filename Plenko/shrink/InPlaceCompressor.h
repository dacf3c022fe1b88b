// The documents engine's encoder that keeps a document openable by letting the file system
// compress it where it is. It is offered files only where the disk can compress them
// (DiskCompression), but once the user keeps files openable it takes every document at the
// start of a run, so that no other encoder turns one into an archive; Linux has no such
// compression, so there it leaves each of them as it is with the reason.
#pragma once

#include <QSet>

#include "ShrinkEncoder.h"

class InPlaceCompressor final : public ShrinkEncoder {
  public:
    // The document extensions taken beside the Office and archive ones.
    static const QSet<QString>& exts();

    ShrinkKind kind() const override { return ShrinkKind::docs; }
    // False while the disk cannot compress files; else takes().
    bool handles(const QString& path) const override;
    // Only when the user keeps files openable, then takes(), whether or not the disk can
    // compress files.
    bool handles(const QString& path, const ShrinkOptions& options) const override;
    // Never an Office lock file ("~$"); a lower-cased extension of exts() or
    // OfficeEncoder::exts(), or an archive name.
    static bool takes(const QString& path);
    bool inPlace() const override { return true; }
    // Refuses with DiskCompression's reason.
    QCoro::Task<QString> encode(QString source, QString result, ShrinkOptions options,
                                std::shared_ptr<StopFlag> stop) const override;
    QString describe(const QString&, const ShrinkOptions&) const override {
        return QStringLiteral("Compressed on disk \u00b7 same file, opens as before");
    }
    std::optional<QString> note(const QString&, const QString&) const override {
        return QStringLiteral("Same file, less space on this disk");
    }
};
