// The device lock on POSIX: a second holder is told who has the device, and a lock file that is
// a link is refused, with the file it points to untouched.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/device_lock.h"
#include "support/sim_machine.h"
#include "support/test_host.h"

namespace kvx::test {
namespace {

constexpr char kIdentity[] = "KVXSIM VIRTUAL CD KVXSIM000000";

TEST(DeviceLockPosix, ASecondHolderIsToldWhoHasTheDevice) {
    const ScratchDir dir;
    const ScopedEnv sim("KVX_SIM", dir.path().string());
    ui::DeviceLock first;
    ui::DeviceLock second;
    ASSERT_TRUE(first.Take(kIdentity, "keyport").taken);
    const ui::LockAttempt busy = second.Take(kIdentity, "kvx");
    EXPECT_FALSE(busy.taken);
    ASSERT_TRUE(busy.owner.has_value()) << busy.error;
    EXPECT_EQ(busy.owner->program, "keyport");
    EXPECT_EQ(busy.owner->pid, static_cast<long>(getpid()));
    first.Release();
    EXPECT_TRUE(second.Take(kIdentity, "kvx").taken);
}

TEST(DeviceLockPosix, ALockFileThatIsALinkIsRefusedAndItsTargetKept) {
    const ScratchDir dir;
    const ScopedEnv sim("KVX_SIM", dir.path().string());
    const std::filesystem::path target = dir.path() / "precious.txt";
    std::ofstream(target) << "keep me\n";
    std::filesystem::create_symlink(target, dir.path() / ui::LockFileName(kIdentity));
    ui::DeviceLock lock;
    const ui::LockAttempt attempt = lock.Take(kIdentity, "kvx");
    EXPECT_FALSE(attempt.taken);
    EXPECT_FALSE(attempt.owner.has_value());
    EXPECT_NE(attempt.error.find("cannot open the lock file"), std::string::npos) << attempt.error;
    std::ifstream in(target);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep me\n");
}

}  // namespace
}  // namespace kvx::test

#endif  // _WIN32
