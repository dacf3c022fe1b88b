#include "query/patch.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "decide/ilvo.h"
#include "decide/order.h"
#include "decide/score.h"
#include "embed/f16.h"
#include "embed/index.h"
#include "embed/search.h"
#include "query/candidates_cache.h"
#include "rules/rules.h"
#include "scan/state.h"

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

// Takes the candidates named in `changes` out of the cached list (when it was built for
// `word_before`), applies each change, scores them again and merges them back at the upper
// bound of their key. Returns the patch rows.
json patch_list(uint64_t word_before, const PathMap<Change>& changes) {
    json rows = json::array();
    std::shared_ptr<const CandList> old;  // released after the lock
    std::lock_guard lock(CAND_CACHE.mutex);
    if (!CAND_CACHE.list || CAND_CACHE.word != word_before) return rows;

    std::vector<std::shared_ptr<Cand>> taken;
    CandList kept;
    if (!changes.empty()) {
        const CandList& list = *CAND_CACHE.list;
        kept.reserve(list.size());
        for (const CandPtr& p : list) {
            if (auto it = changes.find(p->path); it != changes.end()) {
                auto copy = std::make_shared<Cand>(*p);
                it->second(*copy);
                taken.push_back(std::move(copy));
            } else {
                kept.push_back(p);
            }
        }
    }
    if (!taken.empty()) {
        // Sequential insertion of each at its upper bound equals a stable merge in which the
        // kept candidates come first among equal keys and the taken ones keep their order.
        for (auto& t : taken) {
            std::string was = t->verdict;
            decide::score(*t);
            rows.push_back(json{{"row", decide::cand_json(*t)}, {"was", std::move(was)}});
        }
        std::stable_sort(taken.begin(), taken.end(),
                         [](const auto& a, const auto& b) { return decide::cand_before(*a, *b); });
        CandList merged;
        merged.reserve(kept.size() + taken.size());
        auto k = kept.begin();
        for (auto& t : taken) {
            while (k != kept.end() && !decide::cand_before(*t, **k)) merged.push_back(std::move(*k++));
            merged.push_back(std::move(t));
        }
        merged.insert(merged.end(), std::make_move_iterator(k), std::make_move_iterator(kept.end()));
        old = std::exchange(CAND_CACHE.list, std::make_shared<const CandList>(std::move(merged)));
    }
    CAND_CACHE.word = scan::generation_word();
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
// and the vector alone, so they are worked out before the cache is locked.
PathMap<Change> embed_changes(sqlite3* c, const json& request) {
    PathMap<Change> out;
    auto rules = std::make_shared<const rules::Rules>(rules::Rules::load(c));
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
        if (auto m = item.find("modality"); m != item.end() && (m->is_number_integer() || m->is_number_unsigned())) {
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

void patch_trashed(uint64_t word_before, const PathSet& gone) {
    std::shared_ptr<const CandList> old;  // released after the lock
    std::lock_guard lock(CAND_CACHE.mutex);
    if (!CAND_CACHE.list || CAND_CACHE.word != word_before) return;
    if (!gone.empty()) {
        const CandList& list = *CAND_CACHE.list;
        auto first = std::find_if(list.begin(), list.end(), [&](const CandPtr& p) { return under_any(p->path, gone); });
        if (first != list.end()) {
            CandList kept(list.begin(), first);
            kept.reserve(list.size());
            for (auto it = first + 1; it != list.end(); ++it)
                if (!under_any((*it)->path, gone)) kept.push_back(*it);
            old = std::exchange(CAND_CACHE.list, std::make_shared<const CandList>(std::move(kept)));
        }
    }
    CAND_CACHE.word = scan::generation_word();
}

}  // namespace

bool patches_candidates(std::string_view op) {
    return op == "ilvo_set" || op == "vision_set" || op == "embed_set" || op == "trash_record";
}

void patch_candidates(sqlite3* c, std::string_view op, const json& request, uint64_t word_before, json& result) {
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
        patch_trashed(word_before, gone);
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
    json rows = patch_list(word_before, changes);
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
