// Builds without libusbredirparser (the Windows builds) have no USB server.
#include "tools/kvxsim/usb_server.h"

namespace kvx::sim {

bool UsbServerAvailable() {
    return false;
}

int ServeUsb(const DevicePaths&, const std::filesystem::path&, std::ostream&, std::ostream&) {
    return 1;
}

}  // namespace kvx::sim
