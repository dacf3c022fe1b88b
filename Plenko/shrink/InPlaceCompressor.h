// The documents engine's encoder that keeps a document openable by letting the file system
// compress it where it is. It takes files only when the user keeps files openable and the disk
// can compress files (DiskCompression); Linux has no such form, so here it declines every file
// and a direct call refuses with the reason.
#pragma once

#include <QSet>

#include "ShrinkEncoder.h"

class InPlaceCompressor final : public ShrinkEncoder {
  public:
    // The document extensions taken beside the Office and archive ones.
    static const QSet<QString>& exts();

    ShrinkKind kind() const override { return ShrinkKind::docs; }
    // False while the disk cannot compress files; then never an Office lock file ("~$"), else
    // a lower-cased extension of exts() or OfficeEncoder::exts(), or an archive name.
    bool handles(const QString& path) const override;
    // Only when the user keeps files openable.
    bool handles(const QString& path, const ShrinkOptions& options) const override {
        return options.docs.keepOpenable && handles(path);
    }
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
