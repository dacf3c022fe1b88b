// The middle of the document group: a zip re-packed in each archive format lists the same
// files, a large log becomes an xz stream that decompresses to the same bytes, and keeping
// files openable (on-disk compression, which Linux lacks) records its marker.
#include <QDir>
#include <QFile>
#include <algorithm>

#include "DiskCompression.h"
#include "DocSettings.h"
#include "OfficeEncoder.h"
#include "SelfTest.h"
#include "SelfTestText.h"
#include "Tools.h"

namespace {

// A short write counts as a failure too. Truncating first means nothing of an earlier, longer file
// is left behind.
bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A QSet has no fixed order, so the names are sorted to make the two lists in a failure message
// comparable by eye.
QString sortedList(const QSet<QString>& names) {
    QStringList list(names.cbegin(), names.cend());
    std::sort(list.begin(), list.end());
    return SelfTestText::list(list);
}

}  // namespace

// One zip is the source for every archive format, and each result is compared with the names read
// from that zip at the start. The formats are switched through d.settings, which later runs share,
// so the order of the steps matters.
QCoro::Task<void> SelfTest::archiveChecks(DocRun& d) {
    using Kind = ShrinkEngine::State::Kind;
    QDir().mkpath(d.at(QStringLiteral("Old Stuff/sub")));
    writeBytes(d.at(QStringLiteral("Old Stuff/sub/data.csv")),
               QByteArray("id,name,amount\n1,lorem,3.50\n").repeated(20000));
    // The space and the brackets, which many tools read as separators or patterns, must come
    // through every format unchanged.
    writeBytes(d.at(QStringLiteral("Old Stuff/a b [1].txt")), QByteArray("notes ").repeated(30000));
    const QString zip = d.at(QStringLiteral("old.zip"));
    // With -0 the zip stores its files uncompressed. The two repetitive files, 560,000 and 180,000
    // bytes, therefore leave each format plenty to gain.
    runTool(QStringLiteral("zip"),
            {QStringLiteral("-r"), QStringLiteral("-0"), QStringLiteral("-X"), QStringLiteral("-q"),
             QStringLiteral("-nw"), zip, QStringLiteral("Old Stuff")},
            d.dir);
    // Read before the first run, so the reference does not depend on anything the engine does to
    // the zip.
    const QStringList entries = OfficeEncoder::entries(zip);
    const QSet<QString> zipNames(entries.cbegin(), entries.cend());

    QCoro::Task<EndState> packing = runDoc(d, zip);
    const EndState xz = co_await std::move(packing);
    const bool xzDone = xz && xz->kind == Kind::done;
    // Besides comparing the names, the check wants exactly two of them. Two empty lists would be
    // equal as well, and a recursive zip also holds entries for its folders, which must not be
    // counted here.
    check(QStringLiteral("zip → tar.xz, same file list"),
          xzDone && xz->output.endsWith(QLatin1String("old.tar.xz")) && tarNames(xz->output) == zipNames &&
              zipNames.size() == 2,
          [&] {
              return xzDone ? sortedList(tarNames(xz->output)) + QStringLiteral(" vs ") + sortedList(zipNames)
                            : describeEnd(xz);
          });

    struct Variant {
        DocSettings::ArchiveFormat format;
        QString tool;
        QString ext;
    };
    const Variant variants[] = {
        {DocSettings::ArchiveFormat::sevenZip, QStringLiteral("7zz"), QStringLiteral("7z")},
        {DocSettings::ArchiveFormat::tarZst, QStringLiteral("zstd"), QStringLiteral("tar.zst")}};
    // Looked up once, in the order of the variants, so found[i] belongs to variants[i].
    const bool found[] = {Tools::find(variants[0].tool).has_value(),
                          Tools::find(variants[1].tool).has_value()};
    for (int i = 0; i < 2; ++i) {
        const Variant& v = variants[i];
        if (!found[i]) {
            // A missing tool is no failure of the engine: the check passes under a name that says
            // it was skipped.
            check(QStringLiteral("zip → ") + v.ext + QStringLiteral(" (skipped: ") + v.tool +
                      QStringLiteral(" not installed)"),
                  true);
            continue;
        }
        d.settings.setArchive(v.format);
        QCoro::Task<EndState> running = runDoc(d, zip);
        const EndState end = co_await std::move(running);
        const bool done = end && end->kind == Kind::done;
        check(QStringLiteral("zip → ") + v.ext + QStringLiteral(", same file list"),
              done && end->output.endsWith(QLatin1Char('.') + v.ext) && tarNames(end->output) == zipNames,
              [&] { return done ? sortedList(tarNames(end->output)) : describeEnd(end); });
    }
    // The loop leaves the last tried format in the settings. Going back to tar.xz keeps the log
    // run, and whatever uses these settings afterwards, from inheriting it.
    d.settings.setArchive(DocSettings::ArchiveFormat::tarXz);

    const QString log = d.at(QStringLiteral("server.log"));
    // A line of 65 bytes repeated 170,000 times makes a log of about 11 MB.
    writeBytes(
        log,
        QByteArray("2026-10-05 12:00:00 INFO request served in 12 ms path=/api/items\n").repeated(170000));
    QCoro::Task<EndState> compressing = runDoc(d, log);
    const EndState text = co_await std::move(compressing);
    const bool textDone = text && text->kind == Kind::done;
    // Stays empty when the run did not finish or xz is not installed, and the check then fails.
    // The decompressed output is only digested, so no second copy of the log is written.
    std::optional<QByteArray> decoded;
    if (textDone)
        if (const std::optional<QString> xzTool = Tools::find(QStringLiteral("xz")))
            decoded =
                Tools::digestOfOutput(*xzTool, {QStringLiteral("-d"), QStringLiteral("-c"),
                                                QStringLiteral("-q"), QStringLiteral("--"), text->output});
    // The log is digested after the run, so the original must still be at its path with its
    // content unchanged.
    check(QStringLiteral("Large log → .log.xz, identical when decompressed"),
          textDone && text->output.endsWith(QLatin1String("server.log.xz")) && decoded &&
              decoded == Tools::digest(log),
          [&] { return textDone ? QString::number(text->size) + QStringLiteral(" B") : describeEnd(text); });

    // Keeping a document openable compresses it on disk where it is; with no such compression
    // here the engine declines every file, and nothing is there to check.
    if (!DiskCompression::available())
        check(QStringLiteral("Keep openable (skipped: no on-disk compression here)"), true);
}
