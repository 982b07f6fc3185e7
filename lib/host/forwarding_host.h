// A host that passes every operation to another one; hosts that replace a few services (the
// emulated machine, test doubles) derive from it and override just those.
#pragma once

#include "host/host.h"

namespace kvx {

// Implements every Host operation by calling the same operation on the Host given at construction,
// with arguments and results passed through unchanged. A backend or test double that replaces a
// few services derives from it, overrides just those, and reaches the wrapped host through inner()
// for everything else. Only a reference is held, so the wrapped host must outlive this one, and
// the reference member makes the class non-assignable. Handles are not translated: a handle one
// layer issued reaches the other layer unless the derived class also overrides every call that
// takes it.
class ForwardingHost : public Host {
  public:
    explicit ForwardingHost(Host& inner) : inner_(inner) {}

    // No default is repeated for disposition here, and default arguments follow the static type: a
    // call through Host& gets kOpenExisting, while a call through a ForwardingHost& must name it.
    OpenResult Open(std::u16string_view name, std::uint32_t access, std::uint32_t share,
                    Disposition disposition) override {
        return inner_.Open(name, access, share, disposition);
    }
    // Closing kInvalidHandle is forwarded as well, so the inner host's own handling of it is what
    // applies.
    void Close(HostHandle handle) override { inner_.Close(handle); }
    std::optional<std::size_t> ReadAt(HostHandle file, std::uint64_t offset,
                                      std::span<std::uint8_t> data) override {
        return inner_.ReadAt(file, offset, data);
    }
    bool WriteAt(HostHandle file, std::uint64_t offset,
                 std::span<const std::uint8_t> data) override {
        return inner_.WriteAt(file, offset, data);
    }
    std::optional<std::uint64_t> FileSize(HostHandle file) override {
        return inner_.FileSize(file);
    }
    bool FileExists(std::u16string_view path) override { return inner_.FileExists(path); }
    ScsiOutcome ScsiPassThrough(HostHandle drive, const ScsiCommand& command) override {
        return inner_.ScsiPassThrough(drive, command);
    }
    std::optional<StorageBus> QueryBusType(HostHandle drive) override {
        return inner_.QueryBusType(drive);
    }
    bool ControlVolume(HostHandle volume, VolumeOp op) override {
        return inner_.ControlVolume(volume, op);
    }
    std::optional<PartitionInfo> GetPartitionInfo(HostHandle drive) override {
        return inner_.GetPartitionInfo(drive);
    }
    std::optional<std::vector<PartitionInfo>> GetDriveLayout(HostHandle drive) override {
        return inner_.GetDriveLayout(drive);
    }
    bool UpdateDiskProperties(HostHandle drive) override {
        return inner_.UpdateDiskProperties(drive);
    }
    std::uint32_t LogicalDriveMask() override { return inner_.LogicalDriveMask(); }
    DriveType GetDriveType(char16_t letter) override { return inner_.GetDriveType(letter); }
    // PartitionNodes, PassThroughPrivilegeMissing and FirstPassThroughRefusal have default bodies
    // in Host; overriding them here makes the inner host's answers win over the empty list, false
    // and nullopt those defaults give.
    std::vector<std::u16string> PartitionNodes(HostHandle drive) override {
        return inner_.PartitionNodes(drive);
    }
    bool PassThroughPrivilegeMissing() override { return inner_.PassThroughPrivilegeMissing(); }
    std::optional<PassThroughRefusal> FirstPassThroughRefusal() override {
        return inner_.FirstPassThroughRefusal();
    }
    std::vector<std::u16string> UsbHostControllerPaths() override {
        return inner_.UsbHostControllerPaths();
    }
    std::optional<std::size_t> UsbHubControl(HostHandle hub, UsbControl code,
                                             std::span<const std::uint8_t> in,
                                             std::span<std::uint8_t> out) override {
        return inner_.UsbHubControl(hub, code, in, out);
    }
    std::optional<RegistryValue> ReadRegistryValue(std::u16string_view keyPath,
                                                   std::u16string_view valueName) override {
        return inner_.ReadRegistryValue(keyPath, valueName);
    }
    std::optional<std::vector<std::u16string>> RegistrySubkeys(
        std::u16string_view keyPath) override {
        return inner_.RegistrySubkeys(keyPath);
    }
    OsVersion GetVersion(bool extended) override { return inner_.GetVersion(extended); }
    std::u16string ModuleFileName() override { return inner_.ModuleFileName(); }
    std::u16string ReadProfileString(std::u16string_view section, std::u16string_view key,
                                     std::u16string_view defaultValue, std::u16string_view path,
                                     std::size_t maxChars) override {
        return inner_.ReadProfileString(section, key, defaultValue, path, maxChars);
    }
    bool WriteProfileString(std::u16string_view section, std::u16string_view key,
                            std::u16string_view value, std::u16string_view path) override {
        return inner_.WriteProfileString(section, key, value, path);
    }
    std::string ToAnsi(std::u16string_view text) override { return inner_.ToAnsi(text); }
    std::u16string FromAnsi(std::string_view text) override { return inner_.FromAnsi(text); }
    std::optional<SharedBlock> OpenOrCreateSharedBlock(std::u16string_view name) override {
        return inner_.OpenOrCreateSharedBlock(name);
    }
    bool SharedBlockExists(std::u16string_view name) override {
        return inner_.SharedBlockExists(name);
    }
    std::optional<std::uint32_t> ReadSharedBlock(HostHandle block) override {
        return inner_.ReadSharedBlock(block);
    }
    bool WriteSharedBlock(HostHandle block, std::uint32_t value) override {
        return inner_.WriteSharedBlock(block, value);
    }
    // The clock, sleep and random generator are forwarded too, so a derived class that leaves them
    // alone shares the inner host's time and generator state.
    void Sleep(std::uint32_t milliseconds) override { inner_.Sleep(milliseconds); }
    std::int64_t Time() override { return inner_.Time(); }
    void SeedRandom(std::uint32_t seed) override { inner_.SeedRandom(seed); }
    int Random() override { return inner_.Random(); }
    void SetControlText(std::uint32_t window, std::u16string_view text) override {
        inner_.SetControlText(window, text);
    }
    void SetProgressPosition(std::uint32_t window, int percent) override {
        inner_.SetProgressPosition(window, percent);
    }
    void PumpDialogMessages(std::uint32_t dialog) override { inner_.PumpDialogMessages(dialog); }

  protected:
    // Lets a derived override fall back to the wrapped host for the cases it does not handle
    // itself.
    Host& inner() { return inner_; }

  private:
    // Bound once at construction and never reseated; not owned, so nothing here closes or destroys
    // it.
    Host& inner_;
};

}  // namespace kvx
