// Text rules that the store readers share: bounded texts from ini values and the stored
// scrambled passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

class ZR_IniRW;

namespace zr_store {

// White space of the readers: space, tab, LF, VT, FF, CR.
inline bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Skips leading white space; nothing left gives an empty text; more than limit characters
// (counted before the trailing white space is removed) give an empty text; otherwise the
// text without trailing white space. False when raw is null (the key is missing).
bool boundedText(const char* raw, std::size_t limit, std::string& out);
// True only for a present key whose bounded text is not empty.
inline bool boundedNonEmpty(const char* raw, std::size_t limit, std::string& out) {
    return boundedText(raw, limit, out) && !out.empty();
}

// Longest password that a scrambled text may yield.
constexpr std::size_t kScrambledResultMax = 128;
// Fewest hexadecimal characters worth descrambling.
constexpr std::size_t kScrambledTextMin = 8;

// Hexadecimal text of a scrambled password (trailing white space already removed) to its
// clear form. False unless the text has at least 8 characters, reads as hexadecimal,
// descrambles, and the result has 1 to 128 characters.
bool descrambleHexText(const std::string& hex, std::string& clear);

// Stores a password under clearKey without ever turning a stored scrambled form into clear
// text or leaving a stale one behind. scrambledClear is what the section's scrambled key
// reads as (null when it holds no usable one): when that is this very password, both keys
// stay as they stand; otherwise the password goes to clearKey and the scrambled key, which
// the readers prefer, is removed. False when the password could not be set.
bool storePassword(ZR_IniRW& ini, const char* section, const char* clearKey,
                   const char* scrambledKey, const std::string* scrambledClear,
                   const char* password);

// The text with each "%s" in turn replaced by the next of args. Texts from a language file
// come here: they are never used as a printf format.
std::string fillText(std::string text, std::initializer_list<std::string> args);

// A typed number against the range of the setting it goes to. The text is read as the
// readers read a number (leading white space skipped, what follows the digits ignored).
enum class NumberCheck {
    kInRange,     // value holds it
    kNoNumber,    // the text does not start with a number: the setting's own rule applies
    kOutOfRange,  // below low, above high or beyond 64 bits: storing it would wrap or clamp
};
NumberCheck checkNumber(const std::string& text, int64_t low, int64_t high, int64_t& value);

// Copies text into a fixed array of size bytes (always terminated).
void copyToArray(char* dst, std::size_t size, const std::string& text);

}  // namespace zr_store
