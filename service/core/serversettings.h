// ServerSettings: every set.ini setting of the service, one member per key, named by the key.
// Filled once by ZR_QornSvr::loadConfig in the start sequence and only read afterwards.
// The member initialisers are the built-in values the service runs with when set.ini cannot
// be read (so `settings = ServerSettings()` applies them). Keys that stand in two sections
// carry the section in their name where they would clash: the FTP ports are Service_portv4 /
// Service_portv6, the HTTP ports Http_portv4 / Http_portv6 (and http.Service_portv4/v6 in the
// stream service's copies).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "stores/setinikeys.h"

class ZR_IniRW;

// Longest texts the loader accepts (the arrays are one longer for the terminator).
constexpr int kSettingsPathMax = 1280;
inline constexpr int kSettingsFolderMax = 1279;  // Log_path and the backup folders
inline constexpr int kTlsPassMax = 128;          // Tls_privatekeypass
inline constexpr int kTlsFileMax = 1280;         // TLS file names after expansion
inline constexpr int kMailServerMax = 499;       // Server_addr
inline constexpr int kMailNameMax = 129;         // Mail_username, Encode_string, password
inline constexpr int kMailAddressMax = 254;      // Mail_from, Mail_sendto, the copies, Mail_subject

// Settings of the HTTP stream service (ZR_WebSvr); copies are taken after their clamps.
struct ZR_HttpSettings {
    uint8_t Service_enablev4 = 1;  // copy of Norvo_ftp's switch
    uint8_t Service_enablev6 = 1;  // copy of Norvo_ftp's switch
    uint8_t Enable_httpsv4 = 0;
    uint8_t Enable_httpsv6 = 0;
    uint8_t Debug_mode = 0;
    uint8_t Http_protectmode = 1;
    uint8_t Http_send404 = 1;
    uint8_t Http_badhead404 = 0;
    uint16_t Service_portv4 = 80;
    uint16_t Service_sslv4port = 8081;
    uint16_t Service_portv6 = 8080;
    uint16_t Service_sslv6port = 8081;
    int32_t Max_session = 72;
    int32_t Net_typev4 = 0;
    int32_t Net_typev6 = 0;
    int32_t Log_level = 0;
    int32_t Get_timeout = 72;
    int32_t File_sendtimeout = 1200;
    int32_t Http_mimetype = 10;
};

// Settings of the map table (ZR_MapFiles).
struct ZR_MapSettings {
    uint16_t Max_items = 160;
    int32_t Http_mimetype = 10;
    int64_t Timeout_normal = 300;
    int64_t Timeout_media = 480;
    int64_t Timeout_longmap = 129600;
};

// Settings of one IP firewall (ZR_IPFireWall); the firewall clamps them again when it starts.
struct ZR_FirewallSettings {
    uint8_t Ipv4_ipwall = 1;
    uint8_t Ipv6_ipwall = 1;
    uint8_t webInstance = 0;  // the stream service's instance
    uint8_t Ipwall_prefixpblock = 0;
    uint32_t Max_trytimes = 8;      // threshold
    uint32_t Ipwall_listnum = 160;  // capacity
    int64_t Record_seconds = 3600;  // window
    int64_t Loop_scangapsec = 120;  // scan gap
};

// Settings of the mail client (ZR_SmtpClient), section NSvrMailSet.
struct ZR_MailSettings {
    uint8_t Probe_Enum = 1;
    uint8_t Enable_Sendmail = 0;
    uint8_t Cert_Verify = 0;
    uint8_t Ipv6_Sendmail = 0;
    uint8_t Tls_Sendmail = 0;
    uint16_t Server_port = 25;
    int64_t Timer_Seconds = 86400;
    char Encode_string[kMailNameMax + 1] = {};  // filled with the program text by ServerSettings()
    char Server_addr[kMailServerMax + 1] = {};
    char Mail_username[kMailNameMax + 1] = {};
    char password[kMailNameMax + 2] = {};  // from Mail_spassword or Mail_password
    char Mail_from[kMailAddressMax + 1] = {};
    char Mail_sendto[kMailAddressMax + 1] = {};
    char Mail_cc[kMailAddressMax + 1] = {};
    char Mail_cc1[kMailAddressMax + 1] = {};
    char Mail_cc2[kMailAddressMax + 1] = {};
    char Mail_subject[kMailAddressMax + 1] = {};
};

struct ServerSettings {
    ServerSettings();

    // One-byte flags.
    uint8_t Service_enablev4 = 1;
    uint8_t Service_enablev6 = 1;
    uint8_t Service_ipv4tls = 1;
    uint8_t Service_ipv6tls = 1;
    uint8_t Login_v4musttls = 0;
    uint8_t Login_v6musttls = 0;
    uint8_t Enable_httpsv4 = 0;
    uint8_t Enable_httpsv6 = 0;
    uint8_t No_syshiddenfile = 1;
    uint8_t No_portmode = 0;
    uint8_t Bbs_enable = 1;
    uint8_t Loginfail_blackip = 0;
    uint8_t No_ftpplainpass = 0;
    uint8_t Use_accountsha = 0;
    uint8_t Filehash_adminonly = 1;
    uint8_t Ftp_jointcrc = 1;
    uint8_t List_compatible = 0;
    uint8_t No_internetmap = 0;
    uint8_t Ftp_autoremovelastmap = 0;
    uint8_t Make_reportfile = 1;
    uint8_t Probe_Enum = 1;
    uint8_t Extend_security = 0;
    uint8_t No_cmdextend = 1;
    uint8_t Random_failresponse = 0;
    uint8_t Implicit_mode = 0;
    uint8_t Enable_backup = 0;
    uint8_t Backup_checktime = 0;
    uint8_t Backup_nosyshidden = 1;
    uint8_t Backup_syncmode = 0;
    uint8_t Debug_mode = 0;
    uint8_t Gip6_all = 1;
    uint8_t Removelong_onipv6change = 0;
    uint8_t Limit_4kbuff = 0;

    // 16-bit unsigned.
    uint16_t Basic_dataport = 0;
    uint16_t Max_users = 32;
    uint16_t Service_portv4 = 21;  // Norvo_ftp
    uint16_t Service_portv6 = 21;  // Norvo_ftp
    uint16_t Service_implicitv4 = 0;
    uint16_t Service_implicitv6 = 0;
    uint16_t Econ_portv4 = 2020;
    uint16_t Econ_portv6 = 2020;
    uint16_t Unsafe_limitrandomepasvportnum = 0;
    uint16_t Http_portv4 = 80;    // Norvo_http's Service_portv4
    uint16_t Http_portv6 = 8080;  // Norvo_http's Service_portv6
    uint16_t Service_sslv4port = 8081;
    uint16_t Service_sslv6port = 8081;

    // 32-bit.
    int32_t Net_typev4 = 0;
    int32_t Net_typev6 = 0;
    int32_t Command_protect = 0;
    int32_t Connect_timeout = 60;
    int32_t Joint_cmdtimeout = 120;
    int32_t Log_level = 0;
    int32_t Mpool_small = 22;
    int32_t Mpool_middle = 18;
    int32_t Mpool_big = 18;
    int32_t Mpool_large = 32;
    int32_t Backup_gaphours = 48;
    int32_t Backup_exectime = 2;
    uint32_t Pool_low = 6;
    uint32_t Pool_high = 16;
    uint32_t Pool_maxthread = 112;
    int32_t Sublog_maxsize = 73728;

    // 64-bit signed.
    int64_t Sublog_flushtime = 600;
    int64_t Log_maxsize = 0;
    int64_t Ftp_shakecode = 0;
    int64_t File_transfertimeout = 350;
    int64_t Noop_timeout = 610;
    int64_t Login_timeout = 305;
    int64_t Econn_connecttimeout = 64;
    int64_t Econn_datawaittimeout = 72;

    // Texts ('/' as separator).
    char Backup_source_1[kSettingsFolderMax + 1] = {};
    char Backup_source_2[kSettingsFolderMax + 1] = {};
    char Backup_dest_1[kSettingsFolderMax + 1] = {};
    char Backup_dest_2[kSettingsFolderMax + 1] = {};
    char Log_path[kSettingsFolderMax + 1] = {};
    char Tls_privatekeypass[kTlsPassMax + 1] = {};
    char Tls_privatekeyfile[kTlsFileMax + 1] = {};
    char TLS_certificatefile[kTlsFileMax + 1] = {};

    // Settings of the members the server holds by value.
    ZR_HttpSettings http;
    ZR_MapSettings map;
    ZR_FirewallSettings ftpFirewall;
    ZR_FirewallSettings httpFirewall;
    ZR_MailSettings mail;
};

// Reads set.ini at `iniPath` into `settings` by the service's rules. `programFolder` is the
// program folder with '/' separators and a trailing '/' ("?InstallDir?" expands to it).
// False when the file is missing, not a regular file or cannot be loaded; `settings` is then
// untouched. Each value that is not used as written (unparsable, out of range, too large for
// its field, too long, an unusable folder) and each line that looks like a section header but
// is none adds one line to `warnings`: "Warning: set.ini [Section] Key: read "...", used ...
// (why)" with CR LF, secrets not shown. A missing key takes its fallback without a word.
bool loadServerSettings(ServerSettings& settings, const char* iniPath, const char* programFolder,
                        std::vector<std::string>* warnings = nullptr);

// The same from an ini object that is already loaded; never fails.
void readServerSettings(ServerSettings& settings, const ZR_IniRW& ini, const char* programFolder,
                        std::vector<std::string>* warnings = nullptr);
