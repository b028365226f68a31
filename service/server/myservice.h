// The service process: the service main routine, the control handler, the static service
// control block that keeps a stop and a machine restart from running together, and the
// restart / power-off thread that the SHUT command starts through the server's reboot
// starter.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundations/lock.h"
#include "service/server/qornsvr.h"

constexpr const char* kServiceName = "Norvo_Service";
constexpr uint32_t kServiceWaitHint = 21000;  // ms, reported with start pending
constexpr unsigned kRebootThreadStack = 8u * 1024u * 1024u;
// Result of the reboot starter when the request cannot be carried out (the service goes on).
constexpr int kRebootNotPossible = -2;

struct ZR_MyService {
    ZR_MyService() = default;
    virtual ~ZR_MyService() = default;
    ZR_Lock lock;                          // guards busy and rebootMode
    std::atomic<int32_t> busy{0};          // 1 once a stop or a restart claimed the server
    std::atomic<int32_t> rebootMode{0};    // 1 restart, 2 power off
    std::atomic<uint8_t> rebootActive{0};  // 1 while the restart thread works
    std::atomic<ZR_QornSvr*> server{nullptr};
    // The session task every server this block makes runs its control sessions with; the
    // program sets it before the dispatcher starts the service.
    ZR_SessionTask sessionTask = nullptr;
    // Held by ServiceMain while the server starts: the listeners run before the start's last
    // steps, so a SHUT may come first, and its thread waits here before it touches the server.
    std::mutex startLock;
};

// The one control block of the process.
ZR_MyService& serviceControlBlock();

// The service main function, run by the service host's dispatcher.
void ServiceMain();
// The control handler: every control but stop answers 120 (not implemented).
uint32_t serviceCtrlHandler(uint32_t control, uint32_t eventType, void* eventData, void* context);
// The one way the main routine stops the server.
bool stopServiceServer();
// The reboot starter: 1 started, -1 busy, 0 without a control block, kRebootNotPossible when
// the restart could not be carried out.
int startRebootThread(uint8_t rebootFlag, ZR_MyService* block);
void rebootThread(ZR_MyService* block);
