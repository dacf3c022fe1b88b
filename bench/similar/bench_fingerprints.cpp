// The similar-photo fingerprint makers on one thread, each run ROUNDS times over every file:
// the mean milliseconds of the hash step's one decoding, the 64-px and 512-px thumbnails, the
// print from the 512-px one and the pixel digest, per file; then what the print says of the
// file's detail (shapes, fine or flat).
//
//   bench_fingerprints [--rounds N] FILE...
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "Fingerprints.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList files = app.arguments().mid(1);
    int rounds = 10;
    if (files.size() >= 2 && files[0] == QStringLiteral("--rounds")) {
        rounds = std::max(1, files[1].toInt());
        files = files.mid(2);
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: bench_fingerprints [--rounds N] FILE...\n");
        return 2;
    }
    std::printf("%-40s %9s %9s %9s %9s %9s %9s %7s\n", "file", "hashImage", "thumb64", "dHash", "thumb512",
                "print", "digest", "detail");
    for (const QString& path : files) {
        double t[6] = {};
        bool ok = true;
        const char* detail = "none";
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer clock;
            clock.start();
            ok &= Fingerprints::hashImage(path).hash.has_value();
            t[0] += clock.nsecsElapsed() / 1e6;
            clock.restart();
            const std::optional<QImage> small = Fingerprints::imageThumbnail(path, Fingerprints::kHashSide);
            t[1] += clock.nsecsElapsed() / 1e6;
            clock.restart();
            ok &= small && Fingerprints::dHash(*small).has_value();
            t[2] += clock.nsecsElapsed() / 1e6;
            clock.restart();
            const std::optional<QImage> large = Fingerprints::imageThumbnail(path, Fingerprints::kPrintSide);
            t[3] += clock.nsecsElapsed() / 1e6;
            clock.restart();
            const std::optional<Fingerprints::FeaturePrint> print =
                large ? Fingerprints::featurePrint(*large) : std::nullopt;
            t[4] += clock.nsecsElapsed() / 1e6;
            ok &= print.has_value();
            if (print)
                detail = print->detail == Fingerprints::Detail::fine    ? "fine"
                         : print->detail == Fingerprints::Detail::flat  ? "flat"
                         : print->detail == Fingerprints::Detail::plain ? "plain"
                                                                        : "shapes";
            clock.restart();
            ok &= Fingerprints::pixelHash(path).has_value();
            t[5] += clock.nsecsElapsed() / 1e6;
        }
        std::printf("%-40s", qPrintable(path.right(40)));
        for (double v : t) std::printf(" %9.2f", v / rounds);
        std::printf(" %7s%s\n", detail, ok ? "" : "  (failed)");
    }
    return 0;
}
