// Meaning search and clusters at the sizes the application meets.
//
// top_k: 100,000 stored vectors of 512 half-precision values, one query at a time, best 20
// (and the 20,000 that "embed_search" asks for). The reference is OpenBLAS cblas_sgemv over
// the same vectors in single precision, which computes the same 100,000 dot products and is
// bound by memory bandwidth; the half-precision store reads half the bytes, so the aim is at
// least 1.5 times sgemv's queries per second. A single-threaded scan shows one core's rate.
//
// clusters: 20,000 candidates of 512 values around 1,500 directions.
//
//   bench_vectors [stored vectors] [queries]
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "decide/cand.h"
#include "embed/dot.h"
#include "embed/f16.h"
#include "embed/index.h"
#include "meaning/clusters.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::vector<float> random_unit(std::mt19937& rng, size_t dim) {
    std::normal_distribution<float> g;
    std::vector<float> v(dim);
    float s = 0;
    for (auto& x : v) s += (x = g(rng)) * x;
    for (auto& x : v) x /= std::sqrt(s);
    return v;
}

// Queries per second of `fn` over all queries, repeated for at least `min_seconds`.
template <class Fn>
double rate(size_t queries, double min_seconds, Fn&& fn) {
    size_t done = 0;
    auto t0 = Clock::now();
    do {
        for (size_t q = 0; q < queries; ++q) fn(q);
        done += queries;
    } while (seconds_since(t0) < min_seconds);
    return static_cast<double>(done) / seconds_since(t0);
}

// The machine may be shared: every method is measured in several interleaved rounds and its
// best round is reported, so that a busy moment does not decide a ratio.
struct Best {
    double value = 0;
    void add(double v) { value = std::max(value, v); }
};

}  // namespace

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const size_t queries = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50;
    const size_t dim = 512;
    std::printf("cores: %u, AVX2/F16C: %s\n", std::thread::hardware_concurrency(),
                embed::detail::has_avx2_f16c() ? "yes" : "no");

    std::mt19937 rng(1);
    embed::Index idx;
    std::vector<float> matrix(n * dim);
    idx.entries.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        auto v = random_unit(rng, dim);
        std::copy(v.begin(), v.end(), matrix.begin() + static_cast<std::ptrdiff_t>(i * dim));
        idx.put({"/bench/" + std::to_string(i), "k", embed::to_halves(v), static_cast<uint8_t>(i % 3)});
    }
    std::vector<std::vector<float>> qs;
    for (size_t q = 0; q < queries; ++q) qs.push_back(random_unit(rng, dim));

    std::vector<float> out(n);
    volatile float sink = 0;
    Best blas, top20, top20000, one_core;
    for (int round = 0; round < 5; ++round) {
        blas.add(rate(queries, 0.5, [&](size_t q) {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(n), static_cast<int>(dim), 1.0f,
                        matrix.data(), static_cast<int>(dim), qs[q].data(), 1, 0.0f, out.data(), 1);
            sink = sink + out[q];
        }));
        top20.add(rate(queries, 0.5, [&](size_t q) {
            auto hits = idx.top_k(qs[q], std::nullopt, std::nullopt, false, 20);
            sink = sink + hits[0].score;
        }));
        top20000.add(rate(queries, 0.5, [&](size_t q) {
            auto hits = idx.top_k(qs[q], std::nullopt, std::nullopt, false, 20000);
            sink = sink + hits[0].score;
        }));
        one_core.add(rate(queries / 5 + 1, 0.5, [&](size_t q) {
            float best = -2;
            for (const auto& e : idx.entries) best = std::max(best, embed::dot_f16(e.vec, qs[q]));
            sink = sink + best;
        }));
    }
    double mb16 = static_cast<double>(n * dim * 2) / 1e6, mb32 = static_cast<double>(n * dim * 4) / 1e6;
    std::printf("top_k over %zu vectors of %zu values (%.0f MB as f16, %.0f MB as f32)\n", n, dim, mb16,
                mb32);
    std::printf("  cblas_sgemv f32 (reference):  %8.1f queries/s  %6.1f GB/s\n", blas.value,
                blas.value * mb32 / 1000);
    std::printf("  top_k k=20:                   %8.1f queries/s  %6.1f GB/s  %.2fx sgemv\n", top20.value,
                top20.value * mb16 / 1000, top20.value / blas.value);
    std::printf("  top_k k=20000:                %8.1f queries/s  %.2fx sgemv\n", top20000.value,
                top20000.value / blas.value);
    std::printf("  dot_f16 scan, one thread:     %8.1f queries/s  %6.1f GB/s\n", one_core.value,
                one_core.value * mb16 / 1000);

    // Clusters: 20,000 candidates around 1,500 directions (cosine about 0.93 to their centre).
    const size_t items = 20000, centres = 1500;
    std::vector<std::vector<float>> centre;
    for (size_t i = 0; i < centres; ++i) centre.push_back(random_unit(rng, dim));
    embed::Index cidx;
    std::vector<std::shared_ptr<const decide::Cand>> cands;
    std::uniform_int_distribution<size_t> pick(0, centres - 1);
    for (size_t i = 0; i < items; ++i) {
        auto noise = random_unit(rng, dim);
        const auto& c = centre[pick(rng)];
        std::vector<float> v(dim);
        float s = 0;
        for (size_t k = 0; k < dim; ++k) s += (v[k] = c[k] + 0.4f * noise[k]) * v[k];
        for (auto& x : v) x /= std::sqrt(s);
        auto cand = std::make_shared<decide::Cand>();
        cand->path = "/bench/c/" + std::to_string(i) + "_file.pdf";
        cand->size = static_cast<int64_t>(items - i);
        cand->verdict = i % 2 ? decide::Verdict::Trash : decide::Verdict::Review;
        cands.push_back(cand);
        cidx.put({cand->path, "k", embed::to_halves(v), 0});
    }
    size_t made = 0;
    double best_ms = 1e300;
    for (int run = 0; run < 5; ++run) {
        auto t0 = Clock::now();
        made = meaning::clusters(cands, cidx, meaning::DEFAULT_THRESHOLDS).size();
        best_ms = std::min(best_ms, seconds_since(t0) * 1000);
    }
    std::printf("clusters over %zu items of %zu values: %.1f ms per call (best of 5), %zu clusters\n", items,
                dim, best_ms, made);
    return sink == 12345.0f ? 1 : 0;
}
