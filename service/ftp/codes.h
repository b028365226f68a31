// The numbers of the FTP command server that a reader meets in replies, status lines and
// session records: lock-probe codes, and the sizes shared between its files.
#pragma once

// TEST's answer: the first busy lock or stopped service thread, 0 when all is well.
enum ZR_ProbeCode : int {
    kProbeAllWell = 0,
    kProbeAccountLock = 1001,   // the server's accountLock is held
    kProbeServerLock = 1002,    // the server's serverLock is held
    kProbePoolSlotLock = 2001,  // the thread pool's slot lock
    kProbePoolLogLock = 2002,   // the thread pool's log lock
    kProbeMapLock = 3001,       // the map table's lock
    kProbeStreamLock = 4001,    // the stream service's lock
    kProbeEconnLockV4 = 5001,   // the extended connection service's IPv4 lock
    kProbeEconnLockV6 = 5002,   // and its IPv6 lock
    kProbePoolClassLock = 6001, // one of the memory pool's class locks
    kProbeListenerStopped = 9001,
    kProbeIoStopped = 9002,
    kProbeTimerStopped = 9003,
    kProbeStreamStopped = 9004,
    kProbePoolStopped = 9005,
    kProbeEconnStopped = 9006,  // neither extended-connection listener runs
};
