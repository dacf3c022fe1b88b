// A program that ends its application object while a request of a bridge it never destroys
// (as the application's own is never destroyed) runs, with a second request queued behind it.
// Run by CoreTest. Its exit status tells what the end waited for: 0 when the running request
// had finished and the queued one never started; 2 when the first request did not start, 3
// when the end did not wait for it, 4 when the queued one ran.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "Core.h"

namespace {

std::atomic<int> g_started{0};
std::atomic<int> g_finished{0};

int32_t fakeOpen(const char*) {
    return 0;
}
int32_t fakeIsRead(const char*) {
    return 1;
}
void fakeFree(char* reply) {
    free(reply);
}
int32_t fakeScanStart(const char*) {
    return 0;
}
void fakeScanCancel() {}

// A long request: the application object ends while it runs.
char* slowQuery(const char*) {
    ++g_started;
    QThread::msleep(300);
    ++g_finished;
    return strdup(R"({"ok":{}})");
}

}  // namespace

int main(int argc, char** argv) {
    {
        QCoreApplication app(argc, argv);
        auto* core =
            new Core(CoreApi{fakeOpen, slowQuery, fakeIsRead, fakeFree, fakeScanStart, fakeScanCancel});
        for (int i = 0; i < 2; ++i) {
            nlohmann::json request = {{"op", "slow"}};
            core->run(std::move(request));
        }
        QDeadlineTimer deadline(30000);
        while (g_started.load() == 0 && !deadline.hasExpired()) QThread::msleep(1);
        if (g_started.load() == 0) return 2;
    }
    if (g_finished.load() != 1) return 3;  // the end did not wait for the running request
    if (g_started.load() != 1) return 4;   // the queued request was not dropped
    return 0;
}
