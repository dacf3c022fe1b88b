// plenko-embed-bench --model DIR [--threads N] [--ids FILE] [--vectors FILE]: the text embedding
// benchmark over 1,024 generated file descriptions. Loads the model (timed), embeds the first 8
// documents once to warm up, takes every document's token ids (timed), then embeds all of them
// in calls of 64 (timed) and prints "key value" lines: load, tokenize and embed seconds,
// tokens/s and docs/s of the embedding, and the peak resident memory. --ids writes each
// document's token ids as a line of numbers and --vectors each full-width vector, for the peer.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "CoreError.h"
#include "GemmaEmbedEngine.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Document i of the corpus: a file's name, kind, size, folder and date, as the index describes files.
std::string description(int i) {
    static const char* const ext[] = {"jpg", "pdf", "mov", "zip"};
    static const char* const kind[] = {"image", "document", "video", "archive", "audio", "file", "installer"};
    static const char* const month[] = {"March", "July", "October"};
    return "IMG_" + std::to_string(i + 4000) + "-" + (i % 13 == 0 ? "final copy" : "edit") + "." +
           ext[i % 4] + ", " + kind[i % 7] + ", " + std::to_string(i % 900 + 1) + "." +
           std::to_string(i % 10) + " MB, in ~/Documents/Projects/Folder " + std::to_string(i % 37) +
           "/sub, modified " + month[i % 3] + " 202" + std::to_string(i % 6);
}

int usage() {
    std::fprintf(stderr,
                 "usage: plenko-embed-bench --model DIR [--threads N] [--ids FILE] [--vectors FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string model, idsPath, vectorsPath;
    int threads = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--model")
            model = argv[++i];
        else if (a == "--threads")
            threads = std::stoi(argv[++i]);
        else if (a == "--ids")
            idsPath = argv[++i];
        else if (a == "--vectors")
            vectorsPath = argv[++i];
        else
            return usage();
    }
    if (model.empty()) return usage();
    try {
        std::vector<std::string> docs;
        for (int i = 0; i < 1024; ++i)
            docs.push_back(GemmaEmbedEngine::document(std::nullopt, description(i)));

        auto t = Clock::now();
        auto engine = GemmaEmbedEngine::load(QString::fromStdString(model), GemmaTower::text, threads);
        std::printf("load_s %.3f\n", since(t));
        const int64_t E = engine->cfg().text.embeddingDim;
        engine->embed(std::vector<std::string>(docs.begin(), docs.begin() + 8), E);

        t = Clock::now();
        size_t tokens = 0;
        std::vector<std::vector<int32_t>> ids;
        for (const auto& d : docs) {
            ids.push_back(engine->tokens(d));
            tokens += ids.back().size();
        }
        const double tokenize = since(t);
        std::printf("tokenize_s %.3f\navg_tokens %.1f\n", tokenize, double(tokens) / double(docs.size()));

        std::vector<std::vector<float>> vectors;
        t = Clock::now();
        for (size_t i = 0; i < docs.size(); i += 64) {
            auto part = engine->embed(std::vector<std::string>(docs.begin() + i, docs.begin() + i + 64), E);
            for (auto& v : part) vectors.push_back(std::move(v));
        }
        const double secs = since(t);
        std::printf("embed_s %.3f\ntokens_per_s %.0f\ndocs_per_s %.1f\n", secs, double(tokens) / secs,
                    double(docs.size()) / secs);
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        std::printf("peak_rss_mb %.1f\n", double(ru.ru_maxrss) / 1024.0);

        if (!idsPath.empty()) {
            std::ofstream out(idsPath);
            for (const auto& row : ids) {
                for (size_t k = 0; k < row.size(); ++k) out << (k ? " " : "") << row[k];
                out << "\n";
            }
        }
        if (!vectorsPath.empty()) {
            std::ofstream out(vectorsPath);
            out.precision(9);
            for (const auto& v : vectors) {
                for (size_t k = 0; k < v.size(); ++k) out << (k ? " " : "") << v[k];
                out << "\n";
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plenko-embed-bench: %s\n", qUtf8Printable(CoreError::describe(e)));
        return 1;
    }
    return 0;
}
