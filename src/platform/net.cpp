#include "platform/net.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

bool listInterfaces(std::vector<NetInterface>& out) {
    out.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    // getifaddrs lists every interface once with its link-layer entry.
    for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_PACKET) continue;
        NetInterface ni;
        ni.name = ifa->ifa_name != nullptr ? ifa->ifa_name : "";
        ni.up = (ifa->ifa_flags & IFF_UP) != 0;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
        const size_t len = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
        // The loopback and tunnel devices report an address of zeros: they
        // have no hardware address.
        if (std::any_of(ll->sll_addr, ll->sll_addr + len, [](unsigned char b) { return b != 0; }))
            ni.hardwareAddress.assign(ll->sll_addr, ll->sll_addr + len);
        out.push_back(std::move(ni));
    }
    ::freeifaddrs(list);
    return true;
}

bool outboundAddress(std::vector<uint8_t>& address, std::string& err) {
    address.clear();
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        err = errorText(errno);
        return false;
    }
    // Any routable address serves: connecting a UDP socket only makes the
    // system choose a route and a local address.
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(80);
    ::inet_pton(AF_INET, "8.8.8.8", &remote.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (ok) ok = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0;
    if (!ok) err = errorText(errno);
    ::close(fd);
    if (!ok) return false;
    const auto* b = reinterpret_cast<const uint8_t*>(&local.sin_addr.s_addr);
    address.assign(b, b + 4);
    return true;
}

}  // namespace platform
