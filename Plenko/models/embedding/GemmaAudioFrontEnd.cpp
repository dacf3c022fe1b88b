// The audio front end of the embedding engine: a sound file to at most 30 s of 16 kHz mono
// samples (ffprobe for its rate, channels and length; one ffmpeg child decoding the chosen
// stretch as 32-bit floats into a pipe; our own mix to mono; libsoxr when the rate is another),
// and samples to log-mel frames (a periodic Hann window, one FFTW real transform of 512 points
// per frame, magnitudes through a triangular mel filter bank, the natural logarithm). The
// transform and the filter bank run in double precision: in single precision the rounding of a
// loud band leaks into the quiet ones, which the logarithm magnifies (by 0.002 for a pure tone).
#include <errno.h>
#include <fftw3.h>
#include <soxr.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <mutex>

#include "AccessTime.h"
#include "ChildProcess.h"
#include "CoreError.h"
#include "GemmaEmbedEngine.h"
#include "MediaInput.h"
#include "RegularFile.h"
#include "Tools.h"

namespace {

// kChunkFrames counts frames across all channels, not bytes or single samples. At 16 kHz a window
// of 320 samples is 20 ms and the hop of 160 is 10 ms, so neighbouring windows overlap by half. A
// real transform of 512 points has 257 distinct bins.
constexpr int64_t kRate = 16000, kClipSeconds = 30, kLongSeconds = 120, kChunkFrames = 65536;
// 16000 x 30 = 480000 samples, the most that logMel() reads.
constexpr int64_t kMaxSamples = kRate * kClipSeconds;
constexpr int64_t kFrame = 320, kHop = 160, kFFT = 512, kBins = kFFT / 2 + 1, kBands = 128;
// Added before the logarithm, so that silence gives ln 0.001, about -6.91, rather than minus
// infinity.
constexpr double kFloor = 0.001;

// What the decoder needs to know of the source, in the file's own rate, before any resampling.
struct Probe {
    double rate = 0;
    int64_t channels = 0;
    std::optional<int64_t> frames;  // none when the container does not say
};

// The first audio stream's rate, channels and length in frames; none when ffprobe finds none.
std::optional<Probe> probe(const QString& ffprobe, const QString& path) {
    // Asks for the length of both the stream and the container, since some formats state only the
    // latter.
    const QByteArray out = Tools::output(
        ffprobe, QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                             QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                             QStringLiteral("stream=sample_rate,channels,duration:format=duration"),
                             QStringLiteral("-of"), QStringLiteral("json")} +
                     MediaInput::readerProbeInput(path));
    const QJsonObject root = QJsonDocument::fromJson(out).object();
    const QJsonArray streams = root.value(QLatin1String("streams")).toArray();
    if (streams.isEmpty()) return std::nullopt;
    const QJsonObject s = streams.first().toObject();
    Probe p;
    // ffprobe writes the rate and durations as JSON strings but the channel count as a number,
    // hence the different conversions.
    p.rate = s.value(QLatin1String("sample_rate")).toString().toDouble();
    p.channels = s.value(QLatin1String("channels")).toInteger();
    bool ok = false;
    double seconds = s.value(QLatin1String("duration")).toString().toDouble(&ok);
    if (!ok)
        seconds = root.value(QLatin1String("format"))
                      .toObject()
                      .value(QLatin1String("duration"))
                      .toString()
                      .toDouble(&ok);
    // 2.5 s at 44100 Hz give 110250 frames. A missing or unusable duration leaves `frames` empty,
    // which decodeAudio() treats as unknown rather than as zero.
    if (ok && std::isfinite(seconds) && seconds >= 0) p.frames = std::llround(seconds * p.rate);
    return p;
}

// Reads up to `bytes` bytes; fewer only at the end of the stream. Interrupted reads retry.
size_t readFully(int fd, char* into, size_t bytes, bool& failed) {
    // A pipe may hand over less than was asked for, so one read() is not enough to fill a chunk.
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::read(fd, into + got, bytes - got);
        if (n < 0 && errno == EINTR) continue;
        // Set on an error and never cleared here, so the flag survives across the caller's chunks.
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// One r2c plan of 512 points, made once: FFTW's planner is not thread-safe, its new-array
// execution is.
fftw_plan realPlan() {
    // The plan is kept for the life of the process. Its planning buffers can be freed at once
    // because logMel() runs it on other arrays; those must have the same alignment, which is why
    // they also come from fftw_alloc.
    static std::once_flag once;
    static fftw_plan plan = nullptr;
    std::call_once(once, [] {
        double* in = fftw_alloc_real(kFFT);
        fftw_complex* out = fftw_alloc_complex(kBins);
        plan = fftw_plan_dft_r2c_1d(static_cast<int>(kFFT), in, out, FFTW_ESTIMATE);
        fftw_free(in);
        fftw_free(out);
    });
    return plan;
}

}  // namespace

bool GemmaEmbedEngine::needsResampling(double rate) {
    // The cast alone would let 16000.5 pass as 16000; the second test sends fractional rates to
    // the resampler.
    return static_cast<int64_t>(rate) != kRate || rate != std::floor(rate);
}

std::vector<float> GemmaEmbedEngine::decodeAudio(const QString& file) {
    const QString path = QFileInfo(file).absoluteFilePath(), name = QFileInfo(file).fileName();
    // ffprobe would wait on a FIFO without a writer, and on a device for ever.
    if (const std::optional<QString> refused = RegularFile::refusal(path)) throw CoreError(*refused);
    // ffprobe and ffmpeg read the user's file by name.
    const AccessTime::Keeper kept(path);
    const auto ffprobe = Tools::find(QStringLiteral("ffprobe")),
               ffmpeg = Tools::find(QStringLiteral("ffmpeg"));
    if (!ffprobe || !ffmpeg)
        throw CoreError(QStringLiteral("Couldn't open %1 as audio: ffmpeg is not installed").arg(name));
    const std::optional<Probe> p = probe(*ffprobe, path);
    if (!p) throw CoreError(QStringLiteral("Couldn't open %1 as audio").arg(name));
    const double r = p->rate;
    const int64_t c = p->channels;
    // The negated comparison also refuses a NaN rate. An unknown length does not equal 0, so it
    // passes and the decoding decides.
    if (!(r > 0) || c <= 0 || p->frames == int64_t{0})
        throw CoreError(name + QStringLiteral(" has no audio"));

    // The first 30 s, or the 30 s around the middle of a file longer than 120 s.
    const int64_t limit = static_cast<int64_t>(r * kClipSeconds);
    // Both are in frames of the source rate; with an unknown length the clip is simply the first
    // 30 s.
    int64_t start = 0, count = limit;
    if (p->frames) {
        const int64_t length = *p->frames;
        // 200 s at 44100 Hz are 8820000 frames and the limit is 1323000, so start is 3748500, or
        // 85 s, and the clip runs from 85 s to 115 s. A file of exactly 120 s still starts at 0.
        if (static_cast<double>(length) > r * kLongSeconds) start = (length - limit) / 2;
        // A file shorter than the clip lowers the count: 10 s at 44100 Hz ask for 441000 frames.
        count = std::min(length - start, limit);
    }
    ChildProcess::Setup setup;
    setup.program = *ffmpeg;
    // No output rate or channel count is given, so the samples arrive interleaved as in the
    // source; the loop below relies on that when it cuts the stream into frames of `c` floats. The
    // mapped stream is the one that probe() measured.
    setup.arguments =
        QStringList{QStringLiteral("-nostdin"),
                    QStringLiteral("-v"),
                    QStringLiteral("error"),
                    QStringLiteral("-ss"),
                    QString::number(static_cast<double>(start) / r, 'f', 6),
                    QStringLiteral("-t"),
                    QString::number(kClipSeconds)} +
        MediaInput::readerInput(path) +
        QStringList{QStringLiteral("-map"),  QStringLiteral("0:a:0"),   QStringLiteral("-f"),
                    QStringLiteral("f32le"), QStringLiteral("-acodec"), QStringLiteral("pcm_f32le"),
                    QStringLiteral("pipe:1")};
    setup.out = ChildProcess::Stream::pipe;
    ChildProcess child(setup);

    std::vector<float> samples;
    samples.reserve(static_cast<size_t>(std::max<int64_t>(count, 0)));
    const size_t frameBytes = static_cast<size_t>(c) * sizeof(float);
    std::vector<float> chunk(static_cast<size_t>(kChunkFrames * c));
    const float share = 1.0f / static_cast<float>(c);
    bool failed = false;
    while (static_cast<int64_t>(samples.size()) < count) {
        // Never asks for more than the clip still lacks, so `samples` cannot grow past `count`.
        const int64_t want = std::min<int64_t>(count - static_cast<int64_t>(samples.size()), kChunkFrames);
        const size_t got = readFully(child.outFd(), reinterpret_cast<char*>(chunk.data()),
                                     static_cast<size_t>(want) * frameBytes, failed);
        // An incomplete frame at the end of the stream is dropped by the integer division.
        const size_t frames = got / frameBytes;
        for (size_t i = 0; i < frames; ++i) {
            const float* f = chunk.data() + i * static_cast<size_t>(c);
            float sum = 0;
            for (int64_t ch = 0; ch < c; ++ch) sum += f[ch];
            // The mean of the channels, not their sum, so that the mix stays within the range of
            // its sources: 0.8 and 0.4 give 0.6.
            samples.push_back(c == 1 ? sum : sum * share);
        }
        // readFully() falls short only at the end of the stream or on an error, so there is
        // nothing more to fetch.
        if (got < static_cast<size_t>(want) * frameBytes) break;
    }
    const bool complete = static_cast<int64_t>(samples.size()) >= count;
    // With the clip full, ffmpeg may still have output to write. It is killed, and its exit status
    // is ignored because the samples are already here.
    if (complete) {
        child.signalGroup(SIGKILL);
        child.wait();
    } else {
        child.closeOut();
        child.wait();
        // Here the stream ended early, so the exit status tells a short file from a broken one. It
        // matters below only if no sample came.
        failed = failed || !child.succeeded();
    }
    // A stream that ffprobe saw but that yields nothing could not be decoded; a failure after
    // some samples ends the clip there.
    if (samples.empty()) {
        // A length known at this point is not 0, since that was refused above, so getting nothing
        // means the decoding failed. With an unknown length and a normal exit the file just has no
        // audio.
        if (failed || p->frames) throw CoreError(QStringLiteral("Couldn't decode ") + name);
        throw CoreError(name + QStringLiteral(" has no audio"));
    }
    return needsResampling(r) ? resample(samples, r, name) : samples;
}

std::vector<float> GemmaEmbedEngine::resample(const std::vector<float>& samples, double rate,
                                              const QString& name) {
    if (samples.empty() || !(rate > 0)) throw CoreError(QStringLiteral("Couldn't resample ") + name);
    // 441000 samples at 44100 Hz are expected to give 160000. The 1024 extra places leave room for
    // rounding in the resampler, and the vector is cut to the real count afterwards.
    const double expected = std::ceil(static_cast<double>(samples.size()) * kRate / rate);
    std::vector<float> out(static_cast<size_t>(expected) + 1024);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    size_t done = 0;
    // The whole clip goes through in one call with one channel, as the mix to mono is already
    // done. The null argument means that the count of consumed input is not asked for.
    const soxr_error_t error =
        soxr_oneshot(rate, static_cast<double>(kRate), 1, samples.data(), samples.size(), nullptr, out.data(),
                     out.size(), &done, &io, &quality, nullptr);
    if (error)
        throw CoreError(
            QStringLiteral("Couldn't resample %1: %2").arg(name, QString::fromUtf8(soxr_strerror(error))));
    if (done == 0) throw CoreError(QStringLiteral("Couldn't resample ") + name);
    out.resize(done);
    return out;
}

// Periodic because it divides by 320 rather than 319: the weight is 0 at j = 0, 0.5 at j = 80 and
// 1 at j = 160, and the last one is just above 0. Built once, at first use.
const std::vector<float>& GemmaEmbedEngine::melWindow() {
    static const std::vector<float> window = [] {
        std::vector<float> w(kFrame);
        const float twoPi = static_cast<float>(2 * M_PI);
        for (int64_t j = 0; j < kFrame; ++j)
            w[static_cast<size_t>(j)] =
                0.5f - 0.5f * std::cos(twoPi * static_cast<float>(j) / static_cast<float>(kFrame));
        return w;
    }();
    return window;
}

// Stored with one row of 128 band weights per frequency bin, the layout that logMel() walks;
// changing one means changing the other.
const std::vector<float>& GemmaEmbedEngine::melFilters() {
    static const std::vector<float> filters = [] {
        // 128 overlapping triangles need 130 edges, as band m uses edges m, m + 1 and m + 2. They
        // are evenly spaced in mel, so they widen in Hz: i = 0 gives 0 Hz and i = 129 about 8000
        // Hz.
        std::vector<double> hz(kBands + 2);
        for (int64_t i = 0; i < kBands + 2; ++i) {
            const double mel = static_cast<double>(i) * 2840.023046708319 / (kBands + 1);
            hz[static_cast<size_t>(i)] = 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
        }
        std::vector<float> f(static_cast<size_t>(kBins * kBands), 0.0f);
        for (int64_t l = 0; l < kBins; ++l) {
            // Bins lie 31.25 Hz apart, the same as 16000 / 512, and the last, l = 256, is at 8000
            // Hz, half the sample rate.
            const double bin = static_cast<double>(l) * 8000.0 / 256.0;
            for (int64_t m = 0; m < kBands; ++m) {
                const double lo = hz[static_cast<size_t>(m)], mid = hz[static_cast<size_t>(m + 1)],
                             hi = hz[static_cast<size_t>(m + 2)];
                const double up = (bin - lo) / (mid - lo), down = (hi - bin) / (hi - mid);
                // The lower of the two slopes forms the triangle, with its peak of 1 at `mid`, and
                // is negative outside it. Band 1 has edges near 13.8, 27.9 and 42.2 Hz; for bin 1
                // at 31.25 Hz the rising slope gives 1.24 and the falling one 0.77, so the weight
                // is 0.77.
                const double weight = std::min(up, down);
                f[static_cast<size_t>(l * kBands + m)] = weight >= 0 ? static_cast<float>(weight) : 0.0f;
            }
        }
        return f;
    }();
    return filters;
}

// Expects mono samples at 16 kHz, as decodeAudio() returns them; whatever exceeds 30 s is ignored.
GemmaEmbedEngine::LogMel GemmaEmbedEngine::logMel(const std::vector<float>& samples) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(samples.size()), kMaxSamples);
    // Rounds up to a multiple of 128, so 400 samples become 512. The test below therefore refuses
    // up to 128 samples, empty input included, while 129 round up to 256 and pass.
    const int64_t L = (n + 127) / 128 * 128;
    if (L < 161) throw CoreError(QStringLiteral("Audio is too short to embed"));
    // The 160 zeros in front make frame i cover samples 160i - 160 up to 160i + 160, so the first
    // frame is half silence. The zeros behind the samples fill the rounded length.
    std::vector<float> padded(static_cast<size_t>(L + kHop), 0.0f);
    std::copy_n(samples.begin(), n, padded.begin() + kHop);
    // L = 512 gives 351 / 160 + 1 = 3 frames, and the full 480000 samples give 2999. Subtracting
    // 161 keeps the last window inside `padded`.
    const int64_t F = (L - 161) / kHop + 1;
    LogMel out;
    out.valid.resize(static_cast<size_t>(F));
    out.mel.assign(static_cast<size_t>(F * kBands), 0.0f);
    // A frame counts when it ends inside the real samples with at least one more after it. With
    // 400 samples, frames 0 and 1 pass (160 and 320 are below 400) and frame 2 does not (480).
    for (int64_t i = 0; i < F; ++i) out.valid[static_cast<size_t>(i)] = kHop * i + kHop < n;

    const std::vector<float>& window = melWindow();
    const std::vector<float>& filters = melFilters();
    const fftw_plan plan = realPlan();
    // Steps through the frames in blocks of 64, so 99 frames make the blocks 0 to 63 and 64 to 98.
    // Blocks write separate rows of `out.mel` and have their own buffers; the plan, window and
    // filters are shared and only read.
    tbb::parallel_for(int64_t{0}, F, int64_t{64}, [&](int64_t first) {
        const int64_t last = std::min(first + 64, F);
        double* in = fftw_alloc_real(kFFT);
        fftw_complex* spectrum = fftw_alloc_complex(kBins);
        std::vector<double> magnitude(kBins), mel(kBands);
        for (int64_t i = first; i < last; ++i) {
            // The row of a skipped frame keeps its zeros, which differ from the -6.91 of a silent
            // valid frame; readers must go by `valid`.
            if (!out.valid[static_cast<size_t>(i)]) continue;
            const float* frame = padded.data() + kHop * i;
            for (int64_t j = 0; j < kFrame; ++j) in[j] = frame[j] * window[static_cast<size_t>(j)];
            // The window has 320 samples and the transform 512, so the rest of its input has to be
            // zero.
            std::fill(in + kFrame, in + kFFT, 0.0);
            fftw_execute_dft_r2c(plan, in, spectrum);
            for (int64_t b = 0; b < kBins; ++b)
                magnitude[static_cast<size_t>(b)] = std::hypot(spectrum[b][0], spectrum[b][1]);
            std::fill(mel.begin(), mel.end(), 0.0);
            for (int64_t b = 0; b < kBins; ++b) {
                const double mb = magnitude[static_cast<size_t>(b)];
                const float* row = filters.data() + b * kBands;
                // Adds up bin by bin rather than band by band, so the filter table is read in the
                // order it is stored.
                for (int64_t m = 0; m < kBands; ++m) mel[static_cast<size_t>(m)] += mb * row[m];
            }
            float* dst = out.mel.data() + i * kBands;
            for (int64_t m = 0; m < kBands; ++m)
                dst[m] = static_cast<float>(std::log(mel[static_cast<size_t>(m)] + kFloor));
        }
        fftw_free(in);
        fftw_free(spectrum);
    });
    return out;
}
