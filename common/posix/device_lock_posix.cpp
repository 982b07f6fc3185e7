#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/device_lock.h"

namespace kvx::ui {
namespace {

// The owner writes its line right after taking the lock; a reader that comes in between waits
// this long once before it says "another program".
constexpr auto kOwnerLineWait = std::chrono::milliseconds(100);
constexpr std::size_t kOwnerLineBytes = 256;
constexpr mode_t kSharedMode = 0666;

// An emulated machine keeps its devices' locks beside them; a real device's lock lies where
// every user's programs see it (/run/lock, else /tmp), so that a user's Keyport and root's kvx
// exclude each other.
std::filesystem::path LockDirectory() {
    if (const char* machine = std::getenv("KVX_SIM"); machine != nullptr && machine[0] != '\0') {
        return machine;
    }
    for (const char* shared : {"/run/lock", "/tmp"}) {
        if (access(shared, W_OK | X_OK) == 0) {
            return shared;
        }
    }
    return std::filesystem::temp_directory_path();
}

std::string ReadOwner(int fd) {
    char buffer[kOwnerLineBytes] = {};
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

LockAttempt DeviceLock::Take(const std::string& identity, const std::string& program) {
    Release();
    const std::filesystem::path path = LockDirectory() / LockFileName(identity);
    // Never through a link: in a directory every user writes, another user's link would have a
    // root kvx truncate and rewrite the file it points to.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kSharedMode);
    bool writable = fd >= 0;
    if (fd < 0 && errno != ELOOP) {
        // Another user's file: a lock needs no write access.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        return {false, std::nullopt,
                "cannot open the lock file " + path.string() + ": " + std::strerror(errno)};
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) {
            close(fd);
            return {false, std::nullopt,
                    "cannot lock " + path.string() + ": " + std::strerror(error)};
        }
        std::string line = ReadOwner(fd);
        if (line.empty()) {
            std::this_thread::sleep_for(kOwnerLineWait);
            line = ReadOwner(fd);
        }
        close(fd);
        return {false, ParseOwnerLine(line).value_or(LockOwner{}), {}};
    }
    if (writable) {
        // Readable and writable by every user who comes next, whatever the umask.
        fchmod(fd, kSharedMode);
        const std::string line = OwnerLine(program, static_cast<long>(getpid()));
        if (ftruncate(fd, 0) != 0 ||
            pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
            // The lock holds all the same; only the busy message says less.
        }
    }
    handle_ = fd;
    return {true, std::nullopt, {}};
}

void DeviceLock::Release() {
    if (handle_ != kNoLock) {
        const int fd = static_cast<int>(handle_);
        // The line goes first, so that nobody reads a finished owner.
        if (ftruncate(fd, 0) != 0) {
            // A read-only file keeps its line; the lock still goes with the descriptor.
        }
        close(fd);
        handle_ = kNoLock;
    }
}

}  // namespace kvx::ui
