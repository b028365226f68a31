/*
 * Converts text between its stored, shown and in-memory forms: fills message templates, checks
 * numbers and bounded texts, and reads and saves passwords kept as scrambled hex or in clear. The
 * functions share no state; storePassword takes the clear text of the scrambled key from its
 * caller.
 */
#include "stores/storetext.h"

#include <cstring>
#include <vector>

#include "foundations/descramble.h"
#include "foundations/hex.h"
#include "foundations/programtext.h"
#include "stores/inirw.h"

namespace zr_store {

// The search resumes behind each inserted argument, so a "%s" inside an argument stays literal.
// Surplus arguments are dropped and surplus marks remain.
std::string fillText(std::string text, std::initializer_list<std::string> args) {
    std::size_t from = 0;
    for (const std::string& a : args) {
        const std::size_t at = text.find("%s", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, a);
        from = at + a.size();
    }
    return text;
}

NumberCheck checkNumber(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    bool overflow = false;
    if (!ZR_IniRW::parseDecimal(text.c_str(), value, &overflow)) return NumberCheck::kNoNumber;
    // Overflow counts as out of range whatever value holds; both bounds are inclusive.
    return overflow || value < low || value > high ? NumberCheck::kOutOfRange
                                                   : NumberCheck::kInRange;
}

bool boundedText(const char* raw, std::size_t limit, std::string& out) {
    out.clear();
    if (raw == nullptr) return false;
    while (isSpace(*raw)) ++raw;
    std::size_t len = std::strlen(raw);
    // The length still includes trailing white space: with limit 3, "ab" plus two spaces counts 4
    // and gives an empty text. The result stays true, since false means only a null raw.
    if (len == 0 || len > limit) return true;
    while (len > 0 && isSpace(raw[len - 1])) --len;
    out.assign(raw, len);
    return true;
}

bool descrambleHexText(const std::string& hex, std::string& clear) {
    clear.clear();
    if (hex.size() < kScrambledTextMin) return false;
    // The spare zero byte gives strlen an end behind the bytes, which are descrambled in place.
    std::vector<uint8_t> bytes(hex.size() / 2 + 1, 0);
    int n = hexToBytes(hex.data(), static_cast<int>(hex.size()), bytes.data());
    if (n <= 0) return false;
    int outLen = 0;
    if (descramblePassword(bytes.data(), n, kScrambleKeyText,
                           static_cast<int>(kScrambleKeyTextLength), kProgramText,
                           static_cast<int>(kProgramTextLength), &outLen) != kDescrambleOk)
        return false;
    // A zero byte inside the result ends the password, as for every reader of the text.
    std::size_t len = std::strlen(reinterpret_cast<const char*>(bytes.data()));
    bool ok = len >= 1 && len <= kScrambledResultMax;
    if (ok) clear.assign(reinterpret_cast<const char*>(bytes.data()), len);
    std::memset(bytes.data(), 0, bytes.size());
    return ok;
}

bool storePassword(ZR_IniRW& ini, const char* section, const char* clearKey,
                   const char* scrambledKey, const std::string* scrambledClear,
                   const char* password) {
    if (password == nullptr) password = "";
    // An unchanged password leaves both keys untouched.
    if (scrambledClear != nullptr && *scrambledClear == password) return true;
    const bool ok = ini.setValue(section, clearKey, password);
    // A reader that prefers the scrambled key would otherwise still get the old password.
    if (scrambledClear != nullptr) ini.removeKey(section, scrambledKey);
    return ok;
}

// Cuts to fit: size 8 keeps at most 7 bytes plus the terminator.
void copyToArray(char* dst, std::size_t size, const std::string& text) {
    if (size == 0) return;
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

}  // namespace zr_store
