// ZR_EFtpCon: the extended connection service ("Econn"), which hands a client's separately
// opened data connection to the waiting control session through one fixed port per family.
//
// This is the interface the server's start and stop sequences use; the service itself
// (wait tables, listeners, hand-over) is built in place of this minimal form: start
// checks its settings and reports success, stop closes what it holds.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundations/lock.h"
class ZR_Semaphore;
#include "service/runtime/daemonlog.h"

class ZR_EFtpCon {
public:
    ZR_EFtpCon();
    virtual ~ZR_EFtpCon();
    ZR_EFtpCon(const ZR_EFtpCon&) = delete;
    ZR_EFtpCon& operator=(const ZR_EFtpCon&) = delete;

    bool start();
    void stop();

    bool addnewwaitsessionIpv4(uint32_t address, const char* token, int index, bool tls,
                               bool reply, uint32_t code, ZR_Semaphore* owner);
    bool addnewwaitsessionIpv6(const uint8_t address[16], const char* token, int index, bool tls,
                               bool reply, uint32_t code, ZR_Semaphore* owner);
    bool removesessionforclose(int index, bool isIpv4);
    bool issessionactive2(int index, bool isIpv4);
    int checkTimeouts(bool isIpv4);
    void dropOrphanPending(bool isIpv4);
    int listWaitEntries(int index, bool isIpv6, char* out);
    int listPendingEntries(int index, bool isIpv6, char* out);

    std::atomic<bool> running{false};
    bool enableV4 = true;
    bool enableV6 = true;
    uint16_t portV4 = 2020;
    uint16_t portV6 = 2020;
    int32_t extraPendingPerAddress = 16;
    int64_t connectTimeout = 65;
    int64_t dataWaitTimeout = 100;
    std::atomic<uint64_t> acceptedV4{0}, deniedV4{0}, acceptedV6{0}, deniedV6{0};
    std::atomic<uint64_t> sessionWakeups{0};
    int32_t lastError = 0;
    ZR_Lock lockV4;
    ZR_Lock lockV6;
    ZR_MinMemLog log;  // owner: the FTP log
};
