// What the meaning-index runner's tests share: an engine whose vectors come from a hash of the
// text (recording every call), a meaning store behind the fake core that answers the index
// operations like the core does, a look at the runner's private state, and a runner built over
// them with a hand-moved clock.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "EmbedEngine.h"
#include "EmbedRunner.h"
#include "FakeCore.h"
#include "GemmaEmbedEngine.h"
#include "ManualClock.h"
#include "TestMain.h"

namespace fake {

// A unit vector of `dim` values made from a hash of `text`.
inline std::vector<float> hashVector(const std::string& text, int64_t dim) {
    std::vector<float> v(static_cast<size_t>(dim));
    // Folds the bytes of the text into h by xor and multiply. The arithmetic is unsigned, so
    // overflow wraps and the same text gives the same vector on each run.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    double norm = 0;
    for (auto& x : v) {
        // Steps h once per component, so neighbours differ although they come from one hash.
        h = h * 6364136223846793005ull + 1442695040888963407ull;
        // h >> 33 leaves 31 bits, so the cast can't turn negative and the remainder lies in 0 to
        // 2000. A remainder of 1500 becomes 500 and then 0.5; the range is -1 to 1.
        x = float(int64_t(h >> 33) % 2001 - 1000) / 1000.0f;
        norm += double(x) * x;
    }
    // Dividing by the root of the summed squares brings the length to 1, so a dot product of two
    // such vectors is their cosine.
    for (auto& x : v) x = float(x / std::sqrt(norm));
    return v;
}

// Fails or waits on demand through its public fields. The call lists are written under `lock`, so
// a test that reads them while calls may still be running has to take it too.
class HashEngine final : public EmbedEngine {
  public:
    explicit HashEngine(bool vision = true) {
        if (vision) {
            GemmaVisionConfig v;
            v.patch = 4;
            v.poolKernel = 2;
            v.positionSize = 64;
            // Without this assignment the configuration keeps its default `vision`, which is how
            // cfg() tells an engine with a vision tower from one without.
            m_cfg.vision = v;
        }
    }

    std::vector<std::vector<float>> embed(const std::vector<std::string>& texts, int64_t dim) override {
        // rfind from position 0 tests for a prefix. Just the first text is looked at, so a batch
        // counts as documents by its front, and texts without "title: " there pass while `hold` is
        // set.
        if (hold && !texts.empty() && texts.front().rfind("title: ", 0) == 0 && hold->load()) {
            // Counted before the wait, so a test can watch `held` to learn that a batch is parked.
            // The lock is not taken yet, which lets unload() and other calls through meanwhile.
            ++held;
            while (hold->load()) QThread::msleep(2);
        }
        QMutexLocker l(&lock);
        // Recorded before the checks below, so calls that throw show up in textCalls as well.
        textCalls.push_back(texts);
        if (unloaded) throw std::runtime_error("Embedding model is unloaded");
        // A single text still succeeds, so a caller that falls back from a batch to one text at a
        // time gets its vectors.
        if (failBatches && texts.size() > 1) throw std::runtime_error("batch failed");
        std::vector<std::vector<float>> out;
        for (const std::string& t : texts) {
            // Leaves the text out instead of adding an empty vector: three texts with one such
            // text give two vectors, and positions no longer match the input.
            if (t.find("unembeddable") != std::string::npos) continue;
            std::vector<float> v = hashVector(t, dim);
            // Spoils just the first component, after normalising, so `dim` must be at least 1. The
            // match is on any part of the text, so "banana" is hit too.
            if (t.find("nan") != std::string::npos) v[0] = std::nanf("");
            out.push_back(std::move(v));
        }
        return out;
    }
    // Gives no vectors whatever the pictures are; those for images come from embedPrepared().
    std::vector<std::vector<float>> embedImages(const std::vector<vips::VImage>&, int64_t, int64_t) override {
        return {};
    }
    std::vector<std::vector<float>> embedPrepared(const std::vector<PreparedImage>& prepared,
                                                  int64_t dim) override {
        QMutexLocker l(&lock);
        std::vector<int64_t> widths;
        // Packs the grid into one number, 3 by 2 becoming 3002, which stays unambiguous while the
        // height is below 1000.
        for (const PreparedImage& p : prepared) widths.push_back(p.gridW * 1000 + p.gridH);
        imageCalls.push_back(widths);
        std::vector<std::vector<float>> out;
        // The vector depends on the grid alone, so two different pictures with equal grids get
        // equal vectors.
        for (const PreparedImage& p : prepared)
            out.push_back(
                hashVector("image " + std::to_string(p.gridW) + "x" + std::to_string(p.gridH), dim));
        return out;
    }
    bool hasAudio() const override { return audio; }
    // Answers with one vector, made from the first path, however many files are passed. The list
    // must not be empty, and the call is not recorded.
    std::vector<std::vector<float>> embedAudio(const std::vector<QString>& files, int64_t dim) override {
        return {hashVector("audio " + files.front().toStdString(), dim)};
    }
    const GemmaEmbedConfig& cfg() const override { return m_cfg; }
    void unload() override {
        QMutexLocker l(&lock);
        // Nothing is freed; the flag makes later embed() calls throw, including a batch that was
        // waiting on `hold` when it was set.
        unloaded = true;
    }

    QMutex lock;
    std::vector<std::vector<std::string>> textCalls;
    std::vector<std::vector<int64_t>> imageCalls;
    bool unloaded = false;
    bool failBatches = false;
    bool audio = false;
    std::atomic<bool>* hold = nullptr;  // documents wait while it is set
    std::atomic<int> held{0};           // the batches of documents that waited

  private:
    GemmaEmbedConfig m_cfg;
};

// The core's meaning store, answered from behind the fake core (under its lock).
struct Store {
    struct File {
        QString path, key, title, text;
        // 0 is text, 1 image and 2 audio: embed_stats uses the value as an index into three
        // counters, so nothing else may be put here.
        int modality = 0;
    };
    std::vector<File> files;
    std::map<std::string, std::vector<float>> stored;  // "path|modality" → vector (empty: none)
    // Empty until the first embed_config.
    std::optional<std::string> sig;
    std::map<qint64, std::string> rules;  // id → pattern, those without a vector
    std::vector<std::pair<qint64, std::vector<float>>> ruleVecs;
    bool forget = false;     // embed_set stores nothing
    bool dropTitle = false;  // embed_pending items lack "title"
    nlohmann::json clusters = nlohmann::json::array();
    std::string scopeMode = "only";
    std::vector<std::string> scopeExts = {"txt", "md"};

    static std::string id(const std::string& path, int modality) {
        return path + "|" + std::to_string(modality);
    }

    // Returns an object with either "ok" or "error". Required fields are read with at(), which
    // throws when a request lacks one.
    json answer(const json& r) {
        const std::string op = r.value("op", "");
        if (op == "embed_config") {
            // An empty optional is unequal to any string, so the first embed_config reports a
            // reset; the same signature sent again does not.
            const bool reset = sig != r.at("sig").get<std::string>();
            if (reset) {
                // Vectors of another signature can't be compared with new ones. Clearing them
                // makes the files pending again.
                stored.clear();
                sig = r.at("sig").get<std::string>();
            }
            return {{"ok", {{"reset", reset}, {"sig", *sig}}}};
        }
        if (op == "embed_pending") {
            json items = json::array();
            const std::vector<int> mods = r.at("modalities").get<std::vector<int>>();
            for (const File& f : files) {
                if (std::find(mods.begin(), mods.end(), f.modality) == mods.end()) continue;
                // An entry with an empty vector counts as present here, so a file marked as having
                // none is not offered again.
                if (stored.count(id(f.path.toStdString(), f.modality))) continue;
                json item = {{"path", f.path.toStdString()},
                             {"key", f.key.toStdString()},
                             {"modality", f.modality},
                             {"title", f.title.toStdString()},
                             {"text", f.text.toStdString()}};
                if (dropTitle) item.erase("title");
                items.push_back(item);
                // Checked after the push, so a limit of 2 stops at the second match, in the order
                // of `files`.
                if (qint64(items.size()) >= r.at("limit").get<qint64>()) break;
            }
            return {{"ok", items}};
        }
        if (op == "embed_set") {
            // With `forget` the answer still claims the full count, while the files stay pending
            // and come back in the next embed_pending.
            if (!forget)
                for (const json& i : r.at("items"))
                    stored[id(i.at("path"), i.at("modality"))] = i.at("vec").get<std::vector<float>>();
            return {{"ok", {{"stored", r.at("items").size()}}}};
        }
        if (op == "embed_stats") {
            qint64 counts[3] = {0, 0, 0};
            for (const File& f : files) {
                auto it = stored.find(id(f.path.toStdString(), f.modality));
                // Empty vectors are left out here but are part of "total". With three text files,
                // one vector and one empty entry, total is 2, text 1 and pending 1.
                if (it != stored.end() && !it->second.empty()) ++counts[f.modality];
            }
            return {{"ok",
                     {{"total", stored.size()},
                      {"text", counts[0]},
                      {"image", counts[1]},
                      {"audio", counts[2]},
                      {"pending", std::max<qint64>(0, qint64(files.size()) - qint64(stored.size()))},
                      {"bytes", 0},
                      {"sig", sig ? json(*sig) : json(nullptr)}}}};
        }
        if (op == "rule_vec_pending") {
            json out = json::array();
            for (const auto& [rid, pattern] : rules) out.push_back({{"id", rid}, {"pattern", pattern}});
            return {{"ok", out}};
        }
        if (op == "rule_vec_set") {
            ruleVecs.emplace_back(r.at("id").get<qint64>(), r.at("vec").get<std::vector<float>>());
            // Leaves the pending list once its vector is in, while ruleVecs keeps each answer in
            // order of arrival, repeats included.
            rules.erase(r.at("id").get<qint64>());
            return {{"ok", {{"ok", true}}}};
        }
        if (op == "embed_drop") {
            const size_t n = stored.size();
            // The signature stays, so an embed_config with the same one afterwards reports no
            // reset.
            stored.clear();
            return {{"ok", {{"removed", n}}}};
        }
        if (op == "embed_search") return {{"ok", json::array()}};
        if (op == "clusters") return {{"ok", clusters}};
        if (op == "embed_scope_get") return {{"ok", {{"mode", scopeMode}, {"exts", scopeExts}}}};
        if (op == "embed_scope_groups")
            return {{"ok", json::array({{{"name", "documents"}, {"exts", {"txt", "md"}}}})}};
        if (op == "embed_scope") {
            const std::string mode = r.at("mode");
            // Refused before anything is changed, so a bad mode leaves the stored scope as it was.
            if (mode != "only" && mode != "except") return {{"error", "mode must be \"only\" or \"except\""}};
            std::vector<std::string> exts;
            for (std::string e : r.at("exts").get<std::vector<std::string>>()) {
                // For a blank entry the search gives npos, which erases the whole string; the next
                // line then adds 1 to npos, gets 0 and erases nothing more.
                e.erase(0, e.find_first_not_of(" \t"));
                e.erase(e.find_last_not_of(" \t") + 1);
                e.erase(0, e.find_first_not_of('.'));
                for (char& c : e) c = char(std::tolower(c));
                // Entries that came out empty or equal are dropped and the first position is kept:
                // " .TXT", "txt" and "." together give just "txt".
                if (!e.empty() && std::find(exts.begin(), exts.end(), e) == exts.end()) exts.push_back(e);
            }
            scopeMode = mode;
            scopeExts = exts;
            return {{"ok", {{"removed", 0}, {"mode", mode}, {"exts", exts}}}};
        }
        return {{"error", "unknown op: " + op}};
    }
};

// Puts `store` behind the fake core until the object goes.
class StoreAnswers {
  public:
    explicit StoreAnswers(Store& store) {
        state().reset();
        QMutexLocker l(&state().lock);
        // Holds a reference, so the store must outlive this object.
        state().answer = [&store](const json& r) { return store.answer(r); };
    }
    ~StoreAnswers() {
        // Taking the lock keeps the answer from being swapped out under a request that is using
        // it.
        QMutexLocker l(&state().lock);
        state().answer = nullptr;
    }
    template <class F>
    auto read(F f) {
        // Lets a test look at the store while the runner works. `f` must not take the same lock
        // again, and its result is returned by value, so it stays valid after the unlock.
        QMutexLocker l(&state().lock);
        return f();
    }
};

// Writes the five files of an installed model (and the weight files of `towers`) into `dir`.
inline void installFiles(const QString& dir, GemmaTowers towers, bool pooling = true) {
    // With `pooling` false the folder lacks one of the expected files and so stands for an
    // incomplete install.
    for (const QString& f : GemmaEmbedEngine::configFiles())
        if (pooling || f != QLatin1String("1_Pooling/config.json"))
            TestEnv::writeFile(dir + QLatin1Char('/') + f, "{}");
    for (GemmaTower t : towers.members())
        TestEnv::writeFile(dir + QLatin1Char('/') + QString::fromStdString(GemmaTowers::weightFile(t)),
                           "weights");
}

}  // namespace fake

// The runner's private state, for the tests.
class EmbedRunnerProbe {
  public:
    static bool hasLoad(const EmbedRunner& r) { return r.m_loading.has_value(); }
    static std::optional<QString> engineKey(const EmbedRunner& r) { return r.m_engineKey; }
    static bool hasImages(const EmbedRunner& r) { return r.m_images != nullptr; }
    static const std::optional<QString>& configured(const EmbedRunner& r) { return r.m_configured; }
    static bool labelCache(const EmbedRunner& r) { return r.m_labelCache.has_value(); }
    static QCoro::Task<std::shared_ptr<EmbedEngine>> load(EmbedRunner& r) { return r.loadEngine(); }
    static void lease(EmbedRunner& r) { r.lease(); }
    static void setStatus(EmbedRunner& r, const EmbedRunner::Status& s) { r.setStatus(s); }
    static void feedEta(EmbedRunner& r, double done, double total, double at) {
        // Feeds a copy and hands it back through setEta(), so whatever the runner does on a new
        // estimate happens here too.
        RateETA e = r.m_eta;
        e.feed(done, total, at);
        r.setEta(e);
    }
    static void halt(EmbedRunner& r) { r.halt(); }
};
