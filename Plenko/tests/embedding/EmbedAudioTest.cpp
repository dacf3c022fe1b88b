/*
 * Exercises audio embedding stage by stage: a sound file is decoded to 16 kHz mono samples, turned
 * into log-mel frames, run through the audio tower to soft tokens, and finished as a vector.
 * Inputs are generated here, so expected counts, times and levels follow from arithmetic. Error
 * cases compare the exact message text. Tests that decode need ffmpeg and ffprobe and skip
 * themselves otherwise, while the frame, mask and configuration tests run without them. The tool
 * search folders are process-wide state, so the test that overrides them must restore them before
 * it ends.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cmath>
#include <fstream>
#include <functional>

#include "AccessTimes.h"
#include "CoreError.h"
#include "EmbedTestParts.h"
#include "GemmaAudioTower.h"
#include "GemmaEmbedEngine.h"
#include "Runtime.h"
#include "TestMain.h"
#include "Tools.h"

using json = nlohmann::json;

namespace {

// A WAV file of interleaved samples, as 32-bit floats or 16-bit integers; `declaredFrames`
// makes the header claim more frames than it holds (a truncated file).
void writeWav(const QString& path, int rate, int channels, const std::vector<float>& samples,
              bool pcm16 = false, int64_t declaredFrames = -1) {
    const uint16_t bytes = pcm16 ? 2 : 4;
    // The default of -1 counts the frames from the samples. With 16000 float samples and 32000
    // declared, the header announces 128000 bytes of data but only 64000 follow.
    const int64_t frames = declaredFrames >= 0 ? declaredFrames : int64_t(samples.size()) / channels;
    const uint32_t data = uint32_t(frames * channels * bytes);
    std::ofstream f(path.toStdString(), std::ios::binary);
    // The integers go out in the machine's own byte order, which has to be little-endian to match
    // the WAV format.
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36, plus the samples.
    u32(36 + data);
    f.write("WAVEfmt ", 8);
    u32(16);
    // Format tag 1 is integer PCM and 3 is IEEE float; a wrong tag would make a reader
    // misinterpret the sample bytes.
    u16(pcm16 ? 1 : 3);
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    u32(uint32_t(rate * channels * bytes));
    u16(uint16_t(channels * bytes));
    u16(uint16_t(bytes * 8));
    f.write("data", 4);
    u32(data);
    for (float s : samples) {
        if (pcm16) {
            // Clamped before scaling, because a sample of 1.5 would become 49151 and not fit in 16
            // bits. Full scale maps to 32767 and -32767.
            const int16_t v = int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
            f.write(reinterpret_cast<const char*>(&v), 2);
        } else {
            f.write(reinterpret_cast<const char*>(&s), 4);
        }
    }
}

// A sine that starts at phase 0. Here `n` counts samples, not seconds, so the length in time is n
// / rate.
std::vector<float> tone(int64_t n, int rate, double hz = 440, float amplitude = 0.5f) {
    std::vector<float> s(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        s[size_t(i)] = amplitude * float(std::sin(2 * M_PI * hz * double(i) / rate));
    return s;
}

// Both programs must be found; one without the other counts as not installed.
bool haveFFmpeg() {
    return Tools::find(QStringLiteral("ffmpeg")) && Tools::find(QStringLiteral("ffprobe"));
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper and the test would carry on.
#define NEED_FFMPEG() \
    if (!haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed"

// Gives a test its own folder for sound files. GoogleTest builds a new fixture object for each
// test, so `dir` is set again every time.
class AudioFiles : public ::testing::Test {
  protected:
    QString dir = TestEnv::freshDir(QStringLiteral("audio"));
    QString file(const QString& name) const { return QDir(dir).filePath(name); }
    // Writes a mono float tone and returns its path, ready to hand to the decoder. The count is in
    // samples: 16000 of them at 22050 Hz last about 0.73 s.
    QString wav(const QString& name, int64_t n, int rate = 16000) const {
        writeWav(file(name), rate, 1, tone(n, rate));
        return file(name);
    }
};

// The fixture has to contain the audio tower's weights as well as the text tower's, since
// loadAudio asks for both.
EmbedFixture audioFixture() {
    EmbedFixture fx;
    fx.towers = {"text", "audio"};
    return fx;
}

std::shared_ptr<GemmaEmbedEngine> loadAudio(const QString& dir) {
    return GemmaEmbedEngine::load(dir, GemmaTower::text | GemmaTower::audio, 2);
}

}  // namespace

TEST(EmbedAudioTest, ResamplingIsForEveryRateButExactly16k) {
    EXPECT_FALSE(GemmaEmbedEngine::needsResampling(16000));
    // 16000.5 and 15999 are there to catch a comparison that rounds or allows a tolerance.
    for (double r : {16000.5, 15999.0, 44100.0, 8000.0})
        EXPECT_TRUE(GemmaEmbedEngine::needsResampling(r)) << r;
}

TEST_F(AudioFiles, SixteenKilohertzIsReadAsItIs) {
    NEED_FFMPEG();
    // Written as 32-bit floats at the target rate, so the decoder has nothing to convert and the
    // samples can be compared for exact equality.
    const std::vector<float> written = tone(16000, 16000);
    writeWav(file(QStringLiteral("one.wav")), 16000, 1, written);
    const auto samples = GemmaEmbedEngine::decodeAudio(file(QStringLiteral("one.wav")));
    EXPECT_EQ(samples, written);
    const auto mel = GemmaEmbedEngine::logMel(samples);
    // One second gives 99 frames and thirty seconds 2999: 464000 more samples for 2900 more
    // frames, which is one frame per 160 samples or 10 ms.
    EXPECT_EQ(mel.valid, std::vector<bool>(99, true));
    EXPECT_EQ(mel.mel.size(), 99u * 128);
    // The same file again: the same samples and the same frames, bit for bit.
    const auto again = GemmaEmbedEngine::decodeAudio(file(QStringLiteral("one.wav")));
    EXPECT_EQ(again, samples);
    EXPECT_EQ(GemmaEmbedEngine::logMel(again).mel, mel.mel);

    // Thirty seconds is also the length that longer files are cut to, so this file comes back
    // whole, with 480000 samples.
    const auto thirty = GemmaEmbedEngine::decodeAudio(wav(QStringLiteral("thirty.wav"), 30 * 16000));
    EXPECT_EQ(thirty.size(), 480000u);
    EXPECT_EQ(GemmaEmbedEngine::logMel(thirty).valid, std::vector<bool>(2999, true));
}

TEST_F(AudioFiles, ReadingAFileLeavesItsAccessTime) {
    NEED_FFMPEG();
    // Where reading never moves the access time, the comparison below would pass whatever the
    // decoder did, so the test is skipped.
    if (!AccessTimes::moveOnRead(dir)) GTEST_SKIP() << "the temporary folder is mounted noatime";
    const QString path = wav(QStringLiteral("old.wav"), 16000);
    ASSERT_TRUE(AccessTimes::makeOld(path));
    const timespec before = AccessTimes::of(path);
    // The sample count proves that the file really was read; a failed read would leave the time
    // alone too.
    EXPECT_EQ(GemmaEmbedEngine::decodeAudio(path).size(), 16000u);
    EXPECT_TRUE(AccessTimes::same(AccessTimes::of(path), before));
}

TEST_F(AudioFiles, LongFilesAreReadFromTheirMiddle) {
    NEED_FFMPEG();
    // Each sample tells its own time in the file (seconds / 200).
    const struct {
        // The 180 s and 121 s files start at (length - 30) / 2, so 75 and 45.5. The 100 s file is
        // read from its beginning although it is longer than the 30 s that are kept.
        int seconds;
        double first;
    } cases[] = {{180, 75.0}, {100, 0.0}, {121, 45.5}};
    for (const auto& c : cases) {
        std::vector<float> s(static_cast<size_t>(c.seconds) * 16000);
        // Dividing by 200 keeps the ramp below full scale: 180 s reaches 0.9. One 16-bit step is
        // then about 0.006 s, well inside the 0.02 s tolerance.
        for (size_t i = 0; i < s.size(); ++i) s[i] = float(double(i) / 16000 / 200);
        const QString path = file(QStringLiteral("long%1.wav").arg(c.seconds));
        writeWav(path, 16000, 1, s, true);
        const auto got = GemmaEmbedEngine::decodeAudio(path);
        // Removed before the assertions, so a failing one that ends the test does not leave a file
        // of several megabytes behind.
        QFile::remove(path);
        ASSERT_EQ(got.size(), 480000u) << c.seconds;
        EXPECT_NEAR(got.front() * 200, c.first, 0.02) << c.seconds;
        EXPECT_NEAR(got.back() * 200, c.first + 30, 0.02) << c.seconds;
    }
}

TEST_F(AudioFiles, StereoIsMixedAndResampled) {
    NEED_FFMPEG();
    // A tone on the left channel, silence on the right, at 44.1 kHz.
    const std::vector<float> left = tone(44100, 44100, 440, 0.5f);
    std::vector<float> both;
    // Samples are interleaved, so every left value is followed by a zero for the right channel.
    for (float v : left) both.insert(both.end(), {v, 0.0f});
    writeWav(file(QStringLiteral("stereo.wav")), 44100, 2, both);
    const auto s = GemmaEmbedEngine::decodeAudio(file(QStringLiteral("stereo.wav")));
    // 44100 samples at 44.1 kHz are one second, hence 16000 after resampling; the tolerance of 4
    // leaves room for the resampler's handling of the ends.
    EXPECT_NEAR(double(s.size()), 16000, 4);
    double energy = 0;
    // The first and last 1000 samples are left out because a resampling filter distorts the edges;
    // the divisor below drops the same 2000.
    for (size_t i = 1000; i < s.size() - 1000; ++i) energy += double(s[i]) * s[i];
    // Halved: an amplitude of 0.25, whose RMS is 0.25 / √2.
    EXPECT_NEAR(std::sqrt(energy / double(s.size() - 2000)), 0.25 / std::sqrt(2.0), 0.002);
}

TEST_F(AudioFiles, DamagedFilesKeepWhatDecodes) {
    NEED_FFMPEG();
    // The header claims 2 s, the file holds 1 s.
    writeWav(file(QStringLiteral("cut.wav")), 16000, 1, tone(16000, 16000), false, 32000);
    // The second that is present comes back alone: the missing half causes no error and is not
    // filled with silence.
    EXPECT_EQ(GemmaEmbedEngine::decodeAudio(file(QStringLiteral("cut.wav"))).size(), 16000u);

    // A FLAC whose stream header is sound and whose frames are noise.
    const QString flac = file(QStringLiteral("noise.flac"));
    ASSERT_EQ(QProcess::execute(*Tools::find(QStringLiteral("ffmpeg")),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=frequency=440:sample_rate=16000:duration=2"), flac}),
              0);
    QFile f(flac);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // The first 200 bytes keep the FLAC marker and stream header, so the file still opens as audio
    // and fails only in decoding. The fixed formula makes the same noise on every run, with values
    // from 0 to 250, so the byte 0xFF that starts a FLAC frame's sync code never occurs in it.
    for (qsizetype i = 200; i < bytes.size(); ++i) bytes[i] = char((i * 7919) % 251);
    // readAll left the position at the end; without going back the noise would be appended after
    // the sound frames.
    f.seek(0);
    f.write(bytes);
    f.close();
    EXPECT_EQ(failure([&] { GemmaEmbedEngine::decodeAudio(flac); }), "Couldn't decode noise.flac");

    QFile junk(file(QStringLiteral("junk.wav")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // No audio header at all, so this fails a stage earlier than the FLAC and gets the "open"
    // message instead of the "decode" one.
    junk.write(QByteArray(4000, 'x'));
    junk.close();
    EXPECT_EQ(failure([&] { GemmaEmbedEngine::decodeAudio(junk.fileName()); }),
              "Couldn't open junk.wav as audio");
}

// A ".mp3" that is really an HLS playlist naming another local file: its sound is never read
// in place of this file's.
TEST_F(AudioFiles, APlaylistDressedAsASongIsNeverFollowed) {
    NEED_FFMPEG();
    // It lies in the same folder as the playlist, so the relative name inside the playlist would
    // resolve if it were followed.
    const QString secret = file(QStringLiteral("secret.ts"));
    ASSERT_EQ(QProcess::execute(*Tools::find(QStringLiteral("ffmpeg")),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("sine=frequency=440:sample_rate=16000:duration=1"),
                                 QStringLiteral("-c:a"), QStringLiteral("mp2"), secret}),
              0);
    // Rules out a broken segment as the reason for the failure below. The bound is loose because
    // MP2 works in whole frames and need not return exactly 16000 samples.
    EXPECT_GT(GemmaEmbedEngine::decodeAudio(secret).size(), 14000u) << "the segment itself is sound";
    const QString song = file(QStringLiteral("song.mp3"));
    TestEnv::writeFile(song,
                       "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n"
                       "secret.ts\n#EXT-X-ENDLIST\n");
    EXPECT_EQ(failure([&] { GemmaEmbedEngine::decodeAudio(song); }), "Couldn't open song.mp3 as audio");
}

TEST_F(AudioFiles, WithoutFFmpegNothingIsOpened) {
    const QString path = wav(QStringLiteral("one.wav"), 1600);
    // The test's folder holds only the WAV file, so the lookup finds no ffmpeg even on a machine
    // that has it. That is why this test needs no skip.
    Tools::overrideFolders(QStringList{dir});
    const std::string message = failure([&] { GemmaEmbedEngine::decodeAudio(path); });
    // Restored before the check, since the override would otherwise hide ffmpeg from the tests
    // that run later in this process.
    Tools::overrideFolders(std::nullopt);
    EXPECT_EQ(message, "Couldn't open one.wav as audio: ffmpeg is not installed");
}

TEST(EmbedAudioTest, LogMelFramesAndFilters) {
    EXPECT_EQ(failure([] { GemmaEmbedEngine::logMel(std::vector<float>(128, 0.1f)); }),
              "Audio is too short to embed");
    // 129 samples is the shortest input that gives a frame at all, and that frame is padding:
    // marked invalid and filled with zeros.
    const auto one = GemmaEmbedEngine::logMel(std::vector<float>(129, 0.1f));
    EXPECT_EQ(one.valid, std::vector<bool>{false});
    EXPECT_EQ(one.mel, std::vector<float>(128, 0.0f));

    // Silence of 16130 samples: 101 frames, the last one padding.
    const auto quiet = GemmaEmbedEngine::logMel(std::vector<float>(16130, 0.0f));
    ASSERT_EQ(quiet.valid.size(), 101u);
    EXPECT_FALSE(quiet.valid.back());
    // Silence sits at the floor log(0.001), about -6.9, while a padding frame is exactly 0, so the
    // two can be told apart. ASSERT stops at the first wrong value instead of reporting thousands.
    for (size_t i = 0; i < 100 * 128; ++i) ASSERT_FLOAT_EQ(quiet.mel[i], std::log(0.001f)) << i;
    for (size_t i = 100 * 128; i < quiet.mel.size(); ++i) ASSERT_EQ(quiet.mel[i], 0.0f) << i;

    // Band 0 has no bin; every other band has one; the top band peaks near 7831.7 Hz and ends at 8 kHz.
    const auto& f = GemmaEmbedEngine::melFilters();
    // One row per frequency bin and one column per band, so bin l of band m is at l * 128 + m. The
    // 257 bins lie 31.25 Hz apart and span 0 to 8000 Hz.
    ASSERT_EQ(f.size(), 257u * 128);
    for (int m = 0; m < 128; ++m) {
        float most = 0;
        int at = 0;
        for (int l = 0; l < 257; ++l)
            if (f[size_t(l * 128 + m)] > most) most = f[size_t(at = l) * 128 + m];
        EXPECT_EQ(most > 0, m > 0) << m;
        if (m == 127) {
            // 7831.7 Hz falls between bins 250 (7812.5 Hz) and 251 (7843.75 Hz), so the peak may
            // be one bin's width away.
            EXPECT_NEAR(at * 31.25, 7831.7, 31.25);
            EXPECT_NEAR(f[256 * 128 + 127], 0.0f, 1e-6);
        }
    }
    // A louder tone raises the bands around it and leaves band 0 at the floor.
    const auto loud = GemmaEmbedEngine::logMel(tone(16000, 16000, 1000, 0.5f));
    // Frame 50 starts at index 50 * 128 and lies in the middle of the clip, away from the tone's
    // start and end.
    EXPECT_FLOAT_EQ(loud.mel[50 * 128], std::log(0.001f));
    EXPECT_GT(*std::max_element(loud.mel.begin() + 50 * 128, loud.mel.begin() + 51 * 128), 1.0f);
}

TEST(EmbedAudioTest, TowerPieces) {
    // K 12, left context 13 (P 12), no right context: C 24.
    const auto m = GemmaAudioModel::localMask(12, 12, 0);
    // Rows are the 12 queries of a chunk and columns the 24 context positions. Query i sits at
    // column 12 + i and sees itself and the 11 before it: row 0 sees 1 to 12, row 11 sees 12 to
    // 23.
    ASSERT_EQ(m.size(), 12u * 24);
    for (int j = 0; j < 24; ++j) {
        EXPECT_EQ(m[size_t(j)], j >= 1 && j <= 12) << j;
        EXPECT_EQ(m[size_t(11 * 24 + j)], j >= 12 && j <= 23) << j;
    }
    // With a right context of 2 a query sees one later frame.
    const auto ahead = GemmaAudioModel::localMask(4, 4, 2);
    // The context here is 4 + 4 + 2 = 10 wide and query 0 sits at column 4, so column 5 is the one
    // later frame it may see and column 6 is already hidden.
    EXPECT_TRUE(ahead[size_t(0 * 10 + 5)]);
    EXPECT_FALSE(ahead[size_t(0 * 10 + 6)]);
    // Rounded up: 25 frames fill two blocks of 12 and leave one frame for a third.
    EXPECT_EQ(GemmaAudioModel::blockCount(25, 12), 3);
    EXPECT_NEAR(GemmaAudioModel::qScale(64), 0.1803369, 1e-7);
    // Multiplying by ln 2 gives 1 / √64 = 0.125, which ties the scale to the head size.
    EXPECT_NEAR(GemmaAudioModel::qScale(64) * std::log(2.0f), 0.125, 1e-7);
    const ml::Tensor s = GemmaAudioModel::sinusoids({12}, 4);
    // Both sines come before both cosines. The two rates are 1 and 0.0001, so position 12 gives
    // the angles 12 and 0.0012.
    const std::vector<float> want = {std::sin(12.0f), std::sin(0.0012f), std::cos(12.0f), std::cos(0.0012f)};
    ASSERT_EQ(s.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(s.values()[i], want[i], 1e-6) << i;
}

TEST(EmbedAudioTest, ConfigurationTable) {
    // Leaves out the optional keys, so the expectations on `d` are the parser's defaults.
    const json base = {{"hidden_size", 32},         {"num_attention_heads", 4},    {"num_hidden_layers", 2},
                       {"attention_chunk_size", 4}, {"attention_context_left", 5}, {"conv_kernel_size", 5}};
    const GemmaAudioConfig d = GemmaAudioConfig::parse(base);
    EXPECT_EQ(d.sscpChannels, (std::vector<int64_t>{128, 32}));
    EXPECT_EQ(d.contextRight, 0);
    EXPECT_FLOAT_EQ(d.invalidLogit, -1e9f);
    EXPECT_FLOAT_EQ(d.logitCap, 50);
    EXPECT_FLOAT_EQ(d.gradientClip, 1e10f);
    EXPECT_FLOAT_EQ(d.residualWeight, 0.5f);
    EXPECT_FALSE(d.outputDims);
    EXPECT_TRUE(d.clipped);
    // The 1024 inputs are the 32 channels of the second convolution times 32, a quarter of the 128
    // mel bands.
    EXPECT_EQ(GemmaAudioModel::parameters(d, 32)[4],
              (std::pair<std::string, ml::Shape>{
                  "audio_tower.subsample_conv_projection.input_proj_linear.weight", {32, 1024}}));

    // Each change is laid over the base configuration. A null removes the key, and a value of the
    // wrong type, such as the string "2", is reported as missing too. 1536 is refused with 7 heads
    // because it does not divide evenly, and 1e300 is beyond any 64-bit integer.
    const struct {
        json change;
        std::string message;
    } cases[] = {
        {{{"hidden_size", nullptr}}, "Embedding audio config is missing hidden_size"},
        {{{"num_hidden_layers", "2"}}, "Embedding audio config is missing num_hidden_layers"},
        {{{"conv_kernel_size", nullptr}}, "Embedding audio config is missing conv_kernel_size"},
        {{{"hidden_size", 1536}, {"num_attention_heads", 7}},
         "Embedding audio tower has an unsupported shape"},
        {{{"subsampling_conv_channels", {128, 32, 8}}}, "Embedding audio tower has an unsupported shape"},
        {{{"subsampling_conv_channels", {128, 0}}}, "Embedding audio tower has an unsupported shape"},
        {{{"num_attention_heads", 0}}, "Embedding audio tower has an unsupported shape"},
        {{{"attention_context_left", 0}}, "Embedding audio attention config is invalid"},
        {{{"attention_context_right", -1}}, "Embedding audio attention config is invalid"},
        {{{"attention_chunk_size", 0}}, "Embedding audio attention config is invalid"},
        {{{"conv_kernel_size", 0}}, "Embedding audio attention config is invalid"},
        // Sizes the tower allocates from (the chunk's mask is chunk x context) are bounded.
        {{{"num_hidden_layers", 3e9}}, "Embedding audio tower has an unsupported shape"},
        {{{"subsampling_conv_channels", {128, 1 << 20}}}, "Embedding audio tower has an unsupported shape"},
        {{{"attention_chunk_size", 1 << 20}}, "Embedding audio attention config is invalid"},
        {{{"attention_context_left", 1e18}}, "Embedding audio attention config is invalid"},
        {{{"conv_kernel_size", 1 << 20}}, "Embedding audio attention config is invalid"},
        {{{"output_proj_dims", 1e300}}, "Embedding audio tower has an unsupported shape"},
    };
    for (const auto& c : cases) {
        // A new copy for each case, so one case's change cannot cause the next one's error.
        json o = base;
        for (const auto& [k, v] : c.change.items()) {
            if (v.is_null())
                o.erase(k);
            else
                o[k] = v;
        }
        EXPECT_EQ(failure([&] { GemmaAudioConfig::parse(o); }), c.message) << c.change.dump();
    }
    json chosen = base;
    chosen.update({{"subsampling_conv_channels", {8, 4}},
                   {"use_clipped_linears", false},
                   {"output_proj_dims", 24},
                   {"attention_context_right", 2}});
    const GemmaAudioConfig c = GemmaAudioConfig::parse(chosen);
    EXPECT_EQ(c.sscpChannels, (std::vector<int64_t>{8, 4}));
    EXPECT_FALSE(c.clipped);
    EXPECT_EQ(c.outputDims, 24);
    EXPECT_EQ(c.contextRight, 2);
}

TEST_F(AudioFiles, ClipsBecomeVectors) {
    NEED_FFMPEG();
    const auto engine = loadAudio(writeModel(audioFixture()));
    EXPECT_TRUE(engine->hasAudio());
    // Written at 22050 Hz, so the batch mixes a clip that is used as it is with one that must be
    // resampled.
    const QString second = wav(QStringLiteral("second.wav"), 16000, 22050);
    const auto both = engine->embedAudio({wav(QStringLiteral("tone.wav"), 16000), second}, 24);
    ASSERT_EQ(both.size(), 2u);
    double norm = 0;
    for (float v : both[0]) norm += double(v) * v;
    EXPECT_NEAR(norm, 1.0, 1e-5);
    EXPECT_GT(maxDiff(both[0], both[1]), 1e-4);
    // Exact equality: a clip's vector must not depend on what else is in the call.
    EXPECT_EQ(engine->embedAudio({second}, 24), std::vector<std::vector<float>>{both[1]});
    EXPECT_EQ(engine->embedAudio({second}, 8).front().size(), 8u);
    // The call is the soft tokens of the decoded clip, read between the audio markers.
    const GemmaEmbedConfig& cfg = engine->cfg();
    EXPECT_EQ(engine->embedSoftTokens(engine->audioSoftTokens(GemmaEmbedEngine::decodeAudio(second), {}),
                                      int32_t(cfg.boaTokenId), int32_t(cfg.audioTokenId),
                                      int32_t(cfg.eoaTokenId), {}, {}, 24),
              both[1]);

    // 99 frames become 25 soft tokens.
    EXPECT_EQ(engine->audioSoftTokens(tone(16000, 16000), QStringLiteral("x")).rows(), 25);
    // One frame of padding at the end leaves the tower as zeros and is no soft token.
    EXPECT_EQ(engine->audioSoftTokens(tone(16130, 16000), QStringLiteral("x")).rows(), 25);
    // 161 samples are just enough for one soft token; with 160 the next check fails.
    EXPECT_EQ(engine->audioSoftTokens(tone(161, 16000), QStringLiteral("x")).rows(), 1);
    // 160 samples still give a frame, but no soft token comes out, and this error can name the
    // file. At 128 samples there is no frame at all, and the message is the general one from
    // logMel.
    EXPECT_EQ(failure([&] { engine->embedAudio({wav(QStringLiteral("short.wav"), 160)}, 24); }),
              "short.wav is too short to embed");
    EXPECT_EQ(failure([&] { engine->embedAudio({wav(QStringLiteral("tiny.wav"), 128)}, 24); }),
              "Audio is too short to embed");
    // A bad second file fails the whole call.
    EXPECT_EQ(failure([&] {
                  engine->embedAudio({second, file(QStringLiteral("none.wav"))}, 24);
              }),
              "Couldn't open none.wav as audio");

    // The checks come before the list.
    EXPECT_EQ(failure([&] { engine->embedAudio({}, 0); }), "Embedding size 0 is out of range");
    // An empty list is no error once the size and the tower have been checked.
    EXPECT_TRUE(engine->embedAudio({}, 24).empty());
    engine->unload();
    EXPECT_FALSE(engine->hasAudio());
    // After unloading, the answer is the same as for an engine that never had the tower.
    EXPECT_EQ(failure([&] { engine->embedAudio({second}, 24); }), "Embedding model was loaded without audio");

    // The model folder does hold audio weights here; what counts is which towers were asked for.
    // Even an empty list is refused.
    const auto textOnly = GemmaEmbedEngine::load(writeModel(audioFixture()), GemmaTower::text, 2);
    EXPECT_FALSE(textOnly->hasAudio());
    EXPECT_EQ(failure([&] { textOnly->embedAudio({}, 24); }), "Embedding model was loaded without audio");
}

TEST(EmbedAudioTest, PaddingFramesLeaveTheTowerAsZeros) {
    EmbedFixture fx = audioFixture();
    // With chunks of 12, the 26 output rows split into 12, 12 and 2, so the padding row shares its
    // block with the valid row 24.
    fx.audio = {{"attention_chunk_size", 12}, {"attention_context_left", 13}};
    const QString dir = writeModel(fx);
    std::ifstream in(QDir(dir).filePath(QStringLiteral("config.json")).toStdString());
    const json raw = json::parse(in);
    const GemmaAudioConfig cfg = GemmaAudioConfig::parse(raw["audio_config"]);
    // The tower on its own, over the tensors as the fixture stores them.
    const auto file = ml::safetensors::File::open(
        QDir(dir).filePath(QStringLiteral("model.audio.safetensors")).toStdString());
    std::map<std::string, ml::Weight> weights;
    for (const auto& [name, entry] : file.entries()) weights.emplace(name, file.stored(entry));
    const GemmaAudioModel model(cfg, 32, weights);
    const auto mel = GemmaEmbedEngine::logMel(tone(16130, 16000));
    std::vector<bool> invalid;
    // The tower's mask has the opposite sense to logMel's: true marks a frame to ignore.
    for (bool v : mel.valid) invalid.push_back(!v);
    ml::Runtime rt(2);
    const auto out = model.tower(rt, ml::Tensor({int64_t(invalid.size()), 128}, mel.mel), invalid);
    // 101 frames shrink by four, rounded up, to 26 rows, and the last of them comes from the
    // padding frame.
    ASSERT_EQ(out.features.rows(), 26);
    ASSERT_EQ(out.invalid.size(), 26u);
    EXPECT_TRUE(out.invalid.back());
    for (int64_t j = 0; j < out.features.cols(); ++j) EXPECT_EQ(out.features.row(25)[j], 0.0f);
    // The row before must not be zero; otherwise a tower that returns nothing but zeros would
    // pass.
    double rest = 0;
    for (int64_t j = 0; j < out.features.cols(); ++j) rest += std::fabs(out.features.row(24)[j]);
    EXPECT_GT(rest, 0);
}

TEST_F(AudioFiles, BuildFailuresNameTheirCause) {
    NEED_FFMPEG();
    const QString clip = wav(QStringLiteral("tone.wav"), 16000);
    EmbedFixture none = audioFixture();
    none.config = {{"audio_config", nullptr}};
    EXPECT_EQ(failure([&] { loadAudio(writeModel(none)); }), "Embedding config has no audio_config");

    // The configuration describes an audio tower but the fixture is not asked to write one, so
    // loading itself fails, before any clip.
    EmbedFixture noWeights;
    noWeights.config = {{"audio_config", {{"hidden_size", 32}}}};
    EXPECT_EQ(failure([&] { loadAudio(writeModel(noWeights)); }),
              "Embedding audio weights are missing (model.audio.safetensors)");

    // What the first clip finds wrong, on an engine that loaded.
    const struct {
        // `change` alters the fixture before the model is written, while `edit` alters only
        // config.json afterwards. The second makes the configuration disagree with weights already
        // on disk, for example weights that have an output projection the configuration no longer
        // mentions.
        std::function<void(EmbedFixture&)> change;
        std::function<void(json&)> edit;
        std::string message;
    } cases[] = {
        {[](EmbedFixture& f) { f.omit = {"audio_tower.layers.1.norm_out.weight"}; }, nullptr,
         "Embedding audio weights are incomplete (1 missing, e.g. audio_tower.layers.1.norm_out.weight)"},
        {[](EmbedFixture& f) {
             f.audio = {{"output_proj_dims", 24}};
         },
         [](json& c) { c["audio_config"].erase("output_proj_dims"); },
         "Embedding audio weights don't fit the tower: "},
        {nullptr, [](json& c) { c["audio_config"].erase("subsampling_conv_channels"); },
         "Embedding audio weights don't fit the tower: "},
        {[](EmbedFixture& f) {
             f.shaped = {{"audio_tower.subsample_conv_projection.layer1.conv.scales", {4, 1}}};
         },
         nullptr, "Unexpected quantized tensor audio_tower.subsample_conv_projection.layer1.conv"},
        {nullptr, [](json& c) { c["audio_config"]["num_attention_heads"] = 3; },
         "Embedding audio tower has an unsupported shape"},
    };
    for (const auto& c : cases) {
        EmbedFixture fx = audioFixture();
        // An empty std::function tests false, which is how the nullptr entries in the table are
        // skipped.
        if (c.change) c.change(fx);
        const QString dir = writeModel(fx);
        if (c.edit) {
            const std::string path = QDir(dir).filePath(QStringLiteral("config.json")).toStdString();
            json raw = json::parse(std::ifstream(path));
            c.edit(raw);
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the engine loads it.
            std::ofstream(path) << raw.dump();
        }
        // Loading has to succeed: the tower is put together only when the first clip arrives, and
        // that is where the error shows.
        const auto engine = loadAudio(dir);
        const std::string got = failure([&] { engine->embedAudio({clip}, 24); });
        // Compared as a prefix, because some table entries leave out the details at the end of the
        // message.
        EXPECT_EQ(got.substr(0, c.message.size()), c.message) << got;
        // A failed build keeps nothing: the next clip fails the same way.
        EXPECT_EQ(failure([&] { engine->embedAudio({clip}, 24); }), got);
    }
}

TEST_F(AudioFiles, LayoutsAndQuantisedLayersLoad) {
    NEED_FFMPEG();
    const QString clip = wav(QStringLiteral("tone.wav"), 16000);
    // Three ways of storing the same kind of model: convolution weights in the Torch layout, audio
    // layers quantised to 8 bits in groups of 32, and a single weights file. Each must load and
    // give a vector of the requested size; the values are not compared.
    for (const auto& change : std::vector<std::function<void(EmbedFixture&)>>{
             [](EmbedFixture& f) { f.torchConvLayout = true; },
             [](EmbedFixture& f) {
                 f.bits = {{"audio_tower.", 8}};
                 f.group = 32;
             },
             [](EmbedFixture& f) { f.singleFile = true; },
         }) {
        EmbedFixture fx = audioFixture();
        change(fx);
        const auto v = loadAudio(writeModel(fx))->embedAudio({clip}, 24);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v.front().size(), 24u);
    }
}
