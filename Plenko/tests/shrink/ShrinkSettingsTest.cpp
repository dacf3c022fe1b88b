// The shrink settings: defaults, exact raw values, reading and writing the settings store
// (written on every assignment, observers told only of changes), the corrections of
// options(), and the fallbacks when tools are missing (tests pick the tool folders).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "Defaults.h"
#include "DocSettings.h"
#include "MediaSettings.h"
#include "ShrinkOptions.h"
#include "TestMain.h"
#include "Tools.h"

namespace {

using M = MediaSettings;
using D = DocSettings;

// Runs the media and document settings against a throwaway JSON store and a private tool folder,
// so neither the user's settings nor the installed programs affect the results. A case builds a
// store, puts MediaSettings or DocSettings on top of it, changes values through the setters or
// directly in the store, and compares three views: the stored raw value, values() as chosen, and
// options() as corrected for use. The store has to outlive the settings objects, which refer to
// it, so it is declared first. The tool folder starts empty, and fake programs are added when a
// case needs them.
class ShrinkSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = TestEnv::freshDir(QStringLiteral("settings"));
        tools = dir + QStringLiteral("/bin");
        QDir().mkpath(tools);
        Tools::overrideFolders(QStringList{tools});
    }
    // The override belongs to Tools and not to this object, so it would outlast the test; nullopt
    // takes it back.
    void TearDown() override { Tools::overrideFolders(std::nullopt); }

    // The first list entry takes the place of the program name, so launch arguments start after
    // it, as a dashed key followed by its value. Two calls in one test would share the same
    // settings.json.
    std::unique_ptr<Defaults> store(const QStringList& arguments = {}) {
        return std::make_unique<Defaults>(dir + QStringLiteral("/settings.json"),
                                          QStringList{QStringLiteral("plenko")} + arguments);
    }

    void install(const QString& name) {
        const QString path = tools + QLatin1Char('/') + name;
        TestEnv::writeFile(path, "#!/bin/sh\nexit 0\n");
        QFile(path).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }

    QString dir;
    QString tools;
};

TEST_F(ShrinkSettingsTest, NothingStoredGivesTheDefaults) {
    auto d = store();
    MediaSettings media(*d);
    // Comparing with Values{} alone would still pass if a default were altered, since both sides
    // would change together. The literal checks below pin the important defaults one by one.
    EXPECT_EQ(media.values(), M::Values{});
    EXPECT_EQ(media.values().imageFormat, M::ImageFormat::autoFormat);
    EXPECT_EQ(media.values().quality, 0.75);
    EXPECT_EQ(media.values().videoFormat, M::VideoFormat::hevc);
    EXPECT_EQ(media.values().bitrate, 8000);
    EXPECT_EQ(media.values().audio, M::Audio::k160);
    EXPECT_TRUE(media.values().keepMetadata);
    EXPECT_TRUE(media.values().lossless);
    EXPECT_FALSE(media.values().photosDownload);
    EXPECT_EQ(media.output(), ShrinkOutput::beside);
    EXPECT_EQ(media.folder(), std::nullopt);
    DocSettings docs(*d);
    EXPECT_EQ(docs.values(), D::Values{});
    EXPECT_EQ(docs.values().archive, D::ArchiveFormat::tarXz);
    EXPECT_FALSE(docs.values().keepOpenable);
    EXPECT_EQ(docs.output(), ShrinkOutput::beside);
    // Creating them wrote nothing.
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/settings.json")));
}

TEST_F(ShrinkSettingsTest, StoredValuesAreMatchedExactly) {
    // Launch arguments arrive as text, yet this one must come out as the number 2500. The Boolean
    // is stricter: the text "false" stored below is ignored and the default true stays.
    auto d = store({QStringLiteral("-cmpBitrate"), QStringLiteral("2500")});
    d->set(QStringLiteral("cmpImageFormat"), QStringLiteral("JPEG"));
    d->set(QStringLiteral("cmpSpeed"), QStringLiteral("Small"));
    d->set(QStringLiteral("cmpOutput"), QStringLiteral("Replace"));
    d->set(QStringLiteral("cmpQuality"), 0.6);
    d->set(QStringLiteral("cmpMaxSide"), 2.5);                           // not a whole number
    d->set(QStringLiteral("cmpKeepMetadata"), QStringLiteral("false"));  // a text, not a Boolean
    d->set(QStringLiteral("cmpAudioFormat"), QStringLiteral("opus"));
    d->set(QStringLiteral("cmpFolder"), QStringLiteral("/media/Out"));
    d->set(QStringLiteral("docPDF"), QStringLiteral("MAX"));
    d->set(QStringLiteral("docArchive"), QStringLiteral("sevenZip"));
    d->set(QStringLiteral("docOffice"), QStringLiteral("images"));
    d->set(QStringLiteral("docKeepOpenable"), true);
    MediaSettings media(*d);
    // Each rejected text here names a valid choice other than the default, so a match that ignored
    // case would show up as jpeg, small or replace instead of the default.
    EXPECT_EQ(media.values().imageFormat, M::ImageFormat::autoFormat);
    EXPECT_EQ(media.values().speed, M::EncodeSpeed::balanced);
    EXPECT_EQ(media.output(), ShrinkOutput::beside);
    EXPECT_EQ(media.values().quality, 0.6);
    EXPECT_EQ(media.values().videoQuality, 0.6);  // none of its own: the photo quality
    EXPECT_EQ(media.values().maxSide, 0);
    EXPECT_TRUE(media.values().keepMetadata);
    EXPECT_EQ(media.values().bitrate, 2500);  // a launch argument
    EXPECT_EQ(media.values().audioFormat, M::AudioFormat::opus);
    EXPECT_EQ(media.folder(), std::optional<QString>(QStringLiteral("/media/Out")));
    DocSettings docs(*d);
    EXPECT_EQ(docs.values().pdf, D::PDFMode::lossless);
    // No 7zz is in the tool folder, yet the choice is kept: values() reports what was stored, and
    // only options() takes the tools into account.
    EXPECT_EQ(docs.values().archive, D::ArchiveFormat::sevenZip);
    EXPECT_EQ(docs.values().office, D::OfficeMode::images);
    EXPECT_TRUE(docs.values().keepOpenable);

    d->set(QStringLiteral("cmpImageFormat"), QStringLiteral("jpeg"));
    d->set(QStringLiteral("cmpSpeed"), QStringLiteral("small"));
    d->set(QStringLiteral("cmpOutput"), QStringLiteral("replace"));
    // A stored video quality ends the borrowing from the photo quality: 0.3 is expected below
    // while cmpQuality is still 0.6.
    d->set(QStringLiteral("cmpVideoQuality"), 0.3);
    MediaSettings again(*d);
    EXPECT_EQ(again.values().imageFormat, M::ImageFormat::jpeg);
    EXPECT_EQ(again.values().speed, M::EncodeSpeed::small);
    EXPECT_EQ(again.output(), ShrinkOutput::replace);
    EXPECT_EQ(again.values().videoQuality, 0.3);
}

TEST_F(ShrinkSettingsTest, EveryAssignmentIsWrittenAndOnlyChangesNotify) {
    auto d = store();
    MediaSettings media(*d);
    QSignalSpy changed(&media, &MediaSettings::changed);
    media.setRate(M::RateControl::quality);  // its current value
    // The store was empty before, so finding the key proves that assigning the current value
    // writes it, even though no signal follows.
    EXPECT_EQ(d->string(QStringLiteral("cmpRate")), std::optional<QString>(QStringLiteral("quality")));
    EXPECT_EQ(changed.count(), 0);
    media.setImageFormat(M::ImageFormat::webp);
    media.setQuality(0.5);
    media.setMaxSide(2048);
    media.setLossless(false);
    media.setOutput(ShrinkOutput::folder);
    media.setFolder(QStringLiteral("/srv/out"));
    // One signal for each of the six setters above, since each moves its value away from the
    // default; the earlier setRate added none.
    EXPECT_EQ(changed.count(), 6);
    EXPECT_EQ(d->string(QStringLiteral("cmpImageFormat")), std::optional<QString>(QStringLiteral("webp")));
    EXPECT_EQ(d->object(QStringLiteral("cmpQuality")).toDouble(), 0.5);
    EXPECT_EQ(d->integer(QStringLiteral("cmpMaxSide")), std::optional<qint64>(2048));
    EXPECT_EQ(d->strictBool(QStringLiteral("cmpJxlLossless")), std::optional<bool>(false));
    EXPECT_EQ(d->string(QStringLiteral("cmpOutput")), std::optional<QString>(QStringLiteral("folder")));
    // The photo quality is now 0.5, but this object's video quality stayed at 0.75. Without this
    // write the restored object would borrow 0.5, and the comparison of all values below would
    // fail.
    media.setVideoQuality(0.75);  // unchanged, but stored: no longer taken from the photo quality
    EXPECT_EQ(changed.count(), 6);
    MediaSettings restored(*d);
    EXPECT_EQ(restored.values(), media.values());
    EXPECT_EQ(restored.folder(), std::optional<QString>(QStringLiteral("/srv/out")));
    // Clearing the folder removes the key instead of storing an empty text, so a later read finds
    // no folder at all.
    media.setFolder(std::nullopt);
    EXPECT_FALSE(d->contains(QStringLiteral("cmpFolder")));

    DocSettings docs(*d);
    QSignalSpy docChanged(&docs, &DocSettings::changed);
    docs.setArchive(D::ArchiveFormat::tarXz);
    EXPECT_EQ(d->string(QStringLiteral("docArchive")), std::optional<QString>(QStringLiteral("tarXz")));
    EXPECT_EQ(docChanged.count(), 0);
    docs.setText(D::TextFormat::zst);
    docs.setFolder(QStringLiteral("/srv/docs"));
    EXPECT_EQ(docChanged.count(), 2);
    // A fresh object on the same store shows that the value was really written, not just held in
    // docs.
    EXPECT_EQ(DocSettings(*d).values().text, D::TextFormat::zst);
    EXPECT_EQ(DocSettings(*d).folder(), std::optional<QString>(QStringLiteral("/srv/docs")));
}

TEST_F(ShrinkSettingsTest, OptionsCorrectWhatCannotBeHonoured) {
    auto d = store();
    MediaSettings media(*d);
    media.setImageFormat(M::ImageFormat::heic);
    // Lossless is still at its default, true. HEIC turns it off in the options only, so the choice
    // is there again when another format is picked.
    EXPECT_FALSE(media.options().media.lossless);
    EXPECT_TRUE(media.values().lossless);
    EXPECT_TRUE(media.imageQualityMatters());
    media.setImageFormat(M::ImageFormat::png);
    media.setLossless(false);
    // PNG is lossless whatever the flag says, so the quality has no effect even with lossless off.
    EXPECT_FALSE(media.imageQualityMatters());
    for (const M::ImageFormat f : {M::ImageFormat::jxl, M::ImageFormat::webp}) {
        media.setImageFormat(f);
        media.setLossless(true);
        EXPECT_FALSE(media.imageQualityMatters());
        media.setLossless(false);
        EXPECT_TRUE(media.imageQualityMatters());
    }
    // The first two rows are pairs that AV1 does not support, which become quality. The last two
    // must pass through unchanged, showing that neither AV1 nor lossless is corrected wholesale.
    struct Rate {
        M::VideoFormat format;
        M::RateControl chosen;
        M::RateControl given;
    } rates[] = {{M::VideoFormat::av1, M::RateControl::cbr, M::RateControl::quality},
                 {M::VideoFormat::av1, M::RateControl::lossless, M::RateControl::quality},
                 {M::VideoFormat::av1, M::RateControl::vbr, M::RateControl::vbr},
                 {M::VideoFormat::webm, M::RateControl::lossless, M::RateControl::lossless}};
    for (const Rate& r : rates) {
        media.setVideoFormat(r.format);
        media.setRate(r.chosen);
        EXPECT_EQ(media.options().media.rate, r.given);
        EXPECT_EQ(media.values().rate, r.chosen);
    }
    // The bitrate has a floor of 100: 50 is raised to 100, 100 is kept, and 101 shows that values
    // above the floor are not rounded.
    for (const auto& [chosen, given] : {std::pair{50, 100}, {100, 100}, {101, 101}}) {
        media.setBitrate(chosen);
        EXPECT_EQ(media.options().media.bitrate, given);
    }
    media.setOutput(ShrinkOutput::folder);
    media.setFolder(QStringLiteral("/srv/out"));
    const ShrinkOptions o = media.options();
    EXPECT_EQ(o.output, ShrinkOutput::folder);
    EXPECT_EQ(o.folder, std::optional<QString>(QStringLiteral("/srv/out")));
    EXPECT_EQ(o.clip, std::nullopt);
    // Media options leave the document half at its defaults; the last check of the next test shows
    // the reverse for document options.
    EXPECT_EQ(o.docs, D::Values{});
    // The Photos form: replaced, HEIC or HEVC, lossy, with metadata; the folder kept.
    const ShrinkOptions photos = o.forPhotos();
    EXPECT_EQ(photos.output, ShrinkOutput::replace);
    EXPECT_EQ(photos.folder, o.folder);
    // The last pass of the format loop left WebP selected, so HEIC here can only come from
    // forPhotos().
    EXPECT_EQ(photos.media.imageFormat, M::ImageFormat::heic);
    EXPECT_FALSE(photos.media.lossless);
}

TEST_F(ShrinkSettingsTest, MissingToolsFallBackInTheOptionsOnly) {
    auto d = store();
    MediaSettings media(*d);
    DocSettings docs(*d);
    media.setAudioFormat(M::AudioFormat::opus);
    docs.setPdf(D::PDFMode::max);
    docs.setArchive(D::ArchiveFormat::sevenZip);
    docs.setText(D::TextFormat::zst);
    // Nothing installed.
    EXPECT_EQ(media.options().media.audioFormat, M::AudioFormat::flac);
    EXPECT_FALSE(MediaSettings::available(M::VideoFormat::hevc));
    // Automatic with lossless on counts as lossy while cjxl is absent, so the quality matters. The
    // same call gives false once cjxl is installed below.
    EXPECT_TRUE(media.imageQualityMatters());  // automatic lossless without cjxl
    EXPECT_EQ(docs.options().docs.pdf, D::PDFMode::lossless);
    EXPECT_EQ(docs.options().docs.archive, D::ArchiveFormat::tarXz);
    EXPECT_EQ(docs.options().docs.text, D::TextFormat::xz);
    docs.setArchive(D::ArchiveFormat::tarZst);
    EXPECT_EQ(docs.options().docs.archive, D::ArchiveFormat::tarXz);
    EXPECT_EQ(media.values().audioFormat, M::AudioFormat::opus);
    EXPECT_EQ(docs.values().pdf, D::PDFMode::max);

    // The settings objects are not rebuilt after this, so the changed answers below show that
    // tools are looked up again on each call.
    for (const char* tool : {"ffmpeg", "cjxl", "gs", "zstd"}) install(QLatin1String(tool));
    EXPECT_EQ(media.options().media.audioFormat, M::AudioFormat::opus);
    EXPECT_TRUE(MediaSettings::available(M::VideoFormat::av1));
    EXPECT_FALSE(media.imageQualityMatters());
    EXPECT_EQ(docs.options().docs.pdf, D::PDFMode::max);
    // The archive choice is still tarZst from before the install, so the fallback to tarXz lifts
    // without a new assignment.
    EXPECT_EQ(docs.options().docs.archive, D::ArchiveFormat::tarZst);
    EXPECT_EQ(docs.options().docs.text, D::TextFormat::zst);
    docs.setArchive(D::ArchiveFormat::sevenZip);
    EXPECT_EQ(docs.options().docs.archive, D::ArchiveFormat::tarXz);  // no 7zz yet
    install(QStringLiteral("7zz"));
    EXPECT_EQ(docs.options().docs.archive, D::ArchiveFormat::sevenZip);
    EXPECT_TRUE(docs.options().keepMetadata);
    EXPECT_EQ(docs.options().media, M::Values{});
}

TEST(ShrinkChoices, RawValuesAndDerivedFacts) {
    EXPECT_EQ(fromRaw<ShrinkOutput>(QStringLiteral("replace")), std::optional(ShrinkOutput::replace));
    EXPECT_EQ(fromRaw<ShrinkOutput>(QStringLiteral("Replace")), std::nullopt);
    EXPECT_EQ(fromRaw<ShrinkOutput>(QStringLiteral("BESIDE")), std::nullopt);
    EXPECT_EQ(fromRaw<ShrinkKind>(QStringLiteral("docs")), std::optional(ShrinkKind::docs));
    EXPECT_EQ(fromRaw<M::ImageFormat>(QStringLiteral("JPEG")), std::nullopt);
    // The raw value and the file extension differ: "jpeg" is stored, "jpg" is used for files.
    EXPECT_EQ(MediaSettings::ext(*fromRaw<M::ImageFormat>(QStringLiteral("jpeg"))), QStringLiteral("jpg"));
    EXPECT_EQ(rawValue(M::ImageFormat::autoFormat), QStringLiteral("auto"));
    EXPECT_EQ(MediaSettings::label(M::ImageFormat::png), QStringLiteral("PNG (lossless)"));
    EXPECT_EQ(MediaSettings::label(M::RateControl::vbr), QStringLiteral("Average bitrate (VBR)"));
    // List equality also checks the order of the cases, not just which ones exist.
    EXPECT_EQ(allCases<D::ArchiveFormat>(),
              (QList<D::ArchiveFormat>{D::ArchiveFormat::tarXz, D::ArchiveFormat::sevenZip,
                                       D::ArchiveFormat::tarZst}));
    // Tries each format with each rate control. The checks inside the loop run only for
    // unsupported pairs, so the final count of 2 is what catches a supports() that accepts
    // everything.
    int unsupported = 0;
    for (const M::VideoFormat f : allCases<M::VideoFormat>())
        for (const M::RateControl r : allCases<M::RateControl>())
            if (!MediaSettings::supports(f, r)) {
                ++unsupported;
                EXPECT_EQ(f, M::VideoFormat::av1);
                EXPECT_TRUE(r == M::RateControl::cbr || r == M::RateControl::lossless);
            }
    EXPECT_EQ(unsupported, 2);
    // Results follow the declaration order of the audio cases; the first and last have no bitrate
    // of their own and give nullopt, not 0.
    QList<std::optional<int>> rates;
    for (const M::Audio a : allCases<M::Audio>()) rates.append(MediaSettings::kbps(a));
    EXPECT_EQ(rates, (QList<std::optional<int>>{std::nullopt, 96, 128, 160, 256, std::nullopt}));
    QList<M::AudioFormat> lossless;
    for (const M::AudioFormat f : allCases<M::AudioFormat>())
        if (MediaSettings::lossless(f)) lossless.append(f);
    EXPECT_EQ(lossless, (QList<M::AudioFormat>{M::AudioFormat::flac, M::AudioFormat::alac}));
    EXPECT_EQ(ShrinkSkip(QString()).message(), QString());
}

}  // namespace
