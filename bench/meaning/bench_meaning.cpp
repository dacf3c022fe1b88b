// Meaning search from query text to ranked files, as the Browse page's contents search runs it:
//
//   bench_meaning --model DIR [--files N] [--queries Q] [--threads T]
//
// Makes an index of N files by SQL (as bench_candidates does), stores a 512-value vector for
// each through "embed_set", loads the text model of DIR and runs Q different queries through
// EmbedRunner::search (limit 200). Prints p50/p95/max of the whole search, the first search
// (which loads the model) apart, and the same queries split into tokenising, the forward pass,
// "embed_search" in the core and decoding its answer.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "../candidates/index_rows.h"
#include "Core.h"
#include "CoreError.h"
#include "Defaults.h"
#include "EmbedRunner.h"
#include "FileItem.h"
#include "GemmaEmbedEngine.h"
#include "JsonDecode.h"

namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Collects the samples of one step. print sorts them in place, so their order by query is lost
// afterwards, and it needs at least one sample.
struct Spread {
    std::vector<double> ms;
    void print(const char* what) {
        std::sort(ms.begin(), ms.end());
        // The rank is q * n cut off to a whole number: of 100 samples, p50 reads index 50 and p95
        // index 95. The cap keeps the index inside the list; a group with a single sample shows
        // the same value three times.
        auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
        std::printf("  %-22s p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms\n", what, at(0.5), at(0.95), ms.back());
    }
};

// A random direction of length 1: normally distributed components favour no direction once they
// are scaled. The squares are summed in double to keep rounding small over many components.
std::vector<float> randomUnit(std::mt19937& rng, size_t n) {
    std::normal_distribution<float> g;
    std::vector<float> v(n);
    double sum = 0;
    for (auto& x : v) {
        x = g(rng);
        sum += double(x) * x;
    }
    // Dividing by the root of the sum makes the length 1: (3, 4) has the sum 25 and becomes (0.6,
    // 0.8).
    for (auto& x : v) x = float(x / std::sqrt(sum));
    return v;
}

// Q different short queries of the kind people type.
std::vector<QString> queries(int count) {
    const char* what[] = {"tax return",
                          "holiday photos",
                          "invoice",
                          "meeting notes",
                          "wedding video",
                          "birthday party",
                          "bank statement",
                          "lecture slides",
                          "recipe",
                          "car insurance",
                          "passport scan",
                          "guitar recording",
                          "rental contract",
                          "school report",
                          "flight tickets",
                          "old installers",
                          "phone backup",
                          "dentist bill",
                          "cv",
                          "project plan"};
    // The 20 subjects and 5 endings make 100 different texts; from i = 100 on the number is added
    // to keep them different. So i = 27 gives "lecture slides from 2019", and i = 120 gives "tax
    // return from 2019 120".
    const char* when[] = {"", " from 2019", " last summer", " for the flat", " in spanish"};
    std::vector<QString> out;
    for (int i = 0; int(out.size()) < count; ++i)
        out.push_back(QString::fromLatin1(what[i % 20]) + QString::fromLatin1(when[(i / 20) % 5]) +
                      (i >= 100 ? QStringLiteral(" ") + QString::number(i) : QString()));
    return out;
}

// Does not return, so the code after a check can rely on what was checked. std::exit does not run
// the destructors of main's local objects.
void fail(const QString& what) {
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString model;
    int files = 100000, count = 100, threads = int(std::thread::hardware_concurrency());
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--model"))
            model = args[i + 1];
        else if (args[i] == QLatin1String("--files"))
            files = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--queries"))
            count = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--threads"))
            threads = args[i + 1].toInt();
    }
    if (model.isEmpty())
        fail(QStringLiteral("usage: bench_meaning --model DIR [--files N] [--queries Q] [--threads T]"));
    std::printf("cores (nproc): %u, threads: %d, files: %d, queries: %d\n",
                std::thread::hardware_concurrency(), threads, files, count);

    // Declared before the core, the settings and the runner, so it is destroyed after them and the
    // folder goes last.
    QTemporaryDir work;
    const QString db = work.filePath(QStringLiteral("index.sqlite"));
    Core core(CoreApi::real());
    // Has to come before the SQL below, which inserts into the files table but does not create it.
    core.open(db);
    // The file rows by SQL beside the core, and their paths and kinds read back.
    std::vector<std::pair<std::string, int>> stored;
    {
        sqlite3* c = nullptr;
        if (sqlite3_open(db.toUtf8().constData(), &c) != SQLITE_OK)
            fail(QStringLiteral("cannot open the index"));
        // The core has the same file open. If it holds a lock, this connection waits up to 10
        // seconds instead of failing at once.
        sqlite3_busy_timeout(c, 10000);
        // file_rows_sql ends without a semicolon, so the one before COMMIT is needed. extras_sql
        // is not run, so this index has no duplicate pairs, model answers or photo notes.
        const std::string sql =
            "BEGIN;" + benchindex::file_rows_sql(files, double(std::time(nullptr))) + ";COMMIT;";
        char* error = nullptr;
        if (sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
            fail(QString::fromUtf8(error));
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(c, "SELECT path, kind FROM files ORDER BY id", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            // SQLite's text pointers last only until the next step, so both columns are copied
            // into strings. The number stored with the path is sent later as the item's modality:
            // 1 for images and videos, 2 for audio, 0 for the rest.
            const std::string kind = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            stored.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                                kind == "image" || kind == "video" ? 1
                                : kind == "audio"                  ? 2
                                                                   : 0);
        }
        sqlite3_finalize(st);
        sqlite3_close(c);
    }

    Defaults defaults(work.filePath(QStringLiteral("settings.json")), {QStringLiteral("bench_meaning")});
    defaults.set(QStringLiteral("embedDir"), model);
    // Empty until the loader runs. It is declared before the runner because the loader keeps a
    // reference to it.
    std::shared_ptr<GemmaEmbedEngine> engine;
    EmbedRunner::Deps deps;
    deps.core = &core;
    deps.supportDir = [&work] { return work.path(); };
    deps.loader = [&engine, threads](const QString& folder,
                                     GemmaTowers towers) -> std::shared_ptr<EmbedEngine> {
        // Keeps a second owner of the engine, so the split timing below works on the very model
        // the runner searches with, without loading it again.
        engine = GemmaEmbedEngine::load(folder, towers, threads);
        return engine;
    };
    EmbedRunner runner(defaults, std::move(deps));
    // The same width as the stored vectors and as the query vectors of the split part; the three
    // have to change together.
    runner.setDim(512);
    if (!runner.isInstalled()) fail(QStringLiteral("no text model in ") + model);

    // The store, tied to the runner's model signature, then one vector per file.
    auto t = Clock::now();
    // waitFor blocks until the core has answered, so the signature is set before the first vectors
    // are sent.
    QCoro::waitFor(core.run(json{{"op", "embed_config"}, {"sig", runner.signature().toStdString()}}));
    // A fixed seed, so repeated runs store the same vectors.
    std::mt19937 rng(3);
    // Batches of 2,000 bound the size of one request. With 5,000 files they start at 0, 2000 and
    // 4000, and the inner min ends the last one at 5000.
    for (size_t from = 0; from < stored.size(); from += 2000) {
        json items = json::array();
        for (size_t i = from; i < std::min(stored.size(), from + 2000); ++i)
            items.push_back({{"path", stored[i].first},
                             {"key", "k"},
                             {"modality", stored[i].second},
                             {"vec", randomUnit(rng, 512)}});
        QCoro::waitFor(core.run(json{{"op", "embed_set"}, {"items", std::move(items)}}));
    }
    std::printf("index of %zu files and their vectors made in %.1f s\n", stored.size(), msSince(t) / 1000);

    // One more than asked for: texts[0] goes to the first search, and the timed loops use 1 to
    // count, so none of them repeats it.
    const std::vector<QString> texts = queries(count + 1);
    auto search = [&](const QString& text) {
        return QCoro::waitFor(runner.search(text, std::nullopt, {}, std::nullopt, std::nullopt, 200));
    };
    t = Clock::now();
    const QList<FileItem> first = search(texts[0]);
    std::printf("first search (loads the model): %.1f ms, %lld files\n", msSince(t), (long long)first.size());
    // Each search must fill its limit, or the timings would cover less work than stated. With
    // --files below 200 the run ends here.
    if (first.size() != 200) fail(QStringLiteral("the first search found ") + QString::number(first.size()));

    Spread whole, tokenising, forward, store, decoding;
    std::map<size_t, Spread> byLength;  // forward times by the query's token count
    for (int i = 1; i <= count; ++i) {
        t = Clock::now();
        const QList<FileItem> found = search(texts[size_t(i)]);
        whole.ms.push_back(msSince(t));
        if (found.size() != 200) fail(QStringLiteral("a search found ") + QString::number(found.size()));
    }
    // The same queries piece by piece, on the engine the runner loaded.
    CoreApi api = CoreApi::real();
    for (int i = 1; i <= count; ++i) {
        // This part goes past the runner, so the query prompt has to be put on the text here.
        const std::string input = applyPrompt(EmbedPrompt::query, texts[size_t(i)]).toStdString();
        t = Clock::now();
        const size_t length = engine->tokens(input).size();
        const double tok = msSince(t);
        tokenising.ms.push_back(tok);
        t = Clock::now();
        const std::vector<std::vector<float>> vec = engine->embed({input}, 512);
        // embed takes text and so tokenises again; the time measured for that above is taken off,
        // e.g. 12.0 - 0.3 = 11.7 ms. The two are separate measurements, so a difference below zero
        // is raised to 0.
        forward.ms.push_back(std::max(0.0, msSince(t) - tok));
        byLength[length].ms.push_back(forward.ms.back());
        // The JSON request is written before the clock starts, so the embed_search figure leaves
        // its making out.
        const std::string request =
            json{{"op", "embed_search"}, {"vector", vec.front()}, {"limit", 200}}.dump();
        t = Clock::now();
        // The reply is a C string handed back through api.free. It is copied first, since decoding
        // reads it afterwards; copy and release are outside both timings.
        char* reply = api.query(request.c_str());
        store.ms.push_back(msSince(t));
        const std::string text(reply);
        api.free(reply);
        t = Clock::now();
        auto env = JsonDecode::decodeEnvelope<QList<FileItem>>(text);
        decoding.ms.push_back(msSince(t));
        if (!env.ok || env.ok->size() != 200) fail(QStringLiteral("a split search went wrong"));
    }
    std::printf("EmbedRunner::search, limit 200, %d queries:\n", count);
    whole.print("whole search");
    std::printf("split:\n");
    tokenising.print("tokenising");
    forward.print("forward");
    store.print("embed_search");
    decoding.print("decoding");
    std::printf("forward by token count:\n");
    // The map goes from the shortest query to the longest. The number in brackets is how many
    // queries had that length, so a small one means a weak percentile. The reference is not const
    // because print sorts the samples.
    for (auto& [length, spread] : byLength) {
        const std::string what =
            std::to_string(length) + " tokens (" + std::to_string(spread.ms.size()) + ")";
        spread.print(what.c_str());
    }
    return 0;
}
