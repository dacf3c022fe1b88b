// The use lock of an index held from a process of its own, as a long request holds it while it
// runs, for the tests of a recovery beside such a request.
//   use_holder <index> <fd>
// Holds the lock shared, writes "held" and a new line to standard output once it does, and lets
// it go when the pipe <fd> reaches its end. Exits with 0, or 3 when it cannot say it holds it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "db/use_lock.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int fd = std::atoi(argv[2]);
    const db::UseLock use = db::UseLock::shared(argv[1]);
    if (std::printf("held\n") < 0 || std::fflush(stdout) != 0) return 3;
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    return 0;
}
