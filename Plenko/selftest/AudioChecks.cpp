// The audio group: audio belongs to Shrink Media, FLAC and Apple Lossless give back the very
// samples, AAC makes a much smaller file, a lossy file is left alone unless re-encoding is
// allowed, and Opus works with ffmpeg. The test signal is written here, the same on every run.
#include <QDir>
#include <QFile>
#include <QtEndian>
#include <cmath>
#include <numbers>

#include "AudioEncoder.h"
#include "CoreError.h"
#include "MediaSettings.h"
#include "SelfTest.h"
#include "Tools.h"

namespace {

using AF = MediaSettings::AudioFormat;
using Kind = ShrinkEngine::State::Kind;

// WAV fields are little-endian. Converting the value before copying its bytes gives the same file
// on a big-endian host.
void put16(QByteArray& out, quint16 v) {
    const quint16 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 2);
}

// For example 44100, which is 0xAC44, is stored as the bytes 44 AC 00 00.
void put32(QByteArray& out, quint32 v) {
    const quint32 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), 4);
}

// Runs ffmpeg for fixtures and decoding, overwriting existing output. Only the file protocol is
// allowed, which is why callers prefix their paths with "file:". A missing tool or a failed run is
// not reported here; callers notice it by the output that is absent.
void ffmpegRun(const QStringList& args) {
    const std::optional<QString> ffmpeg = Tools::find(QStringLiteral("ffmpeg"));
    if (!ffmpeg) return;
    try {
        Tools::run(*ffmpeg, QStringList{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                                        QStringLiteral("error"), QStringLiteral("-y"),
                                        QStringLiteral("-protocol_whitelist"), QStringLiteral("file")} +
                                args);
    } catch (const std::exception&) {
    }
}

}  // namespace

// Builds the whole stereo file in memory and writes it in one go, throwing CoreError if that
// fails. Three seconds give 132,300 frames, or 529,200 bytes of samples after a header of 44
// bytes.
void SelfTest::writeWAV(const QString& path, double seconds) {
    const qint64 frames = qint64(seconds * 44100);
    // A frame takes 4 bytes: two channels of 16 bits.
    const quint32 dataSize = quint32(frames * 4);
    QByteArray out;
    out.reserve(qsizetype(44 + frames * 4));
    out.append("RIFF");
    // This size leaves out the first 8 bytes of the file, so the header adds 44 - 8 = 36 to the
    // samples.
    put32(out, 36 + dataSize);
    out.append("WAVEfmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, 2);
    put32(out, 44100);
    // Bytes per second, which must agree with the rate and the frame size: 44100 * 4.
    put32(out, 176400);
    put16(out, 4);
    put16(out, 16);
    out.append("data");
    put32(out, dataSize);
    // The fixed start value makes the noise, and so the whole file, repeat exactly.
    quint32 state = 7;
    const double w1 = 2 * std::numbers::pi * 440;
    const double w2 = 2 * std::numbers::pi * 660;
    const auto sample = [&state](double t, double w) {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
        // platform.
        state = state * 1664525u + 1013904223u;
        // The top byte runs from 0 to 255, which gives noise between -0.02 and just under 0.02.
        // With the tone at 0.4 the peak stays near 0.42, well inside the clamp.
        const double noise = (double(state >> 24) - 128) / 6400;
        const double v = std::clamp(std::sin(t * w) * 0.4 + noise, -1.0, 1.0);
        // The value goes through qint16 first to keep its sign; the second cast only hands the
        // same 16 bits to put16().
        return quint16(qint16(v * 32767));
    };
    for (qint64 i = 0; i < frames; ++i) {
        const double t = double(i) / 44100;
        // Left and right alternate within a frame. Both calls advance the same noise state, so
        // swapping them would change the samples of both channels.
        put16(out, sample(t, w1));
        put16(out, sample(t, w2));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size())
        throw CoreError(path + QStringLiteral(": ") + file.errorString());
}

QCoro::Task<void> SelfTest::audioTests(Scenario& s) {
    MediaSettings& media = s.parts.mediaSettings;
    ShrinkEngine& engine = s.parts.shrinkMedia;
    const QString dir = s.workFolder(QStringLiteral("corvane-audio-"));
    const QString out = dir + QStringLiteral("/out");
    QDir().mkpath(out);
    // Captured before the first setter below, so restore() can bring back the settings the group
    // started with.
    const SavedMedia saved(media);
    const QString wav = dir + QStringLiteral("/tone.wav");
    std::optional<QString> fixtureError;
    try {
        writeWAV(wav, 3);
    } catch (const std::exception& e) {
        // The message is carried out of the handler so that a failed fixture is reported as a
        // check and the clean-up at the end still runs.
        fixtureError = CoreError::describe(e);
    }
    if (fixtureError) {
        check(QStringLiteral("audio fixture"), false, [&fixtureError] { return *fixtureError; });
    } else {
        // Results go to a folder of their own, apart from the sources, which lets the FLAC check
        // expect the exact path out/tone.flac.
        media.setOutput(ShrinkOutput::folder);
        media.setFolder(out);
        ShrinkEngine& docs = s.parts.shrinkDocs;
        check(QStringLiteral("Shrink Media takes audio, Documents doesn't"),
              takes(engine, wav) && !docs.encoderIndex(wav).has_value());

        // An empty end state, from a run that gave no result, counts as not done.
        const auto done = [](const EndState& end) { return end && end->kind == Kind::done; };
        QCoro::Task<EndState> flacTask = shrinkOne(s, engine, wav, [&media] {
            media.setAudioFormat(AF::flac);
            media.setAudioLossy(false);
        });
        const EndState flac = co_await std::move(flacTask);
        const QString flacName = QStringLiteral("Audio: WAV → FLAC decodes to identical PCM");
        if (done(flac) && flac->output == out + QStringLiteral("/tone.flac")) {
            const QString back = dir + QStringLiteral("/back.wav");
            // Decoding to 16-bit little-endian PCM gives the sample format writeWAV() used. Only
            // the sample data is then compared, since ffmpeg may write a different header around
            // it.
            ffmpegRun({QStringLiteral("-i"), QStringLiteral("file:") + flac->output, QStringLiteral("-c:a"),
                       QStringLiteral("pcm_s16le"), QStringLiteral("file:") + back});
            const std::optional<QByteArray> source = AudioEncoder::waveData(wav);
            const std::optional<QByteArray> decoded = AudioEncoder::waveData(back);
            check(flacName, source && decoded && *source == *decoded, [&] {
                // A size of -1 means that no sample data could be read from that file.
                return QStringLiteral("source %1 B, decoded %2 B")
                    .arg(source ? source->size() : -1)
                    .arg(decoded ? decoded->size() : -1);
            });
        } else {
            check(flacName, false, [flac] { return describeEnd(flac); });
        }

        QCoro::Task<EndState> alacTask =
            shrinkOne(s, engine, wav, [&media] { media.setAudioFormat(AF::alac); });
        const EndState alac = co_await std::move(alacTask);
        const QString alacName = QStringLiteral("Audio: WAV → Apple Lossless, identical samples");
        if (done(alac)) {
            // Here the samples are compared by digest, so no decoded file is needed. Both digests
            // must exist, or two failures would count as equal.
            const std::optional<QString> a = AudioEncoder::pcmDigest(wav);
            const std::optional<QString> b = AudioEncoder::pcmDigest(alac->output);
            check(alacName, alac->output.endsWith(QLatin1String(".m4a")) && a && b && *a == *b);
        } else {
            check(alacName, false, [alac] { return describeEnd(alac); });
        }

        QCoro::Task<EndState> aacTask =
            shrinkOne(s, engine, wav, [&media] { media.setAudioFormat(AF::aac); });
        const EndState aac = co_await std::move(aacTask);
        const QString aacName = QStringLiteral("Audio: WAV → AAC 256 (built in)");
        if (done(aac)) {
            // The result must be below a third of the samples, here 529,200 / 3 = 176,400 bytes.
            // Three seconds at 256 kbit/s come to about 96,000. If the source cannot be read the
            // payload is 0 and the check fails.
            const qint64 payload = AudioEncoder::waveData(wav).value_or(QByteArray()).size();
            check(aacName, aac->output.endsWith(QLatin1String(".m4a")) && 3 * aac->size < payload,
                  [aac] { return QString::number(aac->size) + QStringLiteral(" B"); });
        } else {
            check(aacName, false, [aac] { return describeEnd(aac); });
        }

        // An AAC file serves as the source that is already lossy.
        const QString song = dir + QStringLiteral("/song.m4a");
        ffmpegRun({QStringLiteral("-i"), QStringLiteral("file:") + wav, QStringLiteral("-c:a"),
                   QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k"),
                   QStringLiteral("file:") + song});
        // The target is AAC too and re-encoding is switched off, so the engine has to end with
        // skipped; a finished job would be a failure.
        QCoro::Task<EndState> lossyTask = shrinkOne(s, engine, song, [&media] {
            media.setAudioFormat(AF::aac);
            media.setAudioLossy(false);
        });
        const EndState lossy = co_await std::move(lossyTask);
        check(QStringLiteral("Audio: lossy files skipped unless re-encoding is allowed"),
              lossy && lossy->kind == Kind::skipped, [lossy] { return describeEnd(lossy); });

        // Opus is tried only where ffmpeg is found; elsewhere the check passes under a name that
        // says so.
        if (Tools::find(QStringLiteral("ffmpeg"))) {
            QCoro::Task<EndState> opusTask =
                shrinkOne(s, engine, wav, [&media] { media.setAudioFormat(AF::opus); });
            const EndState opus = co_await std::move(opusTask);
            const QString opusName = QStringLiteral("Audio: WAV → Opus (ffmpeg)");
            if (done(opus))
                check(opusName, opus->output.endsWith(QLatin1String(".opus")));
            else
                check(opusName, false, [opus] { return describeEnd(opus); });
        } else {
            check(QStringLiteral("Audio: Opus (skipped: no ffmpeg)"), true);
        }
    }
    // Both branches reach this point, so the settings, the finished jobs and the work folder are
    // cleared up even when the fixture failed.
    saved.restore();
    engine.clearFinished();
    removeTree(dir);
}
