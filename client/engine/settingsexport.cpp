/*
 * Writes the settings held in two records to one INI section and reads them back. A single table
 * ties each key to a record field, and both directions loop over it, switching on the kind of the
 * row, so a new setting of an existing kind needs only a new row. Export collects the values in a
 * KeyWriter before applying them to the INI object and saving it. Import fills copies of both
 * records and assigns them back at the end.
 */
#include "client/engine/settingsexport.h"

#include "client/engine/clientconfig.h"
#include "client/engine/mainset.h"
#include "client/engine/settingsread.h"
#include "foundations/utf8path.h"
#include "stores/inirw.h"

using namespace client_settings;

namespace {

constexpr char kHead[] = "NV_AHead";
constexpr char kConfig[] = "NV_Config";

using C = ZRC_ConfigClass;
using M = ZRC_MainSetCalss;

// One key of the export: the record field it comes from and goes to, and its import default.
enum class Kind { kText, kSecret, kPort16, kUnsigned, kFlag, kInt };
// Each row sets exactly one member pointer, and the others stay null. The loops choose the record
// by testing the config pointer and otherwise use the other one unchecked, so a row with no
// pointer would dereference null. Kind::kPort16 reads only lastUnsigned and Kind::kInt only
// configInt, without any test.
struct ExportKey {
    const char* key;
    Kind kind;
    std::string C::*configText = nullptr;
    std::string M::*lastText = nullptr;
    uint8_t C::*configFlag = nullptr;
    uint8_t M::*lastFlag = nullptr;
    int32_t C::*configInt = nullptr;
    uint32_t C::*configUnsigned = nullptr;
    uint32_t M::*lastUnsigned = nullptr;
    int64_t importDefault = 0;
};

// The overloads pick the record from the class of the member pointer: &M::User_name lands in
// lastText, &C::Wakeup_mac in configText. The position in the braces must therefore follow the
// field order of ExportKey.
ExportKey text(const char* k, std::string M::*m) {
    return {k, Kind::kText, nullptr, m};
}
ExportKey text(const char* k, std::string C::*m) {
    return {k, Kind::kText, m};
}
ExportKey secret(const char* k, std::string M::*m) {
    return {k, Kind::kSecret, nullptr, m};
}
ExportKey secret(const char* k, std::string C::*m) {
    return {k, Kind::kSecret, m};
}
// The default d matters only on import; export writes the field as it stands.
ExportKey flag(const char* k, uint8_t C::*m, int d) {
    return {.key = k, .kind = Kind::kFlag, .configFlag = m, .importDefault = d};
}
ExportKey flag(const char* k, uint8_t M::*m, int d) {
    return {.key = k, .kind = Kind::kFlag, .lastFlag = m, .importDefault = d};
}

// The table is static, so the returned pointer stays valid after the call, and n receives the row
// count. Row order is the order in which keys are set and read.
const ExportKey* keys(size_t& n) {
    static const ExportKey table[] = {
        text("Server_Addr", &M::Server_addr),
        text("Server_username", &M::User_name),
        secret("Server_password", &M::Pass_word),
        secret("Account_rspcstr", &M::Rspc_code),
        {.key = "Server_port",
         .kind = Kind::kPort16,
         .lastUnsigned = &M::Port_num,
         .importDefault = 21},
        text("Server_wakeupmac", &C::Wakeup_mac),
        text("Server_wakeupip", &C::Broadcast_ip),
        {.key = "Server_shakecode", .kind = Kind::kUnsigned, .configUnsigned = &C::Shake_code},
        flag("Server_tls", &M::Tls_check, 0),
        flag("Server_jointcrc", &C::Joint_encrypt, 1),
        flag("Http_extendpass", &C::Http_extend, 0),
        flag("Mail_enable", &C::Server_enableddns, 0),
        flag("Server_fixconn", &C::Fixed_connect, 1),
        flag("Server_fixcheck", &C::Fixed_response, 0),
        {.key = "Mail_maxnum",
         .kind = Kind::kInt,
         .configInt = &C::Server_maxmails,
         .importDefault = 35},
        flag("Mail_ipv6", &C::Server_enableipv6, 0),
        flag("Mail_autodel", &C::Server_autodel, 1),
        flag("Mail_tls", &C::Server_enabletls, 1),
        {.key = "Mail_port",
         .kind = Kind::kUnsigned,
         .configInt = &C::Server_port,
         .importDefault = 995},
        text("Mail_server", &C::Server_address),
        text("Mail_username", &C::Server_username),
        secret("Mail_password", &C::Server_password),
        text("Mail_subject", &C::Server_subject),
        secret("Mail_encrypt", &C::Server_encrypt),
    };
    n = sizeof table / sizeof table[0];
    return table;
}

}  // namespace

bool ExportSettings(const char* path, const ZRC_ConfigClass& config, const ZRC_MainSetCalss& last,
                    std::string& warning) {
    // A null or empty path returns before warning is cleared, so the caller's old text stays in
    // it.
    if (path == nullptr || path[0] == '\0') return false;
    warning.clear();
    KeyWriter w;
    w.set(kHead, "Norvo_Config_Head", "1");
    // ImportSettings refuses a file in which this key does not read as 1.
    w.set(kConfig, "Norvo_set", "1");
    // The folder comes from the config record even for secrets that live in the other one.
    const std::string folder = config.secretFolder();
    size_t n = 0;
    const ExportKey* table = keys(n);
    for (size_t i = 0; i < n; ++i) {
        const ExportKey& k = table[i];
        switch (k.kind) {
        case Kind::kText:
            w.set(kConfig, k.key, k.configText ? config.*k.configText : last.*k.lastText);
            break;
        case Kind::kSecret:
            w.setSecret(kConfig, k.key, folder,
                        k.configText ? config.*k.configText : last.*k.lastText, warning);
            break;
        case Kind::kPort16: w.setUnsigned(kConfig, k.key, last.*k.lastUnsigned); break;
        case Kind::kUnsigned:
            // A signed field goes out through its unsigned form: -1 is written as 4294967295, and
            // the cast in ImportSettings turns that back into -1.
            w.setUnsigned(kConfig, k.key,
                          k.configUnsigned ? config.*k.configUnsigned
                                           : static_cast<uint32_t>(config.*k.configInt));
            break;
        case Kind::kFlag:
            w.setFlag(kConfig, k.key, k.configFlag ? config.*k.configFlag : last.*k.lastFlag);
            break;
        case Kind::kInt: w.setInt(kConfig, k.key, config.*k.configInt); break;
        }
    }
    // The result is that of the save, which can also add to what setSecret left in warning.
    ZR_IniRW ini;
    openForWrite(ini, path);
    w.applyTo(ini);
    return saveOwnerOnly(ini, path, warning);
}

bool ImportSettings(const char* path, ZRC_ConfigClass& config, ZRC_MainSetCalss& last) {
    if (path == nullptr || !utf8CanRead(path)) return false;
    ZR_IniRW ini;
    if (!ini.load(path)) return false;
    // Checked before any field is read, so an INI file of another sort leaves both records as they
    // were.
    if (readInt(ini, kConfig, "Norvo_set", 0) != 1) return false;
    // Starting from the current records keeps the fields that have no row in the table.
    ZRC_ConfigClass c = config;
    ZRC_MainSetCalss m = last;
    const std::string folder = config.secretFolder();
    size_t n = 0;
    const ExportKey* table = keys(n);
    for (size_t i = 0; i < n; ++i) {
        const ExportKey& k = table[i];
        switch (k.kind) {
        case Kind::kText:
            // Text and secret rows have no default to pass; the reader gets the field itself,
            // which still holds the current value.
            readText(ini, kConfig, k.key, k.configText ? c.*k.configText : m.*k.lastText);
            break;
        case Kind::kSecret:
            readSecret(ini, kConfig, k.key, folder, k.configText ? c.*k.configText : m.*k.lastText);
            break;
        case Kind::kPort16:
            // Keeps the low 16 bits, so the result fits a port number: 65557 becomes 21. Export
            // applies no such mask.
            m.*k.lastUnsigned =
                readUnsigned(ini, kConfig, k.key, static_cast<uint32_t>(k.importDefault)) & 0xFFFFu;
            break;
        case Kind::kUnsigned: {
            const uint32_t v =
                readUnsigned(ini, kConfig, k.key, static_cast<uint32_t>(k.importDefault));
            // Mail_port is the row that takes the second branch: it is read as unsigned but stored
            // in a signed field.
            if (k.configUnsigned)
                c.*k.configUnsigned = v;
            else
                c.*k.configInt = static_cast<int32_t>(v);
            break;
        }
        case Kind::kFlag: {
            const uint8_t v = readFlag(ini, kConfig, k.key, static_cast<uint8_t>(k.importDefault));
            if (k.configFlag)
                c.*k.configFlag = v;
            else
                m.*k.lastFlag = v;
            break;
        }
        case Kind::kInt:
            c.*k.configInt = readInt(ini, kConfig, k.key, static_cast<int32_t>(k.importDefault));
            break;
        }
    }
    // Both records change only here, after the whole table has been read, so no early return
    // leaves them half updated.
    config = c;
    last = m;
    return true;
}
