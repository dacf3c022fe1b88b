/*
 * Checks and converts JSON values one type at a time, and writes requests back out. An Object
 * indexes the members of one JSON object, its lookups feed the decodeInto overloads, and a
 * mismatch ends in fail(), which renders the chain of Path levels into the message. Library
 * exceptions from parsing and dumping are rethrown as JsonError, so callers have one type to
 * catch.
 */
#include "JsonDecode.h"

#include <cmath>
#include <cstdint>

namespace JsonDecode {

using json = nlohmann::json;

// Follows the parents from the innermost level to the root, then prints them in reverse: 2, rows,
// ok, reply becomes "reply.ok.rows[2]".
std::string Path::render() const {
    std::vector<const Path*> levels;
    for (const Path* p = this; p; p = p->m_parent) levels.push_back(p);
    std::string out;
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        const Path* p = *it;
        if (p->m_isIndex) {
            out += '[' + std::to_string(p->m_index) + ']';
        } else {
            if (!out.empty()) out += '.';
            out += p->m_key;
        }
    }
    return out;
}

void fail(const Path& at, std::string_view what) {
    throw JsonError(at.render() + ": " + std::string(what));
}

std::string camelName(std::string_view name) {
    const size_t first = name.find_first_not_of('_');
    // Nothing to convert when the name is all underscores or has none after its first other
    // character: "_id" stays "_id".
    if (first == std::string_view::npos || name.find('_', first) == std::string_view::npos) {
        return std::string(name);
    }
    const size_t last = name.find_last_not_of('_');
    // Copies the leading underscores as they are. For "_to_hash_", first is 1 and last is 7, so
    // the loop turns "to_hash" into "toHash" and the result is "_toHash_".
    std::string out(name.substr(0, first));
    bool upperNext = false;
    for (size_t i = first; i <= last; ++i) {
        const char c = name[i];
        if (c == '_') {
            upperNext = true;
            continue;
        }
        // Only ASCII lower-case letters are raised. Any other character passes unchanged and still
        // clears the flag: "top_10a" becomes "top10a".
        out += (upperNext && c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
        upperNext = false;
    }
    out += name.substr(last + 1);
    return out;
}

Object::Object(const json& j, const Path& at) : m_json(j), m_at(at) {
    if (!j.is_object()) fail(at, "expected an object");
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& key = it.key();
        // Converted once here rather than at each lookup. The stored pointers lead into `j`, so it
        // must not be changed while this Object is in use.
        if (key.find('_') != std::string::npos) m_converted.emplace_back(camelName(key), &*it);
    }
}

const json* Object::find(std::string_view name) const {
    // Field names hold no underscores, so a member written as the field is named is found
    // directly; the converted snake_case members are the only other candidates.
    auto it = m_json.find(name);
    if (it != m_json.end()) return &*it;
    // If two members convert to the same name, the first in the object's iteration order wins.
    for (const auto& [converted, member] : m_converted) {
        if (converted == name) return member;
    }
    return nullptr;
}

void decodeInto(const json& j, qint64& out, const Path& at) {
    switch (j.type()) {
        case json::value_t::number_integer:
            out = j.get<int64_t>();
            return;
        // The parser stores non-negative integers as unsigned, so ordinary counts arrive here.
        // Above INT64_MAX the cast would give a negative number.
        case json::value_t::number_unsigned: {
            const uint64_t u = j.get<uint64_t>();
            if (u > uint64_t(INT64_MAX)) fail(at, "integer out of range");
            out = int64_t(u);
            return;
        }
        case json::value_t::number_float: {
            // A whole number written with a fraction part ("3.0") is still that integer.
            const double d = j.get<double>();
            // The upper bound is exclusive because 2^63 is exact as a double but one too large for
            // int64_t, and casting it would be undefined; -2^63 fits, so the lower bound is
            // inclusive.
            if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
                d < 9223372036854775808.0) {
                out = int64_t(d);
                return;
            }
            fail(at, "expected an integer");
        }
        default:
            fail(at, "expected an integer");
    }
}

void decodeInto(const json& j, double& out, const Path& at) {
    // Integers pass as well, so a member written as 3 fills a double field.
    if (!j.is_number()) fail(at, "expected a number");
    out = j.get<double>();
}

void decodeInto(const json& j, bool& out, const Path& at) {
    if (!j.is_boolean()) fail(at, "expected a Boolean");
    out = j.get<bool>();
}

void decodeInto(const json& j, QString& out, const Path& at) {
    if (!j.is_string()) fail(at, "expected a text");
    out = QString::fromStdString(j.get_ref<const std::string&>());
}

void decodeInto(const json&, AnyDecodable&, const Path&) {}

json parse(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        throw JsonError(std::string("reply is not JSON: ") + e.what());
    }
}

namespace {

// Walks the whole request before it is dumped and carries the place along as text, so an error can
// name it, as in "request.files[3]".
void checkWritable(const json& j, const std::string& at) {
    switch (j.type()) {
        case json::value_t::number_float:
            if (!std::isfinite(j.get<double>()))
                throw JsonError("request member " + at + " is not a finite number");
            return;
        case json::value_t::binary:
        case json::value_t::discarded:
            throw JsonError("request member " + at + " has no JSON form");
        case json::value_t::array: {
            size_t i = 0;
            for (const auto& e : j) checkWritable(e, at + '[' + std::to_string(i++) + ']');
            return;
        }
        case json::value_t::object:
            for (auto it = j.begin(); it != j.end(); ++it) checkWritable(*it, at + '.' + it.key());
            return;
        default:
            return;
    }
}

}  // namespace

std::string writeRequest(const json& request) {
    checkWritable(request, "request");
    // Invalid UTF-8 is not looked for above; dump() throws on it, and the error is converted here.
    try {
        return request.dump();
    } catch (const json::exception& e) {
        throw JsonError(std::string("request cannot be written as JSON: ") + e.what());
    }
}

}  // namespace JsonDecode
