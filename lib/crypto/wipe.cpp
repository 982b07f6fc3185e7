#include "crypto/wipe.h"

#include <cstring>

namespace kvx {

void SecureWipe(void* data, std::size_t size) {
    if (size == 0) {
        return;
    }
#if defined(__GNUC__) || defined(__clang__)
    std::memset(data, 0, size);
    // The barrier tells the compiler that something it cannot see reads the memory, so the stores
    // stay even at the end of a buffer's or an object's lifetime.
    __asm__ __volatile__("" : : "r"(data) : "memory");
#else
    // Volatile stores may not be dropped either; slower, for compilers without the barrier.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        p[i] = 0;
    }
#endif
}

}  // namespace kvx
