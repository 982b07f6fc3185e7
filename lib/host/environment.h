// The process environment, for the few settings that come from it (KVX_SIM, KVX_CONFIG ...).
#pragma once

#include <optional>
#include <string>

namespace kvx {

// A variable's value as text (UTF-8 decoded); nullopt when it is unset or empty.
std::optional<std::u16string> EnvironmentText(const char* name);

}  // namespace kvx
