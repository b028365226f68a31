// Admission shared by every file-transfer command (RETR, STOR, APPE, STOU and the joint
// transfers).
#pragma once

#include <cinttypes>
#include <cstdint>

#include "platform/file.h"

class ZR_QornSvr;
struct ZR_PathTarget;

// What the admission of a transfer came to. A refused command has answered the client and
// the session goes on; a refusal that could not be sent ends the session.
enum class ZR_Admission { kAdmitted, kRefused, kReplyFailed };

// The handler's result for a command that was not admitted: go on when the client was told.
inline bool refusalSent(ZR_Admission a) {
    return a == ZR_Admission::kRefused;
}

// Refuses a session that is not logged in, an upload outside backup mode and the proxy
// account, records the client as a downloader or uploader, then checks the command-protect
// proof (code 1 for downloads, 2 for uploads).
ZR_Admission admitTransferCommand(ZR_QornSvr& server, int index, int family, char* param,
                                  bool upload);
// The reply of a refusal during admission: kRefused when it was sent.
ZR_Admission refuseTransfer(ZR_QornSvr& server, int index, int family, const char* text);

// Opens a resolved file below its share's or backup folder's descriptor (platform::
// BoundedFolder): 0 or errno (EBUSY when kOpenOneWriter finds another writer).
int openTargetFile(const ZR_PathTarget& target, unsigned flags, platform::FileHandle& file);
// The status of a resolved file or folder, taken the same way: 0 or errno.
int statTarget(const ZR_PathTarget& target, platform::FileStat& st);

// Whether the file open as fd is still as `begun` (taken when its transfer began) describes
// it: the same size and status-change time. A reader told "whole" must have had every byte
// the file held when its transfer began, unchanged.
bool fileUnchangedSince(int fd, const platform::FileStat& begun);

// The line ZR_QornSvr::logFailedUpload writes, after the session's tag: the file, the bytes it
// kept, the account, the peer, the reason.
inline constexpr char kUploadFailedLine[] =
    "<upload failed> %s: %" PRId64 " bytes received and kept, user %s from %s: %s";
