// The client key of the per-address limits: an IPv4 address, or an IPv6 /64.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "service/core/addresskey.h"

namespace {

using Bytes = std::array<uint8_t, 16>;

// As the service keeps a peer: IPv4 as the host-order value in the first four bytes.
Bytes v4(uint32_t address) {
    Bytes b{};
    std::memcpy(b.data(), &address, 4);
    return b;
}

// 2001:db8:<net>:<subnet>::<host>
Bytes v6(uint16_t net, uint16_t subnet, uint64_t host) {
    Bytes b{0x20,           0x01, 0x0d, 0xb8, uint8_t(net >> 8), uint8_t(net), uint8_t(subnet >> 8),
            uint8_t(subnet)};
    for (int i = 0; i < 8; ++i) b[15 - i] = uint8_t(host >> (8 * i));
    return b;
}

TEST(AddressKey, IPv4AddressesAndIPv6PrefixesAreOneClientEach) {
    struct Case {
        Bytes a;
        bool aIpv4;
        Bytes b;
        bool bIpv4;
        bool same;
    } cases[] = {
        {v4(0xCB007107), true, v4(0xCB007107), true, true},
        {v4(0xCB007107), true, v4(0xCB007108), true, false},
        {v4(0x0A000001), true, v4(0x0B000001), true, false},
        {v6(1, 2, 1), false, v6(1, 2, 0xFFFFFFFFFFFFFFFEull), false, true},  // one /64
        {v6(1, 2, 1), false, v6(1, 3, 1), false, false},
        {v6(1, 2, 1), false, v6(2, 2, 1), false, false},
        // The same bytes in the other family are another client.
        {v4(0), true, Bytes{}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sameClient(c.a.data(), c.aIpv4, c.b.data(), c.bIpv4), c.same)
            << int(c.a[0]) << "." << int(c.a[7]) << " / " << int(c.b[0]) << "." << int(c.b[7]);
    }
}

TEST(AddressKey, ShareOfATable) {
    EXPECT_EQ(perAddressShare(72, 4, 2), 18);
    EXPECT_EQ(perAddressShare(32, 2, 2), 16);
    EXPECT_EQ(perAddressShare(3, 4, 2), 2);
}

}  // namespace
