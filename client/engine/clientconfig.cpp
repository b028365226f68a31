/*
 * Moves the client's options between the record and two ini layouts. LoadFromFile and SaveToFile
 * walk the same key tables, so both agree on names and order, while LoadProgset maps the
 * differently named keys of a Progset.ini by hand and applies its own limits. Values that cannot
 * be used are replaced by a default, emptied or, for some Progset texts, ignored in favour of what
 * the record holds. The secrets pass through the folder given by secretFolder, which has to be the
 * same for saving and loading.
 */
#include "client/engine/clientconfig.h"

#include <cstring>

#include "client/engine/datafolder.h"
#include "client/engine/settingsread.h"
#include "foundations/utf8path.h"
#include "stores/inirw.h"

using namespace client_settings;

namespace {

// SaveToFile writes the first three sections; LoadProgset reads the last two.
constexpr char kSet[] = "NorvoC_Set";
constexpr char kCfg[] = "NorvoC_Cfg";
constexpr char kMail[] = "NorvoC_mail";
constexpr char kProgSet[] = "NVProg_set";
constexpr char kProgMail[] = "NVProg_mail";

using C = ZRC_ConfigClass;

// The flags of NorvoC_Cfg in the writer's order, with their file defaults.
struct FlagKey {
    const char* key;
    uint8_t C::*member;
    uint8_t fileDefault;
};
// A row here is enough to have a flag both loaded and saved. Changing a key's text makes existing
// files fall back to the default in the row.
constexpr FlagKey kCfgFlags[] = {
    {"Fixed_connect", &C::Fixed_connect, 1}, {"File_ssl", &C::File_ssl, 1},
    {"List_ssl", &C::List_ssl, 1},           {"Joint_encrypt", &C::Joint_encrypt, 0},
    {"Sort_nolength", &C::Sort_nolength, 0}, {"Fixed_response", &C::Fixed_response, 0},
    {"Tls_nonego", &C::Tls_nonego, 0},       {"Sys_nosyshide", &C::Sys_nosyshide, 1},
    {"Http_extend", &C::Http_extend, 0},     {"Filetime_sync", &C::Filetime_sync, 1},
    {"Icon_big", &C::Icon_big, 0},           {"Command_protect", &C::Command_protect, 0},
    {"Thread_diskio", &C::Thread_diskio, 1},
};

// The keys of NorvoC_mail in the writer's order.
enum class Kind { kText, kSecret, kInt, kFlag };
// Exactly one of text, number and flag is set in a row, and it must match kind: the switches in
// load and save use that pointer without testing it.
struct MailKey {
    const char* key;
    Kind kind;
    std::string C::*text;
    int32_t C::*number;
    uint8_t C::*flag;
    // Used for kInt and kFlag rows; the text kinds ignore it.
    int32_t fileDefault;
    size_t maxLength;  // longer texts read as empty (0: no limit)
};
const MailKey kMailKeys[] = {
    {"Prog_media", Kind::kText, &C::Prog_media, nullptr, nullptr, 0, 0},
    {"Prog_pict", Kind::kText, &C::Prog_pict, nullptr, nullptr, 0, 0},
    {"Prog_pdf", Kind::kText, &C::Prog_pdf, nullptr, nullptr, 0, 0},
    {"Prog_self", Kind::kText, &C::Prog_self, nullptr, nullptr, 0, 0},
    {"Prog_para", Kind::kText, &C::Prog_para, nullptr, nullptr, 0, 0},
    {"Subtitle_para", Kind::kText, &C::Subtitle_para, nullptr, nullptr, 0, 0},
    {"Wakeup_mac", Kind::kText, &C::Wakeup_mac, nullptr, nullptr, 0, 0},
    {"Broadcast_ip", Kind::kText, &C::Broadcast_ip, nullptr, nullptr, 0, 0},
    {"Server_port", Kind::kInt, nullptr, &C::Server_port, nullptr, 995, 0},
    {"Server_maxmails", Kind::kInt, nullptr, &C::Server_maxmails, nullptr, 35, 0},
    {"Server_enableddns", Kind::kFlag, nullptr, nullptr, &C::Server_enableddns, 0, 0},
    {"Server_enableipv6", Kind::kFlag, nullptr, nullptr, &C::Server_enableipv6, 0, 0},
    {"Server_enabletls", Kind::kFlag, nullptr, nullptr, &C::Server_enabletls, 1, 0},
    {"Server_autodel", Kind::kFlag, nullptr, nullptr, &C::Server_autodel, 1, 0},
    {"Server_username", Kind::kText, &C::Server_username, nullptr, nullptr, 0, 127},
    {"Server_password", Kind::kSecret, &C::Server_password, nullptr, nullptr, 0, 127},
    {"Server_address", Kind::kText, &C::Server_address, nullptr, nullptr, 0, 0},
    {"Server_subject", Kind::kText, &C::Server_subject, nullptr, nullptr, 0, 179},
    {"Server_encrypt", Kind::kSecret, &C::Server_encrypt, nullptr, nullptr, 0, 0},
};

// Parameters without the mark have no place for the file name, so the bare placeholder replaces
// them: "/play" is lost, while "/play ?Filename?" stays as it is.
void fixProgPara(std::string& p) {
    if (p.empty() || p.find(kFilenameMark) == std::string::npos) p = kProgParaPlaceholder;
}

// A text of Progset.ini: trimmed, emptied when longer than max (0: no limit).
std::string progText(const ZR_IniRW& ini, const char* key, size_t max) {
    std::string v;
    readText(ini, kProgMail, key, v);
    // The limit counts UTF-8 bytes, and the text is dropped, not cut: with a limit of 130, a
    // password of 131 bytes becomes empty instead of a wrong, shortened one.
    if (max != 0 && v.size() > max) v.clear();
    return v;
}

}  // namespace

std::string ZRC_ConfigClass::secretFolder() const {
    return keyFolder.empty() ? defaultDataFolder() : keyFolder;
}

bool ZRC_ConfigClass::LoadFromFile(const char* path) {
    if (path == nullptr || !utf8CanRead(path)) return false;
    ZR_IniRW ini;
    ini.load(path);
    lastWarning = ini.warning();
    for (const FlagKey& f : kCfgFlags) this->*f.member = readFlag(ini, kCfg, f.key, f.fileDefault);
    Shake_code = readUnsigned(ini, kCfg, "Shake_code", 0);
    Timeout_command = readInt(ini, kCfg, "Timeout_command", 65);
    Timeout_connect = readInt(ini, kCfg, "Timeout_connect", 45);
    const std::string folder = secretFolder();
    for (const MailKey& k : kMailKeys) {
        switch (k.kind) {
        case Kind::kText: readText(ini, kMail, k.key, this->*k.text); break;
        case Kind::kSecret: readSecret(ini, kMail, k.key, folder, this->*k.text); break;
        case Kind::kInt: this->*k.number = readInt(ini, kMail, k.key, k.fileDefault); break;
        case Kind::kFlag:
            this->*k.flag = readFlag(ini, kMail, k.key, static_cast<uint8_t>(k.fileDefault));
            break;
        }
        // Checked after the value is in the member, so for a secret the limit applies to what
        // readSecret delivered, not to the text in the file. A Server_subject of 179 bytes stays,
        // one of 180 is emptied.
        if (k.text != nullptr && k.maxLength != 0 && (this->*k.text).size() > k.maxLength)
            (this->*k.text).clear();
    }
    fixProgPara(Prog_para);
    return true;
}

bool ZRC_ConfigClass::SaveToFile(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    // Cleared first because setSecret and saveOwnerOnly are both handed this text to report into.
    lastWarning.clear();
    KeyWriter w;
    w.set(kSet, "Main_Key", "1");
    for (const FlagKey& f : kCfgFlags) w.setFlag(kCfg, f.key, this->*f.member);
    w.setUnsigned(kCfg, "Shake_code", Shake_code);
    w.setInt(kCfg, "Timeout_command", Timeout_command);
    w.setInt(kCfg, "Timeout_connect", Timeout_connect);
    const std::string folder = secretFolder();
    for (const MailKey& k : kMailKeys) {
        switch (k.kind) {
        case Kind::kText: w.set(kMail, k.key, this->*k.text); break;
        case Kind::kSecret: w.setSecret(kMail, k.key, folder, this->*k.text, lastWarning); break;
        case Kind::kInt: w.setInt(kMail, k.key, this->*k.number); break;
        case Kind::kFlag: w.setFlag(kMail, k.key, this->*k.flag); break;
        }
    }
    ZR_IniRW ini;
    // The file is opened after all values have been gathered, and applyTo then puts them over its
    // content before the save.
    openForWrite(ini, path);
    w.applyTo(ini);
    return saveOwnerOnly(ini, path, lastWarning);
}

// Options that have no key here, such as File_ssl or the timeouts, keep their present values.
bool ZRC_ConfigClass::LoadProgset(const char* path) {
    if (path == nullptr || !utf8CanRead(path)) return false;
    ZR_IniRW ini;
    ini.load(path);
    lastWarning = ini.warning();
    Http_extend = readFlag(ini, kProgSet, "Http_extendpass", 0);
    Fixed_connect = readFlag(ini, kProgSet, "Fixconn_first", 1);
    Fixed_response = readFlag(ini, kProgSet, "Fixconn_response", 0);
    Tls_nonego = readFlag(ini, kProgSet, "Ssl_Norenego", 0);
    int64_t id = 0;
    const char* raw = ini.getValue(kProgSet, "Server_id");
    // Parsed as 64 bits because the code is unsigned: 4000000000 would not fit an int32_t. A
    // missing or unreadable number gives 0.
    Shake_code = raw != nullptr && ZR_IniRW::parseDecimal(raw, id) ? static_cast<uint32_t>(id) : 0;
    std::string v;
    // An empty text does not overwrite the player already in the record; the other texts guarded
    // this way follow the same rule. Prog_para is read directly, as fixProgPara repairs it
    // afterwards.
    if (readText(ini, kProgSet, "Stream_Player", v) && !v.empty()) Prog_media = v;
    readText(ini, kProgSet, "Player_parameters", Prog_para);
    fixProgPara(Prog_para);
    if (readText(ini, kProgSet, "Player_subpara", v) && !v.empty()) Subtitle_para = v;
    // Six bytes in hex with separators take 17 characters, so anything above 20 is not taken over.
    if (readText(ini, kProgSet, "Wakeonlan_mac", v) && !v.empty() && v.size() <= 20) Wakeup_mac = v;
    if (readText(ini, kProgSet, "Broadcast_ip", v) && !v.empty()) Broadcast_ip = v;

    // Keeps the low 16 bits, the range of a port: 66531 becomes 995.
    Server_port = static_cast<int32_t>(readInt(ini, kProgMail, "Server_port", 995) & 0xFFFF);
    int32_t mails = readInt(ini, kProgMail, "Server_maxmails", 35);
    // Values from 6 to 150 stay. 200 becomes 150, while 5, 0 or a negative number becomes 16, not
    // the nearest bound.
    if (mails > 150)
        mails = 150;
    else if (mails <= 5)
        mails = 16;
    Server_maxmails = mails;
    Server_enableddns = readFlag(ini, kProgMail, "Server_enableddns", 0);
    Server_enableipv6 = readFlag(ini, kProgMail, "Server_enableipv6", 0);
    Server_enabletls = readFlag(ini, kProgMail, "Server_enabletls", 1);
    Server_autodel = readFlag(ini, kProgMail, "Server_autodel", 1);
    Server_username = progText(ini, "Server_username", 130);
    Server_password = progText(ini, "Server_password", 130);
    Server_address = progText(ini, "Server_address", 199);
    Server_subject = progText(ini, "Server_subject", 179);
    for (char c : Server_subject)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
            // One byte outside printable ASCII empties the whole subject, so any accented UTF-8
            // letter does. The break is required: clear() invalidates the iterators of this loop.
            Server_subject.clear();
            break;
        }
    // Catches a missing subject as well as one emptied above for its length or its characters.
    if (Server_subject.empty()) Server_subject = kDefaultMailSubject;
    Server_encrypt = progText(ini, "Server_encrypt", 129);
    // One or two bytes are treated as no key at all.
    if (Server_encrypt.size() < 3) Server_encrypt.clear();
    return true;
}
