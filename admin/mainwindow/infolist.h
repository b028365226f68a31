// The lines of the main window's information list: the version line, the host's addresses,
// the rights warning and a summary of config/set.ini read raw, with fallbacks of its own;
// the texts come from the language file's section Info_String where it has them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stores/inirw.h"

namespace admin {

constexpr int kMaxHostAddresses = 16;

// The host's IPv4 addresses (host byte order) and IPv6 addresses (network byte order), as the
// system lists its interfaces, all-zero ones left out, at most 16 each. The count; 0 when the
// list cannot be had.
int listHostIpv4(uint32_t table[kMaxHostAddresses]);
int listHostIpv6(uint8_t table[kMaxHostAddresses][16]);

// The settings summary of a loaded set.ini, in its fixed order.
// texts: the language file (null: the built-in English lines).
std::vector<std::string> settingsSummaryLines(const ZR_IniRW& ini, const ZR_IniRW* texts = nullptr);

// The whole list: version, a blank line, the address lines, the warning when the tool runs
// without root rights, "Config data:" and, when <programFolder>/config/set.ini can be read,
// its summary.
std::vector<std::string> informationLines(const std::string& programFolder, bool admin,
                                          const ZR_IniRW* texts = nullptr);

}  // namespace admin
