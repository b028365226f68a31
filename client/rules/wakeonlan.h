// The wake-on-LAN magic packet: six bytes 0xFF and the machine address 16 times, sent by UDP
// broadcast to port 10000 three times, 20 ms apart.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

constexpr uint16_t kWakeOnLanPort = 10000;
constexpr size_t kWakePacketSize = 102;
using WakePacket = std::array<uint8_t, kWakePacketSize>;

// The six address bytes of a text of pairs joined by '-' or ':'; nothing when fewer than six
// pairs read.
std::optional<std::array<uint8_t, 6>> parseWakeMac(const std::string& mac);
WakePacket makeWakePacket(const std::array<uint8_t, 6>& mac);

// Checks the settings and sends the packet to the IPv4 broadcast address, handing every log
// line to log. True when it was sent.
bool sendWakeOnLan(const std::string& mac, const std::string& broadcast,
                   const std::function<void(const std::string&)>& log);
