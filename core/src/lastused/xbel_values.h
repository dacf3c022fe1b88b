// Reading the attribute values of a recently-used list: times, texts, file URIs and
// counts. Each reader gives nothing for a value it cannot read, never a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lastused::xbel {

// "YYYY-MM-DDTHH:MM[:SS[.fraction]]" with "Z", "+HH[:MM]", "-HH[:MM]" or no zone (read
// as UTC), as seconds since 1970. Anything else, or a day that does not exist, gives nothing.
std::optional<double> parse_time(std::string_view s);

// An attribute value with its entity and character references replaced; nothing when
// one of them is unknown or names a character XML does not allow.
std::optional<std::string> decode_entities(std::string_view v);

// The local path a "file:" URI names (empty host or "localhost"), percent-decoded;
// nothing for other schemes, other hosts, broken escapes or an escaped NUL.
std::optional<std::string> local_path(std::string_view uri);

// A count: a non-negative decimal that fits a signed 64-bit integer.
std::optional<int64_t> parse_count(std::string_view s);

}  // namespace lastused::xbel
