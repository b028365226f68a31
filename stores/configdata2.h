// ZR_ConfigData2: the administrator tool's image of config/set.ini. One flat record with a
// field per key, named by the key; its reader and writer walk the key table of
// stores/setinikeys.h. The service does not use this class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "stores/inirw.h"

struct ZR_SetKey;

// The HTTP stream service's settings in the layout the service keeps for them; the model
// uses the fields below.
struct ZR_ConfigHttpBlock {
    uint8_t Enable_httpsv4 = 0;  // copy of the model's flag, set by the reader
    uint8_t Enable_httpsv6 = 0;  // copy of the model's flag, set by the reader
    uint8_t Http_protectmode = 1;
    uint8_t Http_send404 = 1;
    uint8_t Http_badhead404 = 0;
    int32_t Max_session = 72;
    int32_t Get_timeout = 72;
    int32_t File_sendtimeout = 1200;
    int32_t Http_mimetype = 10;
    int32_t Log_level = 0;  // copy of the model's Log_level, set by the reader
};

// The mail client's settings in the layout the service's mail client keeps for them.
struct ZR_ConfigMailBlock {
    uint8_t Ipv6_Sendmail = 0;
    uint8_t Tls_Sendmail = 0;
    uint8_t Enable_Sendmail = 0;
    uint8_t Cert_Verify = 0;
    uint8_t Probe_Enum = 0;  // copy of the model's flag, set by the reader
    uint16_t Server_port = 0;
    int64_t Timer_Seconds = 0;
    char Mail_username[130] = {};
    char Mail_password[130] = {};
    char Mail_sendto[255] = {};
    char Mail_from[255] = {};
    char Mail_cc[255] = {};
    char Mail_cc1[255] = {};
    char Mail_cc2[255] = {};
    char Mail_subject[255] = {};
    char Server_addr[500] = {};
    char Encode_string[130] = {};
};

class ZR_ConfigData2 {
public:
    // Takes the program folder, then sets every default.
    ZR_ConfigData2();
    ZR_ConfigData2(const ZR_ConfigData2&) = default;
    ZR_ConfigData2& operator=(const ZR_ConfigData2&) = default;
    virtual ~ZR_ConfigData2() = default;

    void setDefaults();
    // What a setting holds that the file lacks: the model's fallback, or the value the
    // service uses (its own fallback where neither the key nor the legacy key it would take
    // is there).
    enum class Missing : uint8_t { kModelFallback, kServiceValue };
    // False, with nothing changed, when path is not an existing regular file or cannot
    // be read; otherwise every setting comes from the file (fallbacks, clamps, legacy
    // keys) and the result is true.
    bool readFile(const char* path, Missing missing = Missing::kModelFallback);
    // Stores every setting into the existing file, keeping every line it does not set.
    // False when path is not an existing regular file (it is never created), when it
    // cannot be read, or when the save failed (the old file then stays as it was).
    bool writeFile(const char* path);
    // As writeFile, but stores only the settings whose fields (members of this model) are
    // in touched, and of those only the ones whose line would change; every other line
    // stays as it is, and a key the file lacks stays missing unless it was touched.
    bool writeChanges(const char* path, std::span<const void* const> touched);

    // The row of stores/setinikeys.def whose value field (a member of this model) holds;
    // null for a field that is no key's.
    const ZR_SetKey* rowOfField(const void* field);

    const std::string& lastError() const { return lastError_; }
    // Set by readFile when the file is past the ini engine's limits: why writeFile will
    // refuse to save over it (reason kWithin otherwise), and the same in English words.
    const ZR_IniLimit& readLimit() const { return readLimit_; }
    std::string readWarning() const { return ZR_IniRW::limitText(readLimit_); }

    std::string programFolder;  // ends in '/'; "./" when unknown

    // One-byte flags.
    uint8_t Service_enablev4, Service_enablev6, Service_ipv4tls, Service_ipv6tls, Login_v4musttls,
        Login_v6musttls;
    uint8_t Enable_httpsv4, Enable_httpsv6, No_syshiddenfile, No_portmode, Bbs_enable,
        Loginfail_blackip;
    uint8_t No_ftpplainpass, Filehash_adminonly, Ftp_jointcrc, List_compatible, No_internetmap;
    uint8_t Ftp_autoremovelastmap, Make_reportfile, Probe_Enum, Extend_security, No_cmdextend;
    uint8_t Random_failresponse, Implicit_mode, Enable_backup, Backup_checktime, Backup_nosyshidden;
    uint8_t Backup_syncmode, Debug_mode, Gip6_all, Removelong_onipv6change, Limit_4kbuff,
        Ipv4_ipwall;
    uint8_t Ipv6_ipwall, Ipwall_prefixpblock;
    // 16-bit. Service_portv4/v6 are Norvo_ftp's, Http_portv4/v6 Norvo_http's.
    uint16_t Basic_dataport, Max_users, Service_portv4, Service_portv6, Econ_portv4, Econ_portv6;
    uint16_t Service_implicitv4, Service_implicitv6, Unsafe_limitrandomepasvportnum, Http_portv4,
        Http_portv6;
    uint16_t Service_sslv4port, Service_sslv6port;
    // 32-bit.
    uint32_t Net_typev4, Net_typev6;
    int32_t Command_protect, Connect_timeout, Joint_cmdtimeout, Log_level, Mpool_small,
        Mpool_middle, Mpool_big;
    int32_t Mpool_large, Backup_gaphours, Backup_exectime;
    uint32_t Pool_low, Pool_high, Pool_maxthread;
    int32_t Ipwall_listnum, Max_trytimes, Max_items, Version_number, Sublog_maxsize;
    // 64-bit.
    int64_t Sublog_flushtime, Log_maxsize, Ftp_shakecode, File_transfertimeout, Noop_timeout,
        Login_timeout;
    int64_t Econn_connecttimeout, Econn_datawaittimeout, Loop_scangapsec, Record_seconds,
        Timeout_longmap;
    int64_t Timeout_media, Timeout_normal;
    // Texts, each one longer than its limit.
    char Backup_source_1[1280], Backup_source_2[1280], Backup_dest_1[1280], Backup_dest_2[1280];
    char Log_path[1280], Tls_privatekeypass[129], Tls_privatekeyfile[1280],
        TLS_certificatefile[1280];

    ZR_ConfigHttpBlock http;
    ZR_ConfigMailBlock mail;

private:
    bool write(const char* path, const std::span<const void* const>* touched);

    std::string lastError_;
    ZR_IniLimit readLimit_;
};
