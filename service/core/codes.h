// The numbers of the FTP command server that a reader meets in replies, status lines and
// session records (lock-probe codes, wait points, status codes, data modes, protect classes),
// and the buffer size its transfers share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ftpcheck/protectcheck.h"

// The transfer buffer of a session: one file block of 512 KiB and room for its frame.
constexpr std::size_t kTransferBufferSize = 532480;

// TEST's answer: the first busy lock or stopped service thread, 0 when all is well.
enum ZR_ProbeCode : int {
    kProbeAllWell = 0,
    kProbeAccountLock = 1001,    // the server's accountLock is held
    kProbeServerLock = 1002,     // the server's serverLock is held
    kProbePoolSlotLock = 2001,   // the thread pool's slot lock
    kProbePoolLogLock = 2002,    // the thread pool's log lock
    kProbeMapLock = 3001,        // the map table's lock
    kProbeStreamLock = 4001,     // the stream service's lock
    kProbeEconnLockV4 = 5001,    // the extended connection service's IPv4 lock
    kProbeEconnLockV6 = 5002,    // and its IPv6 lock
    kProbePoolClassLock = 6001,  // one of the memory pool's class locks
    kProbeListenerStopped = 9001,
    kProbeIoStopped = 9002,
    kProbeTimerStopped = 9003,
    kProbeStreamStopped = 9004,
    kProbePoolStopped = 9005,
    kProbeEconnStopped = 9006,  // neither extended-connection listener runs
};

// Where a session waits (waitPoint), shown in the status lines.
enum ZR_WaitPoint : uint16_t {
    kWaitExactRead = 1441,  // reading an exact byte count from the control connection
    kWaitExactIdle = 1442,
    kWaitRecvRead = 1701,  // reading a command line
    kWaitRecvIdle = 1703,
    kWaitSendTls = 1721,  // sending a reply
    kWaitSendPlain = 1722,
    kWaitSendTlsIdle = 1723,
    kWaitSendIdle = 1724,
    kWaitRecvData = 1751,  // receiving on the data connection
    kWaitRecvPoll = 1752,
    kWaitRecvLine = 1761,  // reading a line from the data connection
    kWaitRecvLinePoll = 1762,
    kWaitSendData = 1771,  // sending on the data connection
    kWaitSendPoll = 1772,
};

// Why the last step of a session failed, shown in the status lines: statusCode for the
// command loop's own steps, statusCode2 for the last failed step of a transfer's result.
enum ZR_StatusCode : uint16_t {
    // A path outside the allowed area under Extend_security.
    kStatusAreaRetrDele = 4901,  // RETR, DELE
    kStatusAreaStor = 4902,      // STOR, APPE, STOU
    kStatusAreaCget = 4903,
    kStatusAreaCput = 4904,
    kStatusAreaRmdBase = 4910,   // + the form of the name
    kStatusAreaMkdBase = 4920,   // + the form of the name
    kStatusAdirSecurity = 4930,  // ADIR: a folder name outside the backup folder
    kStatusAreaJointUpload = 4950,
    kStatusAreaJointDownload = 4951,
    kStatusAreaSett = 4971,
    kStatusAreaMfmt = 4972,
    // The map commands (service/ftp/mapcmds.cpp).
    kMapErrDisabled = 2001,
    kMapErrProtect = 2002,
    kMapErrPath = 2003,
    kMapErrAdd = 2004,
    // The active connect of the data connection.
    kStatusActiveNotReady = 6001,
    kStatusActiveNoSocket = 6002,
    kStatusActiveConnectFailed = 6003,
    kStatusActiveControlSpoke = 6004,  // the control connection had bytes or closed
    kStatusActivePollFailed = 6005,
    kStatusActiveControlBroken = 6304,
    kStatusActiveRefused = 6404,
    // The passive accept of the data connection.
    kStatusPassiveNotReady = 6011,
    kStatusPassiveTimeout = 6012,
    kStatusPassiveStopped = 6013,
    kStatusPassiveControlSpoke = 6014,
    kStatusPassivePollFailed = 6015,
    kStatusPassiveControlBroken = 6314,
    kStatusPassiveListenerBroken = 6414,
    // The hand-over of an extended connection.
    kStatusEconnNotReady = 6021,
    kStatusEconnTimeout = 6022,
    kStatusEconnControlBroken = 6023,
    kStatusEconnControlSpoke = 6024,
    kStatusEconnWaitFailedV6 = 6026,
    kStatusEconnWaitFailedV4 = 6027,
    kStatusEconnStopped = 6028,
    // Reading a command line.
    kStatusLineTimeout = 6201,
    kStatusLineStoppedAfterRead = 6202,
    kStatusLineTooLong = 6204,
    kStatusLineBufferFull = 6206,
    kStatusLineReadFailed = 6207,
    kStatusLineWaitFailed = 6208,
    kStatusLineStopped = 6210,
    // Sending a reply.
    kStatusReplySendFailed = 7001,
    kStatusReplyTimedOut = 7002,
    kStatusReplyWaitFailed = 7003,
    // The TLS handshake on the control connection.
    kStatusControlTlsOff = 7011,
    kStatusControlTlsNoObject = 7012,
    kStatusControlTlsNoSocket = 7013,
    kStatusControlTlsTimeout = 7017,
    kStatusControlTlsIdle = 7018,
    kStatusControlTlsFailed = 7019,
    kStatusControlTlsWaitFailed = 7020,
    kStatusControlTlsStopped = 7021,
    // Data-connection I/O.
    kStatusDataSendFailed = 7031,
    kStatusDataSendOverrun = 7032,
    kStatusDataRecvBroken = 7051,
    kStatusDataRecvOverrun = 7052,
    kStatusDataRecvTimeout = 7053,
    kStatusDataRecvStopped = 7054,
    kStatusDataRecvControlSpoke = 7055,  // a command (ABOR) or a close on the control connection
    kStatusDataRecvCut = 7057,           // a TLS upload's socket closed without the close notice
    kStatusDataNoPipe = 7058,  // no pipe for a receive straight into a file: receive in memory
    kStatusDataLineFailed = 7081,
    kStatusDataLineFull = 7082,
    kStatusDataLineOverrun = 7083,
    kStatusFileChanged = 7091,      // a file changed while it was sent: not sent whole
    kStatusFileWriteFailed = 7092,  // an upload's file refused its bytes (a full disk)
    kStatusControlTlsReadFailed = 7701,
    // CPUT frames on the control connection.
    kStatusFrameBadCode = 7901,
    kStatusFrameBadLength = 7902,
    kStatusFrameUnknown = 7904,
    kStatusFrameBlockFailed = 7905,
    kStatusFrameWriteFailed = 7906,
    kStatusFrameBadHeader = 7909,
    // The TLS handshake on the data connection.
    kStatusDataTlsIdle = 9010,
    kStatusDataTlsControlSpokeWrite = 9011,
    kStatusDataTlsControlSpokeRead = 9012,
    kStatusDataTlsPollFailedRead = 9015,
    kStatusDataTlsFailed = 9016,
    kStatusDataTlsPollFailedWrite = 9017,
    kStatusDataTlsPollTimeout = 9018,
    kStatusDataTlsTimeout = 9019,
    kStatusDataTlsStopped = 9020,
    kStatusDataTlsControlBrokenWrite = 9311,
    kStatusDataTlsControlBrokenRead = 9312,
    kStatusDataTlsSocketBrokenWrite = 9411,
    kStatusDataTlsSocketBrokenRead = 9412,
    // Reading an exact byte count from the control connection.
    kStatusExactTimeout = 9301,
    kStatusExactStoppedAfterRead = 9302,
    kStatusExactReadFailed = 9303,
    kStatusExactWaitFailed = 9304,
    kStatusExactStopped = 9305,
    kFileBusyStatus = 9998,  // an upload refused: another session writes the file
    kStatusTransferNoBuffer = 9999,
};

// How a step of a transfer ended (a send, a receive, a connect, a handshake, a file loop, the
// whole transfer): done, or failed with the status code of its cause (0 when the step names
// none, as a stop does). The caller tells by it what to reply and what to log; the session
// keeps a failed step's code for its status lines (ZR_FtpSession::noteResult).
class ZR_Result {
public:
    constexpr ZR_Result() = default;
    static constexpr ZR_Result done() { return ZR_Result(); }
    static constexpr ZR_Result failed(uint16_t code = 0) { return ZR_Result(false, code); }
    constexpr bool ok() const { return ok_; }
    constexpr explicit operator bool() const { return ok_; }
    constexpr uint16_t code() const { return code_; }
    // The words of the cause, as a transfer's failure line gives them.
    const char* words() const;

private:
    constexpr ZR_Result(bool ok, uint16_t code) : ok_(ok), code_(code) {}
    bool ok_ = true;
    uint16_t code_ = 0;
};

// How the data connection of a session is made (dataMode).
enum ZR_DataMode : int {
    kDataModeNone = 0,
    kDataModeEconn = 1,  // an extended connection through the Econn port
    kDataModePassive = 2,
    kDataModeActive = 3,
};

// The command-protect classes passProtect checks: the codes both sides put in a proof.
using norvo::ftpcheck::kProtectCopy;
using norvo::ftpcheck::kProtectDownload;
using norvo::ftpcheck::kProtectMap;
using norvo::ftpcheck::kProtectModify;
using norvo::ftpcheck::kProtectShut;
using norvo::ftpcheck::kProtectUpload;
