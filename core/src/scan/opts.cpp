/*
 * Turns JSON text into scan options, all or nothing. The text is checked as UTF-8, parsed while
 * repeated keys are watched for, then read member by member over a set of defaults. Any failure
 * returns fresh defaults, so half-read options never get out.
 */
#include "scan/opts.h"

#include <nlohmann/json.hpp>
#include <set>

#include "db/paths.h"
#include "util/home.h"
#include "util/utf8.h"

namespace scan {

Opts Opts::defaults() {
    Opts o;
    o.roots = {util::home()};
    return o;
}

Opts Opts::parse(const char* text) {
    using json = nlohmann::json;
    if (!text || !util::valid_utf8(text)) return defaults();

    // nlohmann keeps the last of two equal keys silently; a repeated member makes the
    // options invalid, so the top-level keys are watched while parsing.
    std::set<std::string> seen;
    bool repeated = false;
    json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
        // Depth 1 is a key of the outermost object; repeats inside nested values are let through.
        if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
            repeated = true;
        return true;
    };
    json j = json::parse(text, watch, false);
    if (j.is_discarded() || !j.is_object() || repeated) return defaults();

    Opts o = defaults();
    // False only for a wrong type, null included; an absent key leaves the default and passes.
    auto flag = [&](const char* key, bool& out) {
        auto it = j.find(key);
        if (it == j.end()) return true;
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    };
    if (!flag("include_hidden", o.include_hidden) || !flag("one_filesystem", o.one_filesystem) ||
        !flag("last_used", o.last_used) || !flag("dupes", o.dupes))
        return defaults();
    if (auto it = j.find("roots"); it != j.end()) {
        if (!it->is_array()) return defaults();
        // Drops the default home folder, so an empty array yields no roots.
        o.roots.clear();
        for (const auto& r : *it) {
            if (!r.is_string()) return defaults();
            o.roots.push_back(r.get<std::string>());
        }
    }
    if (auto it = j.find("dup_min_size"); it != j.end()) {
        // 0 and 4096 pass; -1, 4096.0 and 18446744073709551616 (parsed as floating point) do not.
        if (!it->is_number_unsigned()) return defaults();
        o.dup_min_size = it->get<uint64_t>();
    }
    return o;
}

}  // namespace scan
