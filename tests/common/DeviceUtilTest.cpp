/*
 * Checks that the device id is the first adapter's hardware address as twelve lower-case hex
 * digits, or empty if there is none, first with planted adapter lists and then on the machine
 * itself.
 */
#include "DeviceUtil.h"
#include "DeviceUtilTesting.h"

#include <gtest/gtest.h>

#include <regex>

using castrel_common::HardwareAddress;

namespace {

struct AdapterSourceGuard {
    // Runs even if a check ends the test early, so no later test calls a lambda that refers to
    // this test's cases.
    ~AdapterSourceGuard() { castrel_common::setAdapterSourceForTesting({}); }
};

} // namespace

TEST(DeviceUtil, IdFromTheAdapterList)
{
    AdapterSourceGuard guard;
    const struct {
        const char* name;
        std::optional<std::vector<HardwareAddress>> adapters;
        std::string id;
    } cases[] = {
        {"query failed", std::nullopt, ""},
        {"no adapters", std::vector<HardwareAddress>{}, ""},
        {"one adapter", std::vector<HardwareAddress>{{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}},
         "001a2b3c4d5e"},
        {"first of several",
         std::vector<HardwareAddress>{{0xde, 0xad, 0xbe, 0xef, 0x00, 0x01},
                                      {0x02, 0x42, 0xac, 0x11, 0x00, 0x02}},
         "deadbeef0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        castrel_common::setAdapterSourceForTesting([&] { return c.adapters; });
        EXPECT_EQ(DeviceUtil::GetDeviceId(), c.id);
    }
}

TEST(DeviceUtil, SystemIdIsEmptyOrTwelveLowerHexDigits)
{
    const std::string id = DeviceUtil::GetDeviceId();
    // regex_match has to cover the whole string, so eleven or thirteen digits fail too.
    EXPECT_TRUE(id.empty() || std::regex_match(id, std::regex("[0-9a-f]{12}"))) << id;
}
