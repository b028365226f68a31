// Reading and writing rules that the client's settings files share: raw values after '=',
// numbers after leading white space, texts trimmed with the client's blank set, and the
// protected secrets.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class ZR_IniRW;

namespace client_settings {

// "%d" of the raw value (leading white space skipped, trailing text ignored); def when the
// key is missing or holds no number.
int32_t readInt(const ZR_IniRW& ini, const char* section, const char* key, int32_t def);
// "%u" likewise (a negative number wraps as the scan does).
uint32_t readUnsigned(const ZR_IniRW& ini, const char* section, const char* key, uint32_t def);
// A flag: 1 for any non-zero number, def when missing or unparsable.
uint8_t readFlag(const ZR_IniRW& ini, const char* section, const char* key, uint8_t def);
// The value trimmed on both sides of the blank set; false (out empty) when the key is missing.
bool readText(const ZR_IniRW& ini, const char* section, const char* key, std::string& out);
// A secret: the text turned back from its protected form (empty when it does not open).
bool readSecret(const ZR_IniRW& ini, const char* section, const char* key,
                const std::string& keyFolder, std::string& out);

// The keys a writer stores, in its order. The ini engine puts a key that a section lacks at
// the section's head, so apply() hands each section's keys over last first: a new file then
// holds every section's keys in the writer's order. Keys already in the file keep their line.
class KeyWriter {
public:
    void set(const char* section, const char* key, std::string value);
    void setFlag(const char* section, const char* key, uint8_t v) {
        set(section, key, v ? "1" : "0");
    }
    void setInt(const char* section, const char* key, int32_t v);
    void setUnsigned(const char* section, const char* key, uint32_t v);
    // The protected form; with no usable key the value is written empty and why is set.
    void setSecret(const char* section, const char* key, const std::string& keyFolder,
                   const std::string& clear, std::string& why);
    void applyTo(ZR_IniRW& ini) const;

private:
    struct Entry {
        const char* section;
        std::string key;
        std::string value;
    };
    std::vector<Entry> entries_;
};

// Opens a settings file for writing: loaded first so that foreign lines stay; a new file is
// made owner-only.
void openForWrite(ZR_IniRW& ini, const char* path);
// Saves and makes the file owner-only; false when it could not be written, with the reason
// added to warning.
bool saveOwnerOnly(ZR_IniRW& ini, const char* path, std::string& warning);

}  // namespace client_settings
