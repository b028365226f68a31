/*
 * Holds an ini file as three parallel lists (line text, line kind, hash of the name) in which one
 * index means the same line. load stores the path and reload fills the lists; the getters find a
 * section header by hash and text, then scan down to the next header for the key. setValue and
 * removeKey edit the lists in memory and set changed; save writes the lines back and clears it. A
 * read that broke off or went past the limits sets partial_ or pastLimits_, and save then refuses
 * until a later reload resets them.
 */
#include "stores/inirw.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "stores/storefile.h"
#include "stores/storetext.h"

namespace {

// Folds only A to Z and ignores the locale; bytes of UTF-8 text outside ASCII pass through
// unchanged, so they must match exactly.
inline char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// The name key of a text given character by character: each character's ASCII lower-case
// form XORed into byte (i mod 7), byte 7 the length mod 255, byte 0 least significant.
class NameKeyFold {
public:
    // The cast to an unsigned byte keeps characters above 127 from being sign-extended.
    void add(char c) { b_[n_++ % 7] ^= static_cast<uint8_t>(lowerAscii(c)); }
    uint64_t key() const {
        // Same cut-offs as nameKey, needed here as well because findSection uses the fold
        // directly.
        if (n_ == 0 || n_ > ZR_IniRW::kMaxNameKeyText) return 0;
        // The length goes in first and is shifted up to byte 7. For "Ab" the bytes are 0x61 and
        // 0x62 and the length is 2, which gives 0x0200000000006261.
        uint64_t v = static_cast<uint8_t>(n_ % 255);
        for (int i = 6; i >= 0; --i) v = (v << 8) | b_[i];
        return v;
    }

private:
    uint8_t b_[7] = {0, 0, 0, 0, 0, 0, 0};
    std::size_t n_ = 0;
};

// Both texts must hold at least n characters; the callers compare the lengths first.
bool equalNoCase(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

}  // namespace

ZR_IniRW::ZR_IniRW() = default;

ZR_IniRW::~ZR_IniRW() {
    if (loaded && changed && autoSave) save();
}

uint64_t ZR_IniRW::nameKey(const char* text) {
    if (text == nullptr) return 0;
    return nameKey(text, std::strlen(text));
}

// Different texts can share a key, since XOR loses the order of characters seven places apart. The
// key therefore only rules lines out, and the finders still compare the text itself.
uint64_t ZR_IniRW::nameKey(const char* text, std::size_t len) {
    if (text == nullptr || len == 0 || len > kMaxNameKeyText) return 0;
    NameKeyFold fold;
    for (std::size_t i = 0; i < len; ++i) fold.add(text[i]);
    return fold.key();
}

// out is written only when the result is true, so callers can tell "no number" from 0. A null text
// counts as no number, which lets the getters pass the result of getValue straight in.
bool ZR_IniRW::parseDecimal(const char* text, int64_t& out, bool* overflow) {
    if (overflow) *overflow = false;
    if (text == nullptr) return false;
    while (zr_store::isSpace(*text)) ++text;
    bool neg = false;
    if (*text == '+' || *text == '-') {
        neg = *text == '-';
        ++text;
    }
    if (*text < '0' || *text > '9') return false;
    uint64_t v = 0;
    bool over = false;
    while (*text >= '0' && *text <= '9') {
        const uint64_t digit = static_cast<uint64_t>(*text++ - '0');
        // Tested before the multiplication, because v * 10 + digit would already have wrapped. The
        // loop goes on after an overflow, so the result is the full number modulo 2^64 and over
        // stays set.
        if (v > (UINT64_MAX - digit) / 10u) over = true;
        v = v * 10u + digit;
    }
    // The magnitude must fit a signed 64-bit number (one more for a negative one).
    if (v > (neg ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX))) over = true;
    if (overflow) *overflow = over;
    // Negating while still unsigned avoids signed overflow: for -9223372036854775808 v is 2^63,
    // and 0 - v is again 2^63, which converts to INT64_MIN.
    out = static_cast<int64_t>(neg ? (0u - v) : v);
    return true;
}

// Decides the kind of a line once, when it is added. "[]" is too short for a header, a line
// starting with '=' has no name, and "[a=b" counts as a key line because it lacks the closing
// bracket. The hash of a header covers its brackets and must stay in step with findSection; the
// hash of a key covers everything before the first '=', blanks included.
void ZR_IniRW::classifyAndAppend(std::string&& text) {
    int32_t kind = kLineOther;
    uint64_t key = 0;
    const std::size_t n = text.size();
    if (n > 2 && text[0] == '[' && text[n - 1] == ']') {
        kind = kLineSection;
        key = nameKey(text.data(), n);
    } else if (n > 0 && text[0] != ';' && text[0] != '#' && text[0] != '/') {
        std::size_t eq = text.find('=');
        if (eq != std::string::npos && eq >= 1) {
            kind = kLineKey;
            key = nameKey(text.data(), eq);
        }
    }
    lines_.push_back(std::move(text));
    kinds_.push_back(kind);
    nameKeys_.push_back(key);
}

// Pending edits are saved before anything is reset: save needs the old lines, and it needs the old
// partial_ and pastLimits_ to know whether it may write them.
int ZR_IniRW::reload() {
    if (changed && loaded && autoSave) save();
    loaded = 0;
    changed = 0;
    partial_ = false;
    pastLimits_ = false;
    limit_ = ZR_IniLimit{};
    lines_.clear();
    kinds_.clear();
    nameKeys_.clear();
    // Set before the file is opened, so that a missing file leaves an empty but usable object that
    // setValue can fill.
    loaded = 1;
    try {
        lines_.reserve(kReserveLines);
        kinds_.reserve(kReserveLines);
        nameKeys_.reserve(kReserveLines);
        if (path.empty()) return 0;
        zr_store::ZR_StoreReader in;
        if (!in.open(path.c_str())) return 0;
        std::string piece;
        std::size_t budget = kMaxFileBytes;
        bool tooLong = false;
        for (;;) {
            if (!in.readLine(piece, budget, tooLong)) {
                // The end of the file: a transient entry, dropped with the empty tail below.
                lines_.emplace_back();
                kinds_.push_back(kLineEnd);
                nameKeys_.push_back(0);
                break;
            }
            if (tooLong) {
                // The line that did not fit is left out whole rather than read in part.
                noteLimit(ZR_IniLimit::kTooManyBytes);
                break;
            }
            budget -= piece.size();
            // A line that is too long is still held and can be looked up; only saving is blocked.
            // The line is not in the list yet, hence size() + 1 for its number counted from 1.
            if (piece.size() > kMaxLineLength)
                noteLimit(ZR_IniLimit::kLineTooLong, lines_.size() + 1);
            // Cut at the line end; whatever follows a lone CR (or a NUL) inside a line is dropped.
            std::size_t cut = piece.find_first_of(std::string_view("\r\0", 2));
            // The search set is given with its length, 2, because a plain C string would end at
            // the NUL and look for CR alone.
            if (cut != std::string::npos) piece.resize(cut);
            // Stops at one character, so a line of blanks shrinks to a single blank here and
            // becomes empty in the step below, which removes leading blanks whatever trimTrailing
            // says.
            if (trimTrailing) {
                std::size_t end = piece.size();
                while (end > 1 && zr_store::isSpace(piece[end - 1])) --end;
                piece.resize(end);
            }
            std::size_t start = 0;
            while (start < piece.size() && zr_store::isSpace(piece[start])) ++start;
            if (lines_.size() >= static_cast<std::size_t>(kMaxLines)) {
                // Blank lines at the end are dropped anyway; any text beyond the limit is not.
                if (start == piece.size()) continue;
                noteLimit(ZR_IniLimit::kTooManyLines);
                break;
            }
            classifyAndAppend(piece.substr(start));
        }
        // Takes off the end marker together with blank lines at the end of the file. Blank lines
        // between others stay, as they are part of the layout that save writes back.
        while (!lines_.empty() && lines_.back().empty()) {
            lines_.pop_back();
            kinds_.pop_back();
            nameKeys_.pop_back();
        }
        // Checked after the loop because the loop ends in the same way for the end of the file and
        // for a read error.
        if (in.failed()) {
            // A file read only in part must not be saved back over the whole one.
            partial_ = true;
            lastError_ = "read error in " + path;
            return -1;
        }
    } catch (const std::bad_alloc&) {
        // Memory can run out between the three appends of one line, so the lists may differ in
        // length at this point.
        partial_ = true;
        lastError_ = "out of memory reading " + path;
        // Keep the three lists the same length.
        std::size_t n = std::min(lines_.size(), std::min(kinds_.size(), nameKeys_.size()));
        lines_.resize(n);
        kinds_.resize(n);
        nameKeys_.resize(n);
        return -1;
    }
    return 1;
}

void ZR_IniRW::noteLimit(ZR_IniLimit::Reason reason, std::size_t line) {
    if (pastLimits_) return;  // the first reason is the one reported
    pastLimits_ = true;
    limit_ = ZR_IniLimit{reason, path, line};
}

std::string ZR_IniRW::limitText(const ZR_IniLimit& limit, const ZR_IniLimitTexts& words) {
    std::string why;
    switch (limit.reason) {
    case ZR_IniLimit::kWithin: return std::string();
    case ZR_IniLimit::kTooManyBytes:
        why = zr_store::fillText(words.tooManyBytes, {std::to_string(kMaxFileBytes)});
        break;
    case ZR_IniLimit::kLineTooLong:
        why = zr_store::fillText(words.lineTooLong,
                                 {std::to_string(limit.line), std::to_string(kMaxLineLength)});
        break;
    case ZR_IniLimit::kTooManyLines:
        why = zr_store::fillText(words.tooManyLines,
                                 {std::to_string(kMaxLines), std::to_string(kMaxLines + 1)});
        break;
    }
    return zr_store::fillText(words.frame, {limit.path, why});
}

// The save comes first because it writes to the old path. Clearing changed before path is replaced
// keeps reload from saving again, which would put the old edits into the new file.
bool ZR_IniRW::load(const char* p) {
    if (changed && loaded && autoSave) save();
    loaded = 0;
    changed = 0;
    lines_.clear();
    kinds_.clear();
    nameKeys_.clear();
    path.clear();
    if (p == nullptr) return false;
    path = p;
    widePath = 1;
    return reload() == 1;
}

// Returns the index of the first matching header; later sections of the same name are never
// reached by the lookups.
int ZR_IniRW::findSection(const char* section, std::size_t secLen) const {
    // The key of the header text "[section]" without building that text.
    const std::size_t total = secLen + 2;
    NameKeyFold fold;
    fold.add('[');
    for (std::size_t i = 0; i < secLen; ++i) fold.add(section[i]);
    fold.add(']');
    const uint64_t key = fold.key();

    const std::size_t n = lines_.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (kinds_[i] != kLineSection || nameKeys_[i] != key) continue;
        const std::string& t = lines_[i];
        // The equal length makes the comparison stay within the line; the brackets need no check
        // since kLineSection already proves them.
        if (t.size() == total && equalNoCase(t.data() + 1, section, secLen))
            return static_cast<int>(i);
    }
    return -1;
}

// Scans from the line after the header and stops at the next header, so a key of another section
// is never returned. With a repeated key the first line wins.
int ZR_IniRW::findKeyIn(int header, const char* key, std::size_t keyLen) const {
    const uint64_t k = nameKey(key, keyLen);
    const std::size_t n = lines_.size();
    for (std::size_t i = static_cast<std::size_t>(header) + 1; i < n; ++i) {
        if (kinds_[i] == kLineSection) break;
        if (kinds_[i] != kLineKey || nameKeys_[i] != k) continue;
        const std::string& t = lines_[i];
        // The '=' must stand exactly at the key's length: "Key = 5" is not the key "Key".
        if (t.size() > keyLen && t[keyLen] == '=' && t.find('=') == keyLen &&
            equalNoCase(t.data(), key, keyLen))
            return static_cast<int>(i);
    }
    return -1;
}

int ZR_IniRW::findKeyLine(const char* section, const char* key) const {
    if (section == nullptr || key == nullptr || *section == '\0' || *key == '\0' || !loaded)
        return -1;
    const std::size_t secLen = std::strlen(section), keyLen = std::strlen(key);
    // A section name of 3598 characters plus two brackets gives 3600, the longest text that still
    // has a name key.
    if (secLen > kMaxSectionName || keyLen > kMaxKeyName) return -1;
    const int h = findSection(section, secLen);
    return h < 0 ? -1 : findKeyIn(h, key, keyLen);
}

const char* ZR_IniRW::getValue(const char* section, const char* key) const {
    const int i = findKeyLine(section, key);
    if (i < 0) return nullptr;
    // findKeyLine matched the '=' exactly at the length of key, so skipping that many characters
    // and one more lands on the value. The pointer goes into the stored line itself.
    return lines_[static_cast<std::size_t>(i)].c_str() + std::strlen(key) + 1;
}

int32_t ZR_IniRW::getInt(const char* section, const char* key, int32_t def) const {
    int64_t v;
    if (!parseDecimal(getValue(section, key), v)) return def;
    // Keeps the low 32 bits without a range check: 4294967297 reads as 1. def is used only when
    // there is no number at all.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

int64_t ZR_IniRW::getInt64(const char* section, const char* key, int64_t def) const {
    int64_t v;
    return parseDecimal(getValue(section, key), v) ? v : def;
}

// Trims backspace as well as white space, and only in the copy; getValue still shows the raw text.
bool ZR_IniRW::getString(const char* section, const char* key, std::string& out) const {
    out.clear();
    const char* v = getValue(section, key);
    if (v == nullptr) return false;
    auto trimmed = [](char c) { return c == ' ' || c == '\b' || (c >= '\t' && c <= '\r'); };
    std::size_t b = 0, e = std::strlen(v);
    while (b < e && trimmed(v[b])) ++b;
    while (e > b && trimmed(v[e - 1])) --e;
    out.assign(v + b, e - b);
    return true;
}

bool ZR_IniRW::setValue(const char* section, const char* key, const char* value) {
    if (section == nullptr || key == nullptr || *section == '\0' || *key == '\0' || !loaded)
        return false;
    changed = 1;
    const std::size_t secLen = std::strlen(section), keyLen = std::strlen(key);
    // One stricter than the lookup: a new header of 3597 characters and two brackets is exactly
    // kMaxLineLength, and one more would make a file that could not be saved again.
    if (secLen >= kMaxSectionName || keyLen > kMaxKeyName) return false;
    if (value == nullptr) value = "";
    // A line end inside a name or value would turn into lines of their own on the next
    // read, able to replace other keys: refuse it.
    if (std::strpbrk(value, "\r\n") != nullptr || std::strpbrk(key, "\r\n") != nullptr ||
        std::strpbrk(section, "\r\n") != nullptr) {
        lastError_ = "line end in the value of key ";
        lastError_ += key;
        return false;
    }
    const std::size_t valueLen = std::strlen(value);
    if (keyLen + 1 + valueLen > kMaxLineLength) {
        lastError_ = "the line of key ";
        lastError_ += key;
        lastError_ += " would be longer than " + std::to_string(kMaxLineLength) + " characters";
        return false;
    }
    try {
        int h = findSection(section, secLen);
        int existing = h < 0 ? -1 : findKeyIn(h, key, keyLen);
        // Counts the lines this call would add (0, 1 or 2) before touching the lists, so a refusal
        // for lack of room leaves no header without its key.
        const std::size_t added = (h < 0 ? 1u : 0u) + (existing < 0 ? 1u : 0u);
        if (lines_.size() + added > static_cast<std::size_t>(kMaxLines)) {
            lastError_ = "key " + std::string(key) + " would make the file longer than " +
                         std::to_string(kMaxLines) + " lines";
            return false;
        }
        if (h < 0) {
            std::string header;
            header.reserve(secLen + 2);
            header += '[';
            header.append(section, secLen);
            header += ']';
            classifyAndAppend(std::move(header));
            h = static_cast<int>(lines_.size()) - 1;
        }
        std::string line;
        line.reserve(keyLen + 1 + valueLen);
        line.append(key, keyLen);
        line += '=';
        line += value;

        if (existing >= 0) {
            // Kind and name key stay valid because the key is the same apart from letter case. The
            // line takes the caller's spelling of the key.
            lines_[static_cast<std::size_t>(existing)] = std::move(line);
            return true;
        }
        const std::size_t n = lines_.size();
        std::size_t next = static_cast<std::size_t>(h) + 1;
        while (next < n && kinds_[next] != kLineSection) ++next;
        std::size_t at;
        if (next < n) {
            // Before the section's last line (normally the blank line before the next
            // header); directly after the header when the section is empty.
            at = (next - 1 == static_cast<std::size_t>(h)) ? next : next - 1;
        } else {
            // In the last section the new key goes directly below the header, so keys added one
            // after another end up newest first.
            at = static_cast<std::size_t>(h) + 1;
        }
        const uint64_t k = nameKey(key, keyLen);
        // All three lists take the entry at the same index; a mismatch would pair lines with the
        // wrong kind and hash.
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
        kinds_.insert(kinds_.begin() + static_cast<std::ptrdiff_t>(at), kLineKey);
        nameKeys_.insert(nameKeys_.begin() + static_cast<std::ptrdiff_t>(at), k);
        return true;
    } catch (const std::bad_alloc&) {
        lastError_ = "out of memory";
        return false;
    }
}

// Only the key line goes; the header stays even when its section is now empty.
bool ZR_IniRW::removeKey(const char* section, const char* key) {
    const int i = findKeyLine(section, key);
    if (i < 0) return false;
    lines_.erase(lines_.begin() + i);
    kinds_.erase(kinds_.begin() + i);
    nameKeys_.erase(nameKeys_.begin() + i);
    changed = 1;
    return true;
}

bool ZR_IniRW::save() {
    if (path.empty()) {
        lastError_ = "no file name";
        return false;
    }
    if (partial_) {
        // Writing these lines would drop every line that could not be read.
        lastError_ = "not saved: the file was read only in part";
        return false;
    }
    if (pastLimits_) {
        lastError_ = "not saved: " + warning();
        return false;
    }
    std::string data;
    try {
        // Two extra bytes for each CR LF, so data is allocated once.
        std::size_t total = leadingNewline ? 2 : 0;
        for (const std::string& l : lines_) total += l.size() + 2;
        data.reserve(total);
        if (leadingNewline) data += "\r\n";
        for (const std::string& l : lines_) {
            data += l;
            data += "\r\n";
        }
    } catch (const std::bad_alloc&) {
        lastError_ = "out of memory";
        return false;
    }
    // changed is cleared only after the replacement succeeded, so a failed save can be tried
    // again.
    if (!zr_store::replaceFile(path, data, newFileMode, lastError_)) return false;
    changed = 0;
    return true;
}
