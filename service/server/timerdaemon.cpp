// The timer thread: wakes every 5 s and runs the periodic duties on their own periods.
#include "service/server/timerdaemon.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "foundations/utf8path.h"
#include "platform/clock.h"
#include "platform/misc.h"
#include "service/server/addressmail.h"
#include "service/server/filejobs.h"
#include "service/server/qornsvr.h"
#include "service/server/servertext.h"

namespace {

constexpr uint32_t kMapPeriodMs = 29999;    // due above this
constexpr uint32_t kMailPeriodMs = 59999;   // due above this
constexpr uint32_t kLongPeriodMs = 100000;  // due at this or more
constexpr uint32_t kShortestPassMs = 10;
constexpr uint32_t kReleasePauseMs = 5;
constexpr uint32_t kNoSemaphoreSliceMs = 50;

// Keep-awake, renewed at every step, so that the machine does not sleep under the service.
// Where no logind answers (containers, chroots) the service runs on without it; the log says
// so once, not at every renewal.
void keepAwake(ZR_QornSvr& svr) {
    static std::atomic<bool> refusalLogged{false};
    if (platform::setThreadExecutionState(platform::kEsContinuous | platform::kEsSystemRequired) !=
        0)
        return;
    if (svr.settings.Log_level <= 0 || refusalLogged.exchange(true)) return;
    const std::string line = kTimerKeepAwakeFailed + platform::keepAwakeError();
    svr.timerLog.write(line.c_str(), -1, true);
}

// The 100-s step.
void longStep(ZR_QornSvr& svr, bool backupValid) {
    keepAwake(svr);
    const int64_t now = platform::unixTime();
    startBackupWhenDue(svr, backupValid, now);
    svr.timerLog.flushToOwner();
    for (int f = 0; f < 2; ++f) {
        const bool v6 = f == 1;
        if (!(v6 ? svr.settings.ftpFirewall.Ipv6_ipwall : svr.settings.ftpFirewall.Ipv4_ipwall))
            continue;
        // Each firewall ages its entries on its own clock.
        if (svr.firewall.started) svr.firewall.expire(v6, svr.firewall.clock());
        if (svr.webService.firewall.started)
            svr.webService.firewall.expire(v6, svr.webService.firewall.clock());
    }
}

// One pass's wait; true when the thread is to leave.
bool waitPass(ThreadControl* control, ZR_QornSvr& svr, uint32_t passMs) {
    if (!svr.wakeSemaphore.isValid()) {
        // Nothing to wait on: the pass is slept in slices that watch the stop request.
        for (uint32_t slept = 0; slept < passMs && !control->stopRequest;
             slept += kNoSemaphoreSliceMs)
            platform::sleepMs(kNoSemaphoreSliceMs);
        return control->stopRequest != 0;
    }
    // Only the stop sequence releases the semaphore.
    const bool released = svr.wakeSemaphore.wait(passMs);
    if (control->stopRequest) return true;
    if (released) {
        platform::sleepMs(kReleasePauseMs);
        if (control->stopRequest) return true;
    }
    return false;
}

}  // namespace

ZR_TimerDuties ZR_TimerSchedule::nextPass() {
    ZR_TimerDuties due;
    mapCounter_ += kTimerPassMs;
    if (mapCounter_ > kMapPeriodMs) {
        due.mapUpkeep = true;
        mapCounter_ = 0;
    }
    mailCounter_ += kTimerPassMs;
    if (mailCounter_ > kMailPeriodMs) {
        due.mailCheck = true;
        mailCounter_ = 0;
    }
    longCounter_ += kTimerPassMs;
    if (longCounter_ >= kLongPeriodMs) {
        due.longStep = true;
        longCounter_ = 0;
    }
    return due;
}

uint32_t timerPassWaitMs() {
    const char* text = std::getenv(kTimerPassEnv);
    if (text == nullptr || *text == '\0') return kTimerPassMs;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || v >= kTimerPassMs) return kTimerPassMs;
    return v < kShortestPassMs ? kShortestPassMs : static_cast<uint32_t>(v);
}

bool backupPairsValid(const ServerSettings& s) {
    if (!s.Enable_backup) return false;
    return (utf8IsDirectory(s.Backup_source_1) && utf8IsDirectory(s.Backup_dest_1)) ||
           (utf8IsDirectory(s.Backup_source_2) && utf8IsDirectory(s.Backup_dest_2));
}

void ZR_QornSvr::Timerdaemon(ThreadControl* control) {
    ZR_QornSvr* svr = control->owner;
    control->threadId = platform::currentThreadId();
    control->running = 1;
    control->started = 1;
    // Fixed for the service's run: the mail settings do not change while it runs, and a
    // backup folder made later counts from the next start.
    const bool mailEnabled = prepareAddressMail(*svr);
    const bool backupValid = backupPairsValid(svr->settings);
    const uint32_t passMs = timerPassWaitMs();
    ZR_TimerSchedule schedule;
    while (!control->stopRequest) {
        if (waitPass(control, *svr, passMs)) break;
        const ZR_TimerDuties due = schedule.nextPass();
        if (due.mapUpkeep) svr->mapTable.maintain();
        if (due.mailCheck) startSendmailThread(*svr, mailEnabled);
        if (due.longStep) longStep(*svr, backupValid);
    }
    control->running = 0;
}
