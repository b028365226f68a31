// The service's settings loader: reads set.ini into ServerSettings. Section names, key names,
// fallbacks and clamps come from the stores' key table (the administrator tool reads the file
// by the same rows), with the service's own changes that serviceSetIniRule applies. Every
// value that is not used as written is reported as a warning line. The file is only read.
#include "service/core/serversettings.h"

#include <cinttypes>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/file.h"
#include "service/core/vpath.h"
#include "stores/inirw.h"
#include "stores/setinikeys.h"
#include "stores/storetext.h"

namespace {

namespace S = setini_sections;
namespace D = setini_defaults;
using F = ZR_SetForm;
using C = ZR_SetClamp;
using L = ZR_SetLegacy;

constexpr char kLegacyLogLevel[] = "Log_Level";  // NSvrSet, read only by the service
constexpr std::size_t kShownValueMax = 80;

bool isIniSpace(char c) {
    return zr_store::isSpace(c);
}

template <std::size_t N>
void copyText(char (&dst)[N], std::string_view src) {
    std::size_t n = src.size() < N - 1 ? src.size() : N - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// A value as a warning line shows it: quoted, on one line, shortened; secrets not at all.
std::string shownValue(const char* raw, bool secret) {
    if (secret) return "(hidden)";
    std::string_view v = raw ? raw : "";
    while (!v.empty() && isIniSpace(v.front())) v.remove_prefix(1);
    std::string out;
    for (std::size_t i = 0; i < v.size() && i < kShownValueMax; ++i)
        out += static_cast<unsigned char>(v[i]) < 32 ? '?' : v[i];
    if (v.size() > kShownValueMax) out += "...";
    return quoted(out);
}

std::string numberText(int64_t v) {
    return std::to_string(v);
}

// A folder setting in the service's form: '/' separators, no trailing '/' or white space
// (one character always stays), and a safe local path; anything else becomes empty.
std::string normaliseFolder(std::string text) {
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    if (text.size() > 1 && text.back() == '/') {
        std::size_t n = text.size();
        while (n > 1 && (text[n - 1] == '/' || isIniSpace(text[n - 1]))) --n;
        text.resize(n);
    }
    if (!isSafeLocalPath(text)) text.clear();
    return text;
}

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
    if (name.find(D::kInstallDirMark) == std::string::npos) return name;
    std::string folder = programFolder ? programFolder : "";
    folder += '/';
    std::string out;
    std::size_t pos = 0;
    const std::size_t markLen = std::strlen(D::kInstallDirMark);
    for (;;) {
        std::size_t at = name.find(D::kInstallDirMark, pos);
        if (at == std::string::npos) break;
        out.append(name, pos, at - pos);
        out += folder;
        pos = at + markLen;
    }
    out.append(name, pos, std::string::npos);
    collapseSlashes(out);
    if (!isSafeLocalPath(out) || out.size() > static_cast<std::size_t>(kTlsFileMax)) out.clear();
    return out;
}

// Where a value was read: the key itself or its legacy key.
struct Source {
    const char* section;
    const char* key;
};

// A text value: present (the key is there), and too long for its limit.
struct TextValue {
    std::string text;
    bool present = false;
    bool tooLong = false;
};

// Reads keys by their rules and notes every replaced value.
class SettingsReader {
public:
    SettingsReader(const ZR_IniRW& ini, std::vector<std::string>* warnings)
        : ini_(ini), warnings_(warnings) {}

    const ZR_IniRW& ini() const { return ini_; }
    bool has(const char* section, const char* key) const {
        return ini_.getValue(section, key) != nullptr;
    }

    // A number by its rule: the fallback for a missing, unparsable or unfitting value, else
    // the clamp; then the rules that look at an earlier key of the section. zeroMeans, when
    // given, is the port that a 0 stands for: a warning names it as the value used.
    int64_t number(const char* section, const char* key, const char* zeroMeans = nullptr) {
        const ZR_SetKey r = serviceSetIniRule(section, key);
        Source from{r.section, r.key};
        const char* raw = rawOf(r, from);
        const ZR_SetUse use = useSetIniNumber(r, raw);
        const ZR_SetRead read = use.read;
        int64_t used = use.used;
        if (!use.why.empty())
            warn(from, raw, used == 0 && zeroMeans ? zeroMeans : numberText(used), use.why);
        if (r.clamp == C::kOffUnless && used != 0 && remembered(section, r.depends) == 0) {
            warn(from, raw, "0", std::string(r.depends) + " is off");
            used = 0;
        }
        if (r.clamp == C::kNotEqualPlus1 && used == remembered(section, r.depends)) {
            const int64_t next = static_cast<uint16_t>(used + 1);
            if (read != ZR_SetRead::kMissing)
                warn(from, raw, numberText(next), "the same port as " + std::string(r.depends));
            used = next;
        }
        values_[std::string(section) + '/' + key] = used;
        return used;
    }
    uint8_t flag(const char* section, const char* key) { return number(section, key) != 0 ? 1 : 0; }
    template <typename T>
    T get(const char* section, const char* key) {
        return static_cast<T>(number(section, key));
    }

    // A text by its rule: bounded by the row's limit, then the row's default where it names one.
    TextValue text(const char* section, const char* key, bool secret = false) {
        const ZR_SetKey r = serviceSetIniRule(section, key);
        Source from{r.section, r.key};
        const char* raw = rawOf(r, from);
        TextValue t = boundedText(raw, r.limit);
        const std::string fallback = r.textFallback ? r.textFallback : "";
        const std::string tooLongReason = "longer than " + std::to_string(r.limit) + " characters";
        switch (r.clamp) {
        case C::kTextLongEmpty:
            if (t.tooLong) warn(from, raw, quoted(""), tooLongReason, secret);
            break;
        case C::kTextDefault:
            if (t.tooLong)
                warn(from, raw, quoted(secret ? "(default)" : fallback), tooLongReason, secret);
            if (t.text.empty()) t.text = fallback;
            break;
        case C::kTextEncode:
            if (t.tooLong || (!t.text.empty() && t.text.size() < 2))
                warn(from, raw, "the built-in text",
                     t.tooLong ? tooLongReason : "shorter than 2 characters", secret);
            if (t.text.size() < 2) t.text = fallback;
            break;
        case C::kTextSubject:
            if (t.tooLong || t.text == ".")
                warn(from, raw, quoted(fallback), t.tooLong ? tooLongReason : "a lone full stop",
                     secret);
            if (t.text.empty() || t.text == ".") t.text = fallback;
            break;
        default:
            if (t.tooLong) warn(from, raw, quoted(""), tooLongReason, secret);
            break;
        }
        return t;
    }

    // One warning line: the key, the value read and the value used.
    void warn(const Source& from, const char* raw, const std::string& used,
              const std::string& reason, bool secret = false) {
        if (!warnings_) return;
        warnings_->push_back("Warning: set.ini [" + std::string(from.section) + "] " + from.key +
                             ": read " + shownValue(raw, secret) + ", used " + used + " (" +
                             reason + ")\r\n");
    }
    void note(const std::string& line) {
        if (warnings_) warnings_->push_back(line);
    }

    static TextValue boundedText(const char* raw, std::size_t limit) {
        TextValue t;
        if (!raw) return t;
        t.present = true;
        while (*raw && isIniSpace(*raw)) ++raw;
        std::size_t n = std::strlen(raw);
        if (n > limit) {
            t.tooLong = true;
            return t;
        }
        while (n > 0 && isIniSpace(raw[n - 1])) --n;
        t.text.assign(raw, n);
        return t;
    }

private:
    // The raw value of a rule's key, or of its legacy key where the rule allows (source then
    // names the legacy key). Null when neither is there.
    const char* rawOf(const ZR_SetKey& r, Source& from) {
        const char* v = ini_.getValue(r.section, r.key);
        bool legacy = false;
        switch (r.legacy) {
        case L::kOwn:
            legacy = v == nullptr && r.legacySection && has(r.legacySection, r.legacyKey);
            break;
        case L::kPairLead:
            // Both keys of the pair come from one generation of the file.
            pairFromLegacy_ = v == nullptr && has(r.legacySection, r.legacyKey);
            legacy = pairFromLegacy_;
            break;
        case L::kPairFollow: legacy = pairFromLegacy_; break;
        case L::kNone: break;
        }
        if (legacy) {
            from = {r.legacySection, r.legacyKey};
            v = ini_.getValue(r.legacySection, r.legacyKey);
        }
        return v;
    }

    int64_t remembered(const char* section, const char* key) const {
        auto it = values_.find(std::string(section) + '/' + (key ? key : ""));
        return it == values_.end() ? 0 : it->second;
    }

    const ZR_IniRW& ini_;
    std::vector<std::string>* warnings_;
    std::map<std::string, int64_t> values_;  // "section/key" -> value used
    bool pairFromLegacy_ = false;
};

// A folder after its text rule and the service's path rule; emptied folders are reported.
std::string readFolder(SettingsReader& r, const char* section, const char* key, bool mustExist,
                       const char* whenEmpty) {
    TextValue t = r.text(section, key);
    std::string folder = normaliseFolder(t.text);
    platform::FileStat st;
    if (mustExist && !folder.empty() && !(platform::statPath(folder.c_str(), st) == 0 && st.isDir))
        folder.clear();
    if (folder.empty() && !t.text.empty())
        r.warn({section, key}, t.text.c_str(), quoted(""),
               std::string(mustExist ? "not an existing folder" : "not a folder") +
                   " given by an absolute path without \"..\", \"//\" or special characters; " +
                   whenEmpty);
    return folder;
}

// Lines that look like a section header but are none: the keys below them are read as part
// of the section before.
void readSectionHeaders(SettingsReader& r) {
    const ZR_IniRW& ini = r.ini();
    std::string current;
    for (std::size_t i = 0; i < ini.lineCount(); ++i) {
        std::string line = ini.lineText(i);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (ini.lineKind(i) == ZR_IniRW::kLineSection) {
            current = line;
            continue;
        }
        std::size_t first = line.find_first_not_of(" \t");
        if (ini.lineKind(i) != ZR_IniRW::kLineOther || first == std::string::npos ||
            line[first] != '[')
            continue;
        r.note(
            "Warning: set.ini line " + std::to_string(i + 1) + " " +
            shownValue(line.c_str(), false) +
            " is not a section header ([name] alone at the start of its line); the keys below it " +
            (current.empty() ? std::string("belong to no section and are not read")
                             : "are read as part of " + current) +
            "\r\n");
    }
}

struct ReadContext {
    const char* programFolder;
};

// Service_implicitv4/v6: in implicit mode a 0 is the family's FTP port - 1 (shareWithMembers
// takes it), and a warning names that port.
void readImplicitPort(SettingsReader& r, ServerSettings& s, const ZR_SetKey& row,
                      const ReadContext&) {
    const bool v4 = std::strcmp(row.key, setIniKey(ZR_SetKeyId::Service_implicitv4).key) == 0;
    const uint16_t ftp = v4 ? s.Service_portv4 : s.Service_portv6;
    const std::string derived = numberText(static_cast<uint16_t>(ftp - 1)) + " (the FTP port - 1)";
    const auto port = static_cast<uint16_t>(
        r.number(row.section, row.key, s.Implicit_mode ? derived.c_str() : nullptr));
    (v4 ? s.Service_implicitv4 : s.Service_implicitv6) = port;
}

// Log_level: the current key (1 when unparsable), else the legacy NSvrSet / Log_Level (100 and
// above meaning 5), else the built-in level; then its range; Debug_mode makes it 5.
void readLogLevel(SettingsReader& r, ServerSettings& s, const ZR_SetKey& row, const ReadContext&) {
    const ZR_SetKey rule = serviceSetIniRule(row.section, row.key);
    Source from{rule.section, rule.key};
    const char* raw = r.ini().getValue(rule.section, rule.key);
    if (!raw) {
        from = {S::kLegacySet, kLegacyLogLevel};
        raw = r.ini().getValue(S::kLegacySet, kLegacyLogLevel);
    }
    int64_t level = s.Log_level;
    if (raw) {
        int64_t v;
        if (parseSetIniNumber(F::kInt, raw, v) == ZR_SetRead::kParsed) {
            level = from.section == S::kLegacySet && v >= 100 ? 5 : v;
            const int64_t used = clampSetIniNumber(rule, level);
            if (used != level) r.warn(from, raw, numberText(used), clampSetIniReason(rule, level));
            level = used;
        } else {
            level = 1;
            r.warn(from, raw, "1", "not a number from 0 to 5");
        }
    }
    s.Log_level = static_cast<int32_t>(s.Debug_mode ? 5 : level);
}

// The mail password: a scrambled Mail_spassword wins over the clear Mail_password.
void readMailPassword(SettingsReader& r, ServerSettings& s, const ZR_SetKey& row,
                      const ReadContext&) {
    char(&out)[kMailNameMax + 2] = s.mail.password;
    out[0] = 0;
    const char* scrambledKey = setini_readonly::kMailScrambledPassword;
    TextValue scrambled = r.text(S::kMail, scrambledKey, true);
    std::string clear;
    if (zr_store::descrambleHexText(scrambled.text, clear)) {
        copyText(out, clear);
        std::fill(clear.begin(), clear.end(), '\0');
        return;
    }
    if (!scrambled.text.empty())
        r.warn({S::kMail, scrambledKey}, nullptr, row.key, "not a scrambled password", true);
    TextValue plain = r.text(row.section, row.key, true);
    copyText(out, plain.text);
    std::fill(plain.text.begin(), plain.text.end(), '\0');
}

// The subject goes into a mail header line as it stands, so it must be printable ASCII.
void readMailSubject(SettingsReader& r, ServerSettings& s, const ZR_SetKey& row,
                     const ReadContext&) {
    std::string subject = r.text(row.section, row.key).text;
    if (!isPrintableAscii(subject)) {
        r.warn({row.section, row.key}, subject.c_str(), quoted(D::kMailSubject),
               "not printable ASCII");
        subject = D::kMailSubject;
    }
    copyText(s.mail.Mail_subject, subject);
}

// One TLS file name: Tls_config's key when present (a present empty value stays empty, with
// no default), else NSvrSetStr's where allowed, else the row's default; then "?InstallDir?"
// expanded and checked.
std::string readTlsFile(SettingsReader& r, const char* key, bool legacyAllowed,
                        const char* programFolder) {
    const ZR_SetKey rule = serviceSetIniRule(S::kTls, key);
    const char* raw = r.ini().getValue(S::kTls, key);
    TextValue t = SettingsReader::boundedText(raw, rule.limit);
    std::string name = t.text;
    if (!t.present || t.tooLong) {
        name.clear();
        if (legacyAllowed)
            name = SettingsReader::boundedText(r.ini().getValue(rule.legacySection, rule.legacyKey),
                                               rule.limit)
                       .text;
        if (name.empty()) name = rule.textFallback;
    }
    if (t.tooLong)
        r.warn({S::kTls, key}, raw, quoted(name),
               "longer than " + std::to_string(rule.limit) + " characters");
    std::string expanded = expandTlsFile(name, programFolder);
    if (expanded.empty() && !name.empty())
        r.warn({S::kTls, key}, name.c_str(), quoted(""),
               "with ?InstallDir? expanded not a safe local path of at most 1280 characters");
    return expanded;
}

// The legacy NSvrSetStr counts only for a file without Tls_privatekeypass.
bool tlsLegacyAllowed(const SettingsReader& r) {
    const ZR_SetKey& pass = setIniKey(ZR_SetKeyId::Tls_privatekeypass);
    return !r.has(pass.section, pass.key);
}

void readTlsPass(SettingsReader& r, ServerSettings& s, const ZR_SetKey& row, const ReadContext&) {
    const ZR_SetKey passRule = serviceSetIniRule(row.section, row.key);
    TextValue pass;
    if (!tlsLegacyAllowed(r)) {
        pass = r.text(row.section, row.key, true);
    } else {
        pass = SettingsReader::boundedText(
            r.ini().getValue(passRule.legacySection, passRule.legacyKey), passRule.limit);
        if (pass.text.empty()) pass.text = passRule.textFallback;
    }
    copyText(s.Tls_privatekeypass, pass.text);
    std::fill(pass.text.begin(), pass.text.end(), '\0');
}

constexpr char kNoBackup[] = "that folder takes no part in the automatic backup";

// How the service takes each key of the table (see stores/setinikeys.def), in its order.
using ReadKey = void (*)(SettingsReader&, ServerSettings&, const ZR_SetKey&, const ReadContext&);
struct KeyUse {
    bool serviceOnly;  // a row of serviceOnlySetIniKeys, else of setIniKeys
    ReadKey read;      // null: the service does not read the key
};

#define SVC_NONE nullptr
#define SVC_NUM(member)                                                                           \
    [](SettingsReader& r, ServerSettings& s, const ZR_SetKey& k, const ReadContext&) {            \
        s.member =                                                                                \
            static_cast<std::remove_reference_t<decltype(s.member)>>(r.number(k.section, k.key)); \
    }
#define SVC_TEXT(member)                                                               \
    [](SettingsReader& r, ServerSettings& s, const ZR_SetKey& k, const ReadContext&) { \
        copyText(s.member, r.text(k.section, k.key).text);                             \
    }
#define SVC_SECRET_TEXT(member)                                                        \
    [](SettingsReader& r, ServerSettings& s, const ZR_SetKey& k, const ReadContext&) { \
        copyText(s.member, r.text(k.section, k.key, true).text);                       \
    }
#define SVC_FOLDER(member, mustExist, whenEmpty)                                       \
    [](SettingsReader& r, ServerSettings& s, const ZR_SetKey& k, const ReadContext&) { \
        copyText(s.member, readFolder(r, k.section, k.key, mustExist, whenEmpty));     \
    }
#define SVC_TLS_FILE(member)                                                             \
    [](SettingsReader& r, ServerSettings& s, const ZR_SetKey& k, const ReadContext& c) { \
        copyText(s.member, readTlsFile(r, k.key, tlsLegacyAllowed(r), c.programFolder)); \
    }
#define SVC_OWN(reader) reader

const KeyUse kKeyUses[] = {
#define SETINI_KEY(id, rule, model, service) {false, SVC_##service},
#define SETINI_SERVICE_KEY(id, rule, service) {true, SVC_##service},
#include "stores/setinikeys.def"
#undef SETINI_KEY
#undef SETINI_SERVICE_KEY
};

#undef SVC_NONE
#undef SVC_NUM
#undef SVC_TEXT
#undef SVC_SECRET_TEXT
#undef SVC_FOLDER
#undef SVC_TLS_FILE
#undef SVC_OWN

// Every key by its use, in the table's order (the order of the warnings).
void readKeys(SettingsReader& r, ServerSettings& s, const ReadContext& c) {
    const auto keys = setIniKeys();
    const auto only = serviceOnlySetIniKeys();
    std::size_t k = 0, o = 0;
    for (const KeyUse& use : kKeyUses) {
        const ZR_SetKey& row = use.serviceOnly ? only[o++] : keys[k++];
        if (use.read) use.read(r, s, row, c);
    }
}

// The values derived from others once every key is read, and the copies the members take,
// each after its clamp.
void shareWithMembers(ServerSettings& s) {
    // In implicit mode a port of 0 means the family's FTP port minus 1.
    if (s.Implicit_mode) {
        if (s.Service_implicitv4 == 0)
            s.Service_implicitv4 = static_cast<uint16_t>(s.Service_portv4 - 1);
        if (s.Service_implicitv6 == 0)
            s.Service_implicitv6 = static_cast<uint16_t>(s.Service_portv6 - 1);
    }
    // The stream service's firewall follows the FTP one with a threshold five higher.
    s.ftpFirewall.webInstance = 0;
    s.httpFirewall = s.ftpFirewall;
    s.httpFirewall.webInstance = 1;
    s.httpFirewall.Max_trytimes = s.ftpFirewall.Max_trytimes + 5;
    s.Probe_Enum = s.mail.Probe_Enum;

    ZR_HttpSettings& h = s.http;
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
    s.map.Http_mimetype = h.Http_mimetype;
}

}  // namespace

ServerSettings::ServerSettings() {
    copyText(mail.Encode_string, kProgramText);
}

void readServerSettings(ServerSettings& s, const ZR_IniRW& ini, const char* programFolder,
                        std::vector<std::string>* warnings) {
    SettingsReader r(ini, warnings);
    readSectionHeaders(r);
    readKeys(r, s, ReadContext{programFolder});
    shareWithMembers(s);
}

bool loadServerSettings(ServerSettings& settings, const char* iniPath, const char* programFolder,
                        std::vector<std::string>* warnings) {
    if (iniPath == nullptr || iniPath[0] == 0) return false;
    platform::FileStat st;
    if (platform::statPath(iniPath, st) != 0 || !st.isRegular) return false;
    ZR_IniRW ini;
    ini.autoSave = 0;  // the service never writes set.ini
    if (!ini.load(iniPath)) return false;
    if (ini.pastLimits() && warnings) warnings->push_back("Warning: " + ini.warning() + "\r\n");
    readServerSettings(settings, ini, programFolder, warnings);
    return true;
}
