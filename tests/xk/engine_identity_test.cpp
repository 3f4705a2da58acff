/*
 * Checks how the engine turns the host into numbers: a hardware address picked from a list of
 * interfaces and packed into an integer, and an IP address turned into a 64-bit value. It also
 * checks, on the running machine, that the outbound address and the interface list come back in a
 * usable form.
 */
#include <gtest/gtest.h>

#include "xk/identity.hpp"

namespace {

using platform::NetInterface;

// Interfaces are skipped while they are down, have no address, or start with 0x02 as the veth
// address does. The first remaining one is packed big-endian, so 00:16:3e:01:02:03 gives
// 0x00163e010203. Only the first eight bytes of a longer address count.
TEST(HostIdentity, HardwareAddressNumber) {
    const NetInterface down{"eth9", false, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
    const NetInterface none{"lo", true, {}};
    const NetInterface local{"veth0", true, {0x02, 0x42, 0xac, 0x11, 0x00, 0x02}};
    const NetInterface universal{"eth0", true, {0x00, 0x16, 0x3e, 0x01, 0x02, 0x03}};
    const NetInterface multicast{"odd0", true, {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}};
    const NetInterface second{"eth1", true, {0xa4, 0xbb, 0x6d, 0x10, 0x20, 0x30}};
    const NetInterface longAddr{"ib0", true, {0x80, 0, 0, 0x48, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x11, 0x22}};
    struct Case {
        const char* name;
        std::vector<NetInterface> interfaces;
        uint64_t value;
    } cases[] = {
        {"empty list", {}, 0},
        {"only unusable", {down, none, local}, 0},
        {"first usable wins", {down, none, local, universal, second}, 0x00163e010203ULL},
        {"multicast bit not looked at", {multicast, universal}, 0x01005e000001ULL},
        {"at most eight bytes", {longAddr}, 0x80000048fe800000ULL},
        {"short address", {{"x", true, {0xa4, 0x01}}}, 0xa401},
    };
    for (const auto& c : cases) EXPECT_EQ(xk::macFromInterfaces(c.interfaces), c.value) << c.name;
}

TEST(HostIdentity, IPv4Number) {
    using Ip = std::optional<std::vector<uint8_t>>;
    // Builds the sixteen-byte IPv4-mapped form: ten zero bytes, two 0xff bytes, then 192.168.1.20.
    // That must read as 192*2^24 + 168*2^16 + 1*256 + 20 = 3232235796.
    std::vector<uint8_t> mapped(16, 0);
    mapped[10] = mapped[11] = 0xff;
    mapped[12] = 192, mapped[13] = 168, mapped[14] = 1, mapped[15] = 20;
    std::vector<uint8_t> notMapped = mapped;
    // One changed marker byte makes the address plain IPv6, which reads 0 like any other
    // non-mapped sixteen bytes.
    notMapped[11] = 0xfe;
    std::vector<uint8_t> v6(16, 0x20);
    struct Case {
        const char* name;
        Ip ip;
        int64_t value;
    } cases[] = {
        {"none", std::nullopt, 0},
        {"four bytes", std::vector<uint8_t>{10, 0, 2, 15}, 167772687},
        {"top address", std::vector<uint8_t>{255, 255, 255, 255}, 4294967295LL},
        {"mapped", mapped, 3232235796LL},
        {"sixteen bytes not mapped", notMapped, 0},
        {"IPv6", v6, 0},
        {"odd length", std::vector<uint8_t>{1, 2, 3}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(xk::IPv4ToInt64(c.ip), c.value) << c.name;
}

TEST(HostIdentity, ThisMachine) {
    // Without a route there is no address and the engine shows 0.
    std::string err;
    const auto ip = xk::getOutboundIP(err);
    if (ip) {
        EXPECT_EQ(ip->size(), 4u);
        EXPECT_NE(xk::IPv4ToInt64(ip), 0);
    } else {
        EXPECT_FALSE(err.empty());
    }
    // The loopback device reports a hardware address of zeros, which is no
    // address: it must not stop the search for a real one.
    std::vector<NetInterface> interfaces;
    ASSERT_TRUE(platform::listInterfaces(interfaces));
    for (const auto& ni : interfaces) {
        EXPECT_FALSE(ni.name.empty());
        if (ni.name == "lo") {
            EXPECT_TRUE(ni.hardwareAddress.empty());
        }
    }
}

}  // namespace
