// kvxsim usb: one emulated device served as a USB device over the usbredir protocol on a Unix
// socket (QEMU's usb-redir connects to it), until SIGINT or SIGTERM.
#pragma once

#include <filesystem>
#include <ostream>

#include "sim/bridge/device_dir.h"

namespace kvx::sim {

// Whether this build has the server (it needs libusbredirparser).
bool UsbServerAvailable();

// Serves the device; returns the exit code (0 stopped by a signal, 1 the socket failed).
int ServeUsb(const DevicePaths& device, const std::filesystem::path& socket, std::ostream& out,
             std::ostream& err);

}  // namespace kvx::sim
