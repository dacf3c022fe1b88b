/*
 * Scans the raw text once for bracket depth, so that a file nested too deeply is refused before
 * the parser builds any value from it.
 */
#include "Json.h"

#include "Error.h"

namespace ml {

int json_depth(std::string_view text, int limit) {
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped whatever it is, so an escaped quote does
            // not end the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest && (deepest = depth) > limit) return limit + 1;
                break;
            case ']':
            case '}':
                // A stray closer at depth 0 is ignored: a negative depth would hide later openers
                // from the limit.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

nlohmann::json parse_json(std::string_view text, const std::string& what) {
    if (json_depth(text) > kMaxJsonDepth)
        throw Error(what + " nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return nlohmann::json::parse(text);
}

}  // namespace ml
