/*
 * Describes the keys of a settings file as table rows and turns raw text into the number a program
 * uses. Small builders compose the rows from setinikeys.def, which is included twice: once for the
 * main table and once for the service's own keys. useSetIniNumber takes a row and the raw text
 * through parsing, the fallback and the clamp, and words a reason when the text was not used as it
 * stands. For the service, serviceSetIniRule copies a row and applies that row's change, so the
 * shared table stays constant.
 */
#include "stores/setinikeys.h"

#include <cstdint>
#include <cstring>
#include <iterator>

#include "stores/inirw.h"

namespace {

using F = ZR_SetForm;
using C = ZR_SetClamp;
namespace S = setini_sections;
namespace D = setini_defaults;

constexpr int64_t kNoLow = INT64_MIN;
constexpr int64_t kNoHigh = INT64_MAX;

// A number key's own values, named in its row: the default of a fresh model and the value that
// a missing or unparsable one reads as.
struct Values {
    int64_t def;
    int64_t fallback;
};
// A number key's limits, named in its row: below low it becomes lowValue; else above high it
// becomes highValue. A row without a high limit names only the low one.
struct Limits {
    int64_t low = kNoLow;
    int64_t lowValue = 0;
    int64_t high = kNoHigh;
    int64_t highValue = 0;
};

// The innermost builder; the others take the finished row by value and return an altered copy. A
// plain K row has open limits and no clamp, and the pointers it does not set are null.
constexpr ZR_SetKey K(const char* section, const char* key, F form, Values v) {
    ZR_SetKey r{};
    r.section = section;
    r.key = key;
    r.form = form;
    r.def = v.def;
    r.fallback = v.fallback;
    r.clamp = C::kNone;
    r.low = kNoLow;
    r.high = kNoHigh;
    r.legacy = ZR_SetLegacy::kNone;
    r.written = 1;
    return r;
}
// A row that names only the low limit keeps high at INT64_MAX, which no value exceeds, so its
// highValue of 0 is never used.
constexpr ZR_SetKey R(ZR_SetKey r, Limits l) {
    r.clamp = C::kRange;
    r.low = l.low;
    r.lowValue = l.lowValue;
    r.high = l.high;
    r.highValue = l.highValue;
    return r;
}
constexpr ZR_SetKey L(ZR_SetKey r, const char* section, const char* key,
                      ZR_SetLegacy kind = ZR_SetLegacy::kOwn) {
    r.legacySection = section;
    r.legacyKey = key;
    r.legacy = kind;
    return r;
}
// depends only names the other key. The clamp in this file sees one value at a time and does not
// look at it.
constexpr ZR_SetKey Dep(ZR_SetKey r, C clamp, const char* depends) {
    r.clamp = clamp;
    r.depends = depends;
    return r;
}
constexpr ZR_SetKey Uns(ZR_SetKey r) {
    r.unsignedText = 1;
    return r;
}
constexpr ZR_SetKey T(const char* section, const char* key, std::size_t limit, C clamp,
                      const char* textDef = "", const char* textFallback = "") {
    ZR_SetKey r = K(section, key, F::kText, {.def = 0, .fallback = 0});
    r.clamp = clamp;
    r.limit = limit;
    r.textDef = textDef;
    r.textFallback = textFallback;
    return r;
}

constexpr ZR_SetKey ReadOnly(ZR_SetKey r) {
    r.written = 0;
    return r;
}
// below low -> lowValue; below high -> highValue; larger values stay
constexpr ZR_SetKey LogSize(ZR_SetKey r, Limits l) {
    // R sets kRange, so the clamp kind has to be replaced after this call.
    r = R(r, l);
    r.clamp = C::kLogSize;
    return r;
}
constexpr ZR_SetKey Hour(ZR_SetKey r) {
    r.clamp = C::kHour;
    return r;
}
// The service reads the key by the row as change leaves it.
constexpr ZR_SetKey Svc(ZR_SetKey r, void (*change)(ZR_SetKey&)) {
    r.serviceChange = change;
    return r;
}
// A key that only the service reads.
constexpr ZR_SetKey Only(const char* section, const char* key, ZR_SetForm form,
                         std::size_t limit = 0) {
    // Unlike K, this leaves written, fallback and both limits at 0, so a change that switches on a
    // range clamp must set the limits too.
    ZR_SetKey r{};
    r.section = section;
    r.key = key;
    r.form = form;
    r.limit = limit;
    return r;
}

// The service's own changes of a row.
// 0 or 1 becomes 21; the pair rule takes both FTP ports from NSvrSet when Service_portv4 is
// missing and Port_Service is there.
void ftpPortLead(ZR_SetKey& r) {
    r = R(r, {.low = 2, .lowValue = 21});
    r.legacy = ZR_SetLegacy::kPairLead;
}
void ftpPortFollow(ZR_SetKey& r) {
    r = R(r, {.low = 2, .lowValue = 21});
    r.legacy = ZR_SetLegacy::kPairFollow;
}
void dataPortRange(ZR_SetKey& r) {
    // Both sides lead to 0: 2047 and 64000 become 0, while 2048 and 63999 stay.
    r = R(r, {.low = 2048, .lowValue = 0, .high = 63999, .highValue = 0});
}
void noLegacy(ZR_SetKey& r) {
    // Only the kind is reset; the legacy section and key names remain in the row.
    r.legacy = ZR_SetLegacy::kNone;
}
void pairLead(ZR_SetKey& r) {
    r.legacy = ZR_SetLegacy::kPairLead;
}
void pairFollow(ZR_SetKey& r) {
    r.legacy = ZR_SetLegacy::kPairFollow;
}
// The Econn service's own range after the row's: outside it, that service's fallback.
void econnRange(ZR_SetKey& r, int64_t low, int64_t high, int64_t fallback) {
    // The row's own limits are kept and applied first. On a row without limits only the inner
    // range has an effect.
    r.clamp = C::kRangeInner;
    r.innerLow = low;
    r.innerHigh = high;
    r.innerValue = fallback;
}
void econnConnect(ZR_SetKey& r) {
    namespace E = setini_econn;
    econnRange(r, E::kMinConnectTimeout, E::kMaxConnectTimeout, E::kFallbackConnectTimeout);
}
void econnDataWait(ZR_SetKey& r) {
    namespace E = setini_econn;
    econnRange(r, E::kMinDataWait, E::kMaxDataWait, E::kFallbackDataWait);
}
// The map table holds its size in 16 bits.
void count16(ZR_SetKey& r) {
    // Changes the accepted range to 0 to 65535; a larger number then gives the fallback instead of
    // being cut to 16 bits.
    r.form = F::kCount16;
}
// A memory pool's count: its fallback, below low -> lowValue, above high -> high.
template <int64_t Fallback, int64_t Low, int64_t LowValue, int64_t High>
void pool(ZR_SetKey& r) {
    r = R(r, {.low = Low, .lowValue = LowValue, .high = High, .highValue = High});
    r.fallback = Fallback;
}
void poolLow(ZR_SetKey& r) {
    // Below the limit does not mean raised to the limit: 1 becomes 4, yet 2 and 3 stay. 13 becomes
    // 12. The fallback remains that of the row.
    r = R(r, {.low = 2, .lowValue = 4, .high = 12, .highValue = 12});
}
// The firewall compares these without sign: a negative value counts as a very large one.
void unsignedRange(ZR_SetKey& r) {
    r.clamp = C::kRangeUnsigned;
}

// The order in the .def file is the order of the table, and setIniKey uses the id as an index into
// it.
constexpr ZR_SetKey kRows[] = {
#define SETINI_KEY(id, rule, model, service) rule,
#define SETINI_SERVICE_KEY(id, rule, service)
#include "stores/setinikeys.def"
#undef SETINI_KEY
#undef SETINI_SERVICE_KEY
};

// Keys that only the service reads.
constexpr ZR_SetKey kServiceOnlyKeys[] = {
#define SETINI_KEY(id, rule, model, service)
#define SETINI_SERVICE_KEY(id, rule, service) rule,
#include "stores/setinikeys.def"
#undef SETINI_KEY
#undef SETINI_SERVICE_KEY
};

// Catches a missing or surplus row, but not two rows that changed places.
static_assert(std::size(kRows) == static_cast<std::size_t>(ZR_SetKeyId::kCount));

}  // namespace

std::span<const ZR_SetKey> setIniKeys() {
    return kRows;
}

const ZR_SetKey& setIniKey(ZR_SetKeyId id) {
    return kRows[static_cast<std::size_t>(id)];
}

// For kTooLarge, out still receives the number cut to the width of the form: "70000" as a port
// gives 4464, and "-1" gives 65535. For the missing and unparsable results it is not written.
ZR_SetRead parseSetIniNumber(ZR_SetForm form, const char* raw, int64_t& out) {
    if (raw == nullptr) return ZR_SetRead::kMissing;
    int64_t v;
    bool overflow = false;
    if (!ZR_IniRW::parseDecimal(raw, v, &overflow)) return ZR_SetRead::kUnparsable;
    const uint64_t u = static_cast<uint64_t>(v);
    bool fits = !overflow;
    switch (form) {
    case ZR_SetForm::kFlag:
        // Any number other than 0 counts as 1, judged by the low 32 bits.
        out = static_cast<uint32_t>(u) != 0 ? 1 : 0;
        fits = fits && v >= INT32_MIN && v <= INT32_MAX;
        break;
    case ZR_SetForm::kPort:
    case ZR_SetForm::kCount16:
        out = static_cast<uint16_t>(u);
        fits = fits && v >= 0 && v <= UINT16_MAX;
        break;
    case ZR_SetForm::kInt:
        out = static_cast<int32_t>(static_cast<uint32_t>(u));
        fits = fits && v >= INT32_MIN && v <= INT32_MAX;
        break;
    case ZR_SetForm::kUInt:
        out = static_cast<uint32_t>(u);
        fits = fits && v >= 0 && v <= UINT32_MAX;
        break;
    case ZR_SetForm::kInt64: out = v; break;
    // A text key has no number, so even digits are reported as unparsable.
    case ZR_SetForm::kText: return ZR_SetRead::kUnparsable;
    }
    return fits ? ZR_SetRead::kParsed : ZR_SetRead::kTooLarge;
}

int64_t clampSetIniNumber(const ZR_SetKey& r, int64_t v) {
    switch (r.clamp) {
    case ZR_SetClamp::kRange:
        if (v < r.low) return r.lowValue;
        if (v > r.high) return r.highValue;
        return v;
    case ZR_SetClamp::kRangeUnsigned:
        // Negative values skip the low test and go to highValue, as they would if compared without
        // sign.
        if (v >= 0 && v < r.low) return r.lowValue;
        if (v < 0 || v > r.high) return r.highValue;
        return v;
    case ZR_SetClamp::kLogSize:
        // With low 1, lowValue 5 and high and highValue 10, 0 becomes 5, 3 becomes 10 and 50
        // stays.
        if (v < r.low) return r.lowValue;
        if (v < r.high) return r.highValue;
        return v;
    case ZR_SetClamp::kHour:
        if (v < 0) v = 0;
        // The remainder wraps late hours, so 24 becomes 0 and 25 becomes 1; negative values were
        // set to 0 first.
        return v % 24;
    case ZR_SetClamp::kRangeInner:
        // The inner test sees the result of the outer one, so even a lowValue or highValue is
        // replaced by innerValue when it lies outside the inner range.
        v = v < r.low ? r.lowValue : (v > r.high ? r.highValue : v);
        return v < r.innerLow || v > r.innerHigh ? r.innerValue : v;
    default: return v;
    }
}

namespace {

using W = ZR_SetWhy;

// kNone has to stay first, because setIniWhyText returns the first entry for a kind it does not
// find. The %s of a text stand for a, then b.
constexpr ZR_SetWhyText kWhyTexts[] = {
    {W::kNone, "Why_None", ""},
    {W::kNotNumber, "Why_NotNumber", "not a number"},
    {W::kNotFromTo, "Why_NotFromTo", "not a number from %s to %s"},
    {W::kNot64Bit, "Why_Not64Bit", "not a 64-bit number"},
    {W::kBelow, "Why_Below", "below %s"},
    {W::kAbove, "Why_Above", "above %s"},
    {W::kNegative, "Why_Negative", "negative, read without sign"},
    {W::kNotHour, "Why_NotHour", "not an hour from 0 to 23"},
    {W::kOutsideEconn, "Why_OutsideEconn", "outside %s to %s for the Econn service"},
    {W::kOutOfRange, "Why_OutOfRange", "out of range"},
};

ZR_SetReason rangeOfForm(ZR_SetForm form) {
    switch (form) {
    case F::kPort:
    case F::kCount16: return {W::kNotFromTo, 0, 65535};
    case F::kUInt: return {W::kNotFromTo, 0, UINT32_MAX};
    case F::kInt64: return {W::kNot64Bit};
    // Flags end up here too, since they are parsed with the 32-bit signed range.
    default: return {W::kNotFromTo, INT32_MIN, INT32_MAX};
    }
}

}  // namespace

const ZR_SetWhyText& setIniWhyText(ZR_SetWhy kind) {
    for (const ZR_SetWhyText& t : kWhyTexts)
        if (t.kind == kind) return t;
    return kWhyTexts[0];
}

std::string setIniReasonText(const ZR_SetReason& reason) {
    std::string text = setIniWhyText(reason.kind).text;
    std::size_t from = 0;
    for (const int64_t n : {reason.a, reason.b}) {
        const std::size_t at = text.find("%s", from);
        if (at == std::string::npos) break;
        const std::string number = std::to_string(n);
        text.replace(at, 2, number);
        // Continues behind the inserted number, so b fills the second %s: 0 and 65535 give "not a
        // number from 0 to 65535".
        from = at + number.size();
    }
    return text;
}

// Expects a value that the clamp has changed. For one that lies within a plain range it would
// wrongly answer "above", so useSetIniNumber compares first.
ZR_SetReason clampSetIniWhy(const ZR_SetKey& r, int64_t v) {
    switch (r.clamp) {
    case C::kRangeInner:
        // A value inside the row's own limits can only have been changed by the inner range;
        // otherwise the outer limit it broke is named.
        if (v >= r.low && v <= r.high) return {W::kOutsideEconn, r.innerLow, r.innerHigh};
        [[fallthrough]];
    case C::kRange:
        return v < r.low ? ZR_SetReason{W::kBelow, r.low} : ZR_SetReason{W::kAbove, r.high};
    case C::kRangeUnsigned:
        if (v < 0) return {W::kNegative};
        return v < r.low ? ZR_SetReason{W::kBelow, r.low} : ZR_SetReason{W::kAbove, r.high};
    case C::kLogSize: return {W::kBelow, v < r.low ? r.low : r.high};
    case C::kHour: return {W::kNotHour};
    default: return {W::kOutOfRange};
    }
}

std::string clampSetIniReason(const ZR_SetKey& r, int64_t v) {
    return setIniReasonText(clampSetIniWhy(r, v));
}

ZR_SetUse useSetIniNumber(const ZR_SetKey& rule, const char* raw) {
    ZR_SetUse use;
    // The fallback is set first and is not clamped, so it is used exactly as the row gives it. It
    // stands for missing, unparsable and too large text alike.
    use.used = rule.fallback;
    int64_t parsed = 0;
    use.read = parseSetIniNumber(rule.form, raw, parsed);
    switch (use.read) {
    // A missing key is normal and gets no reason, so why stays empty.
    case ZR_SetRead::kMissing: break;
    case ZR_SetRead::kUnparsable: use.reason = {W::kNotNumber}; break;
    case ZR_SetRead::kTooLarge: use.reason = rangeOfForm(rule.form); break;
    case ZR_SetRead::kParsed:
        use.used = clampSetIniNumber(rule, parsed);
        // Compares with the parsed number, not the text: a flag of "2" has already become 1 and is
        // not reported, while hour 25 is used as 1 with the reason kNotHour.
        if (use.used != parsed) use.reason = clampSetIniWhy(rule, parsed);
        break;
    }
    if (use.reason.kind != W::kNone) use.why = setIniReasonText(use.reason);
    return use;
}

// Compares with letter case, unlike the lookup in the ini engine, and searches only the main
// table.
const ZR_SetKey* findSetIniKey(const char* section, const char* key) {
    if (section == nullptr || key == nullptr) return nullptr;
    for (const ZR_SetKey& r : kRows)
        if (std::strcmp(r.section, section) == 0 && std::strcmp(r.key, key) == 0) return &r;
    return nullptr;
}

ZR_SetKey serviceSetIniRule(const char* section, const char* key) {
    ZR_SetKey r{};
    if (const ZR_SetKey* row = findSetIniKey(section, key)) {
        r = *row;
    } else {
        for (const ZR_SetKey& own : kServiceOnlyKeys)
            if (std::strcmp(own.section, section) == 0 && std::strcmp(own.key, key) == 0) r = own;
    }
    // key is still null only when neither table had the name. The row made here keeps the caller's
    // pointers, so those strings must outlive it.
    if (r.key == nullptr) {
        // Not a key of set.ini: read as an always missing number (every caller names a row).
        r.section = section;
        r.key = key;
        r.form = F::kInt;
        return r;
    }
    // Runs on the local copy, so other readers of the table do not see the service's limits.
    if (r.serviceChange) r.serviceChange(r);
    return r;
}

ZR_SetKey serviceSetIniRule(ZR_SetKeyId id) {
    const ZR_SetKey& row = setIniKey(id);
    // Goes through the names so that both overloads apply the service's change in the same way.
    return serviceSetIniRule(row.section, row.key);
}

std::span<const ZR_SetKey> serviceOnlySetIniKeys() {
    return kServiceOnlyKeys;
}
