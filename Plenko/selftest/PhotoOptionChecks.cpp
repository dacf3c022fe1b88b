// The photo option group, through the media engine's preview encode: a lossless target keeps
// every pixel (WebP, JPEG XL and the Auto choice), Auto with lossless off picks AVIF, and the
// photo quality changes the size a lot.
#include <vips/vips.h>

#include <QFile>
#include <QFileInfo>

#include "MediaSettings.h"
#include "SelfTest.h"
#include "SelfTestText.h"
#include "Tools.h"
#include "VipsBridge.h"

namespace {

using Format = MediaSettings::ImageFormat;

// The photo's first image written as PNG and as TIFF, without metadata; nothing on failure.
void writeCopies(const QString& photo, const QString& png, const QString& tiff) {
    // Returns nothing, so the caller learns of a missing copy only when the encode from it fails.
    if (!VipsBridge::start()) return;
    VipsImage* image = vips_image_new_from_file(QFile::encodeName(photo).constData(), nullptr);
    if (!image) {
        vips_error_clear();
        return;
    }
    // With metadata stripped, the two sources carry little besides their pixels, which is what the
    // checks compare.
    vips_pngsave(image, QFile::encodeName(png).constData(), "strip", TRUE, nullptr);
    vips_tiffsave(image, QFile::encodeName(tiff).constData(), "strip", TRUE, nullptr);
    g_object_unref(image);
    vips_error_clear();
}

}  // namespace

// The photo and folder paths are taken by value, so the coroutine owns them while it is suspended.
// The scenario is a reference and has to outlive the task.
QCoro::Task<void> SelfTest::photoOptionTests(Scenario& s, QString photo, QString dir) {
    MediaSettings& media = s.parts.mediaSettings;
    ShrinkEngine& engine = s.parts.shrinkMedia;
    // Taken before the first setter, so that restore at the end brings back the settings as they
    // were on entry.
    const SavedMedia saved(media);
    media.setOutput(ShrinkOutput::folder);
    media.setFolder(dir);
    media.setMaxSide(0);
    const QString png = dir + QStringLiteral("/lossless-src.png");
    const QString tiff = dir + QStringLiteral("/lossless-src.tiff");
    writeCopies(photo, png, tiff);

    // One lossless case: the source points at one of the two local paths, and the tool is the
    // encoder program the case needs, or null when none has to be looked up.
    struct Row {
        Format format;
        const QString* source;
        QString label;
        const char* tool;
    };
    const Row rows[] = {{Format::webp, &png, QStringLiteral("WebP"), "cwebp"},
                        {Format::jxl, &tiff, QStringLiteral("JPEG XL from TIFF"), "cjxl"},
                        {Format::autoFormat, &tiff, QStringLiteral("Auto from TIFF"), nullptr}};
    for (const Row& row : rows) {
        // A row whose encoder is not installed is passed over without recording a check.
        if (row.tool && !Tools::find(QString::fromLatin1(row.tool))) continue;
        media.setImageFormat(row.format);
        media.setLossless(true);
        QCoro::Task<Preview> encoding = preview(engine, *row.source, 6);
        const Preview out = co_await std::move(encoding);
        const QString name =
            QStringLiteral("Lossless ") + row.label + QStringLiteral(" keeps identical pixels");
        // A failed encode is recorded with the engine's error, and the loop goes on to the next
        // format.
        if (!out.path) {
            check(name, false, [&out] { return out.error; });
            continue;
        }
        // The files differ in format, so the decoded pixels are compared, not the bytes. The
        // output is removed only after that.
        check(name, samePixels(*out.path, *row.source), [&out] { return QFileInfo(*out.path).fileName(); });
        QFile::remove(*out.path);
    }

    media.setImageFormat(Format::autoFormat);
    media.setLossless(false);
    // This time the source is the photo itself, not one of the copies.
    QCoro::Task<Preview> choosing = preview(engine, photo, 6);
    const Preview chosen = co_await std::move(choosing);
    if (chosen.path) {
        check(QStringLiteral("Auto, lossless off → AVIF"),
              QFileInfo(*chosen.path).suffix() == QLatin1String("avif"),
              [&chosen] { return QFileInfo(*chosen.path).fileName(); });
        QFile::remove(*chosen.path);
    }

    // A fixed format keeps the Auto choice out of the comparison, so that the two sizes differ by
    // quality alone.
    media.setImageFormat(Format::avif);
    media.setLossless(false);
    // The setter takes a fraction, so 0.15 and 0.92 are the 15 and 92 of the label.
    QCoro::Task<void> sizing = qualityPair(
        QStringLiteral("Custom photo quality changes the size (15 < 92)"), engine, photo, 6,
        [&media](double q) { media.setQuality(q); }, 0.15, 0.92);
    co_await std::move(sizing);
    // Comes after the last await, because the encodes above depend on the changed settings until
    // they finish.
    saved.restore();
}
