#include "service/server/myservice.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/restart.h"
#include "platform/servicehost.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "service/core/oslog.h"
#include "service/server/qornsvr.h"

namespace {

constexpr uint32_t kStopPauseMs = 200;
constexpr int kClaimWaitSteps = 12;
constexpr uint32_t kClaimWaitStepMs = 100;
constexpr uint32_t kRebootWaitMs = 30000;

constexpr char kEvRestartRequested[] = "machine restart requested: %s";
constexpr char kEvRestartFailed[] = "machine restart request failed: %s";
constexpr char kEvRestartRefused[] = "machine restart request refused: %s";

const char* restartWord(int mode) {
    return mode == platform::kMachineRestart ? "restart" : "power off";
}

std::mutex gStatusMutex;
platform::ServiceStatus gStatus;
std::atomic<platform::Event*> gStopEvent{nullptr};

void reportStatus(uint32_t state, uint32_t controls, uint32_t exitCode, uint32_t checkPoint,
                  const std::string& lastError = std::string(),
                  const std::string& warning = std::string()) {
    std::lock_guard<std::mutex> g(gStatusMutex);
    gStatus.serviceType = platform::kServiceWin32OwnProcess;
    gStatus.currentState = state;
    gStatus.controlsAccepted = controls;
    gStatus.exitCode = exitCode;
    gStatus.specificExitCode = 0;
    gStatus.checkPoint = checkPoint;
    gStatus.waitHint = kServiceWaitHint;
    gStatus.lastError = lastError;
    gStatus.warning = warning;
    platform::ServiceHost::setStatus(gStatus);
}

uint32_t reportedState() {
    std::lock_guard<std::mutex> g(gStatusMutex);
    return gStatus.currentState;
}

// The system error of a failed start as its exit code; never 0, so that the manager always
// sees the failure.
uint32_t failureCode(int err) {
    return err > 0 ? static_cast<uint32_t>(err)
                   : static_cast<uint32_t>(platform::kErrorServiceSpecificError);
}

void recordEvent(int type, const char* format, const std::string& what) {
    char text[512];
    std::snprintf(text, sizeof text, format, what.c_str());
    platform::EventLog log;
    if (log.open(kEventSourceName)) log.report(type, kServiceEventId, text);
}

}  // namespace

ZR_MyService& serviceControlBlock() {
    static ZR_MyService block;
    return block;
}

uint32_t serviceCtrlHandler(uint32_t control, uint32_t, void*, void*) {
    if (control != platform::kServiceControlStop) return platform::kErrorCallNotImplemented;
    if (reportedState() != platform::kServiceRunning) return 0;
    reportStatus(platform::kServiceStopPending, 0, 0, 4);
    if (platform::Event* e = gStopEvent.load()) e->set();
    platform::sleepMs(kStopPauseMs);
    return 0;
}

bool stopServiceServer() {
    ZR_MyService& block = serviceControlBlock();
    if (!block.server) return false;
    {
        std::unique_lock<ZR_Lock> g(block.lock);
        if (block.busy || block.rebootActive) {
            g.unlock();
            for (int i = 0; i < kClaimWaitSteps; ++i) {
                platform::sleepMs(kClaimWaitStepMs);
                if (!block.rebootActive) break;
            }
            return false;
        }
        block.busy = 1;
    }
    ZR_QornSvr* svr = block.server.exchange(nullptr);
    bool ok = svr ? svr->stop() : false;
    delete svr;
    return ok;
}

void ServiceMain() {
    if (!platform::ServiceHost::registerControlHandler(kServiceName, serviceCtrlHandler, nullptr))
        return;
    reportStatus(platform::kServiceStartPending, 0, 0, 0);

    ZR_MyService& block = serviceControlBlock();
    if (block.server) {
        stopServiceServer();
        if (ZR_QornSvr* old = block.server.exchange(nullptr)) delete old;
    }

    ZR_QornSvr* svr = new (std::nothrow) ZR_QornSvr();
    if (!svr) {
        reportStatus(platform::kServiceStopped, 0, failureCode(ENOMEM), 2);
        return;
    }
    block.server = svr;
    svr->serviceControl = &block;
    svr->rebootStarter = &startRebootThread;
    svr->sessionTask = block.sessionTask;

    bool started;
    {
        std::lock_guard<std::mutex> g(block.startLock);
        started = svr->start();
    }
    if (started) {
        platform::Event stopEvent(true, false);
        gStopEvent = &stopEvent;
        // The manager shows what the start warned about (a log that could not be opened
        // among them) beside the running state, not only the files that the warnings reached.
        std::string warning;
        for (const std::string& line : svr->startWarnings())
            warning += (warning.empty() ? "" : " | ") + line;
        reportStatus(platform::kServiceRunning, platform::kServiceAcceptStop, 0, 3, std::string(),
                     warning);
        stopEvent.wait(platform::kInfinite);
        if (!stopServiceServer()) {
            // A restart claimed the server: let it finish before the process ends.
            uint64_t deadline = platform::tickCount64() + kRebootWaitMs;
            while (block.rebootActive && platform::tickCount64() < deadline) platform::sleepMs(10);
        }
        gStopEvent = nullptr;
        reportStatus(platform::kServiceStopped, 0, 0, 4);
    } else {
        // The manager shows the failed start with the words and the error of the step that
        // failed (errno is no witness: every later call may have changed it).
        const uint32_t code = failureCode(svr->startFailureCode());
        const std::string why =
            svr->startFailure().empty() ? lastErrorEvent() : svr->startFailure();
        // The half-started server is taken down before stopped is reported, so that the
        // manager never sees a stopped service whose logs are still open.
        stopServiceServer();
        reportStatus(platform::kServiceStopped, 0, code, 0, why);
    }
}

int startRebootThread(uint8_t rebootFlag, ZR_MyService* block) {
    if (!block) return 0;
    {
        std::lock_guard<ZR_Lock> g(block->lock);
        if (block->busy) return -1;
        const int mode = rebootFlag == 1 ? platform::kMachineRestart : platform::kMachinePowerOff;
        // A request that cannot be carried out changes nothing: the service runs on, and the
        // refusal is logged.
        std::string reason;
        if (!platform::machineRestartPossible(&reason)) {
            const std::string what = restartWord(mode);
            recordEvent(platform::kEventTypeWarning, kEvRestartRefused, what + ": " + reason);
            if (ZR_QornSvr* svr = block->server) {
                const std::string line =
                    "Norvo service: machine " + what + " refused: " + reason + "\r\n";
                svr->writeLogLine(line.c_str(), -1);
            }
            return kRebootNotPossible;
        }
        block->busy = 1;
        block->rebootMode = mode;
        block->rebootActive = 1;
    }
    platform::Thread t;
    if (!t.start([block] { rebootThread(block); }, kRebootThreadStack, false)) {
        std::lock_guard<ZR_Lock> g(block->lock);
        block->busy = 0;
        block->rebootActive = 0;
        return kRebootNotPossible;
    }
    t.detach();
    return 1;
}

void rebootThread(ZR_MyService* block) {
    block->rebootActive = 1;
    // The server is touched only once its start has ended.
    { std::lock_guard<std::mutex> g(block->startLock); }
    platform::sleepMs(5);
    const int mode = block->rebootMode;
    const std::string what = restartWord(mode);

    // The machine is asked first: when it refuses, the server was never touched and the
    // service goes on as before.
    std::string detail;
    ZR_QornSvr* svr = block->server;
    if (svr) {
        std::string line = "Norvo service: machine " + what + " requested\r\n";
        svr->writeLogLine(line.c_str(), -1);
    }
    if (!platform::requestMachineRestart(mode, &detail)) {
        recordEvent(platform::kEventTypeError, kEvRestartFailed, what + ": " + detail);
        if (svr) {
            std::string line = "Norvo service: machine " + what + " failed: " + detail + "\r\n";
            svr->writeLogLine(line.c_str(), -1);
        }
        std::lock_guard<ZR_Lock> g(block->lock);
        block->busy = 0;
        block->rebootActive = 0;
        return;
    }
    recordEvent(platform::kEventTypeInformation, kEvRestartRequested, what + " (" + detail + ")");

    if (ZR_QornSvr* s = block->server.exchange(nullptr)) {
        s->stop();
        delete s;
    }
    reportStatus(platform::kServiceStopped, 0, 0, 4);
    std::_Exit(0);
}
