/*
 * Builds and drives one emulated device for library tests. The constructor adds the device from a
 * DeviceSpec, provisions it when a password is given, writes the configuration file beside the
 * fixture's program name and only then installs the sim host. The destructor removes the host
 * before resetting the library's process-wide state. The region and image helpers open a fresh
 * session or path on each call and throw on failure. PasswordOpens replugs through the kvxsim
 * program and tries one password in its own scoped host. AsSectorCommand decodes logged 0xCF
 * vendor commands.
 */
#include "support/device_fixture.h"

#include <fstream>
#include <stdexcept>
#include <type_traits>

#include "crypto/wipe.h"
#include "frame/device_state.h"
#include "host/text.h"
#include "sim/bridge/commands.h"
#include "sim/bridge/device_dir.h"
#include "sim/bridge/medium.h"
#include "sim/bridge/provision.h"

namespace kvx::test {

// Resets the library's process-wide state first, so nothing left by an earlier fixture is seen.
// The device gets the spec's media and size, and the lambda copies aesEngine before running the
// spec's change hook.
DeviceFixture::DeviceFixture(const DeviceSpec& spec) {
    ResetDeviceState();
    machine_.AddDevice(
        [&spec](sim::BridgeState& s) {
            s.aesEngine = spec.aesEngine;
            if (spec.change) {
                spec.change(s);
            }
        },
        spec.media, spec.sizeMb);
    // A nullopt password skips provisioning and leaves no data block. Provision works on device 0
    // and returns a reason when it refuses; that reason goes into the exception.
    if (spec.password) {
        if (const auto refused = sim::Provision(machine_.dir(), 0, *spec.password, spec.hint)) {
            throw std::runtime_error("cannot provision the device: " + *refused);
        }
    }
    // The letters come from the state the machine now holds, replacing the 'E' and 'F' defaults.
    const sim::BridgeState state = State();
    cdLetter_ = state.cdLetter;
    secLetter_ = state.secLetter;
    // The platform reports a program inside programDir_, the same directory ConfigFile names, so
    // the library finds the configuration beside its program.
    platform_.moduleFileName = programDir_.File(kFixtureProgram);
    WriteConfig(spec.vendorLines, spec.extraConfig);
    // The sim host is made last, after the configuration file exists.
    sim_.emplace(machine_, platform_);
}

DeviceFixture::~DeviceFixture() {
    // The sim host goes before the state reset, the reverse of construction.
    sim_.reset();
    ResetDeviceState();
}

// Writes the [VENDOR] section from the device's current state with CRLF line ends and the IDs as
// four uppercase hex digits (vid 0x90C gives VID0=090C). The caller's lines and extra text follow
// verbatim.
void DeviceFixture::WriteConfig(const std::vector<std::string>& vendorLines,
                                const std::string& extraConfig) const {
    const sim::BridgeState s = State();
    char ids[64];
    std::snprintf(ids, sizeof ids, "VID0=%04X\r\nPID0=%04X\r\n", s.vid, s.pid);
    std::string text = "[VENDOR]\r\nVENDORSTR0=" + s.vendor + "\r\nPRODUCTSTR0=" + s.product +
                       "\r\nSECVENDORSTR0=" + s.secVendor + "\r\nSECPRODUCTSTR0=" + s.secProduct +
                       "\r\n" + ids;
    for (const auto& line : vendorLines) {
        text += line + "\r\n";
    }
    text += extraConfig;
    // Binary mode keeps the CRLFs exactly as written, and trunc replaces any earlier file. The
    // stream is checked after the write, so a failed open and a failed write both throw.
    std::ofstream out(ConfigFile(), std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write the configuration file");
    }
}

QdaRequest DeviceFixture::Request() const {
    // Value-initialised, so every field except the drive letter is zero.
    QdaRequest request{};
    request.driveLetter = static_cast<std::uint8_t>(cdLetter_);
    return request;
}

QdaRequest DeviceFixture::LoggedRequest() const {
    QdaRequest request = Request();
    // Copies the log path into the fixed UTF-16 field, bounded by the field's array length.
    WriteFixedUtf16(LogFile().u16string(), request.logPath,
                    std::extent_v<decltype(request.logPath)>);
    return request;
}

std::string DeviceFixture::LogText() const {
    return ReadTextFile(LogFile());
}

sim::StoredRegion DeviceFixture::Region() const {
    const sim::DevicePaths paths = Paths();
    // Each call opens its own session, and the region is read from the stored files, not through a
    // command.
    auto session = sim::DeviceSession::Begin(paths);
    if (!session) {
        throw std::runtime_error("cannot open the device");
    }
    auto region = sim::LoadBlockRegion(session->state(), paths);
    if (!region) {
        throw std::runtime_error("cannot read the block region");
    }
    return *region;
}

void DeviceFixture::StoreRegion(std::span<const std::uint8_t> plain) const {
    const sim::DevicePaths paths = Paths();
    auto session = sim::DeviceSession::Begin(paths);
    // Short-circuits: the store is not tried when no session opened, and both failures throw the
    // same error.
    if (!session || !sim::StoreBlockRegion(session->state(), paths, plain)) {
        throw std::runtime_error("cannot write the block region");
    }
}

std::vector<std::uint8_t> DeviceFixture::Block() const {
    sim::StoredRegion region = Region();
    // A region without an index holds no data block.
    if (!region.index) {
        throw std::runtime_error("the region holds no data block");
    }
    const auto block = region.Block();
    return {block.begin(), block.end()};
}

std::vector<std::uint8_t> DeviceFixture::ReadImage(std::uint64_t lba, std::uint32_t count,
                                                   bool hidden) const {
    const sim::DevicePaths paths = Paths();
    // count is widened to size_t before the multiplication, so the byte count is computed in
    // size_t width.
    std::vector<std::uint8_t> data(std::size_t{count} * kSectorSize);
    // hidden picks the hidden-area image instead of the medium image; WriteImage makes the same
    // choice.
    if (!sim::ReadSectors(hidden ? paths.hidden : paths.medium, lba, data)) {
        throw std::runtime_error("cannot read the image");
    }
    return data;
}

void DeviceFixture::WriteImage(std::uint64_t lba, std::span<const std::uint8_t> data,
                               bool hidden) const {
    const sim::DevicePaths paths = Paths();
    if (!sim::WriteSectors(hidden ? paths.hidden : paths.medium, lba, data)) {
        throw std::runtime_error("cannot write the image");
    }
}

void DeviceFixture::Replug() const {
    Update([](sim::BridgeState& s) { sim::Replug(s); });
}

void SetPassword(QdaRequest& request, std::u16string_view password) {
    WriteFixedUtf16(password, request.password, std::extent_v<decltype(request.password)>);
}

void SetHint(QdaRequest& request, std::u16string_view hint) {
    WriteFixedUtf16(hint, request.hint, std::extent_v<decltype(request.hint)>);
}

bool PasswordOpens(const SimMachine& machine, const std::filesystem::path& program, char cdLetter,
                   std::u16string_view password) {
    // Power-cycles the device through the external kvxsim program on the machine's directory
    // before the attempt, and anything but exit status 0 throws.
    if (RunProgram(KvxsimProgram(), {"replug", machine.DirText()}) != 0) {
        // No answer either way; the fuzz harnesses link this file without the test framework.
        throw std::runtime_error("kvxsim replug failed");
    }
    // Library state is reset before and after the attempt, so it neither sees nor leaves
    // process-wide state.
    ResetDeviceState();
    TestHost platform;
    platform.moduleFileName = program.u16string();
    bool opens = false;
    {
        ScopedSimHost sim(machine, platform);
        QdaRequest r{};
        r.driveLetter = static_cast<std::uint8_t>(cdLetter);
        SetPassword(r, password);
        // A return of 1 from QDASHA2Auth counts as opening. The request, which holds the password,
        // is wiped before it leaves scope.
        opens = QDASHA2Auth(&r) == 1;
        SecureWipe(&r, sizeof r);
    }
    ResetDeviceState();
    return opens;
}

std::u16string HintOf(const QdaRequest& request) {
    return ReadFixedUtf16(request.hint, std::extent_v<decltype(request.hint)>);
}

// Only envelopes whose byte 1 is 0xCF count. In byte 6, bit 0 clear means a write and bit 1
// selects the hidden area. The LBA is big-endian in bytes 2 to 5 and the count in bytes 7 and 8,
// so 00 00 01 00 gives LBA 256 and 00 08 a count of 8.
std::optional<SectorCommand> AsSectorCommand(const sim::LogEntry& entry) {
    const auto envelope = sim::VendorEnvelope(entry.cdb);
    if (!envelope || (*envelope)[1] != 0xCF) {
        return std::nullopt;
    }
    const auto& c = *envelope;
    SectorCommand s;
    s.write = (c[6] & 0x01) == 0;
    s.hidden = (c[6] & 0x02) != 0;
    s.lba = (std::uint32_t{c[2]} << 24) | (std::uint32_t{c[3]} << 16) | (std::uint32_t{c[4]} << 8) |
            c[5];
    s.count = static_cast<std::uint16_t>((c[7] << 8) | c[8]);
    return s;
}

// Keeps only the writes, in log order, from index from onward.
std::vector<SectorCommand> SectorWrites(const DeviceFixture& dev, std::size_t from) {
    std::vector<SectorCommand> writes;
    for (const auto& e : dev.Log(from)) {
        const auto s = AsSectorCommand(e);
        if (s && s->write) {
            writes.push_back(*s);
        }
    }
    return writes;
}

}  // namespace kvx::test
