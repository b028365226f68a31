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

namespace admin {

namespace {

constexpr char kVersionLine[] = "Administrator tool for norvo server program, version:%u.%02u release date:%u-%02u [%u]";
constexpr char kWarningNotAdmin[] = "Warning: need administrator[root] account!";
constexpr char kConfigData[] = "Config data:";

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[500];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return std::string();
    return std::string(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

// A value read with a scan of one number: missing, or the number, or unparsable.
enum class Read { kMissing, kNumber, kUnparsable };

Read readNumber(const ZR_IniRW& ini, const char* section, const char* key, int64_t& out) {
    const char* v = ini.getValue(section, key);
    if (!v) return Read::kMissing;
    return ZR_IniRW::parseDecimal(v, out) ? Read::kNumber : Read::kUnparsable;
}

// "%d": the number in 32 bits, or the fallback for an unparsable value.
int32_t asInt(Read r, int64_t v, int32_t unparsable) {
    return r == Read::kNumber ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))) : unparsable;
}

// "%u" kept in 16 bits.
uint16_t asPort16(Read r, int64_t v, uint16_t unparsable) {
    return r == Read::kNumber ? static_cast<uint16_t>(static_cast<uint64_t>(v)) : unparsable;
}

const char* enableWord(int32_t v) { return v != 0 ? "Enable" : "Disable"; }

// A "%d" row: the line with the value, "<head> not found" when the key is missing.
void intRow(std::vector<std::string>& out, const ZR_IniRW& ini, const char* section, const char* key,
            const char* lineFormat, const char* missingLine, int32_t unparsable) {
    int64_t v = 0;
    Read r = readNumber(ini, section, key, v);
    if (r == Read::kMissing) {
        out.emplace_back(missingLine);
        return;
    }
    out.push_back(format(lineFormat, static_cast<unsigned>(asInt(r, v, unparsable))));
}

// A row whose key is tested for presence first: "<head> not found" without it, else the line
// with the value by getInt (the default standing for an unparsable value).
void presenceRow(std::vector<std::string>& out, const ZR_IniRW& ini, const char* section, const char* key,
                 const char* lineFormat, int32_t def) {
    if (ini.hasKey(section, key)) {
        out.push_back(format(lineFormat, ini.getInt(section, key, def)));
        return;
    }
    std::string head(lineFormat);
    head = head.substr(0, head.find("%d"));
    out.push_back(head + "not found");
}

// A row of three sizes of one section, shown when its first key is present; each value by
// getInt with its default.
struct KeyDefault {
    const char* key;
    int32_t def;
};
void poolRow(std::vector<std::string>& out, const ZR_IniRW& ini, const char* section, const char* lineFormat,
             const char* missingLine, const std::array<KeyDefault, 3>& keys) {
    if (!ini.hasKey(section, keys[0].key)) {
        out.emplace_back(missingLine);
        return;
    }
    out.push_back(format(lineFormat, ini.getInt(section, keys[0].key, keys[0].def),
                         ini.getInt(section, keys[1].key, keys[1].def), ini.getInt(section, keys[2].key, keys[2].def)));
}

// An implicit-TLS port: its own value when present, parsable and not 0, else the FTP port of
// the family minus 1, or 20 below 2.
uint16_t derivedImplicitPort(const ZR_IniRW& ini, const char* key, uint16_t ftpPort) {
    int64_t v = 0;
    Read r = readNumber(ini, "Norvo_ftp", key, v);
    if (r == Read::kNumber && static_cast<uint16_t>(static_cast<uint64_t>(v)) != 0)
        return static_cast<uint16_t>(static_cast<uint64_t>(v));
    return ftpPort < 2 ? 20 : static_cast<uint16_t>(ftpPort - 1);
}

}  // namespace

int listHostIpv4(uint32_t table[kMaxHostAddresses]) {
    std::vector<platform::InterfaceAddress> list;
    if (!platform::interfaceAddresses(list)) return 0;
    int n = 0;
    for (const auto& a : list) {
        if (n == kMaxHostAddresses) break;
        if (a.address.family != platform::AddressFamily::kIpv4 || a.address.ipv4 == 0) continue;
        table[n++] = a.address.ipv4;
    }
    return n;
}

int listHostIpv6(uint8_t table[kMaxHostAddresses][16]) {
    std::vector<platform::InterfaceAddress> list;
    if (!platform::interfaceAddresses(list)) return 0;
    static const uint8_t kZero[16] = {};
    int n = 0;
    for (const auto& a : list) {
        if (n == kMaxHostAddresses) break;
        if (a.address.family != platform::AddressFamily::kIpv6 || std::memcmp(a.address.ipv6, kZero, 16) == 0)
            continue;
        std::memcpy(table[n++], a.address.ipv6, 16);
    }
    return n;
}

std::vector<std::string> settingsSummaryLines(const ZR_IniRW& ini) {
    std::vector<std::string> out;
    int64_t v = 0;
    Read r;

    // Protocols and implicit mode.
    r = readNumber(ini, "Norvo_ftp", "Service_enablev4", v);
    out.push_back(r == Read::kMissing ? std::string("Ipv4 protocl: not found")
                                      : format("Ipv4 protocl: %s", enableWord(asInt(r, v, 1))));
    r = readNumber(ini, "Norvo_ftp", "Service_enablev6", v);
    out.push_back(r == Read::kMissing ? std::string("Ipv6 protocl: not found")
                                      : format("Ipv6 protocl: %s", enableWord(asInt(r, v, 1))));
    r = readNumber(ini, "Norvo_ftp", "Implicit_mode", v);
    const int32_t implicit = r == Read::kMissing ? 0 : asInt(r, v, 0);
    out.push_back(format("Implicit mode : %s", enableWord(implicit)));

    // FTP ports of both families, each followed by its implicit-TLS port when that mode is on.
    const struct {
        const char* portKey;
        const char* implicitKey;
        const char* line;
        const char* missing;
        const char* implicitLine;
    } families[2] = {
        {"Service_portv4", "Service_implicitv4", "Ftp service port (ipv4): %u", "Ftp service port (ipv4): not found",
         "Implicit port ipv4: %u"},
        {"Service_portv6", "Service_implicitv6", "Ftp service port (ipv6): %u", "Ftp service port (ipv6): not found",
         "Implicit port ipv6: %u"},
    };
    for (const auto& f : families) {
        r = readNumber(ini, "Norvo_ftp", f.portKey, v);
        uint16_t port = 0;
        if (r == Read::kMissing) {
            out.emplace_back(f.missing);
        } else {
            port = asPort16(r, v, 21);
            out.push_back(format(f.line, static_cast<unsigned>(port)));
        }
        if (implicit != 0)
            out.push_back(format(f.implicitLine, static_cast<unsigned>(derivedImplicitPort(ini, f.implicitKey, port))));
    }

    r = readNumber(ini, "Norvo_ftp", "Basic_dataport", v);
    out.push_back(r == Read::kMissing ? std::string("Basic ftp data port: default 0")
                                      : format("Basic ftp data port: %u", static_cast<unsigned>(asInt(r, v, 0))));
    r = readNumber(ini, "Norvo_ftp", "Max_users", v);
    out.push_back(r == Read::kMissing ? std::string("Max user: not found") : format("Max user: %d", asInt(r, v, 32)));

    intRow(out, ini, "Norvo_extend", "Econ_portv4", "Fix data port (ipv4): %u", "Fix data port (ipv4): not found", 2020);
    intRow(out, ini, "Norvo_extend", "Econ_portv6", "Fix data port (ipv6): %u", "Fix data port (ipv6): not found", 2020);
    intRow(out, ini, "Norvo_http", "Service_portv4", "Http stream service  port (ipv4): %u",
           "Http stream service  port (ipv4): not found", 80);
    intRow(out, ini, "Norvo_http", "Service_portv6", "Http stream service  port (ipv6): %u",
           "Http stream service  port (ipv6): not found", 8080);
    intRow(out, ini, "Norvo_http", "Service_sslv4port", "Https stream service  port (ipv4): %u",
           "Https stream service  port (ipv4): not found", 8081);
    intRow(out, ini, "Norvo_http", "Service_sslv6port", "Https stream service  port (ipv6): %u",
           "Https stream service  port (ipv6): not found", 8081);

    r = readNumber(ini, "Norvo_http", "Enable_httpsv4", v);
    if (r == Read::kNumber && asInt(r, v, 0) != 0) out.emplace_back("Https stream service (ipv4) : Enabled");
    if (ini.getInt("Norvo_http", "Enable_httpsv6", 0) != 0) out.emplace_back("Https stream service (ipv6) : Enabled");

    presenceRow(out, ini, "Norvo_http", "Max_session", "Http stream max session: %d", 72);
    presenceRow(out, ini, "Norvo_filemap", "Max_items", "File map max items: %d", 280);
    poolRow(out, ini, "Norvo_threadpool", "Thread pool set: max=%d high=%d low=%d", "Thread pool set: not found",
            {{{"Pool_maxthread", 128}, {"Pool_high", 20}, {"Pool_low", 5}}});
    poolRow(out, ini, "Norvo_memorypool", "Memory pool set: file block=%d big=%d middle=%d",
            "Memory pool set: not found", {{{"Mpool_large", 36}, {"Mpool_big", 25}, {"Mpool_middle", 22}}});
    out.emplace_back(ini.getInt("Norvo_backup", "Enable_backup", 0) != 0 ? "Auto backup daemon: Enabled"
                                                                          : "Auto backup daemon: Disabled");
    out.emplace_back(ini.getInt("NSvrMailSet", "Enable_Sendmail", 0) != 0 ? "Ipv6 email dns daemon: Enabled"
                                                                           : "Ipv6 email dns daemon: Disabled");
    out.push_back(format("Ip wall set : ipv4=%s ipv6=%s", enableWord(ini.getInt("Norvo_Ipwall", "Ipv4_ipwall", 1)),
                         enableWord(ini.getInt("Norvo_Ipwallt", "Ipv6_ipwall", 1))));
    out.push_back(format("Ftp shake code : %" PRId64, ini.getInt64("Norvo_option", "Ftp_shakecode", 0)));
    return out;
}

std::vector<std::string> informationLines(const std::string& programFolder, bool admin) {
    std::vector<std::string> out;
    const std::string path = programFolder + "/config/" + "set.ini";
    out.push_back(format(kVersionLine, kVersionMajor, kVersionMinor, kReleaseYear, kReleaseMonth, kReleaseNumber));
    out.emplace_back(" ");

    uint32_t v4[kMaxHostAddresses];
    const int n4 = listHostIpv4(v4);
    for (int i = 0; i < n4; ++i)
        out.push_back(format("Ipv4: %u.%u.%u.%u", (v4[i] >> 24) & 255u, (v4[i] >> 16) & 255u, (v4[i] >> 8) & 255u,
                             v4[i] & 255u));
    uint8_t v6[kMaxHostAddresses][16];
    const int n6 = listHostIpv6(v6);
    for (int i = 0; i < n6; ++i) {
        char text[kIpv6TextSize];
        ipv6ToText(v6[i], text);
        out.push_back(std::string("Ipv6: ") + text);
    }

    if (!admin) out.emplace_back(kWarningNotAdmin);
    out.emplace_back(kConfigData);

    ZR_IniRW ini;
    setupReader(ini);
    if (!ini.load(path)) return out;
    std::vector<std::string> summary = settingsSummaryLines(ini);
    out.insert(out.end(), summary.begin(), summary.end());
    return out;
}

}  // namespace admin
