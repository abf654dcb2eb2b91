#include "TemporaryFiles.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "FileIo.h"

namespace {

// A build has at most an output and a runtime archive under way; the handler
// only reads these slots, and they change only with the signals blocked.
constexpr int slotCount = 4;
char* volatile slots[slotCount];

const int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};

void removeAndDie(int signal) {
    for (char* path : slots)
        if (path) unlink(path);
    // Ends with the signal, so the caller sees how the tool ended.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigaction(signal, &defaults, nullptr);
    raise(signal);
}

// Blocks the handled signals while it lives.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : handledSignals) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

void removeTemporaryFilesOnSignals() {
    struct sigaction action {};
    action.sa_handler = removeAndDie;
    sigemptyset(&action.sa_mask);
    for (const int s : handledSignals) sigaddset(&action.sa_mask, s);
    for (const int s : handledSignals) {
        struct sigaction previous {};
        // A signal ignored by whoever started the tool (nohup) stays ignored.
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

int createTemporaryFile(std::string& pathTemplate) {
    // Blocked from before the file exists until it is registered: a signal
    // in between would leave it behind.
    const SignalsBlocked blocked;
    const int fd = mkstemp(pathTemplate.data());
    if (fd < 0) return fd;
    const char* problem = "too many temporary files";
    for (char* volatile& slot : slots) {
        if (slot) continue;
        slot = strdup(pathTemplate.c_str());
        if (slot) return fd;
        problem = "out of memory";
        break;
    }
    close(fd);
    unlink(pathTemplate.c_str());
    throw InputError(pathTemplate + ": " + problem);
}

void forgetTemporaryFile(const std::string& path) {
    const SignalsBlocked blocked;
    for (char* volatile& slot : slots) {
        if (!slot || path != slot) continue;
        std::free(slot);
        slot = nullptr;
    }
}
