// Whether a text survives the system's ANSI code page: passwords and hints are stored in it, and
// a character it cannot hold would become "?" (or another character) on the device.
#pragma once

#include <string_view>

#include "host/host.h"

namespace kvx::ui {

bool FitsCodePage(Host& host, std::u16string_view text);

}  // namespace kvx::ui
