/*
 * Derives a device id from the hardware address of the first suitable network interface. The list
 * comes from getifaddrs unless a replacement source has been set, and GetDeviceId formats its
 * first entry. The list is read anew on each call, so the id follows changes in the interfaces or
 * their order.
 */
#include "DeviceUtil.h"
#include "DeviceUtilTesting.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace castrel_common {
namespace {

// The adapters in the order the kernel lists them: the first non-loopback
// packet interface with a 6-byte hardware address counts as an adapter.
std::optional<std::vector<HardwareAddress>> systemAdapters()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return std::nullopt;
    // Frees the list on every way out; the addresses are copied out of it before that.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> guard(list, &freeifaddrs);

    std::vector<HardwareAddress> adapters;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs may give an entry no address, so the null test must come before the family is
        // read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        if (entry->ifa_flags & IFF_LOOPBACK)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen != 6)
            continue;
        HardwareAddress address;
        std::memcpy(address.data(), link->sll_addr, address.size());
        adapters.push_back(address);
    }
    return adapters;
}

AdapterSource& adapterSource()
{
    static AdapterSource source;
    return source;
}

} // namespace

void setAdapterSourceForTesting(AdapterSource source)
{
    adapterSource() = std::move(source);
}

} // namespace castrel_common

std::string DeviceUtil::GetDeviceId()
{
    using namespace castrel_common;
    const auto adapters = adapterSource() ? adapterSource()() : systemAdapters();
    // A failed listing and an empty one both end as an empty id.
    if (!adapters || adapters->empty())
        return {};

    const HardwareAddress& address = adapters->front();
    // Twelve digits and the terminating zero; %02x keeps leading zeros, so a byte of 5 becomes
    // "05".
    char text[13];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", address[0], address[1],
                  address[2], address[3], address[4], address[5]);
    return text;
}
