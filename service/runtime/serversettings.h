// ServerSettings: every set.ini setting of the service, one member per key, named by the key.
// Filled once by ZR_QornSvr::loadConfig in the start sequence and only read afterwards.
// Keys that stand in two sections carry the section in their name where they would clash:
// the FTP ports are Service_portv4 / Service_portv6, the HTTP ports Http_portv4 / Http_portv6.
#pragma once

#include <cstdint>

constexpr int kSettingsPathMax = 1280;

struct ServerSettings {
    // One-byte flags (0 or 1).
    uint8_t Service_enablev4 = 0, Service_enablev6 = 0;
    uint8_t Service_ipv4tls = 0, Service_ipv6tls = 0;
    uint8_t Login_v4musttls = 0, Login_v6musttls = 0;
    uint8_t Enable_httpsv4 = 0, Enable_httpsv6 = 0;
    uint8_t No_syshiddenfile = 0, No_portmode = 0, Bbs_enable = 0, Loginfail_blackip = 0;
    uint8_t No_ftpplainpass = 0, Use_accountsha = 0, Filehash_adminonly = 0, Ftp_jointcrc = 0;
    uint8_t List_compatible = 0, No_internetmap = 0, Ftp_autoremovelastmap = 0;
    uint8_t Make_reportfile = 0, Probe_Enum = 0, Extend_security = 0, No_cmdextend = 0;
    uint8_t Random_failresponse = 0, Implicit_mode = 0, Enable_backup = 0;
    uint8_t Backup_checktime = 0, Backup_nosyshidden = 0, Backup_syncmode = 0, Debug_mode = 0;
    uint8_t Gip6_all = 0, Removelong_onipv6change = 0, Limit_4kbuff = 0;

    // 16-bit unsigned.
    uint16_t Basic_dataport = 0, Max_users = 0;
    uint16_t Service_portv4 = 0, Service_portv6 = 0;  // Norvo_ftp
    uint16_t Service_implicitv4 = 0, Service_implicitv6 = 0;
    uint16_t Econ_portv4 = 0, Econ_portv6 = 0;
    uint16_t Unsafe_limitrandomepasvportnum = 0;
    uint16_t Http_portv4 = 0, Http_portv6 = 0;  // Norvo_http Service_portv4 / Service_portv6
    uint16_t Service_sslv4port = 0, Service_sslv6port = 0;

    // 32-bit.
    int32_t Net_typev4 = 0, Net_typev6 = 0, Command_protect = 0;
    int32_t Connect_timeout = 0, Joint_cmdtimeout = 0, Log_level = 0;
    int32_t Mpool_small = 0, Mpool_middle = 0, Mpool_big = 0, Mpool_large = 0;
    int32_t Backup_gaphours = 0, Backup_exectime = 0;
    uint32_t Pool_low = 0, Pool_high = 0, Pool_maxthread = 0;
    int32_t Sublog_maxsize = 0;

    // 64-bit signed.
    int64_t Sublog_flushtime = 0, Log_maxsize = 0, Ftp_shakecode = 0;
    int64_t File_transfertimeout = 0, Noop_timeout = 0, Login_timeout = 0;
    int64_t Econn_connecttimeout = 0, Econn_datawaittimeout = 0;

    // Texts.
    char Backup_source_1[1280] = {0};
    char Backup_source_2[1280] = {0};
    char Backup_dest_1[1280] = {0};
    char Backup_dest_2[1280] = {0};
    char Log_path[1280] = {0};
    char Tls_privatekeypass[129] = {0};
    char Tls_privatekeyfile[kSettingsPathMax + 1] = {0};
    char TLS_certificatefile[kSettingsPathMax + 1] = {0};
};
