// The core's side of the decision-model exchange: the cache key that ties an answer to one
// version of a file and the state of its photo notes, the reading of the model's answers,
// the blank test, and the table `ilvo` where answers are kept.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "decide/cand.h"
#include "util/result.h"

namespace decide {

// The shortest decimal text that reads back as `d`, never with an exponent; a whole number
// has no fraction ("1700000000", "1700000000.25"). Keys are compared byte for byte, so every
// key is made with this one routine.
std::string key_number(double d);

// "<logical>:<modified>", followed by "|" and the photo-notes stamp when photo analysis looks
// at the file and has notes, or by "|wait" when it looks at it and has none yet.
std::string ilvo_cache_key(int64_t logical, double modified, std::string_view kind, std::string_view path,
                           const std::optional<Visual>& notes);

// True when `stored` is the base key "<logical>:<modified>" itself, or the base followed by
// "|" and anything: an answer for this file version, perhaps under older photo notes.
bool ilvo_same_file_version(std::string_view stored, int64_t logical, double modified);

// True when an answers object (as "ilvo_set" receives it) or a stored answer carries nothing
// usable: "skipped" true, all three probabilities summing to exactly 0, or not an object / an
// empty object.
bool ilvo_blank(const nlohmann::json& v);

// The answer's numbers, with the defaults 0 (probabilities, memory), 1.0 (importance) and
// 0.5 (recreatable) for members that are missing or not numbers.
Ilvo ilvo_from_answers(const nlohmann::json& answers);

// The stored form of an answer: {"memory","p_keep","p_review","p_trash"} compactly, doubles
// in their shortest form keeping ".0" on whole numbers, non-finite ones as null.
std::string stored_answer(const Ilvo& a);
// The stored form of a blank answer.
inline constexpr const char* SKIPPED_ANSWER = "{\"skipped\":true}";

// Stores one row per item ({"path", "key", "answers"}) with INSERT OR REPLACE, in item order;
// an item whose path or key is not text stores the empty text, and one that is not an object
// is skipped. Runs inside the caller's transaction; the first database error stops the loop
// and is returned. Returns the number of rows stored.
util::Result<int64_t> ilvo_set(sqlite3* c, const nlohmann::json& items);

}  // namespace decide
