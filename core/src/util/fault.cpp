/*
 * Keeps one optional message per kind of read under a mutex, with an atomic flag beside them that
 * lets a lookup return without the lock while no message is set.
 */
#include "util/fault.h"

#include <atomic>
#include <mutex>

namespace util::fault {
namespace {

// One slot for each enumerator of Read, whose value is the index into g_message, so the two must
// grow together.
constexpr int kReads = 2;

std::atomic<bool> g_any{false};
std::mutex g_mutex;
std::optional<std::string> g_message[kReads];  // guarded by g_mutex

}  // namespace

void set(Read what, std::optional<std::string> message) {
    std::lock_guard lock(g_mutex);
    g_message[static_cast<int>(what)] = std::move(message);
    bool any = false;
    for (const auto& m : g_message) any = any || m.has_value();
    g_any.store(any, std::memory_order_release);
}

std::optional<std::string> failure(Read what) {
    if (!g_any.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(g_mutex);
    return g_message[static_cast<int>(what)];
}

}  // namespace util::fault
