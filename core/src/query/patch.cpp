#include "query/patch.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/generation.h"
#include "decide/ilvo.h"
#include "decide/order.h"
#include "decide/score.h"
#include "embed/f16.h"
#include "embed/index.h"
#include "embed/search.h"
#include "query/candidates_cache.h"
#include "rules/rules.h"

namespace query {
namespace {

using decide::Cand;
using decide::CandPtr;

template <class V>
using PathMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// The change one item brings to its candidate.
using Change = std::function<void(Cand&)>;

// The elements of the request's "items" that are objects with a text member `key`, with that
// text; a later item for the same path replaces an earlier one.
template <class F>
void for_each_item(const json& request, const char* key, F&& f) {
    if (!request.is_object()) return;
    auto items = request.find("items");
    if (items == request.end() || !items->is_array()) return;
    for (const auto& item : *items) {
        if (!item.is_object()) continue;
        auto p = item.find(key);
        if (p != item.end() && p->is_string()) f(p->get_ref<const std::string&>(), item);
    }
}

std::string text_or_empty(const json& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A 4096-bit filter of path hashes: most candidates are ruled out by one bit test on the
// hash kept beside the list, without touching their records.
class HashFilter {
  public:
    void add(uint64_t h) { m_bits[(h >> 6) & 63] |= uint64_t{1} << (h & 63); }
    bool maybe(uint64_t h) const { return (m_bits[(h >> 6) & 63] >> (h & 63)) & 1; }

  private:
    uint64_t m_bits[64] = {};
};

// The cached list as this patch may change it: in place when the cache holds the only
// reference (nobody else can see it), else a copy. The list object is never created const.
CandList& writable_list(std::shared_ptr<const CandList>& out_old) {
    if (CAND_CACHE.list.use_count() != 1) {
        out_old = CAND_CACHE.list;
        CAND_CACHE.list = std::make_shared<CandList>(*out_old);
        CAND_CACHE.hashed = CAND_CACHE.list.get();
    }
    return const_cast<CandList&>(*CAND_CACHE.list);
}

// Makes path_hashes belong to the cached list (they do, unless someone installed a list
// without them).
void check_hashes() {
    const CandList& list = *CAND_CACHE.list;
    if (CAND_CACHE.hashed == &list && CAND_CACHE.path_hashes.size() == list.size()) return;
    CAND_CACHE.path_hashes.clear();
    for (const auto& c : list) CAND_CACHE.path_hashes.push_back(path_hash(c->path));
    CAND_CACHE.hashed = &list;
}

// Removes the elements at the ascending positions `at` from the list and the hashes, keeping
// the order of the rest.
void remove_positions(CandList& list, std::vector<uint64_t>& hashes, const std::vector<size_t>& at) {
    size_t out = at.front();
    for (size_t j = 0; j < at.size(); ++j) {
        const size_t end = j + 1 < at.size() ? at[j + 1] : list.size();
        for (size_t i = at[j] + 1; i < end; ++i, ++out) {
            list[out] = std::move(list[i]);
            hashes[out] = hashes[i];
        }
    }
    list.resize(out);
    hashes.resize(out);
}

// Takes the candidates named in `changes` out of the cached list (when it was built for
// `word_before`), applies each change, scores them again and puts each back at the upper
// bound of its key, and stamps the cache with `word_after`. Returns the patch rows.
json patch_list(uint64_t word_before, uint64_t word_after, const PathMap<Change>& changes) {
    json rows = json::array();
    std::shared_ptr<const CandList> old;  // released after the lock
    std::lock_guard lock(CAND_CACHE.mutex);
    if (!CAND_CACHE.list || CAND_CACHE.word != word_before) return rows;

    std::vector<size_t> at;
    if (!changes.empty()) {
        check_hashes();
        HashFilter filter;
        for (const auto& [path, change] : changes) filter.add(path_hash(path));
        const CandList& list = *CAND_CACHE.list;
        const std::vector<uint64_t>& hashes = CAND_CACHE.path_hashes;
        for (size_t i = 0; i < list.size(); ++i)
            if (filter.maybe(hashes[i]) && changes.contains(list[i]->path)) at.push_back(i);
    }
    if (!at.empty()) {
        CandList& list = writable_list(old);
        std::vector<uint64_t>& hashes = CAND_CACHE.path_hashes;
        std::vector<std::pair<std::shared_ptr<Cand>, uint64_t>> taken;
        for (size_t i : at) {
            auto copy = std::make_shared<Cand>(*list[i]);
            const std::string was(decide::text(copy->verdict));
            changes.find(copy->path)->second(*copy);
            decide::score(*copy);
            rows.push_back(json{{"row", decide::cand_json(*copy)}, {"was", was}});
            taken.emplace_back(std::move(copy), hashes[i]);
        }
        remove_positions(list, hashes, at);

        // Inserting each in turn at its upper bound equals placing them, sorted stably among
        // themselves, after every remaining candidate of an equal or earlier key.
        std::stable_sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) {
            return decide::cand_before(*a.first, *b.first);
        });
        std::vector<size_t> bound;
        for (const auto& t : taken)
            bound.push_back(static_cast<size_t>(std::upper_bound(list.begin(), list.end(), t.first,
                                                                 [](const auto& x, const CandPtr& y) {
                                                                     return decide::cand_before(*x, *y);
                                                                 }) -
                                                list.begin()));
        // Open the gaps from the back, so that every element moves once.
        const size_t n = list.size();
        list.resize(n + taken.size());
        hashes.resize(n + taken.size());
        size_t src = n;
        for (size_t j = taken.size(); j-- > 0;) {
            while (src > bound[j]) {
                --src;
                list[src + j + 1] = std::move(list[src]);
                hashes[src + j + 1] = hashes[src];
            }
            list[bound[j] + j] = std::move(taken[j].first);
            hashes[bound[j] + j] = taken[j].second;
        }
    }
    CAND_CACHE.word = word_after;
    return rows;
}

PathMap<Change> ilvo_changes(const json& request) {
    PathMap<Change> out;
    for_each_item(request, "path", [&](const std::string& path, const json& item) {
        std::string key = text_or_empty(item, "key");
        json answers = item.contains("answers") ? item["answers"] : json(nullptr);
        out[path] = [key = std::move(key), answers = std::move(answers)](Cand& c) {
            if (decide::ilvo_blank(answers))
                c.ilvo.reset();
            else
                c.ilvo = decide::ilvo_from_answers(answers);
            std::string now = decide::ilvo_cache_key(c.logical, c.modified, c.kind, c.path, c.visual);
            if (key == now) {
                c.answered = true;
            } else {
                c.ilvo_key = std::move(now);
                c.answered = false;
            }
        };
    });
    return out;
}

PathMap<Change> vision_changes(const json& request) {
    PathMap<Change> out;
    for_each_item(request, "path", [&](const std::string& path, const json& item) {
        out[path] = [notes = visual_from(item)](Cand& c) {
            c.visual = notes;
            std::string now = decide::ilvo_cache_key(c.logical, c.modified, c.kind, c.path, c.visual);
            if (now != c.ilvo_key) {
                c.ilvo_key = std::move(now);
                c.answered = false;
            }
        };
    });
    return out;
}

// The meaning-rule facts of each item's path under its new vector. They depend on the path
// and the vector alone, so they are worked out before the cache is locked. Rules that cannot
// be read hold no meaning rule, so no candidate changes and a current list stays current.
PathMap<Change> embed_changes(sqlite3* c, const json& request) {
    PathMap<Change> out;
    auto loaded = rules::Rules::load(c);
    if (!loaded) return out;
    auto rules = std::make_shared<const rules::Rules>(std::move(loaded).value());
    if (rules->sem.empty()) return out;
    std::shared_ptr<const embed::Index> index;
    if (auto got = embed::index(c)) index = std::move(got).value();

    struct Item {
        uint8_t modality;
        std::vector<uint16_t> vec;
    };
    PathMap<Item> items;
    for_each_item(request, "path", [&](const std::string& path, const json& item) {
        uint8_t modality = 0;
        if (auto m = item.find("modality");
            m != item.end() && (m->is_number_integer() || m->is_number_unsigned())) {
            auto v = m->get<int64_t>();
            if (v >= 0 && v <= 2) modality = static_cast<uint8_t>(v);
        }
        std::vector<float> vec = embed::vector_from(item.contains("vec") ? item["vec"] : json(nullptr));
        items[path] = Item{modality, embed::to_halves(vec)};
    });
    for (const auto& [path, item] : items) {
        rules::Rules::SemMatch sem;
        if (index && !item.vec.empty()) sem = rules->sem_match(item.vec, item.modality, *index);
        const bool is_protected = sem.protect || rules->is_protected(path);
        const bool flagged = sem.flag || rules->flag.matches(path);
        out[path] = [is_protected, flagged, sem](Cand& k) {
            k.is_protected = is_protected;
            k.flagged = flagged;
            k.sem_protect = sem.protect;
            k.sem_note = sem.reason;
        };
    }
    return out;
}

// A set of paths matched against every leading part of a path in one pass over its bytes:
// FNV-1a of each prefix is compared with the hashes of the set, and a hit is confirmed with
// under_any.
class PrefixMatcher {
  public:
    explicit PrefixMatcher(const PathSet& set) : m_set(set) {
        for (const auto& p : set) m_filter.add(fnv(p));
    }
    bool matches(std::string_view path) const {
        uint64_t h = OFFSET;
        for (size_t i = 0; i < path.size(); ++i) {
            if (path[i] == '/' && i > 0 && m_filter.maybe(h)) return under_any(path, m_set);
            h = (h ^ static_cast<unsigned char>(path[i])) * PRIME;
        }
        return m_filter.maybe(h) && under_any(path, m_set);
    }

  private:
    static constexpr uint64_t OFFSET = 0xcbf29ce484222325ULL, PRIME = 0x100000001b3ULL;
    static uint64_t fnv(std::string_view s) {
        uint64_t h = OFFSET;
        for (unsigned char ch : s) h = (h ^ ch) * PRIME;
        return h;
    }
    const PathSet& m_set;
    HashFilter m_filter;
};

void patch_trashed(uint64_t word_before, uint64_t word_after, const PathSet& gone) {
    std::shared_ptr<const CandList> old;  // released after the lock
    std::lock_guard lock(CAND_CACHE.mutex);
    if (!CAND_CACHE.list || CAND_CACHE.word != word_before) return;
    if (!gone.empty()) {
        check_hashes();
        const PrefixMatcher matcher(gone);
        std::vector<size_t> at;
        const CandList& list = *CAND_CACHE.list;
        for (size_t i = 0; i < list.size(); ++i)
            if (matcher.matches(list[i]->path)) at.push_back(i);
        if (!at.empty()) remove_positions(writable_list(old), CAND_CACHE.path_hashes, at);
    }
    CAND_CACHE.word = word_after;
}

}  // namespace

bool patches_candidates(std::string_view op) {
    return op == "ilvo_set" || op == "vision_set" || op == "embed_set" || op == "trash_record";
}

void patch_candidates(sqlite3* c, std::string_view op, const json& request, const db::Word& before,
                      json& result) {
    // A list built before another connection committed is rebuilt, never patched: the patch
    // knows only this operation's change. 0 is no list's word.
    const db::Word now = db::cache_word(c);
    const uint64_t word_before = now.outside == before.outside ? before.key() : 0, word_after = now.key();
    if (op == "trash_record") {
        PathSet gone;
        if (request.is_object())
            if (auto items = request.find("items"); items != request.end() && items->is_array())
                for (const auto& item : *items) {
                    // As the operation reads them: an empty text counts as missing.
                    if (auto p = s(item, "path"))
                        gone.insert(std::move(*p));
                    else if (auto o = s(item, "original"))
                        gone.insert(std::move(*o));
                }
        patch_trashed(word_before, word_after, gone);
        return;
    }
    PathMap<Change> changes;
    if (op == "ilvo_set")
        changes = ilvo_changes(request);
    else if (op == "vision_set")
        changes = vision_changes(request);
    else if (op == "embed_set")
        changes = embed_changes(c, request);
    else
        return;
    json rows = patch_list(word_before, word_after, changes);
    if (result.is_object()) result["rows"] = std::move(rows);
}

bool under_any(std::string_view path, const PathSet& set) {
    if (set.empty()) return false;
    if (set.contains(path)) return true;
    for (size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/' && set.contains(path.substr(0, i))) return true;
    return false;
}

decide::Visual visual_from(const json& item) {
    decide::Visual v;
    if (!item.is_object()) return v;
    if (auto f = item.find("faces"); f != item.end() && (f->is_number_integer() || f->is_number_unsigned()))
        v.faces = f->is_number_unsigned() && f->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
                      ? INT64_MAX
                      : f->get<int64_t>();
    if (auto u = item.find("utility"); u != item.end() && u->is_boolean()) v.utility = u->get<bool>();
    if (auto a = item.find("aesthetic"); a != item.end() && a->is_number()) v.aesthetic = a->get<double>();
    if (auto m = item.find("memory"); m != item.end() && m->is_number()) v.memory = m->get<double>();
    if (auto t = item.find("tag"); t != item.end() && t->is_string()) v.tag = t->get<std::string>();
    if (auto l = item.find("labels"); l != item.end() && l->is_array())
        for (const auto& x : *l)
            if (x.is_string()) v.labels.push_back(x.get<std::string>());
    return v;
}

}  // namespace query
