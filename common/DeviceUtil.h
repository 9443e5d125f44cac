#pragma once

#include "CastrelCommonExport.h"

#include <string>

class CASTREL_COMMON_EXPORT DeviceUtil {
public:
    // The hardware address of the first network adapter as 12 lower-case
    // hexadecimal digits, or an empty string when there is none.
    static std::string GetDeviceId();
};
