/*
 * Turns ini text into typed settings and typed settings back into ini text. The number readers
 * share one parse and fall back to the caller's default; secrets are read as trimmed text and then
 * unprotected. Writes gather in a KeyWriter and reach the ini object only through applyTo, which
 * therefore belongs between openForWrite and saveOwnerOnly.
 */
#include "client/engine/settingsread.h"

#include "client/engine/localhelp.h"

#include <cstring>
#include "client/engine/secretbox.h"
#include "platform/file.h"
#include "platform/format.h"
#include "stores/inirw.h"

namespace client_settings {

namespace {

bool readNumber(const ZR_IniRW& ini, const char* section, const char* key, int64_t& v) {
    const char* raw = ini.getValue(section, key);
    return raw != nullptr && ZR_IniRW::parseDecimal(raw, v);
}

}  // namespace

int32_t readInt(const ZR_IniRW& ini, const char* section, const char* key, int32_t def) {
    int64_t v = 0;
    return readNumber(ini, section, key, v) ? static_cast<int32_t>(v) : def;
}

// A parsed -1 comes out of the cast as 4294967295.
uint32_t readUnsigned(const ZR_IniRW& ini, const char* section, const char* key, uint32_t def) {
    int64_t v = 0;
    return readNumber(ini, section, key, v) ? static_cast<uint32_t>(v) : def;
}

uint8_t readFlag(const ZR_IniRW& ini, const char* section, const char* key, uint8_t def) {
    int64_t v = 0;
    if (!readNumber(ini, section, key, v)) return def;
    return static_cast<int32_t>(v) != 0 ? 1 : 0;
}

bool readText(const ZR_IniRW& ini, const char* section, const char* key, std::string& out) {
    out.clear();
    const char* raw = ini.getValue(section, key);
    if (raw == nullptr) return false;
    out = raw;
    TrimStringLeft(out);
    TrimStringRight(out);
    return true;
}

bool readSecret(const ZR_IniRW& ini, const char* section, const char* key,
                const std::string& keyFolder, std::string& out) {
    std::string stored;
    if (!readText(ini, section, key, stored)) {
        out.clear();
        return false;
    }
    return client_secret::unprotect(keyFolder, stored, out);
}

void KeyWriter::set(const char* section, const char* key, std::string value) {
    // Only the section's pointer is kept, so its text must outlive the writer; the key is copied.
    entries_.push_back({section, key, std::move(value)});
}

void KeyWriter::setInt(const char* section, const char* key, int32_t v) {
    // The longest value, -2147483648, needs 11 characters and the terminator.
    char buf[16];
    platform::boundedFormat(buf, sizeof buf, "%d", v);
    set(section, key, buf);
}

void KeyWriter::setUnsigned(const char* section, const char* key, uint32_t v) {
    char buf[16];
    platform::boundedFormat(buf, sizeof buf, "%u", v);
    set(section, key, buf);
}

void KeyWriter::setSecret(const char* section, const char* key, const std::string& keyFolder,
                          const std::string& clear, std::string& why) {
    std::string sealed, reason;
    // Security: a secret is never written in the clear; without a usable key it is dropped.
    if (!client_secret::protect(keyFolder, clear, sealed, reason)) {
        // The key is still set, so an older value in the file is replaced by an empty one.
        sealed.clear();
        why = std::string("Secret ") + key + " not stored: " + reason;
    }
    set(section, key, std::move(sealed));
}

// Entries A/x, A/y, B/z form the runs 0-1 and 2, handed over as y, x, then z. Only neighbouring
// entries make a run, so a section's keys must be set together to keep their order.
void KeyWriter::applyTo(ZR_IniRW& ini) const {
    for (size_t first = 0; first < entries_.size();) {
        size_t end = first;
        while (end < entries_.size() &&
               std::strcmp(entries_[end].section, entries_[first].section) == 0)
            ++end;
        for (size_t i = end; i-- > first;)
            ini.setValue(entries_[i].section, entries_[i].key.c_str(), entries_[i].value);
        first = end;
    }
}

void openForWrite(ZR_IniRW& ini, const char* path) {
    ini.newFileMode = ZR_IniRW::kSecretFileMode;
    ini.load(path);
}

bool saveOwnerOnly(ZR_IniRW& ini, const char* path, std::string& warning) {
    if (!ini.save()) {
        // Keeps an earlier warning, such as one from setSecret, in front of the save error.
        if (!warning.empty()) warning += "; ";
        warning += ini.lastError();
        return false;
    }
    platform::setFileMode(path, platform::kModePrivate);
    return true;
}

}  // namespace client_settings
