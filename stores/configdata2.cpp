#include "stores/configdata2.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "foundations/utf8path.h"
#include "platform/process.h"
#include "stores/inirw.h"
#include "stores/setinikeys.h"
#include "stores/storetext.h"

namespace {

enum class FieldKind { kU8, kU16, kI32, kU32, kI64, kText };

struct FieldRef {
    FieldKind kind;
    void* p;
    std::size_t size;  // texts: bytes of the array
};

FieldRef ref(uint8_t& v) {
    return {FieldKind::kU8, &v, 1};
}
FieldRef ref(uint16_t& v) {
    return {FieldKind::kU16, &v, 2};
}
FieldRef ref(int32_t& v) {
    return {FieldKind::kI32, &v, 4};
}
FieldRef ref(uint32_t& v) {
    return {FieldKind::kU32, &v, 4};
}
FieldRef ref(int64_t& v) {
    return {FieldKind::kI64, &v, 8};
}
template <std::size_t N>
FieldRef ref(char (&a)[N]) {
    return {FieldKind::kText, a, N};
}

using FieldOf = FieldRef (*)(ZR_ConfigData2&);

// Where each key of the table lives in the model, in the table's order.
const FieldOf kFields[] = {
#define SETINI_KEY(id, rule, model, service) [](ZR_ConfigData2& m) { return ref(m.model); },
#define SETINI_SERVICE_KEY(id, rule, service)
#include "stores/setinikeys.def"
#undef SETINI_KEY
#undef SETINI_SERVICE_KEY
};

static_assert(std::size(kFields) == static_cast<std::size_t>(ZR_SetKeyId::kCount));

std::span<const FieldOf> fieldsByRow() {
    return kFields;
}

int64_t getField(const FieldRef& f) {
    switch (f.kind) {
    case FieldKind::kU8: return *static_cast<uint8_t*>(f.p);
    case FieldKind::kU16: return *static_cast<uint16_t*>(f.p);
    case FieldKind::kI32: return *static_cast<int32_t*>(f.p);
    case FieldKind::kU32: return *static_cast<uint32_t*>(f.p);
    case FieldKind::kI64: return *static_cast<int64_t*>(f.p);
    case FieldKind::kText: return 0;
    }
    return 0;
}

void setField(const FieldRef& f, int64_t v) {
    switch (f.kind) {
    case FieldKind::kU8: *static_cast<uint8_t*>(f.p) = static_cast<uint8_t>(v); break;
    case FieldKind::kU16: *static_cast<uint16_t*>(f.p) = static_cast<uint16_t>(v); break;
    case FieldKind::kI32: *static_cast<int32_t*>(f.p) = static_cast<int32_t>(v); break;
    case FieldKind::kU32: *static_cast<uint32_t*>(f.p) = static_cast<uint32_t>(v); break;
    case FieldKind::kI64: *static_cast<int64_t*>(f.p) = v; break;
    case FieldKind::kText: break;
    }
}

void setText(const FieldRef& f, const std::string& t) {
    if (f.kind == FieldKind::kText) zr_store::copyToArray(static_cast<char*>(f.p), f.size, t);
}

std::string getText(const FieldRef& f) {
    if (f.kind != FieldKind::kText) return {};
    const char* p = static_cast<const char*>(f.p);
    const void* end = std::memchr(p, '\0', f.size);
    return std::string(p, end ? static_cast<const char*>(end) - p : f.size);
}

// Value of an earlier key of the same section (the clamps that depend on another key).
int64_t dependency(ZR_ConfigData2& m, const ZR_SetKey& r) {
    const auto keys = setIniKeys();
    const auto fields = fieldsByRow();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (std::strcmp(keys[i].section, r.section) == 0 &&
            std::strcmp(keys[i].key, r.depends) == 0)
            return getField(fields[i](m));
    return 0;
}

// The clear mail password from Mail_spassword, when it holds a usable one.
bool scrambledMailPassword(const ZR_IniRW& ini, std::string& clear) {
    clear.clear();
    std::string hex;
    zr_store::boundedText(
        ini.getValue(setini_sections::kMail, setini_readonly::kMailScrambledPassword),
        setini_readonly::kMailScrambledPasswordMax, hex);
    return zr_store::descrambleHexText(hex, clear);
}

std::string readText(const ZR_SetKey& r, const ZR_IniRW& ini, const char* raw) {
    std::string t;
    zr_store::boundedText(raw, r.limit, t);
    switch (r.clamp) {
    case ZR_SetClamp::kTextDefault:
        if (t.empty()) t = r.textFallback;
        break;
    case ZR_SetClamp::kTextSubject:
        if (t.empty() || t == ".") t = r.textFallback;
        break;
    case ZR_SetClamp::kTextEncode:
        if (t.size() < 2) t = r.textFallback;
        break;
    case ZR_SetClamp::kMailPassword: {
        std::string clear;
        if (scrambledMailPassword(ini, clear)) t = clear;
        break;
    }
    default: break;
    }
    return t;
}

// The raw value of a row: its key, or its legacy key where the row's rule allows (null when
// neither is there). pairFromLegacy carries the decision of a pair's lead to its follower.
const char* rawValue(const ZR_IniRW& ini, const ZR_SetKey& r, bool& pairFromLegacy) {
    const char* raw = ini.getValue(r.section, r.key);
    switch (r.legacy) {
    case ZR_SetLegacy::kOwn:
        if (raw == nullptr && r.legacySection) raw = ini.getValue(r.legacySection, r.legacyKey);
        break;
    case ZR_SetLegacy::kPairLead:
        pairFromLegacy = raw == nullptr && ini.hasKey(r.legacySection, r.legacyKey);
        if (pairFromLegacy) raw = ini.getValue(r.legacySection, r.legacyKey);
        break;
    case ZR_SetLegacy::kPairFollow:
        if (pairFromLegacy) raw = ini.getValue(r.legacySection, r.legacyKey);
        break;
    case ZR_SetLegacy::kNone: break;
    }
    return raw;
}

}  // namespace

ZR_ConfigData2::ZR_ConfigData2() {
    programFolder = platform::programFolder(true);
    if (programFolder.empty()) programFolder = "./";
    for (auto f : fieldsByRow()) {
        FieldRef r = f(*this);
        if (r.kind == FieldKind::kText)
            std::memset(r.p, 0, r.size);
        else
            setField(r, 0);
    }
    setDefaults();
}

void ZR_ConfigData2::setDefaults() {
    const auto keys = setIniKeys();
    const auto fields = fieldsByRow();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        FieldRef f = fields[i](*this);
        if (keys[i].form == ZR_SetForm::kText)
            setText(f, keys[i].textDef ? keys[i].textDef : "");
        else
            setField(f, keys[i].def);
    }
    // The mail block starts empty as a whole, its copy of Probe_Enum included.
    mail = ZR_ConfigMailBlock{};
    http.Enable_httpsv4 = Enable_httpsv4;
    http.Enable_httpsv6 = Enable_httpsv6;
    http.Log_level = Log_level;
}

bool ZR_ConfigData2::readFile(const char* path, Missing missing) {
    lastError_.clear();
    readLimit_ = ZR_IniLimit{};
    if (path == nullptr || utf8PathType(path) != kPathFile) {
        lastError_ = "no settings file";
        return false;
    }
    ZR_IniRW ini;
    ini.autoSave = 0;
    if (!ini.load(path)) {
        lastError_ = ini.lastError().empty() ? std::string("cannot read ") + path : ini.lastError();
        return false;
    }
    readLimit_ = ini.limit();
    const auto keys = setIniKeys();
    const auto fields = fieldsByRow();
    bool pairFromLegacy = false, servicePairFromLegacy = false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const ZR_SetKey& r = keys[i];
        FieldRef f = fields[i](*this);
        const char* raw = rawValue(ini, r, pairFromLegacy);

        if (r.form == ZR_SetForm::kText) {
            setText(f, readText(r, ini, raw));
            continue;
        }
        // The model keeps a number that does not fit its form as a fixed-width scan stores it.
        int64_t v = 0;
        const ZR_SetRead read = parseSetIniNumber(r.form, raw, v);
        if (read == ZR_SetRead::kParsed || read == ZR_SetRead::kTooLarge)
            v = clampSetIniNumber(r, v);  // clamps apply to parsed values only
        else
            v = r.fallback;
        if (missing == Missing::kServiceValue) {
            // Where the service finds no value (neither the key nor the legacy key it would
            // take), the model holds the value the service uses.
            const ZR_SetKey service = serviceSetIniRule(r.section, r.key);
            if (rawValue(ini, service, servicePairFromLegacy) == nullptr) v = service.fallback;
        }
        if (r.clamp == ZR_SetClamp::kOffUnless && dependency(*this, r) == 0) v = 0;
        if (r.clamp == ZR_SetClamp::kNotEqualPlus1) {
            const int64_t port = dependency(*this, r);
            if (v == port) v = static_cast<uint16_t>(port + 1);
        }
        setField(f, v);
    }
    http.Enable_httpsv4 = Enable_httpsv4;
    http.Enable_httpsv6 = Enable_httpsv6;
    http.Log_level = Log_level;
    mail.Probe_Enum = Probe_Enum;
    return true;
}

namespace {

// The text a key's field is stored as: a number in its width and sign, a text as it stands or,
// asRead, after its read rule (an empty text the reader would replace is stored as the
// replacement, so that an edited key reads back as stored).
std::string storedText(const ZR_IniRW& ini, const ZR_SetKey& r, const FieldRef& f, bool asRead) {
    if (r.form == ZR_SetForm::kText)
        return asRead ? readText(r, ini, getText(f).c_str()) : getText(f);
    char num[32];
    const int64_t v = getField(f);
    if (r.form == ZR_SetForm::kFlag)
        std::snprintf(num, sizeof num, "%d", v != 0 ? 1 : 0);
    else if (f.kind == FieldKind::kU16)
        std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(static_cast<uint16_t>(v)));
    else if (r.unsignedText)
        std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(static_cast<uint32_t>(v)));
    else if (f.kind == FieldKind::kU32)  // Net_typev4/v6: unsigned fields stored signed
        std::snprintf(num, sizeof num, "%d",
                      static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(v))));
    else
        std::snprintf(num, sizeof num, "%" PRId64, v);
    return num;
}

// Stores one key's value from its field.
bool storeKey(ZR_IniRW& ini, const ZR_SetKey& r, const FieldRef& f, bool asRead) {
    if (r.clamp != ZR_SetClamp::kMailPassword)
        return ini.setValue(r.section, r.key, storedText(ini, r, f, asRead));
    // A password kept scrambled and not changed stays only in that form.
    const std::string t = getText(f);
    std::string stored;
    const bool scrambled = scrambledMailPassword(ini, stored);
    const bool ok =
        zr_store::storePassword(ini, r.section, r.key, setini_readonly::kMailScrambledPassword,
                                scrambled ? &stored : nullptr, t.c_str());
    std::fill(stored.begin(), stored.end(), '\0');
    return ok;
}

}  // namespace

bool ZR_ConfigData2::writeFile(const char* path) {
    return write(path, nullptr);
}

const ZR_SetKey* ZR_ConfigData2::rowOfField(const void* field) {
    const auto fields = fieldsByRow();
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i](*this).p == field) return &setIniKeys()[i];
    return nullptr;
}

bool ZR_ConfigData2::writeChanges(const char* path, std::span<const void* const> touched) {
    return write(path, &touched);
}

bool ZR_ConfigData2::write(const char* path, const std::span<const void* const>* touched) {
    lastError_.clear();
    // The settings file is made by the installation; the tool only edits it.
    if (path == nullptr || utf8PathType(path) != kPathFile) {
        lastError_ = "no settings file";
        return false;
    }
    ZR_IniRW ini;
    ini.autoSave = 0;  // one explicit save; its result is the result
    ini.newFileMode = ZR_IniRW::kSecretFileMode;
    if (!ini.load(path)) {
        lastError_ = ini.lastError().empty() ? std::string("cannot read ") + path : ini.lastError();
        return false;
    }
    if (!touched) Version_number = setini_defaults::kWrittenVersionNumber;

    const auto keys = setIniKeys();
    const auto fields = fieldsByRow();
    bool ok = true;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const ZR_SetKey& r = keys[i];
        if (!r.written) continue;
        const FieldRef f = fields[i](*this);
        if (touched) {
            // Only a setting the user touched is stored, and only where the file's line
            // would change (a key the file lacks is added).
            if (std::find(touched->begin(), touched->end(), f.p) == touched->end()) continue;
            const char* raw = ini.getValue(r.section, r.key);
            if (raw && r.clamp != ZR_SetClamp::kMailPassword && storedText(ini, r, f, true) == raw)
                continue;
        }
        ok = storeKey(ini, r, f, touched != nullptr) && ok;
    }
    if (!ok) {
        // Nothing is written rather than a file that lacks some of the settings.
        lastError_ = "a setting could not be stored: " + ini.lastError();
        return false;
    }
    if (!ini.save()) {
        lastError_ = ini.lastError();
        return false;
    }
    return true;
}
