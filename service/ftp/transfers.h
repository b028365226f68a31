// Admission shared by every file-transfer command (RETR, STOR, APPE, STOU and the joint
// transfers).
#pragma once

#include <cstdint>

#include "platform/file.h"

class ZR_QornSvr;
struct ZR_PathTarget;

// Refuses a session that is not logged in, an upload outside backup mode and the proxy
// account, records the client as a downloader or uploader, then checks the command-protect
// proof (code 1 for downloads, 2 for uploads). 0 when the command may go on, 1 when a
// refusal was sent, -1 when it could not be sent.
int admitTransferCommand(ZR_QornSvr& server, int index, int family, char* param, bool upload);

// Opens a resolved file below its share's or backup folder's descriptor (platform::
// BoundedFolder): 0 or errno (EBUSY when kOpenOneWriter finds another writer).
int openTargetFile(const ZR_PathTarget& target, unsigned flags, platform::FileHandle& file);
// The status of a resolved file or folder, taken the same way: 0 or errno.
int statTarget(const ZR_PathTarget& target, platform::FileStat& st);
