/*
 * Reads one environment variable as UTF-16 text decoded from UTF-8, counting an empty value as
 * unset.
 */
#include "host/environment.h"

#include <cstdlib>

#include "host/text.h"

namespace kvx {

std::optional<std::u16string> EnvironmentText(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return FromUtf8(value);
}

}  // namespace kvx
