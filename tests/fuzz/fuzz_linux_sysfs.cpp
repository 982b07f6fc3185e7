// What a USB device and the system put in the Linux host's hands: the texts the device supplies
// (serial number, vendor, model, revision) as sysfs shows them, the unit's sysfs attributes, and
// the mount table. The host scans a tree built from the input, builds its drives and registry
// views from it, and the library's device checks and eject run over them with the emulated
// bridge answering on the nodes.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstdlib>
#include <string>

#include "frame/qda.h"
#include "host/linux/linux_host.h"
#include "host/linux/mountinfo.h"
#include "host/text.h"
#include "support/device_fixture.h"
#include "tests/host/linux/linux_device.h"
#include "tests/host/linux/sysfs_fixture.h"

namespace {

using namespace kvx;

// Short enough to keep a run fast, long enough for every field the parsers split.
constexpr std::size_t kMaxText = 96;

test::DeviceFixture& Device() {
    static test::DeviceFixture fx;
    return fx;
}

// The device's own identity, or the input's bytes in its place.
std::string Text(FuzzedDataProvider& in, const std::string& real) {
    return in.ConsumeBool() ? real : in.ConsumeRandomLengthString(kMaxText);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    test::DeviceFixture& fx = Device();
    static std::unique_ptr<sim::Bridge> bridge = fx.machine().MakeBridge();
    const sim::BridgeState s = fx.State();

    test::SysfsFixture tree;
    test::FixtureUnit cd{.name = "sr1",
                         .usbDevice = "2-1",
                         .lun = 0,
                         .vid = "1209",
                         .pid = "0001",
                         .serial = Text(in, s.serial),
                         .vendor = Text(in, s.vendor),
                         .model = Text(in, s.product),
                         .rev = Text(in, s.revision),
                         .type = in.ConsumeIntegralInRange<unsigned>(0, 31),
                         .removable = in.ConsumeBool(),
                         .sectors = in.ConsumeIntegral<std::uint64_t>(),
                         .dev = Text(in, "11:1")};
    test::FixtureUnit secure = cd;
    secure.name = "sdc";
    secure.lun = 1;
    secure.vendor = Text(in, s.secVendor);
    secure.model = Text(in, s.secProduct);
    secure.type = 0;
    secure.dev = Text(in, "8:32");
    secure.partitions = {"sdc1"};
    tree.Add(cd);
    tree.Add(secure);

    test::BridgeSgIo sgio;
    sgio.Map(tree.roots().devfs / "sr1", *bridge, sim::Unit::kCd);
    sgio.Map(tree.roots().devfs / "sdc", *bridge, sim::Unit::kSecure);
    linux_host::LetterBook letters;
    const auto units = linux_host::ScanBlockUnits(tree.roots(), letters);
    if (units.size() > 2) {
        std::abort();  // two block devices make at most two units
    }
    const auto host = linux_host::MakeLinuxHost(fx.platform(), tree.roots(), sgio);
    ScopedHostOverride active(*host);
    if (std::popcount(host->LogicalDriveMask()) > static_cast<int>(units.size())) {
        std::abort();  // a drive letter for each USB unit, no more
    }

    QdaRequest r{};
    if (QDACheckCD(&r) != 0 && r.cdLetters[0] == 0) {
        std::abort();  // success names a CD unit
    }
    r.driveLetter = r.cdLetters[0];
    (void)QDACheckSEC(&r);
    (void)QDAEjectSec(&r);

    for (const auto& mount : linux_host::ParseMountInfo(in.ConsumeRemainingBytesAsString())) {
        if (mount.source.empty() || mount.mountPoint.empty()) {
            std::abort();  // a listed mount has both
        }
    }
    return 0;
}
