/*
 * Turns a machine address text into a wake packet and sends it by UDP. The sender first checks the
 * settings, then parses the address, builds the packet and only then opens a socket, so bad input
 * ends with a log line and false before any network use.
 */
#include "client/rules/wakeonlan.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/socket.h"

std::optional<std::array<uint8_t, 6>> parseWakeMac(const std::string& mac) {
    std::string text = mac.substr(0, 27);
    std::replace(text.begin(), text.end(), ':', '-');
    unsigned b[6];
    // Each %02x takes at most two characters, and text after the sixth pair is ignored. Fewer than
    // six conversions means b is partly unset, so it must not be read.
    if (std::sscanf(text.c_str(), "%02x-%02x-%02x-%02x-%02x-%02x", &b[0], &b[1], &b[2], &b[3],
                    &b[4], &b[5]) < 6)
        return std::nullopt;
    std::array<uint8_t, 6> out{};
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(b[i]);
    return out;
}

WakePacket makeWakePacket(const std::array<uint8_t, 6>& mac) {
    WakePacket p{};
    std::fill(p.begin(), p.begin() + 6, 0xFF);
    // Starts behind the six 0xFF bytes: 6 + 16 * 6 = 102, so the last copy begins at 96 and fills
    // the array exactly.
    for (size_t i = 6; i < p.size(); i += 6) std::copy(mac.begin(), mac.end(), p.begin() + i);
    return p;
}

bool sendWakeOnLan(const std::string& mac, const std::string& broadcast,
                   const std::function<void(const std::string&)>& log) {
    platform::SocketAddress to;
    // Security: only a numeric IPv4 address is a target; a text that does not parse must
    // not turn into the all-hosts broadcast.
    if (mac.size() < 12 || mac.size() > 22 || broadcast.empty() ||
        !platform::textToAddress(broadcast.c_str(), to) ||
        to.family != platform::AddressFamily::kIpv4) {
        log("Wake up failed , bad parameters");
        return false;
    }
    const auto bytes = parseWakeMac(mac);
    if (!bytes) {
        log("Wake up failed , mac address error");
        return false;
    }
    const WakePacket packet = makeWakePacket(*bytes);
    platform::SocketHolder s(platform::createUdpSocket(platform::AddressFamily::kIpv4));
    if (!s) {
        log("Wake up failed ,failed to create udp socket");
        return false;
    }
    if (!platform::setBroadcast(s.get(), true)) {
        log("Wake up failed ,failed to set broadcast mode");
        return false;
    }
    to.port = kWakeOnLanPort;
    for (int i = 0; i < 3; ++i) {
        platform::sendTo(s.get(), packet.data(), packet.size(), to);
        // The pause also follows the third send; with the final 100 ms the caller is held for
        // about 160 ms.
        platform::sleepMs(20);
    }
    log("Send wakeup packet done !");
    s.reset();
    platform::sleepMs(100);
    return true;
}
