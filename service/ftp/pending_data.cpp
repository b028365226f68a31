// Data-channel, listing, information, file and transfer commands: until a handler is defined in its own file, the command table's verb for it
// answers like a retired verb ("550  unknown command"). Delete a default here when its
// real handler is written.
#include "service/runtime/qornsvr.h"

bool ZR_QornSvr::cmdPort(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdPasv(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdEpsv(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdEprt(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdConn(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdCons(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdModc(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdResp(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdPbsz(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdProt(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdList(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdClst(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdCwd(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdCdup(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdRest(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdSize(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdMdtm(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdMlst(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdF256(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdGip6(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdMkd(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdDele(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdRmd(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdRnam(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdSizt(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdSett(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdMfmt(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdRetr(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
bool ZR_QornSvr::cmdStor(int index, int family, char* param) {
    return cmdUnknown(index, family, param);
}
