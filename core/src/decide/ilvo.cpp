/*
 * Links the answers of the decision model to file versions and keeps them in the table.
 * ilvo_cache_key makes the key that candidates() compares with the stored one, and ilvo_set writes
 * answers under the key sent along with them. Answers come in as nested objects and are kept as a
 * small flat object; ilvo_blank understands both forms, because it is asked before storing and
 * again after reading. Number lookups tolerate missing or mistyped members, so odd input leads to
 * defaults or a skipped answer and not to an exception.
 */
#include "decide/ilvo.h"

#include <charconv>
#include <cmath>

#include "db/sqlite.h"

namespace decide {
namespace {

using json = nlohmann::json;

// The number at the end of a chain of members, or nothing when a link is missing or the
// last value is not a JSON number.
std::optional<double> number_at(const json& v, std::initializer_list<const char*> keys) {
    // Walks by pointer, so no part of the JSON tree is copied on the way down.
    const json* cur = &v;
    for (const char* k : keys) {
        if (!cur->is_object()) return std::nullopt;
        auto it = cur->find(k);
        if (it == cur->end()) return std::nullopt;
        cur = &*it;
    }
    if (!cur->is_number()) return std::nullopt;
    return cur->get<double>();
}

// Only the JSON value true counts; the number 1 or the text "true" does not.
bool is_true_member(const json& v, const char* key) {
    if (!v.is_object()) return false;
    auto it = v.find(key);
    return it != v.end() && it->is_boolean() && it->get<bool>();
}

// Shortest round-trip text of a double for a JSON text: ".0" kept on whole numbers, and
// non-finite values as null.
void append_json_double(std::string& out, double d) {
    // JSON has no notation for infinity or NaN, and writing them as they are would make the whole
    // stored answer unparsable.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    out += text;
    // 1 is printed as "1" and becomes "1.0", 0.25 stays as it is, and 1e+30 already has an
    // exponent, where a suffix would break the number.
    if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

}  // namespace

std::string key_number(double d) {
    char buf[400];  // a fixed-notation double needs at most ~330 characters
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

// For a file of 5000 bytes modified at 1700000000.25 the base is "5000:1700000000.25". If photo
// analysis covers it, "|wait" is added until notes exist; their arrival changes the key, which
// makes an earlier answer count as outdated.
std::string ilvo_cache_key(int64_t logical, double modified, std::string_view kind, std::string_view path,
                           const std::optional<Visual>& notes) {
    std::string base = std::to_string(logical) + ":" + key_number(modified);
    if (!vision_covers(kind, path, logical)) return base;
    return notes ? base + "|" + vision_stamp(*notes) : base + "|wait";
}

bool ilvo_same_file_version(std::string_view stored, int64_t logical, double modified) {
    std::string base = std::to_string(logical) + ":" + key_number(modified);
    if (stored == base) return true;
    // The separator must follow directly: a stored "5000:170" begins with the base "5000:17" but
    // belongs to another modification time.
    return stored.size() > base.size() && stored.starts_with(base) && stored[base.size()] == '|';
}

bool ilvo_blank(const json& v) {
    if (is_true_member(v, "skipped")) return true;
    if (v.is_object()) {
        auto action = v.find("action");
        if (action != v.end() && action->is_object() && action->contains("probabilities")) {
            // The nested form, as the model's answers arrive. Members that are missing or not
            // numbers add 0, so an empty probabilities object is blank too.
            double sum = number_at(*action, {"probabilities", "keep"}).value_or(0) +
                         number_at(*action, {"probabilities", "review"}).value_or(0) +
                         number_at(*action, {"probabilities", "trash"}).value_or(0);
            return sum == 0;
        }
    }
    // An object with neither form of probabilities is blank only when it has no members:
    // {"memory":0.5} still counts as an answer.
    if (!v.is_object() || (!v.contains("p_keep") && !v.contains("p_review") && !v.contains("p_trash")))
        return !v.is_object() || v.empty();
    double sum = number_at(v, {"p_keep"}).value_or(0) + number_at(v, {"p_review"}).value_or(0) +
                 number_at(v, {"p_trash"}).value_or(0);
    return sum == 0;
}

Ilvo ilvo_from_answers(const json& a) {
    Ilvo i;
    i.p_keep = number_at(a, {"action", "probabilities", "keep"}).value_or(0);
    i.p_review = number_at(a, {"action", "probabilities", "review"}).value_or(0);
    i.p_trash = number_at(a, {"action", "probabilities", "trash"}).value_or(0);
    i.importance = number_at(a, {"importance", "score"}).value_or(1.0);
    i.recreatable = number_at(a, {"recreatable", "noul"}).value_or(0.5);
    i.memory = number_at(a, {"memory", "noul"}).value_or(0);
    return i;
}

// Importance and recreatable are left out because ilvo_set keeps them in columns of their own,
// from which candidates() reads them back.
std::string stored_answer(const Ilvo& a) {
    std::string out = "{\"memory\":";
    append_json_double(out, a.memory);
    out += ",\"p_keep\":";
    append_json_double(out, a.p_keep);
    out += ",\"p_review\":";
    append_json_double(out, a.p_review);
    out += ",\"p_trash\":";
    append_json_double(out, a.p_trash);
    out += "}";
    return out;
}

util::Result<int64_t> ilvo_set(sqlite3* c, const json& items) {
    db::Stmt st(
        c,
        "INSERT OR REPLACE INTO ilvo(path, cache_key, action, action_conf, importance, recreatable, raw) "
        "VALUES(?,?,?,?,?,?,?)");
    if (!st.ok()) return util::err(st.error());
    // Input that is not an array stores nothing and reports 0 rows, not an error.
    if (!items.is_array()) return int64_t{0};
    auto text_or_empty = [](const json& item, const char* key) -> std::string {
        auto it = item.find(key);
        return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto num_or_null = [](const json& v, std::initializer_list<const char*> keys) -> db::Param {
        auto d = number_at(v, keys);
        return d ? db::Param(*d) : db::Param(nullptr);
    };
    int64_t stored = 0;
    for (const auto& item : items) {
        // An item that is not an object names no file: it is skipped, not stored.
        if (!item.is_object()) continue;
        // An item without answers stays null, which is blank, so it is stored as skipped. Under an
        // unchanged key the file then counts as answered.
        json answers = nullptr;
        if (auto it = item.find("answers"); it != item.end()) answers = *it;
        // The values are bound by position: path and key here, then exactly five more from either
        // branch, in the column order of the INSERT.
        std::vector<db::Param> p{text_or_empty(item, "path"), text_or_empty(item, "key")};
        if (!ilvo_blank(answers)) {
            db::Param choice = nullptr;
            if (auto a = answers.find("action"); a != answers.end() && a->is_object())
                if (auto ch = a->find("choice"); ch != a->end() && ch->is_string())
                    choice = ch->get<std::string>();
            p.push_back(std::move(choice));
            // Missing numbers are stored as null and not as defaults; candidates() fills in the
            // defaults when it reads the row.
            p.push_back(num_or_null(answers, {"action", "confidence"}));
            p.push_back(num_or_null(answers, {"importance", "score"}));
            p.push_back(num_or_null(answers, {"recreatable", "noul"}));
            p.push_back(stored_answer(ilvo_from_answers(answers)));
        } else {
            p.insert(p.end(), {nullptr, nullptr, nullptr, nullptr, std::string(SKIPPED_ANSWER)});
        }
        st.reset();
        if (auto s = st.bind_all(p); !s) return util::err(s.message());
        if (auto s = st.run(); !s) return util::err(s.message());
        // Counted only after the insert has run, so the result covers rows that were really
        // written.
        ++stored;
    }
    return stored;
}

}  // namespace decide
