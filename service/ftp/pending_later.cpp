// Joint, backup-mode, status, administration and map commands: until its handler is written, the verb answers like a retired
// verb ("550  unknown command"). Delete a default here when its real handler is defined.
#include "service/runtime/qornsvr.h"

// A non-inline member function may have one definition in the whole program, so this default and a
// real handler cannot be linked together: remove the one as the other goes in. The bool is
// whatever cmdUnknown returns, handed on unchanged so that the caller sees the outcome of the
// reply.
bool ZR_QornSvr::cmdBkup(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdRcpy(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdAdir(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdEdir(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdLdir(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdLfil(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
// No parameter check comes before the call, so a null, empty or malformed param takes the same
// path as a good one. The "450" and "500" parameter refusals in ftp_reply::backup are not chosen
// here.
bool ZR_QornSvr::cmdSavs(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdGhot(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdAhot(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdGtop(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdAtop(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdFsls(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
// The refusal has two blanks after the code, as in ftp_reply::session::kRetiredCommand. A verb
// missing from the command table has a different text, "550 unkown command" with one blank, so a
// client comparing bytes can tell the two cases apart.
bool ZR_QornSvr::cmdInfo(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdGbbs(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdAbbs(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdDbbs(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdDump(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
// Nothing in this body tests for an administrator or reads param, so the choice of reply does not
// depend on the account. A handler that acts on the system has to bring its own checks, because
// none can be inherited from this default.
bool ZR_QornSvr::cmdShut(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdNmal(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdSnap(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdHttp(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdKill(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdCipw(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdSnmf(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
// The list commands from here to FULS end a real listing with a closing line of their own, such as
// "200 ftp login user list" for VFLS. This path picks none of them, so a client must also accept a
// 550 line as the end of the answer.
bool ZR_QornSvr::cmdVfls(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdVhls(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdVfcl(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdVful(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdVbls(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdWnls(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdFdls(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdFuls(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
// This body neither adds a map nor writes the session's mapIndex and map keys, so a map recorded
// there earlier is not replaced by this call.
bool ZR_QornSvr::cmdMapf(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdMaps(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdLmpf(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdUmap(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdRmap(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdGlmp(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
