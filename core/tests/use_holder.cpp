// The use lock of an index held from a process of its own, as a long request holds it while it
// runs, for the tests of a recovery beside such a request; or, with "alone", the proof that
// nobody has the index open, as a process holds it while it judges the log.
//   use_holder <index> <fd> [alone]
// Holds the lock shared (or the proof), writes "held" and a new line to standard output once it
// does, and lets it go when the pipe <fd> reaches its end. Exits with 0, 3 when it cannot say it
// holds it, or 4 when the proof cannot be had.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db/alone.h"
#include "db/use_lock.h"

int main(int argc, char** argv) {
    if (argc != 3 && (argc != 4 || std::strcmp(argv[3], "alone") != 0)) return 2;
    const int fd = std::atoi(argv[2]);
    const auto proof = argc == 4 ? db::Alone::take(argv[1]) : std::nullopt;
    if (argc == 4 && !proof) return 4;
    const db::UseLock use = argc == 4 ? db::UseLock() : db::UseLock::shared(argv[1]);
    if (std::printf("held\n") < 0 || std::fflush(stdout) != 0) return 3;
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    return 0;
}
