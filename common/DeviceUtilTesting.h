#pragma once

// Lets tests stand in for the machine's adapter list. Not part of the
// library's public interface.

#include "CastrelCommonExport.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace castrel_common {

using HardwareAddress = std::array<unsigned char, 6>;

// The adapters' hardware addresses in the system's order, or nothing when
// the system could not list them.
using AdapterSource = std::function<std::optional<std::vector<HardwareAddress>>()>;

// An empty source restores the system's own list.
CASTREL_COMMON_EXPORT void setAdapterSourceForTesting(AdapterSource source);

} // namespace castrel_common
