// plenko-embed --model DIR [--dim N] [--threads N] [--tokens] TEXT...: loads an embedding model
// folder and prints one line per text: its unit vector of N values (the model's full width
// unless --dim is given), or with --tokens the token ids the network gets. With --image PATH
// (repeatable) the vision tower is loaded too and each picture's vector follows the texts';
// --soft-tokens sets the pictures' budget (70), and --dump-pixels FILE writes the first
// picture's prepared pixels as JSON ("gridH", "gridW", "rgb") and prints nothing else.
// With --audio PATH (repeatable) the audio tower is loaded too and each sound file's vector follows
// the pictures', its soft-token count on standard error; --dump-mel FILE writes the first sound
// file's decoded samples, log-mel frames, frame flags and soft tokens as JSON ("samples", "mel",
// "valid", "tokens") and prints nothing else.
// --golden FILE runs the golden-vector check on the folder and prints its report.
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <vips/vips8>

#include "CoreError.h"
#include "GemmaEmbedEngine.h"

static int usage() {
    std::fprintf(
        stderr,
        "usage: plenko-embed --model DIR [--dim N] [--threads N] [--tokens] [--image PATH]...\n"
        "         [--soft-tokens N] [--dump-pixels FILE] [--audio PATH]... [--dump-mel FILE] TEXT...\n"
        "       plenko-embed --model DIR --golden FILE\n");
    return 2;
}

static void print(const std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); ++i) std::printf(i ? " %.9g" : "%.9g", static_cast<double>(v[i]));
    std::printf("\n");
}

int main(int argc, char** argv) {
    std::string model, dumpPixels, dumpMel, golden;
    int64_t dim = 0, softTokens = 70;
    int threads = 0;
    bool tokens = false;
    std::vector<std::string> texts, images, sounds;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--model" && more)
            model = argv[++i];
        else if (a == "--dim" && more)
            dim = std::stoll(argv[++i]);
        else if (a == "--threads" && more)
            threads = std::stoi(argv[++i]);
        else if (a == "--image" && more)
            images.push_back(argv[++i]);
        else if (a == "--soft-tokens" && more)
            softTokens = std::stoll(argv[++i]);
        else if (a == "--dump-pixels" && more)
            dumpPixels = argv[++i];
        else if (a == "--audio" && more)
            sounds.push_back(argv[++i]);
        else if (a == "--dump-mel" && more)
            dumpMel = argv[++i];
        else if (a == "--golden" && more)
            golden = argv[++i];
        else if (a == "--tokens")
            tokens = true;
        else if (a.rfind("--", 0) == 0)
            return usage();
        else
            texts.push_back(a);
    }
    if (model.empty()) return usage();
    try {
        if (!golden.empty()) {
            const QString report = GemmaEmbedEngine::goldenCheck(QString::fromStdString(model),
                                                                 QString::fromStdString(golden), threads);
            std::printf("%s\n", qUtf8Printable(report));
            return report.contains(QStringLiteral("[FAIL]")) ? 1 : 0;
        }
        GemmaTowers towers = GemmaTower::text;
        if (!images.empty()) towers = towers | GemmaTower::vision;
        if (!sounds.empty()) towers = towers | GemmaTower::audio;
        auto engine = GemmaEmbedEngine::load(QString::fromStdString(model), towers, threads);
        if (tokens) {
            for (const auto& t : texts) {
                const auto ids = engine->tokens(t);
                for (size_t i = 0; i < ids.size(); ++i) std::printf(i ? " %d" : "%d", ids[i]);
                std::printf("\n");
            }
            return 0;
        }
        const int64_t width = dim > 0 ? dim : engine->cfg().text.embeddingDim;
        std::vector<GemmaEmbedEngine::PreparedImage> prepared;
        for (const auto& path : images)
            prepared.push_back(
                GemmaEmbedEngine::pixels(GemmaEmbedEngine::loadImage(QString::fromStdString(path)),
                                         *engine->cfg().vision, softTokens));
        if (!dumpPixels.empty()) {
            if (prepared.empty()) return usage();
            const auto& p = prepared.front();
            std::ofstream out(dumpPixels);
            out << nlohmann::json{{"gridH", p.gridH}, {"gridW", p.gridW}, {"rgb", p.rgb}}.dump();
            if (!out.flush())
                throw CoreError(QStringLiteral("Couldn't write ") + QString::fromStdString(dumpPixels));
            return 0;
        }
        if (!dumpMel.empty()) {
            if (sounds.empty()) return usage();
            const QString path = QString::fromStdString(sounds.front());
            const std::vector<float> samples = GemmaEmbedEngine::decodeAudio(path);
            const GemmaEmbedEngine::LogMel mel = GemmaEmbedEngine::logMel(samples);
            const ml::Tensor tokens = engine->audioSoftTokens(samples, QFileInfo(path).fileName());
            nlohmann::json rows = nlohmann::json::array();
            for (int64_t r = 0; r < tokens.rows(); ++r)
                rows.push_back(std::vector<float>(tokens.row(r), tokens.row(r) + tokens.cols()));
            std::ofstream out(dumpMel);
            out << nlohmann::json{
                {"samples", samples},
                {"mel", mel.mel},
                {"valid", mel.valid},
                {"tokens",
                 rows}}.dump();
            if (!out.flush())
                throw CoreError(QStringLiteral("Couldn't write ") + QString::fromStdString(dumpMel));
            return 0;
        }
        if (!texts.empty())
            for (const auto& v : engine->embed(texts, width)) print(v);
        if (!prepared.empty())
            for (const auto& v : engine->embedPrepared(prepared, width)) print(v);
        // Each sound file's soft tokens once: their count, then the vector read from them.
        const GemmaEmbedConfig& cfg = engine->cfg();
        for (const auto& path : sounds) {
            const QString file = QString::fromStdString(path);
            if (!engine->hasAudio())
                throw CoreError(QStringLiteral("Embedding model was loaded without audio"));
            const ml::Tensor tokens =
                engine->audioSoftTokens(GemmaEmbedEngine::decodeAudio(file), QFileInfo(file).fileName());
            std::fprintf(stderr, "%s: %lld soft tokens\n", path.c_str(),
                         static_cast<long long>(tokens.rows()));
            print(engine->embedSoftTokens(tokens, static_cast<int32_t>(cfg.boaTokenId),
                                          static_cast<int32_t>(cfg.audioTokenId),
                                          static_cast<int32_t>(cfg.eoaTokenId), {}, {}, width));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plenko-embed: %s\n", qUtf8Printable(CoreError::describe(e)));
        return 1;
    }
    return 0;
}
