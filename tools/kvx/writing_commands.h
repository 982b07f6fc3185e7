// The kvx commands that write the device: each checks its inputs and the device's state before
// the first write, and from the first write on finishes whatever comes (interrupts deferred).
#pragma once

#include <optional>
#include <string>

#include "tools/kvx/session.h"

namespace kvx::cli {

struct CdUpdateOptions {
    std::string image;
    std::optional<std::string> backup;
    bool stamp = false;
};

void Passwd(Session& s, const std::optional<std::string>& hintOption);
void Reset(Session& s, const std::optional<std::string>& hintOption);
void FormatCommand(Session& s);
void CdUpdate(Session& s, const CdUpdateOptions& o);
void CdFlag(Session& s, bool withPassword, const std::optional<std::string>& hintOption);

}  // namespace kvx::cli
