// The shrink phase over the real application state, core, encoders and Trash on a machine that
// lacks cjxl, cwebp, djxl, ffmpeg, 7zz, zstd and Ghostscript (the tool lookup searches a folder
// of links to every other tool): the checks it records are exactly those such a machine
// allows, in order, and afterwards the media and document settings, the Trash and the
// lifetime savings are as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "AppRoot.h"
#include "AppState.h"
#include "DocSettings.h"
#include "KeepAwake.h"
#include "MediaSettings.h"
#include "SavingsSummary.h"
#include "SelfTest.h"
#include "TestMain.h"
#include "Tools.h"
#include "Trash.h"

namespace {

// Hands out the constant token 1 and ignores its return, so the code under test can begin and end
// as often as it likes without holding the machine awake.
class NoKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString&) override { return 1; }
    void end(Token) override {}
};

// Links to every program of /usr/bin and /bin but the left-out ones.
QString toolsWithout(const QString& folder, const QStringList& missing) {
    // Creates the parents too, and succeeds when the folder is already there.
    QDir().mkpath(folder);
    for (const QString& bin : {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}) {
        // System adds broken links to the listing; a link made to one of those simply leads
        // nowhere, as the original does.
        QDirIterator it(bin, QDir::Files | QDir::System);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QFileInfo(path).fileName();
            // Whole names are compared, so leaving out "gs" drops that one program and not others
            // that start with the same letters. A name found in both folders is linked once: the
            // second QFile::link fails because the link exists, its result is ignored, and the
            // /usr/bin entry stays.
            if (!missing.contains(name)) QFile::link(path, folder + QLatin1Char('/') + name);
        }
    }
    return folder;
}

// Keeps order and duplicates, so comparing the result with a list also notices a check recorded
// twice or at another place.
QStringList namesOf(const QList<SelfTest::Check>& checks) {
    QStringList names;
    for (const SelfTest::Check& c : checks) names.append(c.name);
    return names;
}

// What the home Trash holds: the items and their records.
QString trashed() {
    // Collects names, not contents: first the items, then the records. entryList sorts by name
    // unless told otherwise, so two snapshots of an unchanged Trash are equal strings. Hidden is
    // needed for items whose names start with a dot, and a Trash folder that doesn't exist yet
    // adds nothing.
    QStringList names;
    for (const char* part : {"/files", "/info"})
        names += QDir(FreedesktopTrash::homeTrash() + QLatin1String(part))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    return names.join(QLatin1Char('\n'));
}

// Runs in a fixed order: narrow the tool lookup, build the application, choose settings, take the
// "before" values, run the phase, then compare. A snapshot taken any later would already hold the
// phase's own changes.
TEST(SelfTestShrinkPhase, WithoutTheOptionalToolsRecordsTheirListAndLeavesNothingBehind) {
    // Set before the application is built, so a lookup made while building sees the reduced folder
    // too.
    Tools::overrideFolders(QStringList{toolsWithout(
        TestEnv::freshDir(QStringLiteral("bin")),
        {QStringLiteral("cjxl"), QStringLiteral("cwebp"), QStringLiteral("djxl"), QStringLiteral("ffmpeg"),
         QStringLiteral("7zz"), QStringLiteral("zstd"), QStringLiteral("gs")})});
    // Declared before the AppRoot because deps carries a plain pointer to it: locals are destroyed
    // in reverse order, so it outlives its user.
    NoKeepAwake keepAwake;
    AppRoot::Deps deps;
    deps.keepAwake = &keepAwake;
    // Does nothing if called; the phase is started by hand further down.
    deps.selfTest = [](AppState&, const QString&) {};
    AppRoot built(std::move(deps));
    AppState& state = built.state();
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();

    // A run folder in the home folder with the fixture photo, as the run makes them.
    const QString folder = QDir::homePath() + QStringLiteral("/plenko-selftest-phase");
    // The process id keeps this folder apart from that of another test process running at the same
    // time.
    const QString root = folder + QStringLiteral("/corvane-e2e-%1").arg(qint64(::getpid()));
    SelfTest::jpeg(root + QStringLiteral("/Photos/p1.jpg"), 600, 400, 0, 0.95, true);
    MediaSettings& media = built.mediaSettings();
    DocSettings& docs = built.docSettings();
    // Values picked here rather than left alone: a phase that reset a setting to its default
    // instead of restoring it would show wherever the two differ.
    media.setImageFormat(MediaSettings::ImageFormat::png);
    media.setVideoFormat(MediaSettings::VideoFormat::webm);
    media.setRate(MediaSettings::RateControl::cbr);
    media.setVideoQuality(0.3);
    media.setAudioFormat(MediaSettings::AudioFormat::mp3);
    docs.setArchive(DocSettings::ArchiveFormat::tarZst);
    const MediaSettings::Values mediaBefore = media.values();
    const ShrinkOutput outputBefore = media.output();
    const DocSettings::Values docsBefore = docs.values();
    const std::optional<SavingsSummary> savedBefore = TestEnv::waitFor(SavingsSummary::load(*state.core()));
    const QString trashBefore = trashed();

    // The list is shared by the whole process, so checks left by something earlier would stand
    // ahead of the expected ones.
    SelfTest::checks().clear();
    SelfTest::Scenario scenario(built.selfTestParts(), *state.core(), root);
    // Waits for the whole phase, so the list is complete when read; scenario stays alive until
    // then.
    TestEnv::waitFor(SelfTest::shrinkChecks(scenario));
    // Ends the override before the assertions, since a failing ASSERT returns at once and would
    // leave the reduced folder in force for later tests.
    Tools::overrideFolders(std::nullopt);

    // A skipped check is recorded under a name that holds the reason, so names alone tell which
    // way the phase went: "zip → tar.zst (skipped: zstd not installed)" stands where zstd could
    // not be found. A missing, extra or reordered check fails the comparison.
    const QStringList expected{
        QStringLiteral("Compress photo → AVIF"),
        QStringLiteral("Compress photo → HEIC"),
        QStringLiteral("Compress photo → JPEG"),
        QStringLiteral("savings: shrink to a folder isn't counted as saved"),
        QStringLiteral("Compressions logged in History"),
        QStringLiteral("savings: shrink with replace adds to Media shrunk, not to Removed"),
        QStringLiteral("Replace mode: original to Trash, compressed file in its place"),
        QStringLiteral("History knows where the original went"),
        QStringLiteral("Undo restores the original and removes the copy"),
        QStringLiteral("savings: shrink undo goes back"),
        QStringLiteral("Lossless Auto from TIFF keeps identical pixels"),
        QStringLiteral("Auto, lossless off → AVIF"),
        QStringLiteral("Custom photo quality changes the size (15 < 92)"),
        QStringLiteral("Shrink keeps all metadata: JPG → AVIF"),
        QStringLiteral("Shrink keeps all metadata: JPG → HEIC"),
        QStringLiteral("Shrink keeps all metadata: JPG → JPEG"),
        QStringLiteral("Shrink keeps all metadata: TIFF → Auto (best) lossless"),
        QStringLiteral("Shrink keeps all metadata: HEIC → AVIF"),
        QStringLiteral("Shrink refuses other apps' data"),
        QStringLiteral("Shrink routes by type"),
        QStringLiteral("Shrink Media takes audio, Documents doesn't"),
        QStringLiteral("Audio: WAV → FLAC decodes to identical PCM"),
        QStringLiteral("Audio: WAV → Apple Lossless, identical samples"),
        QStringLiteral("Audio: WAV → AAC 256 (built in)"),
        QStringLiteral("Audio: lossy files skipped unless re-encoding is allowed"),
        QStringLiteral("Audio: Opus (skipped: no ffmpeg)"),
        QStringLiteral("PDF max (skipped: Ghostscript not installed)"),
        QStringLiteral("PDF lossless (qpdf) keeps all pages"),
        QStringLiteral("PDF smaller (qpdf) keeps all pages"),
        QStringLiteral("Signed PDFs are left alone"),
        QStringLiteral("Office lock files (~$) are never queued"),
        QStringLiteral("docx re-zipped: passes zip -T, same parts"),
        QStringLiteral("zip → tar.xz, same file list"),
        QStringLiteral("zip → 7z (skipped: 7zz not installed)"),
        QStringLiteral("zip → tar.zst (skipped: zstd not installed)"),
        QStringLiteral("Large log → .log.xz, identical when decompressed"),
        QStringLiteral("Keep openable (skipped: no on-disk compression here)"),
        QStringLiteral("Folders can be archived; home and apps can't"),
        QStringLiteral("Archive folder: tar.xz with every file, folder in the Trash"),
        QStringLiteral("savings: archived folder counts as Documents shrunk"),
        QStringLiteral("Archive folder undo: folder back, archive gone"),
    };
    // EXPECT lets the test go on, so the loop below can still print the detail of a check that
    // failed.
    EXPECT_EQ(namesOf(SelfTest::checks()), expected);
    // What needs none of the missing tools passes; the audio shrinks need ffmpeg.
    for (const SelfTest::Check& c : SelfTest::checks()) {
        // The prefix exempts the FLAC, Apple Lossless and AAC checks. "Audio: lossy files
        // skipped…" and "Audio: Opus (skipped…)" don't match it and must pass.
        if (!c.name.startsWith(QLatin1String("Audio: WAV"))) {
            EXPECT_TRUE(c.ok) << c.name.toStdString() << " — " << c.detail.toStdString();
        }
    }

    EXPECT_EQ(media.values(), mediaBefore);
    EXPECT_EQ(media.output(), outputBefore);
    EXPECT_EQ(docs.values(), docsBefore);
    // Compared as std::string so that a failure prints the names.
    EXPECT_EQ(trashed().toStdString(), trashBefore.toStdString());
    const std::optional<SavingsSummary> savedAfter = TestEnv::waitFor(SavingsSummary::load(*state.core()));
    // Either load may come back empty, and the lines below dereference both.
    ASSERT_TRUE(savedBefore && savedAfter);
    // The figures needn't stay still during the phase, which records checks on savings going up
    // and back; what counts is that they end where they began.
    EXPECT_EQ(savedAfter->removed, savedBefore->removed);
    EXPECT_EQ(savedAfter->shrunkMedia, savedBefore->shrunkMedia);
    EXPECT_EQ(savedAfter->shrunkDocs, savedBefore->shrunkDocs);
    EXPECT_EQ(savedAfter->total, savedBefore->total);
    // The phase removed its working folders; the fixture is the run's own.
    QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Looks one level deep: anything beside the run folder is a leftover, while the contents of
    // the run folder itself are not examined.
    EXPECT_EQ(left, QStringList{QFileInfo(root).fileName()});
}

}  // namespace
