// Reply texts of the map commands (MAPF, MAPS, LMPF, UMAP, RMAP, GLMP), which publish files
// for the HTTP stream service and withdraw them. The handlers are ZR_QornSvr members
// (service/ftp/mapcmds.cpp).
#pragma once

namespace map_reply {
inline constexpr char kDisabled[] = "550 bad parameters or disabled";
inline constexpr char kNoParameter[] = "550 bad parameters";
inline constexpr char kProtectFail[] = "550 command protect fail";
inline constexpr char kBadPath[] = "550 bad parameters found";
inline constexpr char kMapFailed[] = "450 failed to map file %d";
inline constexpr char kAccessDenied[] = "550 access denied";
inline constexpr char kNoParameter450[] = "450 bad parameters";
inline constexpr char kLimitedByAccount[] = "550 limited by account";
inline constexpr char kNeedAdmin[] = "550 need administrator account";
inline constexpr char kBadPathFile[] = "550 bad path file";
inline constexpr char kCommandOk[] = "200 command ok [%d]";
inline constexpr char kMarked[] = "200 remove map file %d";
inline constexpr char kNoInternetMap[] = "550 no internet map";
inline constexpr char kNoLongMap[] = "450 no long time map found";
inline constexpr char kMapUrl[] = "200 %s";  // the address of a map
}  // namespace map_reply
