// The timer thread: wakes every 5 s and runs the periodic duties on their own periods.
//
// This minimal form runs the map upkeep, the log flush ticks with the address-mail check, the
// keep-awake renewal and the firewall expiry; the automatic-backup check is built in place
// of it.
#include "platform/clock.h"
#include "platform/misc.h"
#include "service/runtime/addressmail.h"
#include "service/runtime/qornsvr.h"

namespace {
constexpr uint32_t kTimerPassMs = 5000;
constexpr uint32_t kMapPeriodMs = 29999;
constexpr uint32_t kMailPeriodMs = 59999;
constexpr uint32_t kLongPeriodMs = 100000;
}  // namespace

void ZR_QornSvr::Timerdaemon(ThreadControl* control) {
    ZR_QornSvr* svr = control->owner;
    control->threadId = platform::currentThreadId();
    control->running = 1;
    control->started = 1;
    // Fixed for the service's run: the mail settings do not change while it runs.
    const bool mailEnabled = prepareAddressMail(*svr);
    uint32_t mapCounter = 0, mailCounter = 0, longCounter = 0;
    while (!control->stopRequest) {
        bool released = svr->wakeSemaphore.wait(kTimerPassMs);
        if (control->stopRequest) break;
        if (released) {
            platform::sleepMs(5);
            if (control->stopRequest) break;
        }
        mapCounter += kTimerPassMs;
        if (mapCounter > kMapPeriodMs) {
            svr->mapTable.maintain();
            mapCounter = 0;
        }
        mailCounter += kTimerPassMs;
        if (mailCounter > kMailPeriodMs) {
            startSendmailThread(*svr, mailEnabled);
            mailCounter = 0;
        }
        longCounter += kTimerPassMs;
        if (longCounter >= kLongPeriodMs) {
            platform::setThreadExecutionState(platform::kEsContinuous | platform::kEsSystemRequired);
            svr->timerLog.flushToOwner();
            const int64_t now = platform::unixTime();
            for (int f = 0; f < 2; ++f) {
                const bool v6 = f == 1;
                if (!(v6 ? svr->settings.ftpFirewall.Ipv6_ipwall : svr->settings.ftpFirewall.Ipv4_ipwall))
                    continue;
                if (svr->firewall.started) svr->firewall.expire(v6, now);
                if (svr->webService.firewall.started) svr->webService.firewall.expire(v6, now);
            }
            longCounter = 0;
        }
    }
    control->running = 0;
}
