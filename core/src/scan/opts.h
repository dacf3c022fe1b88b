// The options of one scan, as the application sends them to cv_scan_start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scan {

struct Opts {
    std::vector<std::string> roots;  // scanned in this order; default: the home folder
    bool include_hidden = true;      // walk names beginning with "."
    bool one_filesystem = true;      // stay on the root's volume
    bool last_used = true;           // run the last-used phase after each root
    bool dupes = true;               // run the duplicate finder after all roots
    uint64_t dup_min_size = 4096;    // smallest file length the duplicate finder considers

    // Every default (the home folder is read now).
    static Opts defaults();
    // Parses the JSON text; null, non-UTF-8 or invalid options (a member given twice, a
    // member of the wrong type, a negative, fractional or too large "dup_min_size") give
    // every default. Missing members take their default, unknown members are ignored.
    static Opts parse(const char* text);
};

}  // namespace scan
