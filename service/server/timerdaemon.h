// The timer thread's schedule: every pass stands for 5 s, and each duty falls due on its own
// count of passes (the map upkeep every 30 s, the log ticks and the mail check every 60 s,
// the keep-awake, backup and firewall step every 100 s). Periods are counted per pass, not
// by the clock, so a slow duty stretches them.
//
// The environment variable NORVO_TIMER_PASS_MS shortens the real wait of a pass (10 to 5000
// ms) without changing what a pass stands for; tests use it to see the 100-s step in seconds.
#pragma once

#include <cstdint>

struct ServerSettings;

inline constexpr char kTimerPassEnv[] = "NORVO_TIMER_PASS_MS";
constexpr uint32_t kTimerPassMs = 5000;

struct ZR_TimerDuties {
    bool mapUpkeep = false;  // 30 s
    bool mailCheck = false;  // 60 s: log flush ticks and the address-mail check
    bool longStep = false;   // 100 s: keep-awake, backup decision, timer log, firewall expiry
};

class ZR_TimerSchedule {
public:
    // The duties due at the end of the next pass.
    ZR_TimerDuties nextPass();

private:
    uint32_t mapCounter_ = 0;
    uint32_t mailCounter_ = 0;
    uint32_t longCounter_ = 0;
};

// The real wait of one pass in milliseconds: kTimerPassMs unless NORVO_TIMER_PASS_MS says less.
uint32_t timerPassWaitMs();

// Fixed at the timer's start: Enable_backup is on and both folders of pair 1, or of pair 2,
// are existing folders.
bool backupPairsValid(const ServerSettings& settings);
