/*
 * Keeps one process's exclusive claim on a device by locking a single byte at a high offset of a
 * per-device lock file, and writes the owner's line at the file's start so that a process refused
 * the lock can still read who holds it. Take first drops any lock this object holds, then opens or
 * creates the file in the lock directory. When the byte is already locked, it reads the owner
 * line, retrying once after a short wait because the holder locks before it writes its line. On
 * success the open handle stays in handle_ until Release empties the file, unlocks the byte and
 * closes it.
 */
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/device_lock.h"

namespace kvx::ui {
namespace {

// The lock is one byte far past the owner's line, so that a reader can still read the line.
constexpr DWORD kLockOffsetLow = 0x40000000;
constexpr DWORD kLockBytes = 1;
constexpr DWORD kOwnerLineBytes = 256;
constexpr DWORD kOwnerLineWaitMs = 100;

// An emulated machine keeps its devices' locks beside them (a path from the unix root is on
// drive Z:, as Wine maps it); a real device's lock lies in the system's temporary folder.
std::filesystem::path LockDirectory() {
    // A non-empty KVX_SIM selects the emulated machine's directory; a path starting with '/' gets
    // "Z:" prepended, so "/tmp/m" becomes "Z:/tmp/m".
    if (const wchar_t* machine = _wgetenv(L"KVX_SIM"); machine != nullptr && machine[0] != 0) {
        std::wstring path = machine;
        if (path[0] == L'/') {
            path = L"Z:" + path;
        }
        return std::filesystem::path(path);
    }
    wchar_t temp[MAX_PATH + 1] = {};
    // GetTempPathW returns zero on failure or the needed size when the buffer is too small, so
    // both cases fall back to the current directory.
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    return n != 0 && n <= MAX_PATH ? std::filesystem::path(temp) : std::filesystem::path(L".");
}

std::string ReadOwner(HANDLE file) {
    char buffer[kOwnerLineBytes] = {};
    OVERLAPPED at{};
    DWORD read = 0;
    // The zeroed OVERLAPPED reads from offset 0 whatever the file pointer is; a failed read gives
    // an empty string, treated like a line not yet written.
    if (ReadFile(file, buffer, kOwnerLineBytes - 1, &read, &at) == 0) {
        return {};
    }
    return std::string(buffer, read);
}

OVERLAPPED LockRange() {
    OVERLAPPED range{};
    range.Offset = kLockOffsetLow;
    return range;
}

}  // namespace

LockAttempt DeviceLock::Take(const std::string& identity, const std::string& program) {
    Release();
    const std::filesystem::path path = LockDirectory() / LockFileName(identity);
    const HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {false, std::nullopt,
                "cannot open the lock file " + path.string() + " (error " +
                    std::to_string(GetLastError()) + ")"};
    }
    OVERLAPPED range = LockRange();
    // With LOCKFILE_FAIL_IMMEDIATELY a held lock returns at once instead of blocking.
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, kLockBytes, 0,
                   &range) == 0) {
        std::string line = ReadOwner(file);
        if (line.empty()) {
            Sleep(kOwnerLineWaitMs);
            line = ReadOwner(file);
        }
        CloseHandle(file);
        // A missing or unparsable owner line yields a default LockOwner.
        return {false, ParseOwnerLine(line).value_or(LockOwner{}), {}};
    }
    const std::string line = OwnerLine(program, static_cast<long>(GetCurrentProcessId()));
    OVERLAPPED start{};
    DWORD written = 0;
    // Truncating first keeps a shorter line from leaving the tail of an earlier owner's line.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, &start);
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return {true, std::nullopt, {}};
}

void DeviceLock::Release() {
    if (handle_ != kNoLock) {
        const HANDLE file = reinterpret_cast<HANDLE>(handle_);
        // Emptying the file before unlocking leaves no stale owner line for the next reader.
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
        OVERLAPPED range = LockRange();
        UnlockFileEx(file, 0, kLockBytes, 0, &range);
        CloseHandle(file);
        handle_ = kNoLock;
    }
}

}  // namespace kvx::ui
