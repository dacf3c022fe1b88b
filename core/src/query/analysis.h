// The per-file analysis caches the application fills from tools outside the core: the
// decision model's answers (table ilvo), photo notes (vision), picture fingerprints and media
// metadata (media_cache), with counts and purging of all five per-file caches (the hash cache
// and the embedding store included).
//
// A vision or media_cache row belongs to one version of a file: its cache_key is the file's
// "logical:modified" text, always computed by SQLite so stored and compared keys match.
#pragma once

#include "query/query.h"

namespace query {

// The candidates the decision model should answer next: not protected, not answered for their
// present version, not pictures still waiting for photo notes; largest first, at most "limit"
// (64; negative: all), only pictures and videos with "images". [{"key", "path", "text"}].
Outcome op_ilvo_pending(sqlite3* c, const json& request);
// Stores the "items" answers in one transaction; {"stored": n}.
Outcome op_ilvo_set(sqlite3* c, const json& request);
// Deletes every stored answer; {"ok": true}.
Outcome op_ilvo_clear(sqlite3* c, const json& request);

// Pictures and videos photo analysis should look at next, newest first, at most "limit" (32);
// with "read" also those whose notes the image embedding has not read. [{"key", "kind", "path"}].
Outcome op_vision_pending(sqlite3* c, const json& request);
// Stores the "items" photo notes in one transaction; {"stored": n}.
Outcome op_vision_set(sqlite3* c, const json& request);
// {"analyzed", "read", "total", "utility", "withFaces"} over the files photo analysis covers.
Outcome op_vision_stats(sqlite3* c, const json& request);

// The current fingerprint rows of the text members of "paths", in request order.
Outcome op_media_cache_get(sqlite3* c, const json& request);
// Stores "items" under each file's current key, keeping stored values an item leaves out
// while the key is unchanged; {"stored": n}, unindexed paths counted but not stored.
Outcome op_media_cache_set(sqlite3* c, const json& request);

// Rows, estimated payload bytes and rows of vanished files for each of the five caches.
Outcome op_cache_stats(sqlite3* c, const json& request);
// Deletes the rows "what" names ("stale" by default, a cache name, or "all"), then compacts
// the file with "vacuum"; {"removed": n}.
Outcome op_cache_purge(sqlite3* c, const json& request);

}  // namespace query
