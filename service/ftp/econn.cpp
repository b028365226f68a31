/*
 * Holds the settings and the running flag of the extended connection service. The start call puts
 * out-of-range timeouts and ports back to fixed values before it raises the flag, stop lowers it,
 * and both start and the destructor go through stop when the flag is up. The session calls answer
 * false and the listing calls 0, whatever they are given.
 */
#include "service/ftp/econn.h"

ZR_EFtpCon::ZR_EFtpCon() {}

ZR_EFtpCon::~ZR_EFtpCon() {
    if (running) stop();
}

bool ZR_EFtpCon::start() {
    if (running) stop();
    lastError = 0;
    // The limits themselves are accepted: 15 and 360 stay, while 14 or 361 becomes 100.
    if (connectTimeout < 15 || connectTimeout > 360) connectTimeout = 100;
    if (dataWaitTimeout < 15 || dataWaitTimeout > 600) dataWaitTimeout = 310;
    if (!enableV4 && !enableV6) return false;
    // Port 1024 becomes 2020 and 1025 stays.
    if (portV4 <= 1024) portV4 = 2020;
    if (portV6 <= 1024) portV6 = 2020;
    running = true;
    return true;
}

void ZR_EFtpCon::stop() { running = false; }

bool ZR_EFtpCon::addnewwaitsessionIpv4(uint32_t, const char*, int, bool, bool, uint32_t,
                                       ZR_Semaphore*) {
    return false;
}
bool ZR_EFtpCon::addnewwaitsessionIpv6(const uint8_t*, const char*, int, bool, bool, uint32_t,
                                       ZR_Semaphore*) {
    return false;
}
bool ZR_EFtpCon::removesessionforclose(int, bool) { return false; }
bool ZR_EFtpCon::issessionactive2(int, bool) { return false; }
int ZR_EFtpCon::checkTimeouts(bool) { return 0; }
void ZR_EFtpCon::dropOrphanPending(bool) {}
int ZR_EFtpCon::listWaitEntries(int, bool, char*) { return 0; }
int ZR_EFtpCon::listPendingEntries(int, bool, char*) { return 0; }
