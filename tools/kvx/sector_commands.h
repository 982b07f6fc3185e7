// kvx read, hidden read and hidden write: sectors between the device and a file, streamed in
// pieces so that memory stays small whatever the count.
#pragma once

#include <cstdint>
#include <string>

#include "frame/qda.h"
#include "tools/kvx/session.h"

namespace kvx::cli {

struct SectorOptions {
    std::string direction = "read";  // hidden only
    std::uint32_t start = 0;
    std::uint32_t count = 0;
    std::string file;
};

// `name` and `fn`: QDARdWrDirect (the medium) or QDAHiddenPartRdWr (the hidden area, which has
// the medium's addresses).
void Sectors(Session& s, const SectorOptions& o, const char* name, QdaDataFn fn);

}  // namespace kvx::cli
