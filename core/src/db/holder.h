// Another process that keeps an index to itself: one holding a lock on the database file that
// keeps every reader out (SQLite's exclusive or pending lock, as a program in exclusive locking
// mode or in the middle of a write without a log holds it, or another Plenko's proof that nobody
// has the index open while it judges the log). An open waits a few seconds for it to let go, and
// when it does not, says who holds it and what to do.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace db {

struct Holder {
    pid_t pid = 0;     // 0 when it cannot be told
    std::string name;  // its program's name (the kernel's, at most 15 bytes); empty when unknown
};

// Whether another process keeps readers out of the index at `path` now, and which one when it
// can be told: the owner of the lock, or else a process with the file open. Nothing when the
// file is free, missing, cannot be opened, or a connection of this process has it open (then no
// other process can hold such a lock: this one's connection holds SQLite's shared lock).
std::optional<Holder> held_by(const std::string& path);

// The one process other than this one that has the file at `path` open, when there is exactly
// one: who keeps an index busy that no lock on the file tells (a writer's transaction in its log).
std::optional<Holder> sole_other_user(const std::string& path);

// Waits until no other process keeps readers out of the index at `path`, looking again every
// few milliseconds, at most until `until`; the holder when one still does then.
std::optional<Holder> wait_while_held(const std::string& path, std::chrono::steady_clock::time_point until);

// Whether SQLite's words `message` tell that another connection kept the file busy or locked.
bool is_busy(std::string_view message);

// Why an open gave up after waiting `waited` for the index, in the words the application shows:
// who keeps it (`holder`, when known) and what to do.
std::string busy_reason(const std::optional<Holder>& holder, std::chrono::milliseconds waited);

// For tests: calls `hook` once each time a wait finds the index held, before it waits, for
// every wait in the process until another hook (or none) is given.
void on_wait_for_holder(std::function<void()> hook);

}  // namespace db
