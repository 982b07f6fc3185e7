// Watches a device's command log while a program drives it, to act at a chosen point of its
// writes (the n-th one the device received). POSIX tests use it with PtyProgram.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace kvx::test {

// Counts the writes the device received from the moment it was made.
class WriteWatch {
  public:
    explicit WriteWatch(std::string log)
        : log_(std::move(log)), offset_(std::filesystem::file_size(log_)) {}
    // The writes logged so far.
    int Writes() {
        std::ifstream in(log_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) {
                break;  // a line still being written is read again next time
            }
            offset_ += line.size() + 1;
            // "<unit> <via> <cdb> <dir> ...": sector writes go out with a vendor 0xCF or WRITE(10).
            if (line.find(" out ") != std::string::npos) {
                ++writes_;
            }
        }
        return writes_;
    }

  private:
    std::string log_;
    std::uintmax_t offset_;
    int writes_ = 0;
};

}  // namespace kvx::test
