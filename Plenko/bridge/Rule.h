// The records of the rules editor: the rules ("rules"), what the rules say about one path
// ("rule_test") and the paths the last scan passed over ("skipped").
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace JsonDecode {
class Path;
}

// One rule. Built-in rules all have id 0, so lists tell rows apart by uid().
struct Rule {
    qint64 id = 0;
    QString kind;     // "exclude", "protect" or "flag"
    QString pattern;  // a path pattern, or what a meaning-based rule is about
    std::optional<QString> note;
    bool builtin = false;
    std::optional<QString> mode;  // "glob" or "semantic"
    std::optional<double> threshold;

    // The decimal id, "-", the kind, "-", the pattern.
    QString uid() const;

    bool operator==(const Rule&) const = default;
};

struct RuleTest {
    bool excluded = false;
    bool isProtected = false;  // wire "protected"
    bool flagged = false;
};

struct SkippedItem {
    QString path;
    QString reason;

    // Whether the scan was refused access: the reason has "ermission" or "not permitted" in it,
    // as the system's words for EACCES and EPERM do (compared exactly).
    bool accessRefused() const;
};

size_t qHash(const Rule& r, size_t seed = 0) noexcept;

void decodeRecord(const nlohmann::json& j, Rule& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, RuleTest& out, const JsonDecode::Path& at);
void decodeRecord(const nlohmann::json& j, SkippedItem& out, const JsonDecode::Path& at);
