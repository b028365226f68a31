/*
 * Moves the client's remembered state between memory and an ini file. Two tables tie ini keys to
 * record members through member pointers, so defaults, loading and saving walk the same entries.
 * Loading fills the members key by key; saving gathers the keys in a KeyWriter first and applies
 * them to an ini opened on the same path. Secrets pass through the folder given by secretFolder()
 * in both directions, so keyFolder has to be set before a load, a save or an import.
 */
#include "client/engine/mainset.h"

#include "client/engine/datafolder.h"
#include "client/engine/settingsread.h"
#include "foundations/utf8path.h"
#include "platform/format.h"
#include "stores/inirw.h"

using namespace client_settings;

namespace {

constexpr char kMSet[] = "ZRC_MSet";
constexpr char kLast[] = "ZRC_LastSet";
// Stands in for a width the file lacks, which is not the table's starting width: Ftp_List's second
// column is 180 after SetDefaults, but 50 after loading a file without Col_1.
constexpr int32_t kWidthFileDefault = 50;

using M = ZRC_MainSetCalss;

struct WidthList {
    const char* section;
    std::vector<int32_t> M::*widths;
    std::vector<int32_t> defaults;
};
const WidthList kLists[] = {
    {"Ftp_List", &M::Ftp_List, {50, 180, 50, 160, 150, 180}},
    {"Task_List", &M::Task_List, {50, 150, 60, 80, 80, 50, 60, 80, 80, 80, 80, 80}},
    {"Thread_List", &M::Thread_List, {50, 100, 80, 150, 120, 150}},
    {"Local_List", &M::Local_List, {45, 180, 50, 160, 120, 180}},
};

struct FlagKey {
    const char* key;
    uint8_t M::*member;
    uint8_t fileDefault;
};
// The order matters: SaveToFile writes the first five entries by index and Record_Pass, the sixth,
// by itself between the two secrets. Loading walks the whole table.
constexpr FlagKey kFlags[] = {
    {"Tls_check", &M::Tls_check, 0},         {"Backup_check", &M::Backup_check, 0},
    {"Wakeup_check", &M::Wakeup_check, 0},   {"Dns_check", &M::Dns_check, 0},
    {"SingleT_check", &M::SingleT_check, 0}, {"Record_Pass", &M::Record_Pass, 1},
};

// Sixteen bytes are enough for "Col_", the ten digits of the largest 32-bit number and the zero.
void columnKey(char (&buf)[16], size_t i) {
    platform::boundedFormat(buf, sizeof buf, "Col_%u", unsigned(i));
}

}  // namespace

std::string ZRC_MainSetCalss::secretFolder() const {
    return keyFolder.empty() ? defaultDataFolder() : keyFolder;
}

void ZRC_MainSetCalss::SetDefaults() {
    Tls_check = Backup_check = Wakeup_check = Dns_check = SingleT_check = 0;
    Site_num = 0;
    Port_num = 21;
    Server_addr = "192.168.1.2";
    User_name = "admin";
    Pass_word.clear();
    Record_Pass = 1;
    Rspc_code.clear();
    Local_dir.clear();
    Main_width = Last_itemnum = Main_height = 0;
    for (const WidthList& l : kLists) this->*l.widths = l.defaults;
}

bool ZRC_MainSetCalss::LoadFromFile(const char* path) {
    if (path == nullptr) return false;
    ZR_IniRW ini;
    ini.load(path);
    lastWarning = ini.warning();
    for (const FlagKey& f : kFlags) this->*f.member = readFlag(ini, kLast, f.key, f.fileDefault);
    Site_num = readInt(ini, kLast, "Site_num", 0);
    Port_num = readUnsigned(ini, kLast, "Port_num", 21);
    Main_width = readInt(ini, kLast, "Main_width", 0);
    Main_height = readInt(ini, kLast, "Main_height", 0);
    Last_itemnum = readInt(ini, kLast, "Last_itemnum", 0);
    readText(ini, kLast, "Server_addr", Server_addr);
    readText(ini, kLast, "User_name", User_name);
    const std::string folder = secretFolder();
    readSecret(ini, kLast, "Pass_word", folder, Pass_word);
    readSecret(ini, kLast, "Rspc_code", folder, Rspc_code);
    readText(ini, kLast, "Local_dir", Local_dir);
    for (const WidthList& l : kLists) {
        std::vector<int32_t>& w = this->*l.widths;
        // The defaults fix the column count, so a vector whose size was changed gets its proper
        // length back before it is filled by index.
        w.resize(l.defaults.size());
        for (size_t i = 0; i < w.size(); ++i) {
            char key[16];
            columnKey(key, i);
            w[i] = readInt(ini, l.section, key, kWidthFileDefault);
        }
    }
    return true;
}

bool ZRC_MainSetCalss::SaveToFile(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    lastWarning.clear();
    KeyWriter w;
    w.set(kMSet, "File_version", "1");
    for (size_t i = 0; i < 5; ++i) w.setFlag(kLast, kFlags[i].key, this->*kFlags[i].member);
    w.setInt(kLast, "Site_num", Site_num);
    w.setUnsigned(kLast, "Port_num", Port_num);
    w.set(kLast, "Server_addr", Server_addr);
    w.set(kLast, "User_name", User_name);
    const std::string folder = secretFolder();
    // With Record_Pass 0 both secrets are written as empty text, which replaces what the file
    // held; the members in memory keep their values.
    w.setSecret(kLast, "Pass_word", folder, Record_Pass ? Pass_word : std::string(), lastWarning);
    w.setFlag(kLast, "Record_Pass", Record_Pass);
    w.setSecret(kLast, "Rspc_code", folder, Record_Pass ? Rspc_code : std::string(), lastWarning);
    w.set(kLast, "Local_dir", Local_dir);
    w.setInt(kLast, "Main_width", Main_width);
    w.setInt(kLast, "Last_itemnum", Last_itemnum);
    w.setInt(kLast, "Main_height", Main_height);
    for (const WidthList& l : kLists) {
        const std::vector<int32_t>& widths = this->*l.widths;
        for (size_t i = 0; i < widths.size(); ++i) {
            char key[16];
            columnKey(key, i);
            w.setInt(l.section, key, widths[i]);
        }
    }
    ZR_IniRW ini;
    openForWrite(ini, path);
    w.applyTo(ini);
    return saveOwnerOnly(ini, path, lastWarning);
}

// Overwrites only what the legacy file supplies: each value is read into v and copied on success,
// so a missing key leaves the record's value alone. A missing or empty port keeps Port_num, while
// a text that is no decimal number sets 21. Flags, widths and window size are not touched.
bool ImportLastSet(const char* path, ZRC_MainSetCalss& record) {
    if (path == nullptr || !utf8CanRead(path)) return false;
    ZR_IniRW ini;
    ini.load(path);
    record.lastWarning = ini.warning();
    std::string v;
    const std::string folder = record.secretFolder();
    if (readText(ini, "NV_Dlg", "Server_Addr", v)) record.Server_addr = v;
    if (readText(ini, "NV_Dlg", "User_name", v)) record.User_name = v;
    if (readSecret(ini, "NV_Dlg", "Pass_word", folder, v)) record.Pass_word = v;
    if (readText(ini, "NV_Dlg", "Server_Port", v) && !v.empty()) {
        int64_t port = 0;
        record.Port_num =
            ZR_IniRW::parseDecimal(v.c_str(), port) ? static_cast<uint32_t>(port) : 21;
    }
    return true;
}
