/*
 * Builds the text rows of an information list: version, host addresses, a rights warning and a
 * settings summary. informationLines fixes the order and, once set.ini loads, passes the reader to
 * settingsSummaryLines, which appends its rows to one vector. A setting is read in one of two
 * ways: plainly, with a fallback chosen here, or through usedValue, which applies the service's
 * own rule and adds the file's text where that differs. The English strings are both the default
 * text and the key by which Translation finds a translated one, and a translated format passes
 * languageFormat before it reaches vsnprintf.
 */
#include "admin/mainwindow/infolist.h"

#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "admin/mainwindow/admintext.h"
#include "admin/mainwindow/language.h"
#include "foundations/sockethelp.h"
#include "platform/socket.h"
#include "stores/setinikeys.h"

namespace admin {

namespace {

constexpr char kVersionLine[] =
    "Administrator tool for norvo server program, version:%u.%02u release date:%u-%02u [%u]";
constexpr char kWarningNotAdmin[] = "Warning: need administrator[root] account!";
constexpr char kConfigData[] = "Config data:";

// The key in section Info_String of each built-in English line; the language file's text
// stands in for it where its conversions are the same.
struct InfoText {
    const char* key;
    // This is also the search value: the text at a call of Translation must equal it byte for
    // byte, with its double blanks and the spelling "protocl", or the row stays English.
    const char* english;
};
// Searched from the top for the first equal English text. A new summary row needs an entry here
// before a language file can translate it.
const InfoText kInfoTexts[] = {
    {"Info_Version", kVersionLine},
    {"Info_NotAdmin", kWarningNotAdmin},
    {"Info_ConfigData", kConfigData},
    {"Info_Ipv4Protocol", "Ipv4 protocl: %s"},
    {"Info_Ipv4ProtocolMissing", "Ipv4 protocl: not found"},
    {"Info_Ipv6Protocol", "Ipv6 protocl: %s"},
    {"Info_Ipv6ProtocolMissing", "Ipv6 protocl: not found"},
    {"Info_ImplicitMode", "Implicit mode : %s"},
    {"Info_Enable", "Enable"},
    {"Info_Disable", "Disable"},
    {"Info_FtpPortv4", "Ftp service port (ipv4): %u"},
    {"Info_FtpPortv4Missing", "Ftp service port (ipv4): not found"},
    {"Info_ImplicitPortv4", "Implicit port ipv4: %u"},
    {"Info_FtpPortv6", "Ftp service port (ipv6): %u"},
    {"Info_FtpPortv6Missing", "Ftp service port (ipv6): not found"},
    {"Info_ImplicitPortv6", "Implicit port ipv6: %u"},
    {"Info_DataPort", "Basic ftp data port: %u"},
    {"Info_DataPortMissing", "Basic ftp data port: default 0"},
    {"Info_MaxUser", "Max user: %d"},
    {"Info_MaxUserMissing", "Max user: not found"},
    {"Info_EconnPortv4", "Fix data port (ipv4): %u"},
    {"Info_EconnPortv4Missing", "Fix data port (ipv4): not found"},
    {"Info_EconnPortv6", "Fix data port (ipv6): %u"},
    {"Info_EconnPortv6Missing", "Fix data port (ipv6): not found"},
    {"Info_HttpPortv4", "Http stream service  port (ipv4): %u"},
    {"Info_HttpPortv4Missing", "Http stream service  port (ipv4): not found"},
    {"Info_HttpPortv6", "Http stream service  port (ipv6): %u"},
    {"Info_HttpPortv6Missing", "Http stream service  port (ipv6): not found"},
    {"Info_HttpsPortv4", "Https stream service  port (ipv4): %u"},
    {"Info_HttpsPortv4Missing", "Https stream service  port (ipv4): not found"},
    {"Info_HttpsPortv6", "Https stream service  port (ipv6): %u"},
    {"Info_HttpsPortv6Missing", "Https stream service  port (ipv6): not found"},
    {"Info_Httpsv4On", "Https stream service (ipv4) : Enabled"},
    {"Info_Httpsv6On", "Https stream service (ipv6) : Enabled"},
    {"Info_MaxSession", "Http stream max session: %d"},
    {"Info_MaxSessionMissing", "Http stream max session: not found"},
    {"Info_MaxItems", "File map max items: %d"},
    {"Info_MaxItemsMissing", "File map max items: not found"},
    {"Info_ThreadPool", "Thread pool set: max=%d high=%d low=%d"},
    {"Info_ThreadPoolMissing", "Thread pool set: not found"},
    {"Info_MemoryPool", "Memory pool set: file block=%d big=%d middle=%d"},
    {"Info_MemoryPoolMissing", "Memory pool set: not found"},
    {"Info_BackupOn", "Auto backup daemon: Enabled"},
    {"Info_BackupOff", "Auto backup daemon: Disabled"},
    {"Info_MailOn", "Ipv6 email dns daemon: Enabled"},
    {"Info_MailOff", "Ipv6 email dns daemon: Disabled"},
    {"Info_IpWall", "Ip wall set : ipv4=%s ipv6=%s"},
    {"Info_ShakeCode", "Ftp shake code : %" PRId64},
    {"Info_FileValue", "(set.ini: %s)"},
};

// Borrows the language file, so texts must outlive it. A null pointer is allowed: languageFormat
// then returns the English text.
struct Translation {
    const ZR_IniRW* texts;
    std::string operator()(const char* english) const {
        // Compares contents and not pointers, because the callers pass literals of their own. A
        // text without an entry falls through the loop and is returned unchanged.
        for (const InfoText& t : kInfoTexts)
            if (std::strcmp(t.english, english) == 0)
                return languageFormat(texts, kSectionInfo, t.key, english);
        return english;
    }
};

// The attribute lets the compiler check literal formats against their arguments. A format that
// comes from Translation is no literal, so there the check of conversions in languageFormat has to
// do that work.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[500];
    va_list ap;
    va_start(ap, fmt);
    // The result is the length the whole text needs, not what was written: 20 gives a string of
    // 20, while 600 means buf holds the first 499 characters and a terminator, and the rest is
    // cut.
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return std::string();
    return std::string(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n)
                                                                     : sizeof buf - 1);
}

// A value read with a scan of one number: missing, or the number, or unparsable.
enum class Read { kMissing, kNumber, kUnparsable };

using Id = ZR_SetKeyId;

// Callers must go by the result before they use out: settingsSummaryLines reuses one variable for
// many keys, so a missing key leaves the previous row's number in it.
Read readNumber(const ZR_IniRW& ini, const ZR_SetKey& key, int64_t& out) {
    const char* v = ini.getValue(key.section, key.key);
    if (!v) return Read::kMissing;
    return ZR_IniRW::parseDecimal(v, out) ? Read::kNumber : Read::kUnparsable;
}

// The value the service uses for a key the file holds, by the rule the service reads it with;
// note receives the file's text beside it where the two differ.
int64_t usedValue(const ZR_IniRW& ini, Id id, const Translation& tr, std::string& note) {
    const ZR_SetKey& k = setIniKey(id);
    const char* raw = ini.getValue(k.section, k.key);
    // The rule is looked up by section and key, so the number shown follows the service's reading
    // of the text and not a plain parse.
    const ZR_SetUse use = useSetIniNumber(serviceSetIniRule(k.section, k.key), raw);
    note.clear();
    // An empty why means that the file's text and the used value agree, and the row gets no note.
    if (!use.why.empty()) {
        // raw is null when the key is absent, which the shake code row does not rule out
        // beforehand; a std::string must not be built from null.
        std::string text = raw ? raw : "";
        const std::size_t start = text.find_first_not_of(" \t");
        // A value of blanks alone has no start position, and substr would throw for npos, so it
        // becomes an empty text.
        text = start == std::string::npos ? std::string() : text.substr(start);
        // The blank before it is the code's: a language file's text is trimmed.
        note = " " + format(tr("(set.ini: %s)").c_str(), text.c_str());
    }
    return use.used;
}

// "%d": the number in 32 bits, or the fallback for an unparsable value.
int32_t asInt(Read r, int64_t v, int32_t unparsable) {
    // Keeps the low 32 bits, so 4294967297 counts as 1 and 4294967296 as 0, which an on/off row
    // shows as disabled. A missing key also gets the fallback here, so callers that treat it
    // differently test for it first.
    return r == Read::kNumber
               ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)))
               : unparsable;
}

// A "%u" row: the line with the value the service uses (and the file's where it differs),
// "<head> not found" when the key is missing.
void usedRow(std::vector<std::string>& out, const ZR_IniRW& ini, Id id, const Translation& tr,
             const char* lineFormat, const char* missingLine) {
    const ZR_SetKey& key = setIniKey(id);
    // Presence is tested apart from the value: a key with an unusable text still gets a normal
    // row, with the service's value and the note.
    if (!ini.hasKey(key.section, key.key)) {
        out.push_back(tr(missingLine));
        return;
    }
    std::string note;
    const int64_t used = usedValue(ini, id, tr, note);
    // The value goes in as 32 bits and the line's conversion decides how they read: -1 shows as -1
    // with "%d" but as 4294967295 with "%u". The note is appended after formatting, so its text is
    // not taken as a format.
    out.push_back(format(tr(lineFormat).c_str(), static_cast<unsigned>(used)) + note);
}

// A row of three sizes of one section, shown when its first key is present; each value by
// getInt with its default.
struct KeyDefault {
    Id key;
    int32_t def;
    int32_t in(const ZR_IniRW& ini) const {
        const ZR_SetKey& k = setIniKey(key);
        return ini.getInt(k.section, k.key, def);
    }
};
void poolRow(std::vector<std::string>& out, const ZR_IniRW& ini, const char* lineFormat,
             const char* missingLine, const std::array<KeyDefault, 3>& keys) {
    // The first key alone decides whether the row appears. With only that key in the file, the
    // other two show their defaults; with only the others, the row says not found.
    const ZR_SetKey& first = setIniKey(keys[0].key);
    if (!ini.hasKey(first.section, first.key)) {
        out.emplace_back(missingLine);
        return;
    }
    // lineFormat arrives already translated, unlike in usedRow, and must take exactly three ints.
    out.push_back(format(lineFormat, keys[0].in(ini), keys[1].in(ini), keys[2].in(ini)));
}

// An implicit-TLS port: its own value when present, parsable and not 0, else the FTP port of
// the family minus 1, or 20 below 2.
int32_t intOf(const ZR_IniRW& ini, Id id, int32_t def) {
    // For keys whose absence has a plain default, so that no separate row for a missing key is
    // needed.
    const ZR_SetKey& k = setIniKey(id);
    return ini.getInt(k.section, k.key, def);
}

// ftpPort is the port already shown for the family, or 0 when its key is missing.
uint16_t derivedImplicitPort(const ZR_IniRW& ini, Id key, uint16_t ftpPort) {
    int64_t v = 0;
    Read r = readNumber(ini, setIniKey(key), v);
    // The test for 0 comes after the cut to 16 bits: 66526 is taken as 990, while 65536 becomes 0
    // and so falls back to the derived port.
    if (r == Read::kNumber && static_cast<uint16_t>(static_cast<uint64_t>(v)) != 0)
        return static_cast<uint16_t>(static_cast<uint64_t>(v));
    // Port 21 gives 20. For 0 and 1 the subtraction would give 65535 or 0, so they get 20, which
    // fits a service that takes such an FTP port as 21.
    return ftpPort < 2 ? 20 : static_cast<uint16_t>(ftpPort - 1);
}

}  // namespace

// Fills the table from the front in the system's order. Entries from the returned count on are
// left unset, so the caller must not read them.
int listHostIpv4(uint32_t table[kMaxHostAddresses]) {
    std::vector<platform::InterfaceAddress> list;
    if (!platform::interfaceAddresses(list)) return 0;
    int n = 0;
    for (const auto& a : list) {
        // Checked before the write, since the table has no room for a 17th address.
        if (n == kMaxHostAddresses) break;
        if (a.address.family != platform::AddressFamily::kIpv4 || a.address.ipv4 == 0) continue;
        table[n++] = a.address.ipv4;
    }
    return n;
}

// Works as listHostIpv4 does, but over a listing of its own, so the two families may reflect
// slightly different moments.
int listHostIpv6(uint8_t table[kMaxHostAddresses][16]) {
    std::vector<platform::InterfaceAddress> list;
    if (!platform::interfaceAddresses(list)) return 0;
    static const uint8_t kZero[16] = {};
    int n = 0;
    for (const auto& a : list) {
        if (n == kMaxHostAddresses) break;
        if (a.address.family != platform::AddressFamily::kIpv6 ||
            std::memcmp(a.address.ipv6, kZero, 16) == 0)
            continue;
        // The 16 bytes are copied as they stand, without a change of byte order.
        std::memcpy(table[n++], a.address.ipv6, 16);
    }
    return n;
}

std::vector<std::string> settingsSummaryLines(const ZR_IniRW& ini, const ZR_IniRW* texts) {
    const Translation tr{texts};
    std::vector<std::string> out;
    int64_t v = 0;
    Read r;
    // The word is translated by itself and then put into a translated line as "%s", so a language
    // file needs both entries for a fully translated row.
    auto enableWord = [&](int32_t on) { return tr(on != 0 ? "Enable" : "Disable"); };

    // Protocols and implicit mode.
    r = readNumber(ini, setIniKey(Id::Service_enablev4), v);
    // A missing key gets its own row, but a value that is no number counts as 1 and shows as
    // enabled.
    out.push_back(r == Read::kMissing
                      ? tr("Ipv4 protocl: not found")
                      : format(tr("Ipv4 protocl: %s").c_str(), enableWord(asInt(r, v, 1)).c_str()));
    r = readNumber(ini, setIniKey(Id::Service_enablev6), v);
    out.push_back(r == Read::kMissing
                      ? tr("Ipv6 protocl: not found")
                      : format(tr("Ipv6 protocl: %s").c_str(), enableWord(asInt(r, v, 1)).c_str()));
    r = readNumber(ini, setIniKey(Id::Implicit_mode), v);
    // Here both a missing and an unparsable value count as off. The result also decides below
    // whether the implicit port rows appear.
    const int32_t implicit = r == Read::kMissing ? 0 : asInt(r, v, 0);
    out.push_back(format(tr("Implicit mode : %s").c_str(), enableWord(implicit).c_str()));

    // FTP ports of both families, each followed by its implicit-TLS port when that mode is on.
    const struct {
        Id portKey;
        Id implicitKey;
        std::string line;
        std::string missing;
        std::string implicitLine;
    } families[2] = {
        {Id::Service_portv4, Id::Service_implicitv4, tr("Ftp service port (ipv4): %u"),
         tr("Ftp service port (ipv4): not found"), tr("Implicit port ipv4: %u")},
        {Id::Service_portv6, Id::Service_implicitv6, tr("Ftp service port (ipv6): %u"),
         tr("Ftp service port (ipv6): not found"), tr("Implicit port ipv6: %u")},
    };
    // Order matters within a pass: the FTP port is settled first, because the implicit port may be
    // derived from it.
    for (const auto& f : families) {
        r = readNumber(ini, setIniKey(f.portKey), v);
        // Stays 0 when the key is missing, and derivedImplicitPort then gives 20 unless the
        // implicit port has a value of its own.
        uint16_t port = 0;
        if (r == Read::kMissing) {
            out.push_back(f.missing);
        } else {
            std::string note;
            // Takes the port the service uses, not the file's text, so that a derived implicit
            // port follows the real one.
            port = static_cast<uint16_t>(usedValue(ini, f.portKey, tr, note));
            out.push_back(format(f.line.c_str(), static_cast<unsigned>(port)) + note);
        }
        if (implicit != 0)
            out.push_back(format(f.implicitLine.c_str(), static_cast<unsigned>(derivedImplicitPort(
                                                             ini, f.implicitKey, port))));
    }

    const ZR_SetKey& dataPort = setIniKey(Id::Basic_dataport);
    if (ini.hasKey(dataPort.section, dataPort.key))
        usedRow(out, ini, Id::Basic_dataport, tr, "Basic ftp data port: %u",
                "Basic ftp data port: default 0");
    else
        out.push_back(tr("Basic ftp data port: default 0"));

    // The order of the entries is the order of the rows, and each text must also stand in
    // kInfoTexts to be translated.
    const struct {
        Id key;
        const char* line;
        const char* missing;
    } rows[] = {
        {Id::Max_users, "Max user: %d", "Max user: not found"},
        {Id::Econ_portv4, "Fix data port (ipv4): %u", "Fix data port (ipv4): not found"},
        {Id::Econ_portv6, "Fix data port (ipv6): %u", "Fix data port (ipv6): not found"},
        {Id::Http_portv4, "Http stream service  port (ipv4): %u",
         "Http stream service  port (ipv4): not found"},
        {Id::Http_portv6, "Http stream service  port (ipv6): %u",
         "Http stream service  port (ipv6): not found"},
        {Id::Service_sslv4port, "Https stream service  port (ipv4): %u",
         "Https stream service  port (ipv4): not found"},
        {Id::Service_sslv6port, "Https stream service  port (ipv6): %u",
         "Https stream service  port (ipv6): not found"},
    };
    for (const auto& p : rows) usedRow(out, ini, p.key, tr, p.line, p.missing);

    // The two HTTPS switches add a row only when on; a missing, unparsable or zero value leaves no
    // trace in the list.
    r = readNumber(ini, setIniKey(Id::Enable_httpsv4), v);
    if (r == Read::kNumber && asInt(r, v, 0) != 0)
        out.push_back(tr("Https stream service (ipv4) : Enabled"));
    if (intOf(ini, Id::Enable_httpsv6, 0) != 0)
        out.push_back(tr("Https stream service (ipv6) : Enabled"));

    usedRow(out, ini, Id::Max_session, tr, "Http stream max session: %d",
            "Http stream max session: not found");
    usedRow(out, ini, Id::Max_items, tr, "File map max items: %d", "File map max items: not found");
    // The translated strings are temporaries that live until the end of this full statement, which
    // covers the call. The default for the first size is taken from the key table, the other two
    // are set here.
    poolRow(out, ini, tr("Thread pool set: max=%d high=%d low=%d").c_str(),
            tr("Thread pool set: not found").c_str(),
            {{{Id::Pool_maxthread, static_cast<int32_t>(setIniKey(Id::Pool_maxthread).fallback)},
              {Id::Pool_high, 20},
              {Id::Pool_low, 5}}});
    poolRow(out, ini, tr("Memory pool set: file block=%d big=%d middle=%d").c_str(),
            tr("Memory pool set: not found").c_str(),
            {{{Id::Mpool_large, 36}, {Id::Mpool_big, 25}, {Id::Mpool_middle, 22}}});
    // The two daemon rows always appear, and a missing key reads as disabled.
    out.push_back(tr(intOf(ini, Id::Enable_backup, 0) != 0 ? "Auto backup daemon: Enabled"
                                                           : "Auto backup daemon: Disabled"));
    out.push_back(tr(intOf(ini, Id::Enable_Sendmail, 0) != 0 ? "Ipv6 email dns daemon: Enabled"
                                                             : "Ipv6 email dns daemon: Disabled"));
    // The default is 1 for both families, so a file without these keys shows the walls as enabled.
    out.push_back(format(tr("Ip wall set : ipv4=%s ipv6=%s").c_str(),
                         enableWord(intOf(ini, Id::Ipv4_ipwall, 1)).c_str(),
                         enableWord(intOf(ini, Id::Ipv6_ipwall, 1)).c_str()));
    std::string note;
    // Asked for without a test for the key, so this row appears even when the file lacks it, with
    // the value the service would use.
    const int64_t shake = usedValue(ini, Id::Ftp_shakecode, tr, note);
    // The format takes a full 64-bit number, so unlike in the rows above nothing is cut to 32
    // bits.
    out.push_back(format(tr("Ftp shake code : %" PRId64).c_str(), shake) + note);
    return out;
}

std::vector<std::string> informationLines(const std::string& programFolder, bool admin,
                                          const ZR_IniRW* texts) {
    const Translation tr{texts};
    std::vector<std::string> out;
    const std::string path = programFolder + "/config/" + "set.ini";
    // The arguments must keep the order of kVersionLine, and a translated line must too, as printf
    // fills conversions by position.
    out.push_back(format(tr(kVersionLine).c_str(), kVersionMajor, kVersionMinor, kReleaseYear,
                         kReleaseMonth, kReleaseNumber));
    out.emplace_back(" ");

    uint32_t v4[kMaxHostAddresses];
    const int n4 = listHostIpv4(v4);
    // The address is in host byte order, so the top byte is printed first: 0x7F000001 starts with
    // 127 and ends with 1.
    for (int i = 0; i < n4; ++i)
        out.push_back(format("Ipv4: %u.%u.%u.%u", (v4[i] >> 24) & 255u, (v4[i] >> 16) & 255u,
                             (v4[i] >> 8) & 255u, v4[i] & 255u));
    uint8_t v6[kMaxHostAddresses][16];
    const int n6 = listHostIpv6(v6);
    for (int i = 0; i < n6; ++i) {
        char text[kIpv6TextSize];
        ipv6ToText(v6[i], text);
        out.push_back(std::string("Ipv6: ") + text);
    }

    if (!admin) out.push_back(tr(kWarningNotAdmin));
    // Added before the file is opened, so the heading stands even when no summary follows.
    out.push_back(tr(kConfigData));

    // The reader's switches are set before load, which runs with them.
    ZR_IniRW ini;
    setupReader(ini);
    // A file that cannot be loaded is no error for the caller: the rows gathered so far are
    // returned.
    if (!ini.load(path)) return out;
    std::vector<std::string> summary = settingsSummaryLines(ini, texts);
    out.insert(out.end(), summary.begin(), summary.end());
    return out;
}

}  // namespace admin
