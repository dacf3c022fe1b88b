/*
 * Groups candidate files whose embedding vectors are close and describes each group for display.
 * clusters() picks the candidates, orders them by size and runs cluster_modality once per
 * modality; there each file joins the first leader close enough or becomes a leader itself, and
 * groups of three or more turn into Cluster records. The outcome depends on the order of the
 * items, so the sorts are part of the result. Working items only point into the candidates and the
 * index, which must both outlive the call; the records returned own their strings.
 */
#include "meaning/clusters.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <string_view>

#include "db/paths.h"
#include "embed/dot.h"
#include "embed/f16.h"
#include "embed/search.h"
#include "embed/text.h"

namespace meaning {

// Goes through the shortest decimal text that reads back as the same float, so 0.1f is written as
// 0.1 and not as 0.10000000149011612. JSON has no infinity or NaN; they become null.
nlohmann::json float_json(float f) {
    if (!std::isfinite(f)) return nullptr;
    char buf[32];
    // One byte is held back for the NUL that strtod needs.
    auto res = std::to_chars(buf, buf + sizeof buf - 1, f);
    *res.ptr = '\0';
    return std::strtod(buf, nullptr);
}

nlohmann::json Cluster::to_json() const {
    nlohmann::json centroid_json = nlohmann::json::array();
    for (float f : centroid) centroid_json.push_back(float_json(f));
    // Members keep the order in which they joined, largest file first, so the sample shows the
    // five largest.
    std::vector<std::string> sample(
        members.begin(), members.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(members.size(), 5)));
    return {{"bytes", bytes},          {"centroid", std::move(centroid_json)},
            {"count", members.size()}, {"id", id},
            {"medoid", medoid},        {"modality", modality},
            {"prefix", prefix},        {"review", review},
            {"sample", sample},        {"tokens", tokens},
            {"trash", trash}};
}

namespace {

// Splits the folder of a path at its slashes: a parent "/a/b" gives "", "a" and "b". The parts
// point into the caller's path, which must outlive them.
std::vector<std::string_view> parent_parts(std::string_view path) {
    std::string parent = db::parent_of(path);
    std::vector<std::string_view> parts;
    // Views into the path itself: the parent is always a prefix of it.
    std::string_view p = path.substr(0, parent.size());
    size_t i = 0;
    for (;;) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) {
            parts.push_back(p.substr(i));
            break;
        }
        parts.push_back(p.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

}  // namespace

// Compares whole folder names, not characters: "/a/bc/x" and "/a/bd/y" share "/a", not "/a/b".
// Each further path can only shorten the result.
std::string common_prefix(const std::vector<std::string>& paths) {
    if (paths.empty()) return "";
    auto first = parent_parts(paths[0]);
    size_t c = first.size();
    for (size_t k = 1; k < paths.size(); ++k) {
        auto other = parent_parts(paths[k]);
        size_t same = 0;
        while (same < first.size() && same < other.size() && first[same] == other[same]) ++same;
        c = std::min(c, same);
    }
    std::string out;
    for (size_t i = 0; i < c; ++i) {
        if (i) out += '/';
        out += first[i];
    }
    // A parent of "/" splits into two empty parts that join to "/" again; it is reported as no
    // common folder, like paths that share nothing.
    return out == "/" ? "" : out;
}

std::vector<std::string> name_tokens(const std::vector<std::string>& paths) {
    std::map<std::string, int64_t> counts;
    for (const auto& p : paths) {
        // Without a slash, rfind gives npos, and npos + 1 wraps to 0: the whole path is then the
        // name.
        std::string_view name = std::string_view(p).substr(p.rfind('/') + 1);
        if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
        // A set, so a word repeated within one name counts once and counts[w] is a number of
        // files.
        std::set<std::string> seen;
        for (const auto& w : embed::words(name)) {
            if (embed::code_points(w) < 2) continue;
            if (w.find_first_not_of("0123456789") == std::string::npos) continue;
            seen.insert(embed::lower(w));
        }
        for (const auto& w : seen) ++counts[w];
    }
    // A word must occur in a fifth of the names and in no fewer than two: 2 of 9 files, 5 of 25.
    int64_t min = std::max<int64_t>(static_cast<int64_t>(paths.size()) / 5, 2);
    std::vector<std::pair<int64_t, std::string>> kept;
    for (auto& [w, n] : counts)
        if (n >= min) kept.emplace_back(n, w);
    // The map hands the words over in byte order, and the stable sort keeps that order among equal
    // counts.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (size_t i = 0; i < kept.size() && i < 5; ++i) out.push_back(std::move(kept[i].second));
    return out;
}

namespace {

struct Item {
    const decide::Cand* cand;
    const embed::Entry* entry;
};

// Together with MAX_LEADERS this bounds the search at 20000 * 2000, or 40 million, comparisons
// with leaders.
constexpr size_t MAX_ITEMS = 20000;
constexpr size_t MAX_LEADERS = 2000;
constexpr size_t PARALLEL_LEADERS = 64;

// The first of `count` leaders (vectors back to back from `leaders`, `len` values each) whose
// dot product with `v` is at least t; `count` when none is.
size_t first_leader(const float* leaders, size_t count, size_t len, const std::vector<float>& v, float t) {
    // Stops at the first match, not the best one; the batched search relies on this to agree with
    // a sequential scan.
    for (size_t i = 0; i < count; ++i)
        if (embed::dot_f32(std::span<const float>(leaders + i * len, len), v) >= t) return i;
    return count;
}

void cluster_modality(const std::vector<Item>& all, uint8_t modality, float tau, std::vector<Cluster>& out) {
    std::vector<const Item*> items;
    for (const auto& it : all)
        if (it.entry->modality == modality) items.push_back(&it);
    if (items.empty()) return;
    // The largest file of the modality sets the vector length; items of another length are left
    // out, as their dot products would mean nothing.
    size_t len = items[0]->entry->vec.size();
    // Short vectors have to agree more closely: with 128 values, a tau of 0.80 becomes 0.85.
    float t = len < 256 ? tau + 0.05f : tau;
    std::erase_if(items, [len](const Item* it) { return it->entry->vec.size() != len; });

    std::vector<std::vector<float>> vecs;
    vecs.reserve(items.size());
    for (const Item* it : items) {
        std::vector<float> v(len);
        for (size_t i = 0; i < len; ++i) v[i] = embed::half_to_float(it->entry->vec[i]);
        vecs.push_back(std::move(v));
    }

    // Items join leaders strictly in order, but the search of one batch of items among the
    // leaders that existed before the batch is independent per item, so above 64 leaders it
    // runs on the shared pool. An item that matched none of those then tries, in order, the
    // leaders made earlier in its own batch: the leader found is the one a sequential scan finds.
    std::vector<float> leaders;               // the leaders' vectors, back to back
    // Grows in step with leaders, so groups.size() is also the number of leaders. A leader's
    // vector does not change as members join.
    std::vector<std::vector<size_t>> groups;  // per leader, its members' item numbers (leader first)
    leaders.reserve(std::min(items.size(), MAX_LEADERS) * len);
    constexpr size_t BATCH = 256;
    std::vector<size_t> match(BATCH);
    for (size_t b = 0; b < items.size(); b += BATCH) {
        size_t e = std::min(items.size(), b + BATCH);
        size_t before = groups.size();
        // Each item writes only its own slot of match, and leaders is not touched until the search
        // is over, so the parallel run needs no lock.
        auto search = [&](size_t i) { match[i - b] = first_leader(leaders.data(), before, len, vecs[i], t); };
        if (before > PARALLEL_LEADERS) {
            tbb::parallel_for(tbb::blocked_range<size_t>(b, e, 4), [&](const auto& r) {
                for (size_t i = r.begin(); i != r.end(); ++i) search(i);
            });
        } else {
            for (size_t i = b; i < e; ++i) search(i);
        }
        for (size_t i = b; i < e; ++i) {
            // A value equal to before means no older leader matched. With before at 100, a hit on
            // the third leader made in this batch becomes 100 + 2; no hit ends at groups.size().
            size_t l = match[i - b];
            if (l == before)
                l = before +
                    first_leader(leaders.data() + before * len, groups.size() - before, len, vecs[i], t);
            if (l < groups.size()) {
                groups[l].push_back(i);
            } else if (groups.size() < MAX_LEADERS) {
                // Once MAX_LEADERS is reached, an item without a match is in no group, though
                // later items can still join the existing ones.
                leaders.insert(leaders.end(), vecs[i].begin(), vecs[i].end());
                groups.push_back({i});
            }
        }
    }

    for (const auto& g : groups) {
        if (g.size() < 3) continue;
        Cluster cl;
        cl.modality = modality;
        std::vector<float> sum(len, 0.0f);
        for (size_t m : g)
            for (size_t i = 0; i < len; ++i) sum[i] += vecs[m][i];
        float sq = 0;
        for (float f : sum) sq += f * f;
        float norm = std::sqrt(sq);
        // A sum of zero or one that overflowed cannot be scaled to length 1 and stays as it is.
        if (norm > 0 && std::isfinite(norm))
            for (float& f : sum) f /= norm;
        cl.centroid = std::move(sum);
        // The medoid is the member whose vector has the highest dot product with the centroid, so
        // a real file stands for the group.
        size_t medoid = g[0];
        int32_t best = embed::total_order_key(embed::dot_f32(vecs[g[0]], cl.centroid));
        for (size_t k = 1; k < g.size(); ++k) {
            int32_t s = embed::total_order_key(embed::dot_f32(vecs[g[k]], cl.centroid));
            if (s >= best) {  // on equal values the later member wins
                best = s;
                medoid = g[k];
            }
        }
        cl.medoid = items[medoid]->cand->path;
        // 16 hexadecimal digits and the NUL. The id comes from the leader's path alone, so it
        // stays the same while that file leads the group, whoever else joins or leaves.
        char id[17];
        std::snprintf(
            id, sizeof id, "%016llx",
            static_cast<unsigned long long>(static_cast<uint64_t>(db::fnv1a(items[g[0]]->cand->path))));
        cl.id = id;
        for (size_t m : g) {
            const decide::Cand* c = items[m]->cand;
            cl.members.push_back(c->path);
            cl.bytes += c->frees();  // a member with other links frees nothing
            if (c->verdict == decide::Verdict::Trash) ++cl.trash;
            if (c->verdict == decide::Verdict::Review) ++cl.review;
        }
        // The prefix and the tokens need the full member list, so they come after the loop.
        cl.prefix = common_prefix(cl.members);
        cl.tokens = name_tokens(cl.members);
        out.push_back(std::move(cl));
    }
}

}  // namespace

std::vector<Cluster> clusters(const std::vector<std::shared_ptr<const decide::Cand>>& candidates,
                              const embed::Index& index, const Thresholds& tau) {
    std::vector<Item> items;
    for (const auto& c : candidates) {
        if (c->verdict == decide::Verdict::Keep || c->pile == decide::Pile::Copies) continue;
        const embed::Entry* e = index.get(c->path);
        if (e && !e->vec.empty()) items.push_back({c.get(), e});
    }
    // Size decides who leads and who is cut off at MAX_ITEMS. Equal sizes keep the candidates'
    // order, so the same input gives the same groups.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.cand->size > b.cand->size; });
    if (items.size() > MAX_ITEMS) items.resize(MAX_ITEMS);

    std::vector<Cluster> out;
    // The modality number also picks its threshold; entries with a number above 2 join no cluster.
    for (uint8_t m = 0; m < 3; ++m) cluster_modality(items, m, tau[m], out);
    // Orders by the bytes that would be freed, not by file size; ties stay in order of modality,
    // then of leader.
    std::stable_sort(out.begin(), out.end(),
                     [](const Cluster& a, const Cluster& b) { return a.bytes > b.bytes; });
    return out;
}

}  // namespace meaning
