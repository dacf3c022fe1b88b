// AudioEncoder: the refusals, the codec names, the description and the length rule as tables;
// WAV chunks walked; and with ffmpeg, one-second files made here: FLAC and Apple Lossless of a
// 16-bit WAV decode to the same samples (and only they get the "checked" note), a 32-bit WAV
// into FLAC fails the check, Opus never carries the cover that Apple Lossless keeps, and an MP3
// is refused for FLAC.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QtEndian>

#include "AudioEncoder.h"
#include "CoreError.h"
#include "MediaCommand.h"
#include "QStringPrint.h"
#include "StopFlag.h"
#include "TestMain.h"
#include "Tools.h"

namespace {

using Target = MediaSettings::AudioFormat;
using Codec = AudioEncoder::Codec;

// GTEST_SKIP returns from the function it stands in, so this has to be a macro: in a helper
// function it would leave the helper and the test body would run on. The do-while makes it one
// statement that takes a semicolon.
#define NEED_FFMPEG()                                                                          \
    do {                                                                                       \
        if (!Tools::find(QStringLiteral("ffmpeg")) || !Tools::find(QStringLiteral("ffprobe"))) \
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed";                            \
    } while (0)

// Runs ffmpeg to make a fixture; fails the test when it cannot.
void make(const QStringList& args) {
    QProcess p;
    // The lookup is dereferenced unchecked, so a test has to pass NEED_FFMPEG before it makes a
    // fixture. With -nostdin and -y ffmpeg neither reads the terminal nor asks before it
    // overwrites; either could hold the test until the timeout.
    p.start(*Tools::find(QStringLiteral("ffmpeg")),
            QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                        QStringLiteral("-y")} +
                args);
    // A fatal assertion leaves make alone, not the test that called it: the test goes on and meets
    // the missing file later. It also needs a function returning void, so make can't hand the path
    // back itself.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// A one-second sine with a title tag in the given sample format.
QString sine(const QString& path, const QString& codec, double seconds = 1.0) {
    // The codec sets the sample format and the extension of the path sets the container, so the
    // same helper makes WAV and MP3 files. The codec option stands after the input, where ffmpeg
    // applies it to the output.
    make({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
          QStringLiteral("sine=frequency=440:sample_rate=44100:duration=") + QString::number(seconds),
          QStringLiteral("-metadata"), QStringLiteral("title=Test Tone"), QStringLiteral("-c:a"), codec,
          path});
    return path;
}

// The other options keep their defaults; a test that needs more, such as a clip, sets it on the
// returned copy.
ShrinkOptions options(Target target, bool lossy = false) {
    ShrinkOptions o;
    o.media.audioFormat = target;
    o.media.audioLossy = lossy;
    return o;
}

// The encode's error text, or "" when it succeeded; "skip: " marks a refusal.
QString encodeError(const QString& src, const QString& out, const ShrinkOptions& o) {
    const AudioEncoder e;
    try {
        // waitFor runs the encode to its end and lets its exception out here, so the encoder on
        // the stack outlives the work. Nobody else holds the new stop flag, so nothing outside can
        // end the encode.
        TestEnv::waitFor(e.encode(src, out, o, std::make_shared<StopFlag>()));
        return QString();
    } catch (const ShrinkSkip& s) {
        return QStringLiteral("skip: ") + s.message();
    } catch (const CoreError& c) {
        return c.message();
    }
}

// The refusal follows from the codec, the target and the lossy switch alone, so the table needs no
// files and no ffmpeg.
TEST(AudioEncoder, RefusesWhatWouldNotWork) {
    // The flags are positional and all bool, so a swap would still compile. The first is false for
    // MP3 and the last is true for the float WAV; those two decide the rows below.
    const Codec floatWav{QStringLiteral("uncompressed"), true, true, true};
    const Codec wav{QStringLiteral("uncompressed"), true, true, false};
    const Codec mp3{QStringLiteral("MP3"), false, true, false};
    const QString floatText =
        QStringLiteral("32-bit float audio: FLAC and Apple Lossless can't store it exactly");
    struct Case {
        Codec codec;
        Target target;
        bool lossy;
        QString refusal;
    };
    // The lossy switch matters for a lossy target alone: MP3 to Opus is refused with false and
    // accepted with true, while MP3 to FLAC is refused even with true. Float samples stop FLAC and
    // Apple Lossless but not AAC, which doesn't promise the same samples.
    const Case cases[] = {
        {floatWav, Target::flac, false, floatText},
        {floatWav, Target::alac, false, floatText},
        {floatWav, Target::aac, false, QString()},
        {mp3, Target::flac, true,
         QStringLiteral("Already compressed (MP3); lossless would only make it bigger")},
        {mp3, Target::opus, false,
         QStringLiteral(
             "Already compressed (MP3). Turn on \u201cRe-encode lossy audio\u201d to convert it anyway")},
        {mp3, Target::opus, true, QString()},
        {wav, Target::flac, false, QString()},
    };
    // No refusal is an empty optional; value_or turns it into the empty string that the accepted
    // rows hold.
    for (const Case& c : cases)
        EXPECT_EQ(AudioEncoder::refusal(c.codec, c.target, c.lossy).value_or(QString()), c.refusal)
            << c.codec.name.toStdString() << int(c.target);
}

TEST(AudioEncoder, NamesCodecsAndDescribesResults) {
    struct Case {
        const char* ffprobeName;
        const char* name;
        bool lossless;
        bool floatSamples;
    };
    const Case cases[] = {{"alac", "Apple Lossless", true, false},
                          {"flac", "FLAC", true, false},
                          {"pcm_s16le", "uncompressed", true, false},
                          {"pcm_f32le", "uncompressed", true, true},
                          {"vorbis", "Ogg Vorbis", false, false},
                          {"wmav2", "WMA", false, false},
                          {"aac", "AAC", false, false},
                          {"tta", "compressed", false, false}};
    for (const Case& c : cases) {
        // Dereferenced unchecked, so a row may only hold a name for which codecNamed has an
        // answer. The last row shows the general one: "compressed", counted as lossy.
        const Codec got = *AudioEncoder::codecNamed(QLatin1String(c.ffprobeName));
        EXPECT_EQ(got.name, QLatin1String(c.name));
        EXPECT_EQ(got.lossless, c.lossless) << c.ffprobeName;
        EXPECT_EQ(got.floatSamples, c.floatSamples) << c.ffprobeName;
    }
    // No ffprobe answer: the extension decides.
    EXPECT_EQ(AudioEncoder::codec(QStringLiteral("/none/x.oga")).name, QStringLiteral("Ogg Vorbis"));
    EXPECT_TRUE(AudioEncoder::codec(QStringLiteral("/none/x.aiff")).lossless);

    const AudioEncoder e;
    // The lossy switch is on here as well, but the FLAC text leaves it out, since a lossless
    // target refuses lossy sources whatever the switch says. The AAC text below does name it.
    EXPECT_EQ(e.describe(QString(), options(Target::flac, true)),
              QStringLiteral("FLAC (lossless) · tags kept"));
    EXPECT_EQ(e.describe(QString(), options(Target::aac, true)),
              QStringLiteral("AAC 256 kbps · lossy files re-encoded · tags kept"));
    // The extension comes back without its dot, so callers add one. It follows the target, not the
    // source: the same a.wav gives m4a or opus.
    EXPECT_EQ(e.outputExtension(QStringLiteral("a.wav"), options(Target::alac)), QStringLiteral("m4a"));
    EXPECT_EQ(e.outputExtension(QStringLiteral("a.wav"), options(Target::opus)), QStringLiteral("opus"));
    EXPECT_TRUE(e.handles(QStringLiteral("/a/Song.WAV")));
    EXPECT_FALSE(e.handles(QStringLiteral("/a/song.mid")));
}

TEST(AudioEncoder, LengthRule) {
    // Takes the seconds of the source, of the result and of the clip, in that order, and gives the
    // error text, or "" when the length passes.
    const auto message = [](double s, double r, std::optional<double> clip) {
        try {
            AudioEncoder::checkLength(s, r, clip);
            return QString();
        } catch (const CoreError& e) {
            return e.message();
        }
    };
    // The allowance lies between these two cases: 0.4 s too long passes and 1.2 s fails. The
    // message rounds to whole seconds, so 181.2 reads as 181.
    EXPECT_EQ(message(180.0, 180.4, std::nullopt), QString());
    EXPECT_EQ(message(180.0, 181.2, std::nullopt),
              QStringLiteral("Check failed: 181 s long instead of 180 s"));
    // A length of 0 on either side means it isn't known, and then there is nothing to compare:
    // neither 0 against 12 nor 180 against 0 is an error.
    EXPECT_EQ(message(0, 12, std::nullopt), QString());
    EXPECT_EQ(message(180.0, 0, std::nullopt), QString());
    // A preview is measured against its clip.
    EXPECT_EQ(message(180.0, 6.0, 6.0), QString());
    // A clip longer than the source can't be filled, so 3 s from a 3 s source pass although the
    // clip asks for 6.
    EXPECT_EQ(message(3.0, 3.0, 6.0), QString());
    EXPECT_EQ(message(180.0, 12.0, 6.0), QStringLiteral("Check failed: 12 s long instead of 6 s"));
}

// The declared size is given apart from the body so that a test can make them disagree. The id
// must have four characters, as four bytes are read from it: "fmt " needs its space. A size of
// 4000 becomes the bytes A0 0F 00 00.
QByteArray chunk(const char* id, const QByteArray& body, quint32 declared) {
    char size[4];
    qToLittleEndian(declared, size);
    return QByteArray(id, 4) + QByteArray(size, 4) + body;
}

TEST(AudioEncoder, WaveDataWalksChunks) {
    const QString dir = TestEnv::freshDir(QStringLiteral("wave"));
    // The length is given because the literal holds NUL bytes, at which a plain conversion would
    // stop. The size field stays 0, so these cases also need a reader that doesn't rely on it.
    const QByteArray riff = QByteArray("RIFF\0\0\0\0WAVE", 12);
    // A LIST chunk of odd size is followed by a pad byte.
    const QString odd =
        TestEnv::writeFile(dir + QStringLiteral("/odd.wav"),
                           riff + chunk("LIST", "abc", 3) + QByteArray(1, '\0') + chunk("data", "PCMPCM", 6));
    // LIST starts at 12 and takes 8 + 3 bytes, the pad fills byte 23 and "data" starts at 24. A
    // walk that forgot the pad would read the next id one byte early and miss the samples.
    EXPECT_EQ(AudioEncoder::waveData(odd), QByteArray("PCMPCM"));
    // The chunk declares 4000 bytes and the file ends after 4: what is there is returned, not an
    // error.
    const QString cut =
        TestEnv::writeFile(dir + QStringLiteral("/cut.wav"), riff + chunk("data", "1234", 4000));
    EXPECT_EQ(AudioEncoder::waveData(cut), QByteArray("1234"));
    const QString bare = TestEnv::writeFile(dir + QStringLiteral("/bare.wav"), riff);
    // No data chunk gives nullopt, which differs from a data chunk without samples. The next case
    // has a chunk, but not that one.
    EXPECT_EQ(AudioEncoder::waveData(bare), std::nullopt);
    const QString none =
        TestEnv::writeFile(dir + QStringLiteral("/none.wav"), riff + chunk("fmt ", "0123", 4));
    EXPECT_EQ(AudioEncoder::waveData(none), std::nullopt);
}

TEST(AudioEncoder, LosslessResultsDecodeToTheSameSamples) {
    NEED_FFMPEG();
    const QString dir = TestEnv::freshDir(QStringLiteral("lossless"));
    const QString wav = sine(dir + QStringLiteral("/tone.wav"), QStringLiteral("pcm_s16le"));
    const AudioEncoder e;
    for (const Target t : {Target::flac, Target::alac}) {
        const QString out = dir + QStringLiteral("/tone.") + e.outputExtension(wav, options(t));
        // Fatal, because the checks below read the output file.
        ASSERT_EQ(encodeError(wav, out, options(t)), QString());
        // The digest covers the decoded samples, so a WAV, a FLAC and an M4A agree when they sound
        // the same, though their bytes differ.
        EXPECT_EQ(AudioEncoder::pcmDigest(out), AudioEncoder::pcmDigest(wav));
        // The encode ran on another AudioEncoder inside encodeError, so the note can't rest on
        // anything kept in that object.
        EXPECT_EQ(e.note(wav, out), QStringLiteral("Identical sound (checked)"));
        EXPECT_EQ(AudioEncoder::codec(out).name,
                  t == Target::flac ? QStringLiteral("FLAC") : QStringLiteral("Apple Lossless"));
    }
    // AAC shares the extension but was only measured, not compared.
    const QString aac = dir + QStringLiteral("/lossy.m4a");
    ASSERT_EQ(encodeError(wav, aac, options(Target::aac)), QString());
    EXPECT_EQ(e.note(wav, aac), std::nullopt);

    // FLAC keeps at most 24 of 32 bits: a tone computed in double precision uses all 32.
    const QString deep = dir + QStringLiteral("/deep.wav");
    // The amplitude of 0.7 keeps the tone clear of clipping. The samples are 32-bit integers, not
    // floats, so the refusal for float audio doesn't apply and the encode gets as far as its
    // check.
    make({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
          QStringLiteral("aevalsrc=0.7*sin(440*2*PI*t):s=44100:d=1"), QStringLiteral("-c:a"),
          QStringLiteral("pcm_s32le"), deep});
    const QString failed = encodeError(deep, dir + QStringLiteral("/deep.flac"), options(Target::flac));
    EXPECT_EQ(failed, QStringLiteral("Check failed: the result doesn't decode to the same sound"));
}

TEST(AudioEncoder, CoverArtStaysOutOfOpusAndLossyIsRefusedForFlac) {
    NEED_FFMPEG();
    const QString dir = TestEnv::freshDir(QStringLiteral("cover"));
    const QString cover = dir + QStringLiteral("/cover.png");
    make({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
          QStringLiteral("color=c=red:s=16x16"), QStringLiteral("-frames:v"), QStringLiteral("1"), cover});
    const QString flac = dir + QStringLiteral("/song.flac");
    // Both inputs have to be mapped, or ffmpeg would choose the streams itself. The attached_pic
    // disposition marks the picture as a cover instead of a video track.
    make({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
          QStringLiteral("sine=frequency=330:duration=1"), QStringLiteral("-i"), cover,
          QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
          QStringLiteral("-c:v"), QStringLiteral("png"), QStringLiteral("-disposition:v"),
          QStringLiteral("attached_pic"), flac});
    // Without a cover in the source the Opus check below would pass for the wrong reason, so this
    // one is fatal.
    ASSERT_TRUE(AudioEncoder::hasCover(flac));

    const QString opus = dir + QStringLiteral("/song.opus");
    ASSERT_EQ(encodeError(flac, opus, options(Target::opus)), QString());
    EXPECT_FALSE(AudioEncoder::hasCover(opus));
    EXPECT_EQ(AudioEncoder::codec(opus).name, QStringLiteral("Opus"));
    const QString alac = dir + QStringLiteral("/song.m4a");
    // The same source keeps its cover here, so it is the Opus target that drops it and not the way
    // the file was made.
    ASSERT_EQ(encodeError(flac, alac, options(Target::alac)), QString());
    EXPECT_TRUE(AudioEncoder::hasCover(alac));

    const QString mp3 = sine(dir + QStringLiteral("/old.mp3"), QStringLiteral("libmp3lame"));
    EXPECT_EQ(encodeError(mp3, dir + QStringLiteral("/old.flac"), options(Target::flac)),
              QStringLiteral("skip: Already compressed (MP3); lossless would only make it bigger"));
    // With a clip the result is measured against it, and no samples are compared.
    ShrinkOptions preview = options(Target::flac);
    // Half a second out of three: measured against the whole source it would be 2.5 s short, and
    // its samples couldn't match either. That the encode succeeds shows that both checks heed the
    // clip.
    preview.clip = 0.5;
    const QString wav = sine(dir + QStringLiteral("/long.wav"), QStringLiteral("pcm_s16le"), 3.0);
    EXPECT_EQ(encodeError(wav, dir + QStringLiteral("/preview.flac"), preview), QString());
    EXPECT_NEAR(MediaCommand::duration(dir + QStringLiteral("/preview.flac")), 0.5, 0.05);
}

}  // namespace
