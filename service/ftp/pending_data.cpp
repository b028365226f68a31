// Extended-connection data-channel commands: until its handler is written, the verb answers like a retired
// verb ("550  unknown command"). Delete a default here when its real handler is defined.
#include "service/runtime/qornsvr.h"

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
