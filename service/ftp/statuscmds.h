// Helpers shared by the status and administration commands (statuscmds.cpp, admincmds.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

class ZR_QornSvr;

namespace ftp_status {

// Reads up to max (at most 3) decimal numbers separated by blanks into out; the count read.
// whole (when given) tells whether the text held nothing else.
int readNumbers(const char* text, long out[], int max, bool* whole = nullptr);
// Sends a reply built by the caller; false with stopRequested when it could not be sent.
bool sendBuilt(ZR_QornSvr& server, int index, int family, const char* text, std::size_t length);
// An account slot's last log-in, read under the account lock that the log-ins write it under.
struct LastLogin {
    int64_t time = 0;  // 0 or less: none
    bool ipv6 = false;
    uint8_t address[16] = {};
};
LastLogin lastLogin(ZR_QornSvr& server, int slot);

// The extended-connection port of a family; 0 when that service or its listener is off.
uint16_t econnPort(const ZR_QornSvr& server, bool v4);

}  // namespace ftp_status
