// plenko-embed --model DIR [--dim N] [--threads N] [--tokens] TEXT...: loads an embedding model
// folder and prints one line per text: its unit vector of N values (the model's full width
// unless --dim is given), or with --tokens the token ids the network gets.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "CoreError.h"
#include "GemmaEmbedEngine.h"

static int usage() {
    std::fprintf(stderr, "usage: plenko-embed --model DIR [--dim N] [--threads N] [--tokens] TEXT...\n");
    return 2;
}

int main(int argc, char** argv) {
    std::string model;
    int64_t dim = 0;
    int threads = 0;
    bool tokens = false;
    std::vector<std::string> texts;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--model" && more)
            model = argv[++i];
        else if (a == "--dim" && more)
            dim = std::stoll(argv[++i]);
        else if (a == "--threads" && more)
            threads = std::stoi(argv[++i]);
        else if (a == "--tokens")
            tokens = true;
        else if (a.rfind("--", 0) == 0)
            return usage();
        else
            texts.push_back(a);
    }
    if (model.empty()) return usage();
    try {
        auto engine = GemmaEmbedEngine::load(QString::fromStdString(model), GemmaTower::text, threads);
        if (tokens) {
            for (const auto& t : texts) {
                const auto ids = engine->tokens(t);
                for (size_t i = 0; i < ids.size(); ++i) std::printf(i ? " %d" : "%d", ids[i]);
                std::printf("\n");
            }
            return 0;
        }
        for (const auto& v : engine->embed(texts, dim > 0 ? dim : engine->cfg().text.embeddingDim)) {
            for (size_t i = 0; i < v.size(); ++i)
                std::printf(i ? " %.9g" : "%.9g", static_cast<double>(v[i]));
            std::printf("\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plenko-embed: %s\n", qUtf8Printable(CoreError::describe(e)));
        return 1;
    }
    return 0;
}
