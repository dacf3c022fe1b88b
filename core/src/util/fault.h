// Test seams that make one kind of read fail, process-wide, so that tests can see every caller
// pass the failure on; a test running as root cannot make these reads fail through
// permissions. When none is set, asking costs one atomic load.
#pragma once

#include <optional>
#include <string>

namespace util::fault {

enum class Read {
    rules,      // the rules table (rules::Rules::load)
    embed_sig,  // the stored embedding signature
};

// Makes every later read of `what` fail with `message`; none puts the real read back.
void set(Read what, std::optional<std::string> message);

// The failure a read of `what` reports now, when a test set one.
std::optional<std::string> failure(Read what);

}  // namespace util::fault
