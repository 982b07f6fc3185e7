// One program per device: an exclusive lock named from the device's identity, held for a whole
// command or run, so that two programs never drive the same device at once. The lock is a file
// (in the emulated machine's directory when KVX_SIM names one, else in a directory every user
// shares); the system releases it when its process ends, however it ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/host.h"

namespace kvx::ui {

// Who holds a device's lock, as it wrote itself into the lock file.
struct LockOwner {
    std::string program;  // empty when the file does not say (yet)
    long pid = 0;
};

struct LockAttempt {
    bool taken = false;
    std::optional<LockOwner> owner;  // set when another process holds the lock
    std::string error;               // set when the lock file could not be used at all
};

class DeviceLock {
  public:
    DeviceLock() = default;
    ~DeviceLock() { Release(); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Takes the lock of the device `identity` for `program` (this process), never waiting.
    LockAttempt Take(const std::string& identity, const std::string& program);
    void Release();
    bool held() const { return handle_ != kNoLock; }

  private:
    static constexpr std::intptr_t kNoLock = -1;
    std::intptr_t handle_ = kNoLock;
};

// A device's identity for its lock: the USB instance of its CD unit (vendor, product and serial
// number as the system names them); the drive letter where the system names none.
std::string DeviceIdentity(Host& host, char16_t cdLetter);

// "the device is in use by PROGRAM (pid N)".
std::string BusyText(const LockOwner& owner);

// Takes the lock of the device at `cdLetter` for `program` (held while `lock` lives); when
// another program holds it, or the lock cannot be taken, says so on stderr and returns false.
bool ClaimDeviceOrSay(DeviceLock& lock, Host& host, char16_t cdLetter, const std::string& program);

// The lock file's name for an identity: only letters, digits, '-' and '_'.
std::string LockFileName(const std::string& identity);

// The line a lock file holds: "PROGRAM PID"; and back (nullopt when it says nothing usable).
std::string OwnerLine(const std::string& program, long pid);
std::optional<LockOwner> ParseOwnerLine(const std::string& line);

}  // namespace kvx::ui
