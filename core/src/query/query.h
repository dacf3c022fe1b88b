// The request dispatcher and what every operation shares: the outcome type, the
// argument readers and the row collector.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "util/result.h"

namespace query {

using json = nlohmann::json;
// An operation's result: a JSON value, or the error text the reply carries.
using Outcome = util::Result<json>;

// One entry of the operation table: its name, whether it only reads, the change counter it
// advances and its handler (dispatch.cpp).
struct Op;

// The operation named exactly `name`, or nullptr when the core knows no such name.
const Op* find_op(std::string_view name);

// Runs a request whose operation was looked up already (nullptr: unknown, which fails with
// "unknown op: " and the request's "op" text; one whose paths or batches hold a NUL byte fails
// with nul_in_names() and changes nothing), then advances the generation counter that the
// operation changes (even when it failed) and patches cached lists after some writes.
Outcome handle(sqlite3* c, const Op* op, const json& request);

// When a member of the request that names a path or a batch holds a NUL byte: the error
// that says which (handle() refuses such a request before the operation runs).
std::optional<std::string> nul_in_names(std::string_view op, const json& request);

// The reply of "recovery", answered from memory like "progress": null until this process
// recovered a damaged index, then {"incomplete": tables not read to the end, "kept": the path
// the damaged file was given, "rows": {table: rows copied}, "serial": 1 for the first
// recovery, counting up, "unread_changes": recent changes in the index's log that could not be
// read (frames past a break in it, each a change of one page)}; when the index's log was written
// for another file, {"foreign_log": the path the log was given, "serial", "unread_changes": 0},
// with "foreign_journal" (the path it was given) when a rollback journal beside the index, which
// in WAL mode writes none, was set aside too or alone, the index then left as it was; or, when the last one
// was not made, {"failed": why, "retrying": whether it was put off with the index in use and a later request
// tries again, "serial"}. (The C boundary adds why the index is served read-only.)
json recovery_report();

// True for operations that only read and may run on the read connection.
bool is_read(const Op* op);
bool is_read(std::string_view name);

// Integer argument: a JSON number, truncated toward zero and clamped to int64; anything
// else (missing, null, text, ...) gives nothing.
std::optional<int64_t> n(const json& request, const char* key);

// Text argument: a non-empty JSON text; the empty text counts as missing.
std::optional<std::string> s(const json& request, const char* key);

// Boolean argument: a JSON true/false; anything else gives nothing.
std::optional<bool> b(const json& request, const char* key);

using RowMapper = std::function<util::Result<json>(const db::Stmt&)>;

// Prepares `sql`, binds `params` by position, maps every row. The first failure
// (prepare, bind, step or mapper) ends the collection with its text.
util::Result<std::vector<json>> rows(sqlite3* c, std::string_view sql, const std::vector<db::Param>& params,
                                     const RowMapper& mapper);

// The texts in the first column of the rows of `sql` (rows holding anything else there are
// skipped), or the first failure's text.
util::Result<std::vector<std::string>> texts(sqlite3* c, std::string_view sql);

// As rows(), returning a JSON array.
Outcome rows_array(sqlite3* c, std::string_view sql, const std::vector<db::Param>& params,
                   const RowMapper& mapper);

}  // namespace query
