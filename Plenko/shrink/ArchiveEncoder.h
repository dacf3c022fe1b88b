// The documents engine's encoder for archives (zip, tar and its gzip or bzip2 forms, rar):
// unpacks into a private folder with bsdtar and packs the same files again as tar.xz, 7z or
// tar.zst, keeping the result only when it lists as many files with the same total size. Its
// listing and packing are also the steps of folder archiving (ShrinkEngine::archiveFolder).
#pragma once

#include <QSet>

#include "ShrinkEncoder.h"

class ArchiveEncoder final : public ShrinkEncoder {
  public:
    // What an archive holds: its file entries (regular files and hard links) and their sizes.
    struct Listing {
        int files = 0;
        qint64 bytes = 0;
        bool operator==(const Listing&) const = default;
    };

    // "zip", "tar", "tgz", "tbz", "tbz2", "rar".
    static const QSet<QString>& exts();

    ShrinkKind kind() const override { return ShrinkKind::docs; }
    bool heavy() const override { return true; }
    // An extension of exts(), or "gz"/"bz2" after a "tar" one (lower-cased), so the results
    // (.tar.xz, .7z, .tar.zst) are never taken again.
    bool handles(const QString& path) const override;
    using ShrinkEncoder::handles;
    QString outputExtension(const QString& source, const ShrinkOptions& options) const override;
    QCoro::Task<QString> encode(QString source, QString result, ShrinkOptions options,
                                std::shared_ptr<StopFlag> stop) const override;
    // "Re-packed as tar.xz · same files, checked".
    QString describe(const QString& output, const ShrinkOptions& options) const override;
    // "12 files, as before"; none when the result cannot be listed.
    std::optional<QString> note(const QString& source, const QString& output) const override;

    // The extension of a format: "tar.xz", "7z", "tar.zst".
    static QString extension(DocSettings::ArchiveFormat format);

    // Lists the archive with "bsdtar -tvf" (its exit status is not looked at). Throws CoreError
    // "Can't read the archive" when the tool printed nothing, or the tool's missing text.
    // Blocking.
    static Listing listing(const QString& archive);
    // The count of a "bsdtar -tv" text: lines beginning "-" or "h" that split at spaces into
    // nine pieces (the ninth is the name, spaces and all) whose fifth is a decimal size. None
    // when no line was taken and the text is empty.
    static std::optional<Listing> parseListing(const QByteArray& text);

    // Packs `names` (relative to `folder`, given after "--") into `archive` as `format`,
    // stoppable. Links are stored as links and names are never patterns. `bytes`, what the names
    // hold (0 when not known), sizes xz's blocks and makes the share packed so far the progress
    // on `stop`, from `from` (what came before the packing) to 1. Throws the tool's error,
    // "Stopped", or the missing tool's text.
    static QCoro::Task<void> create(QString archive, QString folder, QStringList names,
                                    DocSettings::ArchiveFormat format, std::shared_ptr<StopFlag> stop,
                                    qint64 bytes = 0, double from = 0);

    // The xz command that packs `bytes` with every core at level 9: "xz -9 -T0 -q" with one block
    // per core, of 8 to 192 MiB (smaller blocks compress a little worse; 192 MiB is xz's own
    // block at level 9, which left a file of a few hundred MB to one core). Throws CoreError with
    // the install line when xz is missing.
    static QStringList xzCommand(qint64 bytes);

    // "bsdtar" from Tools::find; throws CoreError with the install line when it is missing.
    static QString bsdtar();
};
