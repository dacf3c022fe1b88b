// The test share that stops answering (hung_share.c), run as a child: mounted at a folder,
// stopped so that every look at it waits, continued so that it answers again, and continued,
// unmounted and ended at destruction in every exit path. For the core's and the application's
// tests alike; plain C++ and POSIX only.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

class HungShare {
  public:
    // Why no share can be mounted here (no program, not root, no FUSE device); empty when one may.
    static std::string why_not(const char* program) {
        if (!program || !*program)
            return "the test share was not built: libfuse3's development files were missing";
        if (::geteuid() != 0) return "mounting a FUSE share of the test's own needs root";
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "this system has no usable /dev/fuse";
        return {};
    }

    HungShare() = default;
    HungShare(const HungShare&) = delete;
    HungShare& operator=(const HungShare&) = delete;
    ~HungShare() {
        if (m_pid <= 0) return;
        if (m_stopped) ::kill(m_pid, SIGCONT);
        ::umount2(m_at.c_str(), MNT_DETACH);
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }

    // Starts `program` on the folder `at` and waits until the kernel has mounted it; false when
    // it could not be mounted.
    bool start(const char* program, const std::string& at) {
        m_at = at;
        int out[2];
        if (::pipe(out) != 0) return false;
        m_pid = ::fork();
        if (m_pid < 0) return false;
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(program, program, at.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string said;
        pollfd p{out[0], POLLIN, 0};
        char buf[64];
        while (said.find('\n') == std::string::npos && ::poll(&p, 1, 30000) == 1) {
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            said.append(buf, static_cast<size_t>(n));
        }
        ::close(out[0]);
        if (said == "ready\n") return true;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return false;
    }

    // Makes the folder `at` and mounts the share there: empty when it is mounted, else why it
    // could not be (for the test's skip).
    std::string mount_or_why(const char* program, const std::string& at) {
        if (std::string why = why_not(program); !why.empty()) return why;
        std::error_code made;
        std::filesystem::create_directories(at, made);
        if (made) return "the share's folder could not be made: " + made.message();
        return start(program, at) ? std::string() : "the FUSE share could not be mounted here";
    }

    // Stops the share: from now on every look at it waits. True once it is stopped.
    bool hang() {
        int status = 0;
        if (::kill(m_pid, SIGSTOP) != 0 || ::waitpid(m_pid, &status, WUNTRACED) != m_pid ||
            !WIFSTOPPED(status))
            return false;
        m_stopped = true;
        return true;
    }

    // Continues the share: it answers again, the looks that waited first.
    bool answer_again() {
        int status = 0;
        if (::kill(m_pid, SIGCONT) != 0 || ::waitpid(m_pid, &status, WCONTINUED) != m_pid) return false;
        m_stopped = false;
        return true;
    }

    bool hung() const { return m_stopped; }
    // The share's process, for a watchdog on another thread that continues it (SIGCONT).
    pid_t pid() const { return m_pid; }

  private:
    std::string m_at;
    pid_t m_pid = -1;
    bool m_stopped = false;
};
