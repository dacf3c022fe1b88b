// The embedding model's developer smoke test: on a thread of its own it downloads the model when
// asked, loads it, embeds three fixed texts and checks that the installer query sits nearer the
// disk image than the beach photo, then embeds what the options name (a picture, sound files,
// the benchmark, a file of lines), compares with reference vectors when asked and ends the
// event loop with the verdict. Downloads and the runner benchmark's slices run on the GUI
// thread, whose event loop their coroutines need; this thread waits for them.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <future>
#include <thread>
#include <vips/vips8>

#include "CoreError.h"
#include "Defaults.h"
#include "EmbedProfile.h"
#include "EmbedRunner.h"
#include "EmbedSmokeParts.h"
#include "GemmaEmbedEngine.h"
#include "SafetensorsSubset.h"

using json = nlohmann::json;

namespace EmbedSmoke {

// Clock is the steady clock, so a change of the system time during a run can't distort the figure.
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The line goes out whole in one call and is flushed, so a log read through a pipe shows how far
// the run got even if a later step ends the process.
void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Without a precision argument to_chars picks the fewest digits that read back as the same float.
// It writes no terminating zero, so the length comes from the returned end pointer; 32 characters
// are more than any float needs.
QString shortest(float value) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return QString::fromLatin1(digits, end - digits);
}

// The sum equals the cosine only for vectors of length 1, which the "cos" lines of sequence() take
// for granted. An empty vector gives 0.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float sum = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += a[i] * b[i];
    return sum;
}

// The dots are added whatever the length, so an empty vector prints as "[ ...]".
QString head(const std::vector<float>& v) {
    QStringList values;
    for (size_t i = 0; i < std::min<size_t>(6, v.size()); ++i)
        values << QString::asprintf("%.5f", double(v[i]));
    return QLatin1Char('[') + values.join(QStringLiteral(", ")) + QStringLiteral(" ...]");
}

std::optional<QString> text(const QString& key) {
    return Defaults::standard().string(key);
}

// Only an absent key gives the fallback; a key that is present but unreadable gives 0. The
// fractional path cuts towards zero, and its bound of 9.0e18 stays below the int64_t maximum of
// about 9.22e18, because converting a double outside that range is undefined.
int64_t integer(const QString& key, int64_t fallback) {
    const Defaults& d = Defaults::standard();
    if (!d.contains(key)) return fallback;
    if (auto n = d.integer(key)) return *n;
    const std::optional<double> n = d.number(key);
    return n && std::isfinite(*n) && std::fabs(*n) < 9.0e18 ? int64_t(*n) : 0;
}

bool boolean(const QString& key, bool fallback) {
    return Defaults::standard().boolValue(key, fallback);
}

// The order has to be the same on every run, because the benchmark takes the first entries of this
// list.
QStringList entries(const QString& folder) {
    const QDir dir(folder);
    QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    names.removeIf([](const QString& n) { return n.startsWith(QLatin1Char('.')); });
    // Sorting on UCS-4 differs from comparing QStrings, which go by UTF-16 units: there U+1F600,
    // stored as the surrogate D83D first, would come before U+FB01, while here it comes after. Two
    // names with the same composed form fall back to comparing the names themselves.
    std::vector<std::pair<QList<uint>, QString>> keyed;
    for (const QString& n : names) keyed.emplace_back(n.normalized(QString::NormalizationForm_C).toUcs4(), n);
    std::sort(keyed.begin(), keyed.end());
    QStringList paths;
    // The path uses the name as the folder lists it; the composed form is only a sort key and may
    // not exist on disk.
    for (const auto& [key, n] : keyed) paths << dir.filePath(n);
    return paths;
}

std::vector<std::string> lines(const QString& path) {
    QFile file(path);
    const QString unreadable = QStringLiteral("Couldn't read ") + QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly)) throw CoreError(unreadable);
    const QByteArray bytes = file.readAll();
    // Stateless makes a character cut off at the end of the file count as an error; otherwise the
    // decoder would keep the loose bytes for a next call and report nothing. The decoding itself
    // happens in the conversion to QString, so hasError() has to be asked after it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8(bytes);
    if (utf8.hasError()) throw CoreError(unreadable);
    std::vector<std::string> out;
    // Only the line feed separates lines, so a file with CR LF endings keeps a "\r" at the end of
    // each text.
    for (const QString& line : decoded.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out.push_back(line.toStdString());
    return out;
}

void write(const QString& path, const json& document) {
    // The document is serialised before the temporary is made, so a string that isn't valid UTF-8,
    // on which dump() throws, leaves the existing file untouched.
    const std::string bytes = document.dump();
    SafetensorsSubset::TempFile part(path, QStringLiteral(".tmp"));
    SafetensorsSubset::writeAll(part.fd(), bytes.data(), int64_t(bytes.size()), path);
    part.commitTo(path);
}

}  // namespace EmbedSmoke

namespace {

using namespace EmbedSmoke;

// Runs the coroutine `start` makes on the GUI thread and blocks this thread until it ends; its
// result or exception arrives here.
template <class T>
QCoro::Task<void> deliver(std::function<QCoro::Task<T>()> start, std::shared_ptr<std::promise<T>> done) {
    // Both parameters are taken by value, so the coroutine's own frame keeps them alive after the
    // queued call that started it has returned. The try also covers start() itself: whatever fails
    // has to end in the promise, as the waiting thread has no other way to learn of it.
    try {
        QCoro::Task<T> running = start();
        if constexpr (std::is_void_v<T>) {
            co_await std::move(running);
            done->set_value();
        } else {
            T value = co_await std::move(running);
            done->set_value(std::move(value));
        }
    } catch (...) {
        done->set_exception(std::current_exception());
    }
}

// Call this only from a thread other than the GUI thread, and only when that thread's event loop
// runs or will run. On the GUI thread get() would block the very loop that has to start the
// coroutine. As it returns only after the coroutine has ended, callers may let `start` capture
// their locals by reference.
template <class T>
T onGuiThread(std::function<QCoro::Task<T>()> start) {
    auto done = std::make_shared<std::promise<T>>();
    std::future<T> result = done->get_future();
    // The application object is the context, so the queued call runs on the thread that object
    // lives on.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [start = std::move(start), done] { deliver<T>(start, done); },
        Qt::QueuedConnection);
    // get() also rethrows what deliver() stored, so a failure on the GUI thread surfaces here as
    // an ordinary exception.
    return result.get();
}

// The towers of "embedTowers": text, and vision and audio where a piece is exactly their name.
GemmaTowers towers() {
    // Text is in the set whatever the option says: "vision" gives text and vision. Pieces aren't
    // trimmed, so "vision, audio" gives text and vision only, because " audio" with its space
    // matches neither name.
    GemmaTowers set(GemmaTower::text);
    for (const QString& piece : text(QStringLiteral("embedTowers"))
                                    .value_or(QStringLiteral("text"))
                                    .split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("vision")) set = set | GemmaTower::vision;
        if (piece == QLatin1String("audio")) set = set | GemmaTower::audio;
    }
    return set;
}

void download(const QString& repo, GemmaTowers set, const QString& directory, const HFDownload& hub) {
    // An id that could leave the hub's address or the folder is refused before any request.
    if (!HFDownload::validRepo(repo))
        throw CoreError(QStringLiteral("Use a Hugging Face name like org/model"));
    const auto start = Clock::now();
    // Progress calls part of the way through a file stay silent; a line appears when the bytes
    // done reach the total.
    GemmaEmbedEngine::FileProgress progress = [](const QString& file, int64_t done, int64_t total) {
        if (done == total) say(QStringLiteral("EMBED fetched %1 %2 bytes").arg(file).arg(done));
    };
    onGuiThread<void>([&] { return GemmaEmbedEngine::download(repo, set, directory, progress, hub); });
    say(QString::asprintf("EMBED download %.1fs", since(start)));
}

// One picture read and embedded as the smoke test does it: 70 soft tokens.
std::vector<float> picture(GemmaEmbedEngine& engine, const QString& path) {
    // at(0) throws when no vector comes back, which ends the run with an error instead of reading
    // past the end.
    return engine.embedImages({GemmaEmbedEngine::loadImage(path)}, kDim, 70).at(0);
}

// The folder's pictures through the meaning index's image path, 64 at a time.
void runnerBench(const std::shared_ptr<GemmaEmbedEngine>& engine, const QString& folder,
                 const GemmaEmbedEngine::RunnerImages& images) {
    const QStringList paths = entries(folder);
    const auto start = Clock::now();
    int64_t made = 0;
    for (qsizetype at = 0; at < paths.size(); at += 64) {
        const QStringList slice = paths.mid(at, 64);
        // Each slice is a separate trip to the GUI thread, so its event loop gets a turn between
        // slices.
        const Vectors vectors = onGuiThread<Vectors>([&] { return images(slice, engine, 512); });
        // An empty vector stands for a picture that gave no result, so it counts in the total but
        // not in the rate. With 100 entries, 90 vectors and 45 s, the slices are 64 and 36 and the
        // line reads "90/100: 45.00s = 2.00 img/s".
        made += std::count_if(vectors.begin(), vectors.end(), [](const auto& v) { return !v.empty(); });
    }
    const double seconds = since(start);
    say(QString::asprintf("BENCH runner images %lld/%lld: %.2fs = %.2f img/s", static_cast<long long>(made),
                          static_cast<long long>(paths.size()), seconds,
                          seconds > 0 ? double(made) / seconds : 0.0));
    EmbedProfile::shared().summary(QStringLiteral("runner bench"));
}

// The benchmark on a thread of its own, named "bench", at nice 10 for "utility" (never raising
// the priority the process already has); its error reaches the caller.
void benchOnItsThread(GemmaEmbedEngine& engine, const QString& folder) {
    // An absent option compares unequal to the text, so the priority then stays as it is.
    const bool utility = text(QStringLiteral("embedBenchQoS")) == QStringLiteral("utility");
    std::exception_ptr failure;
    std::thread bench([&] {
        pthread_setname_np(pthread_self(), "bench");
        if (utility) {
            // On Linux the nice value belongs to a thread, so the thread's own id is needed; the
            // process id would name the main thread.
            const id_t self = id_t(::syscall(SYS_gettid));
            // getpriority() may return -1 as a real value, so errno is cleared first and tells an
            // error apart. From 0 the thread goes to 10; at 15 it stays at 15.
            errno = 0;
            const int now = ::getpriority(PRIO_PROCESS, self);
            if (errno == 0 && now < 10) ::setpriority(PRIO_PROCESS, self, 10);
        }
        // An exception that leaves a thread's function ends the whole process, so it is carried
        // out in `failure`.
        try {
            GemmaEmbedEngine::runBench(engine, folder);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // The join comes before `failure` is read, and it keeps the locals captured by reference alive
    // for as long as the thread uses them.
    bench.join();
    if (failure) std::rethrow_exception(failure);
}

// Entry i of "vectors" and of "tokens" belongs to the i-th line that isn't empty. The "image" key
// is present only when a picture was named.
void vectorsOutput(GemmaEmbedEngine& engine, const QString& input, const std::optional<QString>& image) {
    const std::vector<std::string> texts = lines(input);
    const Vectors vectors = engine.embed(texts, kDim);
    json document = {{"vectors", json::array()}, {"tokens", json::array()}};
    for (const auto& v : vectors) document["vectors"].push_back(json(v));
    for (const auto& t : texts) document["tokens"].push_back(engine.tokens(t));
    if (image) document["image"] = json(picture(engine, *image));
    const QString out = input + QStringLiteral(".out.json");
    write(out, document);
    say(QStringLiteral("EMBED wrote ") + out);
}

// The sequence; returns the exit status. Throws what a step throws.
int sequence(const QString& directory, const GemmaEmbedEngine::SmokeHooks& hooks) {
    // One set serves both the download and the load, so what is fetched matches what is loaded.
    // Without "embedFetch" the folder must already hold the model.
    const GemmaTowers set = towers();
    if (auto repo = text(QStringLiteral("embedFetch"))) download(*repo, set, directory, hooks.hub);

    auto start = Clock::now();
    const std::shared_ptr<GemmaEmbedEngine> engine = GemmaEmbedEngine::load(directory, set);
    say(QString::asprintf("EMBED load %.2fs", since(start)));

    // The order counts: the sanity check below takes entry 0 as the query, 1 as the disk image and
    // 2 as the photo.
    const std::vector<std::string> texts = {
        "task: search result | query: installer for an app",
        GemmaEmbedEngine::document(std::nullopt, "Setup-2.0.dmg, disk image"),
        GemmaEmbedEngine::document(std::nullopt, "beach holiday photo")};
    start = Clock::now();
    const Vectors vectors = engine->embed(texts, kDim);
    say(QString::asprintf("EMBED text pass %.3fs", since(start)));
    for (size_t i = 0; i < texts.size(); ++i)
        say(QStringLiteral("EMBED ") + QString::fromStdString(texts[i]) + QStringLiteral(" -> ") +
            head(vectors[i]));
    // Row i holds text i against all three, itself included, so for vectors of length 1 the
    // diagonal reads about 1.0000.
    for (size_t i = 0; i < vectors.size(); ++i) {
        QStringList row;
        for (const auto& other : vectors) row << QString::asprintf("%.4f", double(dot(vectors[i], other)));
        say(QStringLiteral("EMBED cos[%1] ").arg(i) + row.join(QLatin1Char(' ')));
    }
    const float dmg = dot(vectors[0], vectors[1]), beach = dot(vectors[0], vectors[2]);
    // The comparison is strict, so a tie or a NaN counts as WRONG. A wrong result doesn't stop the
    // run; the later steps still go ahead and only the exit status at the end shows it.
    const bool right = beach < dmg;
    say(QStringLiteral("EMBED sanity installer~dmg ") + shortest(dmg) +
        QStringLiteral(" > installer~beach ") + shortest(beach) +
        (right ? QStringLiteral(": OK") : QStringLiteral(": WRONG")));

    // Kept beyond its own block, because vectorsOutput() adds the same picture to its file.
    const std::optional<QString> image = text(QStringLiteral("embedImage"));
    if (image) {
        start = Clock::now();
        const std::vector<float> v = picture(*engine, *image);
        say(QString::asprintf("EMBED image pass %.3fs", since(start)));
        say(QStringLiteral("EMBED image -> ") + head(v));
        for (size_t i = 0; i < texts.size(); ++i)
            say(QStringLiteral("EMBED image~") + QString::fromStdString(texts[i]) + QLatin1Char(' ') +
                shortest(dot(v, vectors[i])));
    }
    if (auto audio = text(QStringLiteral("embedAudio")))
        GemmaEmbedEngine::audioSmoke(*engine, *audio, text(QStringLiteral("embedAudioOut")));
    if (auto folder = text(QStringLiteral("embedBench"))) {
        benchOnItsThread(*engine, *folder);
        // The runner's benchmark needs the folder of "embedBench", so its own switch has no effect
        // without one. A hook, when given, takes the place of EmbedRunner::benchImages.
        if (boolean(QStringLiteral("embedBenchRunner"), false))
            runnerBench(engine, *folder,
                        hooks.runnerImages ? hooks.runnerImages
                                           : GemmaEmbedEngine::RunnerImages(&EmbedRunner::benchImages));
    }
    if (auto input = text(QStringLiteral("embedVectors"))) vectorsOutput(*engine, *input, image);
    // Nothing below uses the engine: goldenCheck() is handed the folder, so the model can be let
    // go first.
    engine->unload();

    if (auto golden = text(QStringLiteral("embedGolden"))) {
        const QString report = GemmaEmbedEngine::goldenCheck(directory, *golden);
        say(report);
        // The verdict is read out of the report's text, so the "[FAIL]" mark must keep this exact
        // spelling. One such mark gives status 1 even when the sanity check passed.
        if (report.contains(QLatin1String("[FAIL]"))) return 1;
    }
    return right ? 0 : 1;
}

}  // namespace

// Returns at once; the detached thread owns copies of the folder and the hooks, since the caller's
// may be gone before it is done.
void GemmaEmbedEngine::smokeAndExit(const QString& directory, SmokeHooks hooks) {
    std::thread([directory, hooks = std::move(hooks)]() mutable {
        pthread_setname_np(pthread_self(), "embed smoke");
        // Starts as failure, so each path through the handlers below exits with 1.
        int status = 1;
        try {
            status = sequence(directory, hooks);
        } catch (const std::exception& e) {
            say(QStringLiteral("EMBED error: ") + CoreError::describe(e));
        } catch (...) {
            say(QStringLiteral("EMBED error: unknown failure"));
        }
        // The hooks are dropped here, before the exit is posted, so what they hold isn't still in
        // use by this thread while the application shuts down.
        hooks = {};
        std::fflush(stdout);
        // QCoreApplication::exit() has no effect before the event loop runs. A queued call waits
        // for the loop, so even a very early failure ends the application.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
    }).detach();
}

void GemmaEmbedEngine::audioSmoke(GemmaEmbedEngine& engine, const QString& paths,
                                  const std::optional<QString>& out) {
    const QStringList files = paths.split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::vector<std::string> texts;
    for (const char* what : {"invoice", "beach music", "a pure sine tone", "hello world"})
        texts.push_back(std::string("task: search result | query: ") + what);
    const Vectors textVectors = engine.embed(texts, kDim);
    json document = {{"files", json::array()},
                     {"vectors", json::array()},
                     {"mels", json::array()},
                     {"melShape", json::array()}};
    for (const QString& file : files) {
        const auto start = Clock::now();
        // The samples and features are computed here for the figures and the JSON, while
        // embedAudio() is given the path. The time printed below therefore covers this decoding as
        // well as the embedding. The length assumes 16,000 samples a second: 32,000 samples print
        // as 2.00s.
        const std::vector<float> samples = decodeAudio(file);
        const LogMel features = logMel(samples);
        const std::vector<float> v = engine.embedAudio({file}, kDim).at(0);
        const int64_t frames = int64_t(features.valid.size());
        say(QStringLiteral("EMBED audio %1 ").arg(QFileInfo(file).fileName()) +
            QString::asprintf("%.2fs (%lld samples, %lld frames) %.3fs", double(samples.size()) / 16000.0,
                              static_cast<long long>(samples.size()), static_cast<long long>(frames),
                              since(start)));
        for (size_t i = 0; i < texts.size(); ++i)
            say(QStringLiteral("EMBED audio~") + QString::fromStdString(texts[i]) + QLatin1Char(' ') +
                shortest(dot(v, textVectors[i])));
        // The four arrays grow together, so entry i of each belongs to the same file. An exception
        // on one file leaves the loop before anything has been written.
        document["files"].push_back(QFileInfo(file).absoluteFilePath().toStdString());
        document["vectors"].push_back(json(v));
        document["mels"].push_back(json(features.mel));
        document["melShape"].push_back({frames, 128});
    }
    if (out) {
        write(*out, document);
        say(QStringLiteral("EMBED wrote ") + *out);
    }
}
