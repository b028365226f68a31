// The service's settings loader: reads set.ini into ServerSettings with the service's own
// fallbacks, clamps and legacy keys. The file is only read, never written.
#include "service/runtime/serversettings.h"

#include <cstring>
#include <string>
#include <string_view>

#include "foundations/descramble.h"
#include "foundations/hex.h"
#include "foundations/programtext.h"
#include "platform/file.h"
#include "service/ftp/vpath.h"
#include "stores/inirw.h"
#include "stores/setinikeys.h"

namespace {

// Defaults shared with the administrator tool.
constexpr const char* kDefaultTlsKeyPass = setini_defaults::kTlsKeyPass;
constexpr const char* kDefaultMailSubject = setini_defaults::kMailSubject;
constexpr const char* kDefaultKeyFile = setini_defaults::kTlsKeyFile;
constexpr const char* kDefaultCertFile = setini_defaults::kTlsCertFile;
constexpr const char* kInstallDirMark = setini_defaults::kInstallDirMark;
// The scrambled password is hex, two characters to a byte, so the longest one needs 499 / 2 + 1 =
// 250 bytes in readMailPassword's buffer.
constexpr int kMailScrambledMax = 499;
constexpr int kMailPasswordMax = 128;

// The six characters are spelled out so that the answer does not depend on the locale and a char
// with a negative value is a plain mismatch.
bool isIniSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads keys by the reading rules every set.ini reader shares: the raw text after '=',
// leading white space skipped, numbers as the longest decimal prefix, texts bounded.
class Reader {
public:
    // Keeps a reference, not a copy, so the ZR_IniRW must outlive the Reader.
    explicit Reader(const ZR_IniRW& ini) : ini_(ini) {}

    // Tests presence and does not look at the value: a key whose value cannot be used still counts
    // as there.
    bool has(const char* section, const char* key) const {
        return ini_.getValue(section, key) != nullptr;
    }

    // The current key, or its legacy key when the current one is missing and the legacy one
    // is present. Null when neither is there.
    const char* raw(const char* section, const char* key, const char* legacySection = nullptr,
                    const char* legacyKey = nullptr) const {
        // The legacy key is asked for when the current one is missing, not when its value is bad.
        // If Basic_dataport does not parse, the caller takes its own fallback even though the old
        // Port_DataBasic holds a good port.
        const char* v = ini_.getValue(section, key);
        if (!v && legacySection) v = ini_.getValue(legacySection, legacyKey);
        return v;
    }

    // The raw values of an IPv4 / IPv6 pair: both from the legacy section when the IPv4 key is
    // missing and its legacy key is there, so that the two never come from different
    // generations of the file.
    struct Pair {
        const char* v4;
        const char* v6;
    };
    Pair pair(const char* section, const char* key4, const char* key6, const char* legacySection,
              const char* legacy4, const char* legacy6) const {
        // The IPv4 key decides for both values. With Port_Service=2121 in the legacy section, no
        // Service_portv4 and no Port_Serviceipv6, v6 comes back null and the IPv6 port takes its
        // default, even if Service_portv6 is set.
        if (!has(section, key4) && has(legacySection, legacy4))
            return {ini_.getValue(legacySection, legacy4), ini_.getValue(legacySection, legacy6)};
        return {ini_.getValue(section, key4), ini_.getValue(section, key6)};
    }

    // A missing key and an unparsable value give the same false, so callers need one fallback path
    // for both.
    static bool number(const char* rawValue, int64_t& out) {
        return rawValue != nullptr && ZR_IniRW::parseDecimal(rawValue, out);
    }

    static uint8_t flag(const char* rawValue, uint8_t fallback) {
        int64_t v;
        if (!number(rawValue, v)) return fallback;
        // Tested on the low 32 bits: 2 and -1 both give 1, while 4294967296 gives 0.
        return static_cast<int32_t>(v) != 0 ? 1 : 0;
    }

    // Text of at most `limit` characters: L = 0 or L above the limit gives false (the caller
    // then takes its empty text or default); the copy loses its trailing white space.
    static bool text(const char* rawValue, std::size_t limit, std::string& out, bool* tooLong = nullptr) {
        // Cleared before any return, so a false result leaves an empty text. Callers that reuse
        // one string for several keys and ignore the result depend on this; otherwise the previous
        // key's text would be stored under the next one.
        out.clear();
        if (tooLong) *tooLong = false;
        if (!rawValue) return false;
        while (*rawValue && isIniSpace(*rawValue)) ++rawValue;
        std::size_t n = std::strlen(rawValue);
        if (n == 0) return false;
        // The length is measured before the trailing white space is dropped, so a text of exactly
        // `limit` characters followed by one space is refused. A long text is refused, not cut,
        // because a shortened path or address would name something else.
        if (n > limit) {
            if (tooLong) *tooLong = true;
            return false;
        }
        while (n > 0 && isIniSpace(rawValue[n - 1])) --n;
        // The leading white space is gone, so the first character stops the trim and n is at least
        // 1 here: a true result never comes with an empty text.
        out.assign(rawValue, n);
        return true;
    }

private:
    const ZR_IniRW& ini_;
};

// The size is taken from the array type, so this works for real arrays and not for a char pointer.
// A longer source is cut to N - 1 characters and the terminator is written in either case.
template <std::size_t N>
void copyText(char (&dst)[N], std::string_view src) {
    std::size_t n = src.size() < N - 1 ? src.size() : N - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

// A number in the setting's own width: the low bits are kept before any test (-1 read as a
// 16-bit port is 65535, as a 32-bit unsigned count 4294967295).
template <typename T>
bool readNumber(const char* rawValue, T& out) {
    // On false, out is left as it was. Callers pass an uninitialised variable and must test the
    // result before they read it.
    int64_t v;
    if (!Reader::number(rawValue, v)) return false;
    out = static_cast<T>(v);
    return true;
}

bool readPort(const char* rawValue, uint16_t& out) { return readNumber(rawValue, out); }
bool readInt(const char* rawValue, int32_t& out) { return readNumber(rawValue, out); }

// The fallback for a missing or unparsable value; else the low bound's replacement, then (when
// that did not apply) the high one's.
template <typename T>
T readClamped(const char* rawValue, T fallback, T low, T lowValue, T high, T highValue) {
    // The replacement need not be the bound it guards: with low 12, lowValue 48, high 120 and
    // highValue 120, a value of 5 becomes 48, 12 stays 12 and 500 becomes 120. The fallback is
    // returned without being tested against the bounds.
    T v;
    if (!readNumber(rawValue, v)) return fallback;
    if (v < low) return lowValue;
    if (v > high) return highValue;
    return v;
}

// Fixes T for the template. A call that mixes int literals with INT64_MAX would otherwise deduce
// two types for one parameter and not compile.
int64_t readInt64Clamped(const char* rawValue, int64_t fallback, int64_t low, int64_t lowValue,
                         int64_t high, int64_t highValue) {
    return readClamped(rawValue, fallback, low, lowValue, high, highValue);
}

// The value is narrowed to 32 bits before the bounds are tested, so 4294967297 is judged as 1.
int32_t readIntClamped(const char* rawValue, int32_t fallback, int32_t low, int32_t lowValue,
                       int32_t high, int32_t highValue) {
    return readClamped(rawValue, fallback, low, lowValue, high, highValue);
}

// Compared without sign: a negative value counts as a very large one.
uint32_t readUintClamped(const char* rawValue, uint32_t fallback, uint32_t low, uint32_t lowValue,
                         uint32_t high, uint32_t highValue) {
    return readClamped(rawValue, fallback, low, lowValue, high, highValue);
}

// A folder setting in the service's form: '/' separators, no trailing '/' or white space
// (one character always stays), and a safe local path; anything else becomes empty.
std::string normaliseFolder(std::string text) {
    // Backslashes are turned first, so that a trailing one is trimmed below like a trailing '/'.
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    if (text.size() > 1 && text.back() == '/') {
        // Slashes and white space are removed in any mixture, so "/data/ /" becomes "/data".
        // Stopping at one character keeps the root folder "/" from becoming empty.
        std::size_t n = text.size();
        while (n > 1 && (text[n - 1] == '/' || isIniSpace(text[n - 1]))) --n;
        text.resize(n);
    }
    if (!isSafeLocalPath(text)) text.clear();
    return text;
}

// Refuses control characters, CR and LF among them, which would end a header line early, and every
// byte above 126, so UTF-8 text outside ASCII fails too. An empty text passes.
bool isPrintableAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c < 32 || c > 126) return false;
    }
    return true;
}

// Expands "?InstallDir?" in a TLS file name to the program folder and checks the result.
std::string expandTlsFile(std::string name, const char* programFolder) {
    if (name.empty()) return name;
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    // A name without the mark leaves here with just its separators changed; the steps below apply
    // to an expanded name.
    if (name.find(kInstallDirMark) == std::string::npos) return name;
    std::string folder = programFolder ? programFolder : "";
    // The slash is added whether or not the folder already ends in one. A folder "/opt/app/" and a
    // name "?InstallDir?/config/a.pem" first give "/opt/app///config/a.pem"; collapseSlashes below
    // reduces the run.
    folder += '/';
    std::string out;
    std::size_t pos = 0;
    const std::size_t markLen = std::strlen(kInstallDirMark);
    for (;;) {
        std::size_t at = name.find(kInstallDirMark, pos);
        if (at == std::string::npos) break;
        out.append(name, pos, at - pos);
        out += folder;
        // The search goes on behind the mark in the original name and never looks at the inserted
        // folder, so the loop ends even if the folder's own path contains the mark.
        pos = at + markLen;
    }
    out.append(name, pos, std::string::npos);
    collapseSlashes(out);
    // Tested after expansion, because the folder adds to the length and to the path. A name that
    // is too long becomes empty instead of being cut to a different file's path.
    if (!isSafeLocalPath(out) || out.size() > static_cast<std::size_t>(kTlsFileMax)) out.clear();
    return out;
}

// The mail password: a scrambled Mail_spassword wins over the clear Mail_password.
void readMailPassword(const Reader& r, char (&out)[kMailNameMax + 2]) {
    // Set first, so that the password is empty when neither key gives one.
    out[0] = 0;
    std::string scrambled;
    if (Reader::text(r.raw("NSvrMailSet", "Mail_spassword"), kMailScrambledMax, scrambled) &&
        scrambled.size() >= 8) {
        // Zero-filled and one byte longer than the decoded data: 8 hex characters give 4 bytes in
        // a buffer of 5. The spare zero ends the string for the strlen below.
        std::string bytes(scrambled.size() / 2 + 1, '\0');
        int n = hexToBytes(scrambled.data(), static_cast<int>(scrambled.size()),
                           reinterpret_cast<uint8_t*>(bytes.data()));
        int clearLength = 0;
        if (n > 0 &&
            descramblePassword(reinterpret_cast<uint8_t*>(bytes.data()), n, kScrambleKeyText,
                               static_cast<int>(kScrambleKeyTextLength), kProgramText,
                               static_cast<int>(kProgramTextLength), &clearLength) == kDescrambleOk) {
            // The password ends at its first zero byte. An empty one, or one above 128 characters,
            // is not taken, and control falls through to the clear key.
            std::size_t len = std::strlen(bytes.c_str());
            if (len >= 1 && len <= static_cast<std::size_t>(kMailPasswordMax)) {
                copyText(out, std::string_view(bytes.c_str(), len));
                return;
            }
        }
    }
    // Reached when the scrambled key is missing, shorter than 8 characters, gives no bytes, does
    // not descramble or has a length out of range, so a damaged scrambled value does not hide a
    // usable clear one.
    std::string clear;
    if (Reader::text(r.raw("NSvrMailSet", "Mail_password"), kMailNameMax, clear)) copyText(out, clear);
}

// One TLS file name (step order: Tls_config, then NSvrSetStr where allowed, then the default).
std::string readTlsFile(const Reader& r, const char* key, const char* legacyKey, bool legacyAllowed,
                        const char* defaultName) {
    std::string name;
    const char* v = r.raw("Tls_config", key);
    if (v) {
        // tooLong separates the two ways text can fail. A present but empty name is a deliberate
        // "no file" and returns empty; one that is too long is treated as missing and goes on to
        // the legacy key and the default.
        bool tooLong = false;
        if (Reader::text(v, kSettingsFolderMax, name, &tooLong)) return name;
        if (!tooLong) return std::string();  // present and empty: no default
    }
    // The result is not needed: a legacy value that is missing, empty or too long leaves name
    // empty, and the default then applies.
    if (legacyAllowed) Reader::text(r.raw("NSvrSetStr", legacyKey), kSettingsFolderMax, name);
    if (name.empty()) name = defaultName;
    return name;
}

}  // namespace

// Gives settings that have not been read from a file an encode string. readServerSettings later
// overwrites it with the file's text or its own default.
ServerSettings::ServerSettings() { copyText(mail.Encode_string, kProgramText); }

// Fills s section by section; a bad value takes a fallback and does not stop the reading. The
// order matters where one setting builds on another: Debug_mode before Log_level, the TLS switches
// before the must-TLS ones, the plain ports before the implicit and HTTPS ports, and the FTP
// firewall before its HTTP copy.
void readServerSettings(ServerSettings& s, const ZR_IniRW& ini, const char* programFolder) {
    const Reader r(ini);
    std::string text;

    // Norvo_global.
    s.Debug_mode = Reader::flag(r.raw("Norvo_global", "Debug_mode"), 0);

    // Norvo_ftp.
    {
        auto v = r.pair("Norvo_ftp", "Service_enablev4", "Service_enablev6", "NSvrSet", "Ipv4_Enable",
                        "Ipv6_Enable");
        s.Service_enablev4 = Reader::flag(v.v4, 1);
        s.Service_enablev6 = Reader::flag(v.v6, 1);
    }
    s.Service_ipv4tls = Reader::flag(r.raw("Norvo_ftp", "Service_ipv4tls"), 1);
    s.Service_ipv6tls = Reader::flag(r.raw("Norvo_ftp", "Service_ipv6tls"), 1);
    // With TLS off for the family, the demand for a TLS login is dropped whatever the file says,
    // as no client could meet it.
    s.Login_v4musttls = s.Service_ipv4tls ? Reader::flag(r.raw("Norvo_ftp", "Login_v4musttls"), 0) : 0;
    s.Login_v6musttls = s.Service_ipv6tls ? Reader::flag(r.raw("Norvo_ftp", "Login_v6musttls"), 0) : 0;
    s.Net_typev4 = readIntClamped(r.raw("Norvo_ftp", "Net_typev4"), 0, 0, 0, 2, 0);
    s.Net_typev6 = readIntClamped(r.raw("Norvo_ftp", "Net_typev6"), 0, 0, 0, 2, 0);
    {
        auto v = r.pair("Norvo_ftp", "Service_portv4", "Service_portv6", "NSvrSet", "Port_Service",
                        "Port_Serviceipv6");
        uint16_t p;
        // p has a value only when readPort succeeded, so the order of the && matters. Ports 0 and
        // 1 are replaced by 21, which also keeps the implicit port derived below, one less than
        // this one, from becoming 0.
        s.Service_portv4 = readPort(v.v4, p) && p > 1 ? p : 21;
        s.Service_portv6 = readPort(v.v6, p) && p > 1 ? p : 21;
    }
    s.No_syshiddenfile = Reader::flag(r.raw("Norvo_ftp", "No_syshiddenfile"), 1);
    s.Extend_security = Reader::flag(r.raw("Norvo_ftp", "Extend_security"), 0);
    s.No_cmdextend = Reader::flag(r.raw("Norvo_ftp", "No_cmdextend"), 1);
    s.Random_failresponse = Reader::flag(r.raw("Norvo_ftp", "Random_failresponse"), 0);
    s.Implicit_mode = Reader::flag(r.raw("Norvo_ftp", "Implicit_mode"), 0);
    {
        uint16_t p;
        s.Service_implicitv4 = readPort(r.raw("Norvo_ftp", "Service_implicitv4"), p) ? p : 0;
        s.Service_implicitv6 = readPort(r.raw("Norvo_ftp", "Service_implicitv6"), p) ? p : 0;
        if (s.Implicit_mode) {
            // 0 means that no implicit port was given; in implicit mode the port just below the
            // service port is used, for example 2120 for 2121. With the mode off, the 0 stays.
            if (s.Service_implicitv4 == 0) s.Service_implicitv4 = static_cast<uint16_t>(s.Service_portv4 - 1);
            if (s.Service_implicitv6 == 0) s.Service_implicitv6 = static_cast<uint16_t>(s.Service_portv6 - 1);
        }
    }
    s.No_portmode = Reader::flag(r.raw("Norvo_ftp", "No_portmode"), 0);
    s.Bbs_enable = Reader::flag(r.raw("Norvo_ftp", "Bbs_enable"), 1);
    s.Loginfail_blackip = Reader::flag(r.raw("Norvo_ftp", "Loginfail_blackip"), 0);
    s.No_ftpplainpass = Reader::flag(r.raw("Norvo_ftp", "No_ftpplainpass"), 0);
    {
        uint16_t p;
        if (readPort(r.raw("Norvo_ftp", "Basic_dataport", "NSvrSet", "Port_DataBasic"), p)) {
            // The range is tested after the cut to 16 bits: 70000 becomes 4464 and is accepted,
            // while 2047 and 64000 give 0, the same as a missing key.
            s.Basic_dataport = (p < 2048 || p > 63999) ? 0 : p;
        } else {
            s.Basic_dataport = 0;
        }
        if (readPort(r.raw("Norvo_ftp", "Max_users"), p)) {
            // Too small and too large are replaced differently: 0 and 1 give 20, 64 and above give
            // 63, and -1, read as 65535, also gives 63. A missing key gives 32.
            s.Max_users = p <= 1 ? 20 : (p >= 64 ? 63 : p);
        } else {
            s.Max_users = 32;
        }
        if (readPort(r.raw("Norvo_ftp", "Unsafe_limitrandomepasvportnum"), p)) {
            s.Unsafe_limitrandomepasvportnum = (p < 3 || p > 15) ? 0 : p;
        } else {
            s.Unsafe_limitrandomepasvportnum = 0;
        }
    }

    // Norvo_extend.
    {
        auto v = r.pair("Norvo_extend", "Econ_portv4", "Econ_portv6", "NSvrSet", "Port_FixDataConnect",
                        "Port_FixDataConnectIPV6");
        uint16_t p;
        // Ports up to and including 1024 are replaced by 2020, separately for each family.
        s.Econ_portv4 = readPort(v.v4, p) && p > 1024 ? p : 2020;
        s.Econ_portv6 = readPort(v.v6, p) && p > 1024 ? p : 2020;
    }
    // A value below 12 is raised to 60 and not to 12, so a wait of 5 seconds becomes a minute
    // while 12 is kept.
    s.Econn_connecttimeout = readInt64Clamped(r.raw("Norvo_extend", "Econn_connecttimeout"), 60, 12, 60, 120, 120);
    s.Econn_datawaittimeout = readInt64Clamped(r.raw("Norvo_extend", "Econn_datawaittimeout"), 72, 12, 65, 128, 128);
    s.Use_accountsha = Reader::flag(r.raw("Norvo_extend", "Use_accountsha"), 0);
    s.Filehash_adminonly = Reader::flag(r.raw("Norvo_extend", "Filehash_adminonly"), 1);
    s.Ftp_jointcrc = Reader::flag(r.raw("Norvo_extend", "Ftp_jointcrc"), 1);
    s.List_compatible = Reader::flag(r.raw("Norvo_extend", "List_compatible", "NSvrSet", "Ftp_Listextendpara"), 0);
    s.No_internetmap = Reader::flag(r.raw("Norvo_extend", "No_internetmap"), 0);
    s.Ftp_autoremovelastmap = Reader::flag(r.raw("Norvo_extend", "Ftp_autoremovelastmap"), 1);
    {
        int64_t v;
        // A present Log_level shuts out the old key even if it does not parse. With neither key
        // there, the level already in s is kept and merely brought into 0 to 5 below.
        if (const char* cur = r.raw("Norvo_extend", "Log_level")) {
            s.Log_level = Reader::number(cur, v) ? static_cast<int32_t>(v) : 1;
        } else if (const char* old = r.raw("NSvrSet", "Log_Level")) {
            if (Reader::number(old, v)) {
                int32_t level = static_cast<int32_t>(v);
                // An old level of 100 or more means the highest level; 6 to 99 also end at 5
                // through the clamp below.
                s.Log_level = level >= 100 ? 5 : level;
            } else {
                s.Log_level = 1;
            }
        }
        if (s.Log_level < 0) s.Log_level = 0;
        if (s.Log_level > 5) s.Log_level = 5;
        // Comes after the clamps so that debug mode overrides whatever level the file asks for.
        if (s.Debug_mode) s.Log_level = 5;
    }
    {
        int64_t v;
        if (Reader::number(r.raw("Norvo_extend", "Log_maxsize"), v)) {
            // Values under 3 MiB, negative ones included, become 0, and those from there up to 8
            // MiB are raised to 8 MiB: 3000000 gives 0 and 5000000 gives 8388608. There is no
            // upper limit; a missing key gives 2 GiB.
            if (v < 3145728) v = 0;
            else if (v < 8388608) v = 8388608;
            s.Log_maxsize = v;
        } else {
            s.Log_maxsize = 2147483648LL;
        }
    }
    s.Sublog_maxsize = readIntClamped(r.raw("Norvo_extend", "Sublog_maxsize"), 73728, 32768, 65536, 262144, 262144);
    s.Sublog_flushtime = readInt64Clamped(r.raw("Norvo_extend", "Sublog_flushtime"), 600, 60, 300, 1200, 1200);
    {
        Reader::text(r.raw("Norvo_extend", "Log_path"), kSettingsFolderMax, text);
        std::string folder = normaliseFolder(text);
        // The logs go to config/ when the folder does not exist.
        platform::FileStat st;
        // Checked once, at load time, and the folder is not created here: one made later counts
        // from the next load on.
        if (!folder.empty() && !(platform::statPath(folder.c_str(), st) == 0 && st.isDir)) folder.clear();
        copyText(s.Log_path, folder);
    }

    // Norvo_option.
    s.Command_protect = readIntClamped(r.raw("Norvo_option", "Command_protect"), 0, INT32_MIN, INT32_MIN,
                                       INT32_MAX, INT32_MAX);
    s.Connect_timeout = readIntClamped(r.raw("Norvo_option", "Connect_timeout"), 60, 12, 48, 120, 120);
    s.Joint_cmdtimeout = readIntClamped(r.raw("Norvo_option", "Joint_cmdtimeout"), 120, 16, 65, 300, 300);
    s.Gip6_all = Reader::flag(r.raw("Norvo_option", "Gip6_all"), 1);
    s.Removelong_onipv6change = Reader::flag(r.raw("Norvo_option", "Removelong_onipv6change"), 0);
    s.Ftp_shakecode = readInt64Clamped(r.raw("Norvo_option", "Ftp_shakecode", "NSvrSet", "Code_Shake"), 0, 0, 0,
                                       INT64_MAX, INT64_MAX);
    // This bounds the waits on the data connection in sendFileLoop, receiveFileLoop and
    // receiveThroughBuffer. A value below 60 becomes 120, one above 720 becomes 720.
    s.File_transfertimeout = readInt64Clamped(r.raw("Norvo_option", "File_transfertimeout"), 300, 60, 120, 720, 720);
    s.Noop_timeout = readInt64Clamped(r.raw("Norvo_option", "Noop_timeout"), 610, 480, 600, 1200, 1200);
    s.Login_timeout = readInt64Clamped(r.raw("Norvo_option", "Login_timeout"), 180, 60, 180, 600, 600);
    s.Make_reportfile = Reader::flag(r.raw("Norvo_option", "Make_reportfile"), 1);
    s.Limit_4kbuff = Reader::flag(r.raw("Norvo_option", "Limit_4kbuff"), 0);

    // Norvo_http.
    ZR_HttpSettings& h = s.http;
    h.Max_session = readIntClamped(r.raw("Norvo_http", "Max_session"), 72, 16, 48, 180, 180);
    {
        uint16_t p;
        // Unlike the FTP ports, the two families are read separately here: the IPv4 port alone has
        // a legacy key, and only 0 is refused.
        s.Http_portv4 = readPort(r.raw("Norvo_http", "Service_portv4", "NSvrSet", "Http_serviceport"), p) && p != 0
                            ? p : 8080;
        s.Http_portv6 = readPort(r.raw("Norvo_http", "Service_portv6"), p) && p != 0 ? p : 8080;
        s.Enable_httpsv4 = Reader::flag(r.raw("Norvo_http", "Enable_httpsv4"), 0);
        s.Enable_httpsv6 = Reader::flag(r.raw("Norvo_http", "Enable_httpsv6"), 0);
        if (readPort(r.raw("Norvo_http", "Service_sslv4port"), p)) {
            // Two listeners cannot share a port, so an HTTPS port equal to the plain one moves up
            // by one: 8080 for both gives 8081. Http_portv4 must therefore be read first.
            s.Service_sslv4port = p == s.Http_portv4 ? static_cast<uint16_t>(p + 1) : p;
        } else {
            s.Service_sslv4port = 8081;
        }
        if (readPort(r.raw("Norvo_http", "Service_sslv6port"), p)) {
            s.Service_sslv6port = p == s.Http_portv6 ? static_cast<uint16_t>(p + 1) : p;
        } else {
            s.Service_sslv6port = 8081;
        }
    }
    h.File_sendtimeout = readIntClamped(r.raw("Norvo_http", "File_sendtimeout"), 1200, 600, 1000, 2800, 2800);
    h.Get_timeout = readIntClamped(r.raw("Norvo_http", "Get_timeout"), 55, 12, 48, 120, 120);
    h.Http_mimetype = readIntClamped(r.raw("Norvo_http", "Http_mimetype"), 10, 0, 10, 10, 10);
    h.Http_protectmode = Reader::flag(r.raw("Norvo_http", "Http_protectmode"), 1);
    h.Http_send404 = Reader::flag(r.raw("Norvo_http", "Http_send404"), 1);
    h.Http_badhead404 = Reader::flag(r.raw("Norvo_http", "Http_badhead404"), 0);
    // These are copies, not links, so they are taken after the shared values have their final
    // form, Log_level after its clamps and the debug override. A later change to s does not reach
    // them.
    h.Service_enablev4 = s.Service_enablev4;
    h.Service_enablev6 = s.Service_enablev6;
    h.Enable_httpsv4 = s.Enable_httpsv4;
    h.Enable_httpsv6 = s.Enable_httpsv6;
    h.Debug_mode = s.Debug_mode;
    h.Net_typev4 = s.Net_typev4;
    h.Net_typev6 = s.Net_typev6;
    h.Log_level = s.Log_level;
    h.Service_portv4 = s.Http_portv4;
    h.Service_sslv4port = s.Service_sslv4port;
    h.Service_portv6 = s.Http_portv6;
    h.Service_sslv6port = s.Service_sslv6port;

    // Norvo_filemap.
    {
        ZR_MapSettings& m = s.map;
        int32_t v;
        if (readInt(r.raw("Norvo_filemap", "Max_items"), v)) {
            // Cut to 16 bits before the limits apply, so -1 becomes 65535 and ends at 512, while
            // 65536 becomes 0 and ends at 72.
            uint16_t items = static_cast<uint16_t>(v);
            m.Max_items = items < 72 ? 72 : (items > 512 ? 512 : items);
        } else {
            m.Max_items = 280;
        }
        m.Timeout_longmap = readInt64Clamped(r.raw("Norvo_filemap", "Timeout_longmap"), 129600, 3601, 129600, 432000, 432000);
        m.Timeout_media = readInt64Clamped(r.raw("Norvo_filemap", "Timeout_media"), 480, 120, 480, 1200, 1200);
        m.Timeout_normal = readInt64Clamped(r.raw("Norvo_filemap", "Timeout_normal"), 300, 72, 300, 1200, 1200);
        m.Http_mimetype = h.Http_mimetype;
    }

    // Norvo_backup.
    s.Enable_backup = Reader::flag(r.raw("Norvo_backup", "Enable_backup", "NTimerBackup", "Enable_backup"), 0);
    s.Backup_checktime = Reader::flag(r.raw("Norvo_backup", "Backup_checktime"), 1);
    s.Backup_nosyshidden = Reader::flag(r.raw("Norvo_backup", "Backup_nosyshidden"), 1);
    s.Backup_syncmode = Reader::flag(r.raw("Norvo_backup", "Backup_syncmode"), 0);
    // At least a day, a week (168 hours) when the key is missing, and no upper limit.
    s.Backup_gaphours = readIntClamped(r.raw("Norvo_backup", "Backup_gaphours", "NTimerBackup", "Backup_gaphours"),
                                       168, 24, 24, INT32_MAX, INT32_MAX);
    {
        int32_t v;
        if (readInt(r.raw("Norvo_backup", "Backup_exectime", "NTimerBackup", "Backup_exectime"), v)) {
            // An hour of the day: 26 wraps to 2 and 24 to 0. Negative values are set to 0 first
            // because % keeps the sign in C++.
            s.Backup_exectime = (v < 0 ? 0 : v) % 24;
        } else {
            s.Backup_exectime = 2;
        }
    }
    {
        struct Folder {
            const char* key;
            char* out;
        } folders[] = {{"Backup_source_1", s.Backup_source_1},
                       {"Backup_source_2", s.Backup_source_2},
                       {"Backup_dest_1", s.Backup_dest_1},
                       {"Backup_dest_2", s.Backup_dest_2}};
        for (const Folder& f : folders) {
            // A key that is missing, empty or too long leaves text empty, so the setting is
            // written as empty and no earlier folder survives a reload.
            Reader::text(r.raw("Norvo_backup", f.key, "NTimerBackup", f.key), kSettingsFolderMax, text);
            std::string folder = normaliseFolder(text);
            // out is a bare pointer, so copyText cannot be used. The bound comes from the limit
            // given to Reader::text above; normaliseFolder never lengthens its text.
            std::memcpy(f.out, folder.c_str(), folder.size() + 1);  // at most 1279 + 1 bytes
        }
    }

    // Norvo_memorypool.
    s.Mpool_small = readIntClamped(r.raw("Norvo_memorypool", "Mpool_small"), 16, 5, 22, 56, 56);
    s.Mpool_middle = readIntClamped(r.raw("Norvo_memorypool", "Mpool_middle"), 15, 4, 12, 56, 56);
    s.Mpool_big = readIntClamped(r.raw("Norvo_memorypool", "Mpool_big"), 16, 4, 12, 36, 36);
    s.Mpool_large = readIntClamped(r.raw("Norvo_memorypool", "Mpool_large"), 28, 8, 20, 100, 100);

    // Norvo_threadpool (unsigned: -1 reads as 4294967295 and meets the high bound).
    s.Pool_low = readUintClamped(r.raw("Norvo_threadpool", "Pool_low"), 5, 2, 4, 12, 12);
    s.Pool_high = readUintClamped(r.raw("Norvo_threadpool", "Pool_high"), 16, 8, 12, 32, 32);
    s.Pool_maxthread = readUintClamped(r.raw("Norvo_threadpool", "Pool_maxthread"), 128, 16, 72, 256, 256);

    // Norvo_Ipwall, Norvo_Ipwallt, NSvrSet: the FTP firewall; the stream service's firewall
    // follows it with a threshold five higher.
    {
        ZR_FirewallSettings& w = s.ftpFirewall;
        w.Ipv4_ipwall = Reader::flag(r.raw("Norvo_Ipwall", "Ipv4_ipwall"), 1);
        w.Ipv6_ipwall = Reader::flag(r.raw("Norvo_Ipwallt", "Ipv6_ipwall"), 1);
        w.Max_trytimes = readUintClamped(r.raw("Norvo_Ipwall", "Max_trytimes"), 10, 5, 8, 72, 72);
        w.Record_seconds = readInt64Clamped(r.raw("Norvo_Ipwall", "Record_seconds"), 1200, 300, 600, 86400, 86400);
        w.Loop_scangapsec = readInt64Clamped(r.raw("Norvo_Ipwall", "Loop_scangapsec"), 100, 60, 72, 300, 300);
        w.Ipwall_listnum = readUintClamped(r.raw("Norvo_Ipwall", "Ipwall_listnum"), 128, 64, 64, 1024, 1024);
        w.Ipwall_prefixpblock = Reader::flag(r.raw("NSvrSet", "Ipwall_prefixpblock"), 0);
        w.webInstance = 0;

        ZR_FirewallSettings& web = s.httpFirewall;
        // Copied once all fields of w are set; the two that differ are changed afterwards. A field
        // added to w below this line would not reach the HTTP firewall.
        web = w;
        web.webInstance = 1;
        // Added to the clamped value and not clamped again: a file value of 3 becomes 8 for FTP
        // and 13 here, and the largest possible result is 77.
        web.Max_trytimes = w.Max_trytimes + 5;
    }

    // NSvrMailSet.
    {
        ZR_MailSettings& m = s.mail;
        m.Probe_Enum = Reader::flag(r.raw("NSvrMailSet", "Probe_Enum"), 1);
        // Kept in both structures, so code that changes one must change the other.
        s.Probe_Enum = m.Probe_Enum;
        m.Enable_Sendmail = Reader::flag(r.raw("NSvrMailSet", "Enable_Sendmail"), 0);
        m.Cert_Verify = Reader::flag(r.raw("NSvrMailSet", "Cert_Verify"), 0);
        m.Ipv6_Sendmail = Reader::flag(r.raw("NSvrMailSet", "Ipv6_Sendmail"), 0);
        m.Tls_Sendmail = Reader::flag(r.raw("NSvrMailSet", "Tls_Sendmail"), 1);
        uint16_t p;
        // 465 is the usual port for mail submission over TLS from the first byte, which fits
        // Tls_Sendmail being on by default.
        m.Server_port = readPort(r.raw("NSvrMailSet", "Server_port"), p) ? p : 465;
        // From one day up to 16 days (1382400 seconds); a missing key and a value under a day both
        // give 270000, which is 75 hours.
        m.Timer_Seconds = readInt64Clamped(r.raw("NSvrMailSet", "Timer_Seconds"), 270000, 86400, 270000, 1382399, 1382400);
        // A text of one character counts as unusable and takes the default, like a missing one.
        if (Reader::text(r.raw("NSvrMailSet", "Encode_string"), kMailNameMax, text) && text.size() >= 2) {
            copyText(m.Encode_string, text);
        } else {
            copyText(m.Encode_string, setini_defaults::kEncodeString);
        }
        Reader::text(r.raw("NSvrMailSet", "Server_addr"), kMailServerMax, text);
        copyText(m.Server_addr, text);
        Reader::text(r.raw("NSvrMailSet", "Mail_username"), kMailNameMax, text);
        copyText(m.Mail_username, text);
        readMailPassword(r, m.password);
        struct Address {
            const char* key;
            char* out;
        } addresses[] = {{"Mail_from", m.Mail_from},
                         {"Mail_sendto", m.Mail_sendto},
                         {"Mail_cc", m.Mail_cc},
                         {"Mail_cc1", m.Mail_cc1},
                         {"Mail_cc2", m.Mail_cc2}};
        for (const Address& a : addresses) {
            // The limit passed here is what keeps the memcpy below inside the address fields,
            // whose sizes are lost in the pointer table. A failed read stores an empty address.
            Reader::text(r.raw("NSvrMailSet", a.key), kMailAddressMax, text);
            std::memcpy(a.out, text.c_str(), text.size() + 1);  // at most 254 + 1 bytes
        }
        // The subject goes into a mail header line as it stands, so it must be printable ASCII.
        if (!Reader::text(r.raw("NSvrMailSet", "Mail_subject"), kMailAddressMax, text) || text == "." ||
            !isPrintableAscii(text)) {
            // Also taken for a missing, empty or overlong subject and for a single ".", so the
            // mail has a subject in each of these cases.
            text = kDefaultMailSubject;
        }
        copyText(m.Mail_subject, text);
    }

    // Tls_config; the legacy NSvrSetStr counts only for a file without Tls_privatekeypass.
    {
        // Decided by the presence of the key, not by its value, and applied to the pass phrase and
        // both file names alike, so the three never mix the old and new sections. An empty
        // Tls_privatekeypass still shuts out the legacy values.
        bool legacyAllowed = !r.has("Tls_config", "Tls_privatekeypass");
        std::string pass;
        if (!legacyAllowed) {
            Reader::text(r.raw("Tls_config", "Tls_privatekeypass"), kTlsPassMax, pass);
        } else {
            Reader::text(r.raw("NSvrSetStr", "TLS_privatekeypass"), kTlsPassMax, pass);
        }
        if (pass.empty()) pass = kDefaultTlsKeyPass;
        copyText(s.Tls_privatekeypass, pass);

        std::string keyFile = readTlsFile(r, "Tls_privatekeyfile", "TLS_privatekeyfile", legacyAllowed,
                                          kDefaultKeyFile);
        std::string certFile = readTlsFile(r, "TLS_certificatefile", "TLS_certificatefile", legacyAllowed,
                                           kDefaultCertFile);
        // Expanded after the choice, so a default name that contains the install mark is resolved
        // in the same way as one from the file.
        copyText(s.Tls_privatekeyfile, expandTlsFile(keyFile, programFolder));
        copyText(s.TLS_certificatefile, expandTlsFile(certFile, programFolder));
    }
}

// Each failure returns before readServerSettings runs, so a false result leaves settings
// untouched. On success, keys missing from the file go back to their fallbacks, apart from
// Log_level.
bool loadServerSettings(ServerSettings& settings, const char* iniPath, const char* programFolder) {
    if (iniPath == nullptr || iniPath[0] == 0) return false;
    platform::FileStat st;
    // Refuses a folder or a device before it is opened; opening a FIFO for reading could wait for
    // a writer and hold up the start.
    if (platform::statPath(iniPath, st) != 0 || !st.isRegular) return false;
    ZR_IniRW ini;
    // Set before load, so that the object is read-only from its first use of the file.
    ini.autoSave = 0;  // the service never writes set.ini
    if (!ini.load(iniPath)) return false;
    readServerSettings(settings, ini, programFolder);
    return true;
}
