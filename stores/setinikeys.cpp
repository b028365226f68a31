#include "stores/setinikeys.h"

#include <cstring>

#include "stores/inirw.h"

namespace {

using F = ZR_SetForm;
using C = ZR_SetClamp;
namespace S = setini_sections;
namespace D = setini_defaults;

constexpr int64_t kNoLow = INT64_MIN;
constexpr int64_t kNoHigh = INT64_MAX;

constexpr ZR_SetKey K(const char* section, const char* key, F form, int64_t def, int64_t fallback) {
    ZR_SetKey r{};
    r.section = section;
    r.key = key;
    r.form = form;
    r.def = def;
    r.fallback = fallback;
    r.clamp = C::kNone;
    r.low = kNoLow;
    r.high = kNoHigh;
    r.legacy = ZR_SetLegacy::kNone;
    r.written = 1;
    return r;
}
// below low -> lowValue; else above high -> highValue
constexpr ZR_SetKey R(ZR_SetKey r, int64_t low, int64_t lowValue, int64_t high, int64_t highValue) {
    r.clamp = C::kRange;
    r.low = low;
    r.lowValue = lowValue;
    r.high = high;
    r.highValue = highValue;
    return r;
}
constexpr ZR_SetKey Low(ZR_SetKey r, int64_t low, int64_t lowValue) {
    return R(r, low, lowValue, kNoHigh, 0);
}
constexpr ZR_SetKey L(ZR_SetKey r, const char* section, const char* key,
                      ZR_SetLegacy kind = ZR_SetLegacy::kOwn) {
    r.legacySection = section;
    r.legacyKey = key;
    r.legacy = kind;
    return r;
}
constexpr ZR_SetKey Dep(ZR_SetKey r, C clamp, const char* depends) {
    r.clamp = clamp;
    r.depends = depends;
    return r;
}
constexpr ZR_SetKey Uns(ZR_SetKey r) {
    r.unsignedText = 1;
    return r;
}
constexpr ZR_SetKey T(const char* section, const char* key, std::size_t limit, C clamp,
                      const char* textDef = "", const char* textFallback = "") {
    ZR_SetKey r = K(section, key, F::kText, 0, 0);
    r.clamp = clamp;
    r.limit = limit;
    r.textDef = textDef;
    r.textFallback = textFallback;
    return r;
}

constexpr ZR_SetKey kRows[] = {
    // Norvo_config: the writer always stores 1.
    K(S::kConfig, "Version_number", F::kInt, 2, 1),
    // Norvo_global: read, never written.
    [] {
        ZR_SetKey r = K(S::kGlobal, "Debug_mode", F::kFlag, 0, 0);
        r.written = 0;
        return r;
    }(),

    L(K(S::kFtp, "Service_enablev4", F::kFlag, 1, 1), S::kLegacySet, "Ipv4_Enable",
      ZR_SetLegacy::kPairLead),
    L(K(S::kFtp, "Service_enablev6", F::kFlag, 1, 1), S::kLegacySet, "Ipv6_Enable",
      ZR_SetLegacy::kPairFollow),
    K(S::kFtp, "Service_ipv4tls", F::kFlag, 1, 1),
    K(S::kFtp, "Service_ipv6tls", F::kFlag, 1, 1),
    Dep(K(S::kFtp, "Login_v4musttls", F::kFlag, 0, 0), C::kOffUnless, "Service_ipv4tls"),
    Dep(K(S::kFtp, "Login_v6musttls", F::kFlag, 0, 0), C::kOffUnless, "Service_ipv6tls"),
    R(K(S::kFtp, "Net_typev4", F::kInt, 0, 0), 0, 0, 2, 0),
    R(K(S::kFtp, "Net_typev6", F::kInt, 0, 0), 0, 0, 2, 0),
    L(K(S::kFtp, "Service_portv4", F::kPort, 21, 21), S::kLegacySet, "Port_Service"),
    L(K(S::kFtp, "Service_portv6", F::kPort, 21, 21), S::kLegacySet, "Port_Serviceipv6"),
    K(S::kFtp, "No_syshiddenfile", F::kFlag, 1, 1),
    K(S::kFtp, "Extend_security", F::kFlag, 0, 0),
    K(S::kFtp, "No_cmdextend", F::kFlag, 1, 1),
    K(S::kFtp, "Random_failresponse", F::kFlag, 0, 0),
    K(S::kFtp, "Implicit_mode", F::kFlag, 0, 0),
    K(S::kFtp, "Service_implicitv4", F::kPort, 0, 0),
    K(S::kFtp, "Service_implicitv6", F::kPort, 0, 0),
    K(S::kFtp, "No_portmode", F::kFlag, 0, 0),
    K(S::kFtp, "Bbs_enable", F::kFlag, 1, 1),
    K(S::kFtp, "Loginfail_blackip", F::kFlag, 0, 0),
    K(S::kFtp, "No_ftpplainpass", F::kFlag, 0, 0),
    L(K(S::kFtp, "Basic_dataport", F::kPort, 0, 0), S::kLegacySet, "Port_DataBasic"),
    L(R(K(S::kFtp, "Max_users", F::kCount16, 32, 32), 2, 20, 63, 63), S::kLegacySet, "User_Max"),
    R(K(S::kFtp, "Unsafe_limitrandomepasvportnum", F::kCount16, 0, 0), 3, 0, 15, 0),

    L(Low(K(S::kExtend, "Econ_portv4", F::kPort, 2020, 2020), 1025, 2020), S::kLegacySet,
      "Port_FixDataConnect"),
    L(Low(K(S::kExtend, "Econ_portv6", F::kPort, 2020, 2020), 1025, 2020), S::kLegacySet,
      "Port_FixDataConnectIPV6"),
    R(K(S::kExtend, "Econn_connecttimeout", F::kInt64, 64, 60), 12, 60, 120, 120),
    R(K(S::kExtend, "Econn_datawaittimeout", F::kInt64, 72, 72), 12, 65, 128, 128),
    K(S::kExtend, "Filehash_adminonly", F::kFlag, 1, 1),
    K(S::kExtend, "Ftp_jointcrc", F::kFlag, 1, 1),
    L(K(S::kExtend, "List_compatible", F::kFlag, 0, 0), S::kLegacySet, "Ftp_Listextendpara"),
    K(S::kExtend, "No_internetmap", F::kFlag, 0, 0),
    K(S::kExtend, "Ftp_autoremovelastmap", F::kFlag, 0, 1),
    R(K(S::kExtend, "Log_level", F::kInt, 0, 0), 0, 0, 5, 5),
    [] {
        ZR_SetKey r = R(K(S::kExtend, "Log_maxsize", F::kInt64, 0, 2147483648LL), 3145728, 0,
                        8388608, 8388608);
        r.clamp = C::kLogSize;
        return r;
    }(),
    R(K(S::kExtend, "Sublog_maxsize", F::kInt, 73728, 73728), 32768, 65536, 262144, 262144),
    R(K(S::kExtend, "Sublog_flushtime", F::kInt64, 600, 600), 60, 300, 1200, 1200),
    T(S::kExtend, "Log_path", 1279, C::kTextLongEmpty),

    K(S::kOption, "Command_protect", F::kInt, 0, 0),
    R(K(S::kOption, "Connect_timeout", F::kInt, 60, 60), 12, 48, 120, 120),
    R(K(S::kOption, "Joint_cmdtimeout", F::kInt, 120, 120), 16, 65, 300, 300),
    K(S::kOption, "Gip6_all", F::kFlag, 1, 1),
    K(S::kOption, "Removelong_onipv6change", F::kFlag, 0, 0),
    L(Low(K(S::kOption, "Ftp_shakecode", F::kInt64, 0, 0), 0, 0), S::kLegacySet, "Code_Shake"),
    R(K(S::kOption, "File_transfertimeout", F::kInt64, 350, 300), 60, 120, 720, 720),
    R(K(S::kOption, "Noop_timeout", F::kInt64, 610, 610), 480, 600, 1200, 1200),
    R(K(S::kOption, "Login_timeout", F::kInt64, 305, 180), 60, 180, 600, 600),
    K(S::kOption, "Make_reportfile", F::kFlag, 1, 1),
    K(S::kOption, "Limit_4kbuff", F::kFlag, 0, 0),

    R(K(S::kHttp, "Max_session", F::kInt, 72, 72), 16, 48, 180, 180),
    L(Low(K(S::kHttp, "Service_portv4", F::kPort, 80, 8080), 1, 8080), S::kLegacySet,
      "Http_serviceport"),
    L(Low(K(S::kHttp, "Service_portv6", F::kPort, 8080, 8080), 1, 8080), S::kLegacySet,
      "Http_serviceportipv6"),
    K(S::kHttp, "Enable_httpsv4", F::kFlag, 0, 0),
    K(S::kHttp, "Enable_httpsv6", F::kFlag, 0, 0),
    Dep(K(S::kHttp, "Service_sslv4port", F::kPort, 8081, 8081), C::kNotEqualPlus1,
        "Service_portv4"),
    Dep(K(S::kHttp, "Service_sslv6port", F::kPort, 8081, 8081), C::kNotEqualPlus1,
        "Service_portv6"),
    R(K(S::kHttp, "File_sendtimeout", F::kInt, 1200, 1200), 600, 1000, 2800, 2800),
    R(K(S::kHttp, "Get_timeout", F::kInt, 72, 55), 12, 48, 120, 120),
    R(K(S::kHttp, "Http_mimetype", F::kInt, 10, 10), 0, 10, 10, 10),
    K(S::kHttp, "Http_protectmode", F::kFlag, 1, 1),
    K(S::kHttp, "Http_send404", F::kFlag, 1, 1),
    K(S::kHttp, "Http_badhead404", F::kFlag, 0, 0),

    R(K(S::kFilemap, "Max_items", F::kInt, 256, 280), 72, 72, 512, 512),
    R(K(S::kFilemap, "Timeout_longmap", F::kInt64, 0, 129600), 3601, 129600, 432000, 432000),
    R(K(S::kFilemap, "Timeout_media", F::kInt64, 480, 480), 120, 480, 1200, 1200),
    R(K(S::kFilemap, "Timeout_normal", F::kInt64, 320, 300), 72, 300, 1200, 1200),

    L(K(S::kBackup, "Enable_backup", F::kFlag, 0, 0), S::kLegacyBackup, "Enable_backup"),
    L(K(S::kBackup, "Backup_checktime", F::kFlag, 0, 1), S::kLegacyBackup, "Backup_checktime"),
    K(S::kBackup, "Backup_nosyshidden", F::kFlag, 1, 1),
    L(K(S::kBackup, "Backup_syncmode", F::kFlag, 0, 0), S::kLegacyBackup, "Backup_syncmode"),
    L(Low(K(S::kBackup, "Backup_gaphours", F::kInt, 48, 168), 24, 24), S::kLegacyBackup,
      "Backup_gaphours"),
    [] {
        ZR_SetKey r =
            L(K(S::kBackup, "Backup_exectime", F::kInt, 2, 2), S::kLegacyBackup, "Backup_exectime");
        r.clamp = C::kHour;
        return r;
    }(),
    L(T(S::kBackup, "Backup_source_1", 1279, C::kTextLongEmpty), S::kLegacyBackup,
      "Backup_source_1"),
    L(T(S::kBackup, "Backup_source_2", 1279, C::kTextLongEmpty), S::kLegacyBackup,
      "Backup_source_2"),
    L(T(S::kBackup, "Backup_dest_1", 1279, C::kTextLongEmpty), S::kLegacyBackup, "Backup_dest_1"),
    L(T(S::kBackup, "Backup_dest_2", 1279, C::kTextLongEmpty), S::kLegacyBackup, "Backup_dest_2"),

    R(K(S::kMemoryPool, "Mpool_small", F::kInt, 22, 15), 6, 12, 48, 48),
    R(K(S::kMemoryPool, "Mpool_middle", F::kInt, 18, 12), 4, 12, 48, 48),
    R(K(S::kMemoryPool, "Mpool_big", F::kInt, 18, 15), 4, 16, 36, 36),
    R(K(S::kMemoryPool, "Mpool_large", F::kInt, 32, 25), 6, 20, 100, 100),

    Uns(R(K(S::kThreadPool, "Pool_low", F::kUInt, 6, 5), 2, 5, 12, 12)),
    Uns(R(K(S::kThreadPool, "Pool_high", F::kUInt, 18, 16), 8, 12, 32, 32)),
    Uns(R(K(S::kThreadPool, "Pool_maxthread", F::kUInt, 132, 128), 16, 72, 256, 256)),

    K(S::kIpwall, "Ipv4_ipwall", F::kFlag, 1, 1),
    K(S::kIpwallt, "Ipv6_ipwall", F::kFlag, 1, 1),
    R(K(S::kIpwall, "Max_trytimes", F::kInt, 16, 10), 5, 8, 72, 72),
    R(K(S::kIpwall, "Record_seconds", F::kInt64, 1200, 1200), 300, 600, 86400, 86400),
    R(K(S::kIpwall, "Loop_scangapsec", F::kInt64, 180, 100), 60, 72, 300, 300),
    Uns(R(K(S::kIpwall, "Ipwall_listnum", F::kInt, 180, 128), 64, 64, 1024, 1024)),

    K(S::kLegacySet, "Ipwall_prefixpblock", F::kFlag, 0, 0),

    K(S::kMail, "Probe_Enum", F::kFlag, 1, 1),
    K(S::kMail, "Enable_Sendmail", F::kFlag, 0, 0),
    K(S::kMail, "Cert_Verify", F::kFlag, 0, 0),
    K(S::kMail, "Ipv6_Sendmail", F::kFlag, 0, 0),
    K(S::kMail, "Tls_Sendmail", F::kFlag, 0, 1),
    K(S::kMail, "Server_port", F::kPort, 0, 465),
    R(K(S::kMail, "Timer_Seconds", F::kInt64, 0, 270000), 86400, 270000, 1382399, 1382400),
    T(S::kMail, "Encode_string", 129, C::kTextEncode, "", D::kEncodeString),
    T(S::kMail, "Server_addr", 499, C::kTextLongEmpty),
    T(S::kMail, "Mail_username", 129, C::kTextLongEmpty),
    T(S::kMail, "Mail_password", 129, C::kMailPassword),
    T(S::kMail, "Mail_from", 254, C::kTextLongEmpty),
    T(S::kMail, "Mail_sendto", 254, C::kTextLongEmpty),
    T(S::kMail, "Mail_cc", 254, C::kTextLongEmpty),
    T(S::kMail, "Mail_cc1", 254, C::kTextLongEmpty),
    T(S::kMail, "Mail_cc2", 254, C::kTextLongEmpty),
    T(S::kMail, "Mail_subject", 254, C::kTextSubject, "", D::kMailSubject),

    L(T(S::kTls, "Tls_privatekeypass", 128, C::kTextDefault, D::kTlsKeyPass, D::kTlsKeyPass),
      S::kLegacyStr, "TLS_privatekeypass"),
    L(T(S::kTls, "Tls_privatekeyfile", 1279, C::kTextDefault, D::kTlsKeyFile, D::kTlsKeyFile),
      S::kLegacyStr, "TLS_privatekeyfile"),
    L(T(S::kTls, "TLS_certificatefile", 1279, C::kTextDefault, D::kTlsCertFile, D::kTlsCertFile),
      S::kLegacyStr, "TLS_certificatefile"),
};

// Where the service's rule differs from the settings model's row of the same key.
struct RuleChange {
    const char* section;
    const char* key;
    void (*apply)(ZR_SetKey&);
};

// A memory pool's count: its fallback, below low -> lowValue, above high -> high.
template <int64_t Fallback, int64_t Low, int64_t LowValue, int64_t High>
void pool(ZR_SetKey& r) {
    r = R(r, Low, LowValue, High, High);
    r.fallback = Fallback;
}

const RuleChange kServiceRules[] = {
    // 0 or 1 becomes 21; the pair rule takes both FTP ports from NSvrSet when Service_portv4 is
    // missing and Port_Service is there.
    {S::kFtp, "Service_portv4",
     [](ZR_SetKey& r) {
         r = R(r, 2, 21, kNoHigh, 0);
         r.legacy = ZR_SetLegacy::kPairLead;
     }},
    {S::kFtp, "Service_portv6",
     [](ZR_SetKey& r) {
         r = R(r, 2, 21, kNoHigh, 0);
         r.legacy = ZR_SetLegacy::kPairFollow;
     }},
    {S::kFtp, "Basic_dataport", [](ZR_SetKey& r) { r = R(r, 2048, 0, 63999, 0); }},
    {S::kFtp, "Max_users", [](ZR_SetKey& r) { r.legacy = ZR_SetLegacy::kNone; }},
    {S::kExtend, "Econ_portv4", [](ZR_SetKey& r) { r.legacy = ZR_SetLegacy::kPairLead; }},
    {S::kExtend, "Econ_portv6", [](ZR_SetKey& r) { r.legacy = ZR_SetLegacy::kPairFollow; }},
    {S::kHttp, "Service_portv6", [](ZR_SetKey& r) { r.legacy = ZR_SetLegacy::kNone; }},
    // The map table holds its size in 16 bits.
    {S::kFilemap, "Max_items", [](ZR_SetKey& r) { r.form = F::kCount16; }},
    {S::kBackup, "Backup_checktime", [](ZR_SetKey& r) { r.legacy = ZR_SetLegacy::kNone; }},
    {S::kBackup, "Backup_syncmode", [](ZR_SetKey& r) { r.legacy = ZR_SetLegacy::kNone; }},
    {S::kMemoryPool, "Mpool_small", pool<16, 5, 22, 56>},
    {S::kMemoryPool, "Mpool_middle", pool<15, 4, 12, 56>},
    {S::kMemoryPool, "Mpool_big", pool<16, 4, 12, 36>},
    {S::kMemoryPool, "Mpool_large", pool<28, 8, 20, 100>},
    {S::kThreadPool, "Pool_low", [](ZR_SetKey& r) { r = R(r, 2, 4, 12, 12); }},
    // The firewall compares these without sign: a negative value counts as a very large one.
    {S::kIpwall, "Max_trytimes", [](ZR_SetKey& r) { r.clamp = C::kRangeUnsigned; }},
    {S::kIpwall, "Ipwall_listnum", [](ZR_SetKey& r) { r.clamp = C::kRangeUnsigned; }},
};

constexpr ZR_SetKey serviceOnlyRow(const char* section, const char* key, ZR_SetForm form,
                                   std::size_t limit = 0) {
    ZR_SetKey r{};
    r.section = section;
    r.key = key;
    r.form = form;
    r.limit = limit;
    return r;
}

// Keys that only the service reads.
constexpr ZR_SetKey kServiceOnlyKeys[] = {
    serviceOnlyRow(S::kExtend, setini_readonly::kUseAccountSha, F::kFlag),
    serviceOnlyRow(S::kMail, setini_readonly::kMailScrambledPassword, F::kText,
                   setini_readonly::kMailScrambledPasswordMax),
};

}  // namespace

std::span<const ZR_SetKey> setIniKeys() {
    return kRows;
}

ZR_SetRead parseSetIniNumber(ZR_SetForm form, const char* raw, int64_t& out) {
    if (raw == nullptr) return ZR_SetRead::kMissing;
    int64_t v;
    bool overflow = false;
    if (!ZR_IniRW::parseDecimal(raw, v, &overflow)) return ZR_SetRead::kUnparsable;
    const uint64_t u = static_cast<uint64_t>(v);
    bool fits = !overflow;
    switch (form) {
    case ZR_SetForm::kFlag:
        out = static_cast<uint32_t>(u) != 0 ? 1 : 0;
        fits = fits && v >= INT32_MIN && v <= INT32_MAX;
        break;
    case ZR_SetForm::kPort:
    case ZR_SetForm::kCount16:
        out = static_cast<uint16_t>(u);
        fits = fits && v >= 0 && v <= UINT16_MAX;
        break;
    case ZR_SetForm::kInt:
        out = static_cast<int32_t>(static_cast<uint32_t>(u));
        fits = fits && v >= INT32_MIN && v <= INT32_MAX;
        break;
    case ZR_SetForm::kUInt:
        out = static_cast<uint32_t>(u);
        fits = fits && v >= 0 && v <= UINT32_MAX;
        break;
    case ZR_SetForm::kInt64: out = v; break;
    case ZR_SetForm::kText: return ZR_SetRead::kUnparsable;
    }
    return fits ? ZR_SetRead::kParsed : ZR_SetRead::kTooLarge;
}

int64_t clampSetIniNumber(const ZR_SetKey& r, int64_t v) {
    switch (r.clamp) {
    case ZR_SetClamp::kRange:
        if (v < r.low) return r.lowValue;
        if (v > r.high) return r.highValue;
        return v;
    case ZR_SetClamp::kRangeUnsigned:
        if (v >= 0 && v < r.low) return r.lowValue;
        if (v < 0 || v > r.high) return r.highValue;
        return v;
    case ZR_SetClamp::kLogSize:
        if (v < r.low) return r.lowValue;
        if (v < r.high) return r.highValue;
        return v;
    case ZR_SetClamp::kHour:
        if (v < 0) v = 0;
        return v % 24;
    default: return v;
    }
}

const ZR_SetKey* findSetIniKey(const char* section, const char* key) {
    if (section == nullptr || key == nullptr) return nullptr;
    for (const ZR_SetKey& r : kRows)
        if (std::strcmp(r.section, section) == 0 && std::strcmp(r.key, key) == 0) return &r;
    return nullptr;
}

ZR_SetKey serviceSetIniRule(const char* section, const char* key) {
    ZR_SetKey r{};
    if (const ZR_SetKey* row = findSetIniKey(section, key)) {
        r = *row;
    } else {
        for (const ZR_SetKey& own : kServiceOnlyKeys)
            if (std::strcmp(own.section, section) == 0 && std::strcmp(own.key, key) == 0) r = own;
    }
    if (r.key == nullptr) {
        // Not a key of set.ini: read as an always missing number (every caller names a row).
        r.section = section;
        r.key = key;
        r.form = F::kInt;
        return r;
    }
    for (const RuleChange& c : kServiceRules)
        if (std::strcmp(c.section, section) == 0 && std::strcmp(c.key, key) == 0) c.apply(r);
    return r;
}

std::span<const ZR_SetKey> serviceOnlySetIniKeys() {
    return kServiceOnlyKeys;
}
