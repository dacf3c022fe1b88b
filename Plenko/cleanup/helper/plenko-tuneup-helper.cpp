// plenko-tuneup-helper: the only program Plenko runs as root, started through pkexec by the
// tune-up tasks. It takes ids of its own fixed table ("dns", "spotlight", "packages"), each at
// most once, and runs each id's fixed command as an absolute argument vector (never a shell),
// with its input from the null device and PATH=/usr/sbin:/usr/bin:/sbin:/bin as its whole
// environment: nothing the caller sets reaches what it runs. It prints one line per id as it
// finishes, "ID ok" or "ID failed MESSAGE".
//
// "--dry-run" prints each id's command line in place of running it. Anything else on the
// command line (an unknown id, an id twice, no id, another option) runs nothing: a line on
// standard error and exit status 2. Otherwise the status is 0 when every id succeeded, else 1;
// never 126 or 127, which pkexec uses for its own failures.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
// The longest message kept from a failed command.
constexpr std::size_t kMessageLength = 300;

struct Command {
    std::vector<std::string> argv;  // empty: nothing can do this task here
    std::string missing;            // why, when argv is empty
};

bool exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

bool known(const std::string& id) {
    return id == "dns" || id == "spotlight" || id == "packages";
}

// The command of a known id on this system.
Command commandFor(const std::string& id) {
    if (id == "dns") {
        // systemd-resolved when it runs, else the name service cache daemon.
        if (exists("/run/systemd/resolve") && exists("/usr/bin/resolvectl"))
            return {{"/usr/bin/resolvectl", "flush-caches"}, {}};
        if (exists("/var/run/nscd/socket") && exists("/usr/sbin/nscd"))
            return {{"/usr/sbin/nscd", "--invalidate=hosts"}, {}};
        return {{}, "no DNS cache service is running"};
    }
    if (id == "packages") {
        // The package files apt downloaded; what is installed stays.
        if (exists("/usr/bin/apt-get")) return {{"/usr/bin/apt-get", "clean"}, {}};
        return {{}, "apt-get is missing"};
    }
    if (exists("/usr/bin/systemctl"))
        return {{"/usr/bin/systemctl", "start", "--no-block", "plocate-updatedb.service"}, {}};
    return {{}, "systemctl is missing"};
}

// The output on one line: runs of white space as one space, trimmed, cut to a readable length.
std::string oneLine(const std::string& text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    if (out.size() > kMessageLength) out.resize(kMessageLength);
    return out;
}

// Runs the command and gives none on success, else the message of its failure.
std::optional<std::string> run(const Command& command) {
    if (command.argv.empty()) return command.missing;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::string(std::strerror(errno));

    std::vector<char*> argv;
    for (const std::string& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {const_cast<char*>(kPath), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return command.argv[0] + ": " + std::strerror(spawned);
    }

    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got > 0) {
            // Only the start is ever shown.
            if (output.size() < 64 * 1024) output.append(buffer, std::size_t(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    const std::string message = oneLine(output);
    if (!message.empty()) return message;
    if (WIFSIGNALED(status)) return command.argv[0] + " ended by signal " + std::to_string(WTERMSIG(status));
    return command.argv[0] + " ended with status " + std::to_string(WEXITSTATUS(status));
}

int refuse(const std::string& why) {
    std::fprintf(stderr, "plenko-tuneup-helper: refused: %s\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool dryRun = false;
    std::vector<std::string> ids;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dry-run" && !dryRun) {
            dryRun = true;
            continue;
        }
        if (!known(arg)) return refuse("unknown argument \"" + oneLine(arg) + "\"");
        for (const std::string& id : ids)
            if (id == arg) return refuse("\"" + arg + "\" given twice");
        ids.push_back(arg);
    }
    if (ids.empty()) return refuse("no task given");

    bool allOK = true;
    for (const std::string& id : ids) {
        const Command command = commandFor(id);
        if (dryRun) {
            std::string line = id;
            if (command.argv.empty()) line += " failed " + command.missing;
            for (const std::string& a : command.argv) line += " " + a;
            std::printf("%s\n", line.c_str());
            continue;
        }
        const std::optional<std::string> failure = run(command);
        if (failure)
            std::printf("%s failed %s\n", id.c_str(), failure->c_str());
        else
            std::printf("%s ok\n", id.c_str());
        std::fflush(stdout);
        allOK = allOK && !failure;
    }
    return allOK ? 0 : 1;
}
