// The metadata group: a shrunk photo keeps its metadata in every output format, a shrunk iPhone
// video keeps its QuickTime keys, other applications' files are refused and files go to the
// engine and page of their type. The shrinks replace their originals; the group undoes its own
// batches at its end, so the originals come back from the Trash.
#include <QDir>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "MediaSettings.h"
#include "Page.h"
#include "SelfTest.h"
#include "SelfTestText.h"
#include "Tools.h"

namespace {

using Format = MediaSettings::ImageFormat;

// The format tags of a file as ffprobe reads them; empty when it cannot.
QMap<QString, QString> formatTags(const QString& ffprobe, const QString& file) {
    // Filled as far as reading gets: a failed run, broken JSON or a missing "tags" object ends in
    // the handler below, and the caller sees the keys as missing. The "file:" prefix keeps a colon
    // in the path from being read as a protocol.
    QMap<QString, QString> tags;
    try {
        const QByteArray out = Tools::output(
            ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"),
                      QStringLiteral("file"), QStringLiteral("-show_entries"), QStringLiteral("format_tags"),
                      QStringLiteral("-of"), QStringLiteral("json"), QStringLiteral("file:") + file});
        const nlohmann::json j = nlohmann::json::parse(out.constData(), out.constData() + out.size());
        const nlohmann::json& all = j.at("format").at("tags");
        // Values that aren't strings are passed over, because get would throw on them and end the
        // loop early.
        for (auto it = all.begin(); it != all.end(); ++it)
            if (it.value().is_string())
                tags.insert(QString::fromStdString(it.key()),
                            QString::fromStdString(it.value().get<std::string>()));
    } catch (const std::exception&) {
    }
    return tags;
}

}  // namespace

// Order matters here: settings and known batches are recorded before the first change, the shrinks
// follow with their checks, and the undo comes last because it takes away the outputs those checks
// read.
QCoro::Task<void> SelfTest::metadataTests(Scenario& s, QString dir) {
    MediaSettings& media = s.parts.mediaSettings;
    ShrinkEngine& engine = s.parts.shrinkMedia;
    ShrinkEngine& docs = s.parts.shrinkDocs;
    // Taken before the first setter, otherwise the restore at the end would bring back the values
    // of this test.
    const SavedMedia saved(media);
    QCoro::Task<QList<EditBatch>> listing = editBatches(s.core);
    const QList<EditBatch> before = co_await std::move(listing);
    // The batches that exist before the first shrink. The undo at the end receives this list to
    // tell them from the group's own, so it can't be read any later.
    const QStringList known = idsOf(before);
    media.setOutput(ShrinkOutput::replace);
    media.setMaxSide(0);
    media.setKeepMetadata(true);

    // One conversion: the extension of the source photo, the target format and whether it is
    // lossless.
    struct Row {
        const char* ext;
        Format format;
        bool lossless;
    };
    const Row rows[] = {{"jpg", Format::jxl, true},         {"jpg", Format::jxl, false},
                        {"jpg", Format::avif, false},       {"jpg", Format::heic, false},
                        {"jpg", Format::webp, false},       {"jpg", Format::jpeg, false},
                        {"tiff", Format::jxl, true},        {"tiff", Format::webp, true},
                        {"tiff", Format::autoFormat, true}, {"heic", Format::avif, false}};
    // Rows whose encoder isn't installed are skipped without a check: three of the ten need cjxl
    // and two need cwebp.
    const bool cjxl = Tools::find(QStringLiteral("cjxl")).has_value();
    const bool cwebp = Tools::find(QStringLiteral("cwebp")).has_value();
    for (int i = 0; i < int(std::size(rows)); ++i) {
        const Row& row = rows[i];
        if ((row.format == Format::jxl && !cjxl) || (row.format == Format::webp && !cwebp)) continue;
        const QString ext = QString::fromLatin1(row.ext);
        // The row number keeps the fixtures apart, as in meta-0.jpg and meta-1.jpg. Six rows start
        // from a jpg and would otherwise share one file, which replacing the original makes
        // unusable for the next row.
        const QString fixture = dir + QStringLiteral("/meta-%1.").arg(i) + ext;
        richPhoto(fixture, ext, s.sizes.metadataPhoto.width(), s.sizes.metadataPhoto.height());
        // The settings of the row go in as a callback. It holds its own copy of the row and only a
        // reference to the media settings, which outlive the task.
        QCoro::Task<EndState> running = shrinkOne(s, engine, fixture, [&media, row] {
            media.setImageFormat(row.format);
            media.setLossless(row.lossless);
            media.setQuality(0.6);
        });
        const EndState end = co_await std::move(running);
        const QString name = QStringLiteral("Shrink keeps all metadata: ") + ext.toUpper() +
                             QStringLiteral(" → ") + MediaSettings::label(row.format) +
                             (row.lossless ? QStringLiteral(" lossless") : QString());
        // Only a finished job can pass. A skipped one fails as well, since it leaves no converted
        // file to compare, and its end state becomes the detail.
        if (end && end->kind == ShrinkEngine::State::Kind::done) {
            // Lists what the output no longer has; an empty list means that everything was kept.
            const QStringList lost = lostMetadata(end->output);
            check(name, lost.isEmpty(),
                  [&lost] { return QStringLiteral("lost ") + lost.join(QStringLiteral(", ")); });
        } else {
            check(name, false, [end] { return describeEnd(end); });
        }
    }

    const std::optional<QString> ffmpeg = Tools::find(QStringLiteral("ffmpeg"));
    const std::optional<QString> ffprobe = Tools::find(QStringLiteral("ffprobe"));
    // Both tools are needed, one to make the clip and one to read the result; if either is absent,
    // the video part records no check.
    if (ffmpeg && ffprobe) {
        const QString video = dir + QStringLiteral("/meta-live.mov");
        const QSize clip = s.sizes.metadataClip;
        QStringList args =
            lavfiInput(QStringLiteral("testsrc2=size=%1x%2:rate=30").arg(clip.width()).arg(clip.height()));
        // A very low CRF makes a large source, which leaves HEVC room to save. A clip that is
        // already compact could be skipped, and that counts as a failure below.
        args << QStringLiteral("-t") << QString::number(s.sizes.metadataClipSeconds) << QStringLiteral("-c:v")
             << QStringLiteral("libx264") << QStringLiteral("-crf") << QStringLiteral("6")
             << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
        for (const auto& [key, value] : quickTimeKeys())
            args << QStringLiteral("-metadata") << key + QLatin1Char('=') + value;
        // Without this flag the MOV muxer drops keys it doesn't know, and the clip would start out
        // without the metadata under test.
        args << QStringLiteral("-movflags") << QStringLiteral("use_metadata_tags") << video;
        // An error is swallowed here; the shrink below then reports how the clip fared.
        try {
            Tools::run(*ffmpeg, args);
        } catch (const std::exception&) {
        }
        // Needs the finished clip, so it follows the encoding and comes before the shrink.
        writeQuickTimeKeys(*ffmpeg, video);
        QCoro::Task<EndState> running = shrinkOne(s, engine, video, [&media] {
            media.setVideoFormat(MediaSettings::VideoFormat::hevc);
            media.setRate(MediaSettings::RateControl::quality);
            media.setVideoQuality(0.5);
        });
        const EndState end = co_await std::move(running);
        const QString name = QStringLiteral("Shrink keeps iPhone video metadata");
        if (end && end->kind == ShrinkEngine::State::Kind::done) {
            const QMap<QString, QString> tags = formatTags(*ffprobe, end->output);
            QStringList missing;
            // Tests presence, not equality: an absent key and an empty value both count as
            // missing. The detail drops the common prefix, so com.apple.quicktime.make is shown as
            // "make".
            for (const auto& [key, value] : quickTimeKeys())
                if (tags.value(key).isEmpty())
                    missing.append(key.mid(QStringLiteral("com.apple.quicktime.").size()));
            check(name + QStringLiteral(" (location, Live Photo ID, camera, date)"), missing.isEmpty(),
                  [&missing] { return QStringLiteral("missing ") + SelfTestText::list(missing); });
        } else {
            check(name, false, [end] { return describeEnd(end); });
        }
    }

    const QString home = QDir::homePath();
    // None of these files is created here. The picture in the home folder is the counterpart:
    // without it an engine that refuses everything would pass.
    check(QStringLiteral("Shrink refuses other apps' data"),
          !takes(engine, home + QStringLiteral("/Library/Group Containers/group.com.apple.notes/x.png")) &&
              !takes(engine, QStringLiteral("/Applications/X.app/Contents/Resources/a.png")) &&
              takes(engine, home + QStringLiteral("/Pictures/a.png")));
    // One engine must accept a type and the other refuse one. The page names are tested as well:
    // "shrink" and "compress" both lead to the media page.
    check(QStringLiteral("Shrink routes by type"),
          takes(engine, QStringLiteral("/tmp/a.mov")) && !takes(docs, QStringLiteral("/tmp/a.jpg")) &&
              Pages::named(QStringLiteral("shrink")) == Page::shrinkMedia &&
              Pages::named(QStringLiteral("compress")) == Page::shrinkMedia &&
              Pages::named(QStringLiteral("shrinkDocs")) == Page::shrinkDocs);

    // The originals went to the Trash: the group's own batches are undone.
    QCoro::Task<void> undoing = undoOwnBatches(s, known);
    // Awaited before the settings are restored, so the group has put its files back by the time it
    // returns.
    co_await std::move(undoing);
    saved.restore();
}
