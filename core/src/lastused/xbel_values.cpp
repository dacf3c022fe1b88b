/*
 * Turns the text of single attribute values into times, strings, paths and counts, keeping no
 * state between calls. Every reader checks its input to the end and gives up at the first part it
 * cannot accept, so a caller never sees half a value. The digit helpers report failure as -1,
 * which the readers' range checks catch along with values that are too small. local_path undoes
 * percent escapes only, so entity references have to be replaced by decode_entities first.
 */
#include "lastused/xbel_values.h"

#include <cstdint>

namespace lastused::xbel {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Folds only the letters A to Z; every other byte, UTF-8 included, must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The number written by the `n` digits at s[i]; -1 when they are missing or not digits.
int digits_at(std::string_view s, size_t i, size_t n) {
    // A position past the end is a plain failure, so parse_time can ask for fields before it knows
    // how long the text is. Its fields have 2 or 4 digits, far from overflowing an int.
    if (i + n > s.size()) return -1;
    int v = 0;
    for (size_t k = i; k < i + n; ++k) {
        if (!is_digit(s[k])) return -1;
        v = v * 10 + (s[k] - '0');
    }
    return v;
}

bool is_leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 1970-01-01 to the 1st of January of year y (y >= 1).
int64_t days_to_year(int y) {
    // Counts the leap years from 1 to n. For 1973 it gives 478 through 1972 against 477 through
    // 1969, so one leap day is added to 3 * 365: 1096 days. Years before 1970 come out negative.
    auto leap_years_through = [](int64_t n) { return n / 4 - n / 100 + n / 400; };
    return 365 * int64_t{y - 1970} + leap_years_through(y - 1) - leap_years_through(1969);
}

// Appends code point `cp` as UTF-8; false for a value XML does not allow.
bool put_utf8(std::string& out, uint32_t cp) {
    // The surrogates D800 to DFFF are halves of UTF-16 pairs and have no UTF-8 form of their own.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // The lead byte holds the high bits and each byte after it six more: E9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<double> parse_time(std::string_view s) {
    static constexpr int DAYS_BEFORE_MONTH[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    static constexpr int DAYS_IN_MONTH[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int y = digits_at(s, 0, 4), mo = digits_at(s, 5, 2), d = digits_at(s, 8, 2);
    // The order of the tests matters: d >= 1 proves that the text has at least 10 characters, and
    // only then are s[4] and s[7] read.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || s[4] != '-' || s[7] != '-') return {};
    // The comparison adds 1 for February of a leap year: the 29th passes in 2024 and fails in
    // 2023.
    if (d > DAYS_IN_MONTH[mo - 1] + (mo == 2 && is_leap(y))) return {};
    // 16 characters reach through the minutes, so s[10] and s[13] exist; the date alone is not
    // accepted.
    if (s.size() < 16 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return {};
    int h = digits_at(s, 11, 2), mi = digits_at(s, 14, 2);
    if (h < 0 || h > 23 || s[13] != ':' || mi < 0 || mi > 59) return {};

    // From here on, i is the first character not yet read; each optional part moves it forward.
    size_t i = 16;
    int sec = 0;
    double fraction = 0;
    if (i < s.size() && s[i] == ':') {
        sec = digits_at(s, i + 1, 2);
        // 60 is let through for a leap second; in the sum below it equals second 0 of the next
        // minute.
        if (sec < 0 || sec > 60) return {};
        i += 3;
        if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
            size_t start = ++i;
            int64_t num = 0, den = 1;
            for (; i < s.size() && is_digit(s[i]); ++i) {
                // Digits after the ninth are still stepped over but no longer counted, which keeps
                // num and den within 64 bits. ".25" gives 25 / 100.
                if (den < 1'000'000'000) {  // nanoseconds are plenty
                    num = num * 10 + (s[i] - '0');
                    den *= 10;
                }
            }
            if (i == start) return {};
            fraction = static_cast<double>(num) / static_cast<double>(den);
        }
    }
    int offset = 0;  // seconds east of UTC
    if (i < s.size()) {
        char c = s[i];
        if (c == 'Z' || c == 'z') {
            ++i;
        } else if (c == '+' || c == '-') {
            int oh = digits_at(s, i + 1, 2), om = 0;
            if (oh < 0 || oh > 23) return {};
            i += 3;
            // The colon is optional: "+0530" and "+05:30" both give 19800.
            if (i < s.size() && s[i] == ':') ++i;
            if (i < s.size()) {
                om = digits_at(s, i, 2);
                if (om < 0 || om > 59) return {};
                i += 2;
            }
            offset = (oh * 3600 + om * 60) * (c == '-' ? -1 : 1);
        } else {
            return {};
        }
    }
    // Whatever is left over makes the whole value unreadable.
    if (i != s.size()) return {};
    // 2024-03-01 gives 19723 days to the year, 59 before March, 1 for the leap day and 0 for the
    // 1st: 19783.
    int64_t days = days_to_year(y) + DAYS_BEFORE_MONTH[mo - 1] + (mo > 2 && is_leap(y)) + (d - 1);
    // The offset is subtracted because local time east of UTC is ahead: 12:00+02:00 is 10:00 UTC.
    int64_t whole = days * 86400 + h * 3600 + mi * 60 + sec - offset;
    return static_cast<double>(whole) + fraction;
}

std::optional<std::string> decode_entities(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size();) {
        if (v[i] != '&') {
            out += v[i++];
            continue;
        }
        size_t semi = v.find(';', i);
        // A bare '&' with no ';' after it fails the whole value instead of being kept as text.
        if (semi == std::string_view::npos) return {};
        std::string_view name = v.substr(i + 1, semi - i - 1);
        i = semi + 1;
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() >= 2 && name.size() <= 9 && name[0] == '#') {
            // A name of at most 9 characters leaves 8 decimal or 7 hexadecimal digits, so cp
            // cannot overflow 32 bits before put_utf8 checks its range.
            bool is_hex = name[1] == 'x' || name[1] == 'X';
            std::string_view num = name.substr(is_hex ? 2 : 1);
            if (num.empty()) return {};
            uint32_t cp = 0;
            for (char c : num) {
                int dv = is_hex ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
                if (dv < 0) return {};
                cp = cp * (is_hex ? 16 : 10) + static_cast<uint32_t>(dv);
            }
            if (!put_utf8(out, cp)) return {};
        } else {
            return {};
        }
    }
    return out;
}

std::optional<std::string> local_path(std::string_view uri) {
    constexpr std::string_view SCHEME = "file://";
    if (uri.size() < SCHEME.size() || !iequals(uri.substr(0, SCHEME.size()), SCHEME)) return {};
    std::string_view rest = uri.substr(SCHEME.size());
    // This slash ends the host and begins the path, so a result always starts with '/'.
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return {};
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !iequals(host, "localhost")) return {};
    std::string_view p = rest.substr(slash);
    // The query and fragment are cut off before decoding, so an escaped %3F or %23 stays in the
    // file name as '?' or '#'.
    p = p.substr(0, p.find_first_of("?#"));
    std::string out;
    out.reserve(p.size());
    for (size_t i = 0; i < p.size();) {
        if (p[i] != '%') {
            out += p[i++];
            continue;
        }
        // Both digits must be there: "%4" at the end gives nothing.
        if (i + 2 >= p.size()) return {};
        int hi = hex_value(p[i + 1]), lo = hex_value(p[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return {};
        // Decoded bytes are taken as they are, with no check that they form UTF-8, since a file
        // name may hold other bytes.
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
    }
    return out;
}

std::optional<int64_t> parse_count(std::string_view s) {
    // 19 digits stay below 2^64, so v cannot wrap before it is compared with INT64_MAX. Leading
    // zeros count towards the 19.
    if (s.empty() || s.size() > 19) return {};
    uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return {};
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > static_cast<uint64_t>(INT64_MAX)) return {};
    return static_cast<int64_t>(v);
}

}  // namespace lastused::xbel
