// The documents engine's encoder for Office Open XML and OpenDocument files, which are zip
// archives inside: unpacks the document into a private folder, optionally re-encodes its big
// pictures, and zips it again at maximum compression in the source's entry order, "mimetype"
// first and stored. The result must pass "zip -T" and list the same parts. Documents that are
// not zip archives, and those whose entries are links or lie outside the document, are left
// as they are.
#pragma once

#include <QSet>
#include <QStringList>

#include "ShrinkEncoder.h"

class OfficeEncoder final : public ShrinkEncoder {
  public:
    // The 17 lower-case extensions: "docx", "docm", "dotx", "xlsx", ..., "ots", "otp".
    static const QSet<QString>& exts();
    // Pictures above this many bytes are re-encoded when the user asks for it.
    static constexpr qint64 kPictureFloor = 1'000'000;

    ShrinkKind kind() const override { return ShrinkKind::docs; }
    // An extension of exts() (lower-cased), never an Office lock file ("~$Budget.xlsx").
    bool handles(const QString& path) const override;
    using ShrinkEncoder::handles;
    // The source's extension, case kept.
    QString outputExtension(const QString& source, const ShrinkOptions&) const override;
    // repack() with the options' mode.
    QCoro::Task<QString> encode(QString source, QString result, ShrinkOptions options,
                                std::shared_ptr<StopFlag> stop) const override;
    QString describe(const QString& output, const ShrinkOptions& options) const override;

    // The file names inside the zip in archive order, without folder entries (zipinfo -1).
    // Blocking.
    static QStringList entries(const QString& zip);
    // Re-zips `source` into `result` and gives `result` (see the class comment), re-encoding
    // pictures over kPictureFloor under the four media folders when `shrinkImages`. Throws
    // ShrinkSkip for a file that is no zip or holds links or names outside the document,
    // CoreError otherwise ("Stopped" once `stop` is set, which ends a running tool). Reports
    // its progress to `stop` by the bytes its tools have read: unzip of the document, zip of
    // the parts. Checks and pictures run on the blocking pool; GUI thread between its waits.
    static QCoro::Task<QString> repack(QString source, QString result, bool shrinkImages,
                                       std::shared_ptr<StopFlag> stop);
};
