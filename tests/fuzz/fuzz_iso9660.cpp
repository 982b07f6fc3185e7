// The ISO 9660 reader of a device's CD: the input is the image from block 16 on (the system area
// before it reads as zeros, blocks past the input cannot be read), walked as the configuration
// search walks it; every entry it returns must lie inside the volume and read back whole.
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "host/cd_config.h"
#include "host/iso9660.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kvx;
    using iso9660::kBlockSize;
    const iso9660::BlockReader read = [data, size](std::uint32_t first,
                                                   std::span<std::uint8_t> blocks) {
        for (std::size_t at = 0; at < blocks.size(); at += kBlockSize) {
            const std::uint64_t block = std::uint64_t{first} + at / kBlockSize;
            std::uint8_t* out = blocks.data() + at;
            std::memset(out, 0, kBlockSize);
            if (block < iso9660::kFirstDescriptorBlock) {
                continue;
            }
            const std::uint64_t offset = (block - iso9660::kFirstDescriptorBlock) * kBlockSize;
            if (offset >= size) {
                return false;
            }
            std::memcpy(out, data + offset, std::min<std::uint64_t>(kBlockSize, size - offset));
        }
        return true;
    };
    (void)CdConfigIn(read);
    const auto volume = iso9660::ReadVolume(read);
    if (!volume) {
        return 0;
    }
    const auto entries = iso9660::ReadRootDirectory(read, *volume);
    if (!entries) {
        return 0;
    }
    for (const iso9660::Entry& e : *entries) {
        const std::uint64_t blocks = (std::uint64_t{e.bytes} + kBlockSize - 1) / kBlockSize;
        if (e.bytes != 0 && e.extent + blocks > volume->blocks) {
            std::abort();  // an entry outside the volume got through
        }
        const auto content = iso9660::ReadFile(read, e, kMaxCdConfigBytes);
        if (content && content->size() != e.bytes) {
            std::abort();
        }
    }
    return 0;
}
