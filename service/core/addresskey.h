// The client key that per-address limits count by, and the share of a table one key may hold.
//
// An IPv4 address is one key. For IPv6 the key is the /64 prefix: a subscriber, host or site
// is routinely given a whole /64 and may take a fresh address for every connection, so
// counting single IPv6 addresses would let one client pass any per-address limit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

struct ZR_AddressKey {
    uint64_t value = 0;
    bool ipv4 = true;
    friend bool operator==(const ZR_AddressKey&, const ZR_AddressKey&) = default;
};

// address: IPv4 as the 32-bit host-order value in the first four bytes; IPv6 the 16 bytes.
inline ZR_AddressKey addressKey(const uint8_t address[16], bool ipv4) {
    ZR_AddressKey k;
    k.ipv4 = ipv4;
    if (ipv4) {
        uint32_t v4 = 0;
        std::memcpy(&v4, address, sizeof v4);
        k.value = v4;
    } else {
        std::memcpy(&k.value, address, sizeof k.value);
    }
    return k;
}

inline bool sameClient(const uint8_t a[16], bool aIpv4, const uint8_t b[16], bool bIpv4) {
    return addressKey(a, aIpv4) == addressKey(b, bIpv4);
}

// What one key may hold of a table of tableSize records: tableSize / share, at least floor.
inline int perAddressShare(int tableSize, int share, int floor) {
    return std::max(floor, tableSize / share);
}
