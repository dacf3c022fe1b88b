// plenko-ilvo-bench --model DIR [--files N] [--threads N]: loads an Ilvo model folder and answers
// N generated file descriptions one at a time, as the runner does. Prints the load time, the
// per-file p50/p95, files per second, the tokens of one forward (four rows × the padded length,
// and the real ones among them) and the peak resident memory.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "IlvoEngine.h"

namespace {

// Descriptions shaped like the core's: a name, a folder, facts; lengths vary with the index.
std::vector<std::string> descriptions(int n) {
    // Three tables are walked at different speeds, so neighbouring texts differ in name, folder or
    // fact. Since every index comes from i alone, two runs with the same --files answer the same
    // texts, and the texts repeat after 960.
    const char* names[] = {"IMG_2041.HEIC",        "node_modules",  "Invoice 2023-04.pdf",
                           "Screen Recording.mov", "installer.dmg", "thesis_final_v3.docx",
                           "DSC01234.ARW",         "backup.tar.zst"};
    const char* folders[] = {
        "Pictures/2019 Lisbon",        "Projects/web/app",  "Documents/Taxes", "Desktop", "Downloads",
        "Documents/University/Thesis", "Pictures/Raw/2021", "Backups/old"};
    const char* facts[] = {"3 people",           "2.1 GB · not opened in 400 days", "downloaded from the web",
                           "opened yesterday",   "1.2 GB · a disk image",           "edited 12 times",
                           "24 MB · camera raw", "an archive of 4,210 files"};
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        // For i = 13 this takes names[5], folders[1] and facts[4]; the loop below then adds 13 % 5
        // = 3 more facts, numbers 5, 6 and 7. Every fifth text gets none.
        std::string d = std::string(names[i % 8]) + " · " + folders[(i / 8) % 8] + " · " + facts[(i / 3) % 8];
        for (int k = 0; k < i % 5; ++k) d += std::string(" · ") + facts[(i + k) % 8];
        out.push_back(d);
    }
    return out;
}

// Nearest-rank percentile. The vector comes by value, so sorting leaves the caller's samples in
// their order. With 200 samples p50 reads index 100 and p95 index 189 (0.95 * 199 + 0.5 = 189.55,
// cut off). An empty vector would make size() - 1 wrap round, so at least one sample is needed.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString model;
    int files = 200, threads = 0;
    // Options are read as name and value pairs; an unknown pair or a lone last argument is skipped
    // without a message. The floor of 1 for --files keeps the percentiles and the divisions by
    // files valid, also when atoi gives 0 for text that is no number.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--model")
            model = QString::fromLocal8Bit(argv[i + 1]);
        else if (a == "--files")
            files = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--threads")
            threads = std::atoi(argv[i + 1]);
    }
    if (model.isEmpty()) {
        std::fprintf(stderr, "usage: plenko-ilvo-bench --model DIR [--files N] [--threads N]\n");
        return 2;
    }
    using clock = std::chrono::steady_clock;
    try {
        const auto t0 = clock::now();
        const auto engine = IlvoEngine::load(model, threads);
        const double loadMs = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
        std::vector<double> ms;
        double tokens = 0, real = 0;
        const auto texts = descriptions(files);
        const auto all0 = clock::now();
        for (const auto& text : texts) {
            // The sample ends right after predict, so the token counting below stays out of p50
            // and p95.
            const auto s = clock::now();
            engine->predict(text);
            ms.push_back(std::chrono::duration<double, std::milli>(clock::now() - s).count());
            // The batch is put together again here just to count it: the description is tokenised
            // once and shared by one row per question.
            const auto state = engine->descriptionIds(text);
            std::vector<IlvoEngine::Prepared> rows;
            for (const auto& q : IlvoEngine::questions()) rows.push_back(engine->build(q, state));
            const auto batch = engine->collate(rows);
            // Padding counts here, since each row is as long as seqLen: 4 rows of 50 add 200. The
            // sum runs over all files and becomes a mean when printed.
            tokens += static_cast<double>(batch.rows() * batch.seqLen);
            real += static_cast<double>(std::count_if(batch.attentionMask.begin(), batch.attentionMask.end(),
                                                      [](int32_t m) { return m > 0; }));
        }
        const double totalS = std::chrono::duration<double>(clock::now() - all0).count();
        rusage ru{};
        // On Linux ru_maxrss is in KiB, hence the division by 1024 below. It is the peak of the
        // whole process, model loading included.
        getrusage(RUSAGE_SELF, &ru);
        // QFileInfo gives size 0 for a file that does not exist, so a folder without this file
        // prints 0.0 MB and does not fail.
        const double weightsMb =
            static_cast<double>(QFileInfo(model + QStringLiteral("/model.safetensors")).size()) / 1048576.0;
        std::printf("threads %d, files %d\n", threads, files);
        std::printf("load ms %.1f\n", loadMs);
        std::printf("per file ms p50 %.2f p95 %.2f\n", percentile(ms, 0.5), percentile(ms, 0.95));
        std::printf("files/s %.2f\n", files / totalS);
        std::printf("tokens per forward %.1f (real %.1f: the network skips the padding)\n", tokens / files,
                    real / files);
        std::printf("peak RSS MB %.1f (weight file %.1f MB)\n", static_cast<double>(ru.ru_maxrss) / 1024.0,
                    weightsMb);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plenko-ilvo-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
