// Admission shared by every file-transfer command (RETR, STOR, APPE, STOU and the joint
// transfers).
#pragma once

class ZR_QornSvr;

// Refuses a session that is not logged in, an upload outside backup mode and the proxy
// account, records the client as a downloader or uploader, then checks the command-protect
// proof (code 1 for downloads, 2 for uploads). 0 when the command may go on, 1 when a
// refusal was sent, -1 when it could not be sent.
int admitTransferCommand(ZR_QornSvr& server, int index, int family, char* param, bool upload);
