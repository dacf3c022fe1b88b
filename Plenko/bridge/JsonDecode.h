// The bridge's JSON reader and writer: turns the core's reply texts into the typed reply
// records and requests into text.
//
// Decoding is strict and has no defaults. A record field that is not optional must be
// present with a value of the right JSON type; an optional field (std::optional) is absent
// when its member is missing or null; members a record does not name are ignored. Member
// names that contain underscores are matched in their lowerCamelCase form ("to_hash" meets
// the field toHash), other names as they stand, so the core's snake_case and camelCase
// members both reach the field.
//
// Each record declares `void decodeRecord(const nlohmann::json&, Record&, const JsonDecode::Path&)`
// beside itself (found by argument-dependent lookup) and implements it with JsonDecode::Object.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <concepts>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The error of the JSON reader (a reply that is not JSON or does not match its record) and
// of the writer (a request that cannot be written). It is deliberately not a CoreError: the
// callers see a broken reply apart from the core's own error answers.
class JsonError : public std::runtime_error {
  public:
    explicit JsonError(const std::string& message) : std::runtime_error(message) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The result record of requests whose answer is not used: decodes from any JSON value.
struct AnyDecodable {};

namespace JsonDecode {

// Where a value sits in the reply, for error texts ("reply.ok.rows[2].ilvo"). Each level
// points at its parent, which must outlive it; nothing is built unless an error is raised.
class Path {
  public:
    Path() = default;
    Path(const Path& parent, std::string_view key) : m_parent(&parent), m_key(key) {}
    Path(const Path& parent, size_t index) : m_parent(&parent), m_index(index), m_isIndex(true) {}
    std::string render() const;

  private:
    const Path* m_parent = nullptr;
    std::string_view m_key = "reply";
    size_t m_index = 0;
    bool m_isIndex = false;
};

[[noreturn]] void fail(const Path& at, std::string_view what);

// A member name in the form the records use: underscores removed and the letter after each
// upper-cased ("this_month" -> "thisMonth"); leading and trailing underscores stay; a name
// without underscores comes back unchanged.
std::string camelName(std::string_view name);

template <class T>
concept Record = requires(const nlohmann::json& j, T& out, const Path& at) {
    decodeRecord(j, out, at);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

void decodeInto(const nlohmann::json& j, qint64& out, const Path& at);
void decodeInto(const nlohmann::json& j, double& out, const Path& at);
void decodeInto(const nlohmann::json& j, bool& out, const Path& at);
void decodeInto(const nlohmann::json& j, QString& out, const Path& at);
void decodeInto(const nlohmann::json& j, AnyDecodable& out, const Path& at);
template <class T>
void decodeInto(const nlohmann::json& j, std::optional<T>& out, const Path& at);
template <class T>
void decodeInto(const nlohmann::json& j, QList<T>& out, const Path& at);
template <class T>
void decodeInto(const nlohmann::json& j, QMap<QString, T>& out, const Path& at);
template <Record T>
void decodeInto(const nlohmann::json& j, T& out, const Path& at);

// One JSON object being decoded into a record: look members up by field name.
class Object {
  public:
    // Fails unless `j` is an object. `j` must outlive the Object.
    Object(const nlohmann::json& j, const Path& at);

    // Decodes the member for `name` (the field's camelCase name) into `out`. A missing or
    // null member leaves an optional field absent and fails a required one.
    template <class T>
    void field(std::string_view name, T& out) const {
        const nlohmann::json* member = find(name);
        Path at(m_at, name);
        if constexpr (IsOptional<T>::value) {
            if (!member || member->is_null()) {
                out.reset();
                return;
            }
        } else {
            if (!member) fail(at, "missing member");
            if (member->is_null()) fail(at, "null where a value is required");
        }
        decodeInto(*member, out, at);
    }

  private:
    const nlohmann::json* find(std::string_view name) const;

    const nlohmann::json& m_json;
    const Path& m_at;
    // Members whose names hold underscores, under their converted names.
    std::vector<std::pair<std::string, const nlohmann::json*>> m_converted;
};

template <class T>
void decodeInto(const nlohmann::json& j, std::optional<T>& out, const Path& at) {
    if (j.is_null()) {
        out.reset();
        return;
    }
    decodeInto(j, out.emplace(), at);
}

template <class T>
void decodeInto(const nlohmann::json& j, QList<T>& out, const Path& at) {
    if (!j.is_array()) fail(at, "expected an array");
    out.clear();
    out.reserve(qsizetype(j.size()));
    size_t i = 0;
    for (const auto& element : j) {
        Path elementAt(at, i++);
        if constexpr (!IsOptional<T>::value) {
            if (element.is_null()) fail(elementAt, "null where a value is required");
        }
        decodeInto(element, out.emplace_back(), elementAt);
    }
}

template <class T>
void decodeInto(const nlohmann::json& j, QMap<QString, T>& out, const Path& at) {
    if (!j.is_object()) fail(at, "expected an object");
    out.clear();
    for (auto it = j.begin(); it != j.end(); ++it) {
        Path valueAt(at, it.key());
        if constexpr (!IsOptional<T>::value) {
            if (it->is_null()) fail(valueAt, "null where a value is required");
        }
        T value{};
        decodeInto(*it, value, valueAt);
        out.insert(QString::fromStdString(it.key()), std::move(value));
    }
}

template <Record T>
void decodeInto(const nlohmann::json& j, T& out, const Path& at) {
    decodeRecord(j, out, at);
}

// Parses `text` as JSON; fails with JsonError when it is not JSON.
nlohmann::json parse(std::string_view text);

// Decodes a whole JSON value as T (for records, lists of records, ...).
template <class T>
T decode(const nlohmann::json& j) {
    Path root;
    if constexpr (!IsOptional<T>::value) {
        if (j.is_null()) fail(root, "null where a value is required");
    }
    T out{};
    decodeInto(j, out, root);
    return out;
}

template <class T>
T decodeText(std::string_view text) {
    return decode<T>(parse(text));
}

// The reply as the core sends it: a result under "ok" or a message under "error". Any other
// member is ignored; an "ok" that is missing or null leaves `ok` absent.
template <class T>
struct Envelope {
    std::optional<T> ok;
    std::optional<QString> error;
};

template <class T>
Envelope<T> decodeEnvelope(std::string_view text) {
    const nlohmann::json j = parse(text);
    Path root;
    Object o(j, root);
    Envelope<T> env;
    o.field("ok", env.ok);
    o.field("error", env.error);
    return env;
}

// Writes a request as compact JSON. Fails with JsonError, before anything is sent, when the
// request holds a number that is not finite, a text that is not valid UTF-8, or a value JSON
// has no form for (binary or discarded values); the writer would otherwise turn a NaN into
// null without a word.
std::string writeRequest(const nlohmann::json& request);

}  // namespace JsonDecode
