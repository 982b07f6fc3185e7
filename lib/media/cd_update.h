// Steps of the CD partition update that stand on their own.
#pragma once

#include <cstdint>
#include <string_view>

#include "frame/export_frame.h"

namespace kvx::media {

// Saves cdSectors sectors of the CD area, which starts at sector cdStart of the medium, into a new
// backup file and checks the file against the medium: 128 sectors a step while that many remain,
// then one. False with a code in the record and the failing step logged.
bool ReadCmpCDData(ExportFrame& frame, std::uint32_t cdStart, std::u16string_view backupPath,
                   std::uint64_t cdSectors);

}  // namespace kvx::media
