// The layout of config/set.ini: every section and key, with its stored form, the default of
// a fresh settings model, the fallback for a missing or unparsable value, its clamp and its
// legacy source. The rows are those of stores/setinikeys.def, which also names the field of
// each key in the settings model and in the service's settings. The settings model walks
// this one table both to read and to write, so no key is read under one rule and written
// under another. The service reads the same file by these rows with the changes that
// serviceSetIniRule applies, so that the tool can show the value the service uses for a key
// the file lacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "foundations/programtext.h"

// Built-in defaults that are keys or pass phrases, kept in this one place.
namespace setini_defaults {
// Stands in for a missing or empty Tls_privatekeypass (a letter and eight digits).
inline constexpr char kTlsKeyPass[] = "N04300430";
// Fallback of Encode_string: the program text shared by every program.
inline constexpr const char* kEncodeString = kProgramText;
inline constexpr char kTlsKeyFile[] = "?InstallDir?config/sslkey.pem";
inline constexpr char kTlsCertFile[] = "?InstallDir?config/sslcert.pem";
inline constexpr char kMailSubject[] = "_Norvo_dnsmail_";
inline constexpr char kInstallDirMark[] = "?InstallDir?";
inline constexpr int32_t kWrittenVersionNumber = 1;
}  // namespace setini_defaults

// Section names.
namespace setini_sections {
inline constexpr char kConfig[] = "Norvo_config";
inline constexpr char kGlobal[] = "Norvo_global";
inline constexpr char kFtp[] = "Norvo_ftp";
inline constexpr char kExtend[] = "Norvo_extend";
inline constexpr char kOption[] = "Norvo_option";
inline constexpr char kHttp[] = "Norvo_http";
inline constexpr char kFilemap[] = "Norvo_filemap";
inline constexpr char kBackup[] = "Norvo_backup";
inline constexpr char kMemoryPool[] = "Norvo_memorypool";
inline constexpr char kThreadPool[] = "Norvo_threadpool";
inline constexpr char kIpwall[] = "Norvo_Ipwall";
inline constexpr char kIpwallt[] = "Norvo_Ipwallt";
inline constexpr char kMail[] = "NSvrMailSet";
inline constexpr char kTls[] = "Tls_config";
// Legacy sections, read only where a current key is missing (NSvrSet also holds the one
// current key Ipwall_prefixpblock).
inline constexpr char kLegacySet[] = "NSvrSet";
inline constexpr char kLegacyBackup[] = "NTimerBackup";
inline constexpr char kLegacyStr[] = "NSvrSetStr";
}  // namespace setini_sections

// Keys that are read but never written by the settings model.
namespace setini_readonly {
inline constexpr char kDebugMode[] = "Debug_mode";                  // Norvo_global
inline constexpr char kUseAccountSha[] = "Use_accountsha";          // Norvo_extend, service only
inline constexpr char kMailScrambledPassword[] = "Mail_spassword";  // NSvrMailSet
inline constexpr std::size_t kMailScrambledPasswordMax = 499;
}  // namespace setini_readonly

enum class ZR_SetForm : uint8_t {
    kFlag,     // "0" or "1"; any parsed value other than 0 is on
    kPort,     // decimal kept in 16 bits (-1 becomes 65535), then tested
    kCount16,  // as kPort
    kInt,      // signed 32-bit
    kUInt,     // unsigned 32-bit (-1 becomes 4294967295)
    kInt64,    // signed 64-bit
    kText,     // trimmed text of at most `limit` characters
};

// What the reader does with a parsed value (numbers) or with a text.
enum class ZR_SetClamp : uint8_t {
    kNone,
    kRange,          // below low -> lowValue, else above high -> highValue
    kRangeUnsigned,  // as kRange, compared without sign (a negative value counts as above high)
    kLogSize,        // below low -> lowValue; below high -> highValue; larger values stay
    kHour,           // below 0 -> 0; then modulo 24
    kOffUnless,      // forced off when the flag `depends` is off (also for the fallback)
    kNotEqualPlus1,  // equal to the port `depends`: that port + 1 in 16 bits (also for the
                     // fallback)
    kTextLongEmpty,  // a text over the limit becomes empty
    kTextDefault,    // an empty text, or one over the limit, becomes the text default
    kTextSubject,    // missing, empty, over the limit or "." becomes the text default
    kTextEncode,     // missing, empty or over the limit, then shorter than 2: the text default
    kMailPassword,   // scrambled Mail_spassword first, else this key as a text
    kRangeInner,     // as kRange, then a value outside innerLow to innerHigh becomes innerValue
};

enum class ZR_SetLegacy : uint8_t {
    kNone,
    kOwn,         // legacy key read when the current key is missing
    kPairLead,    // Service_enablev4: decides for itself and its follower
    kPairFollow,  // Service_enablev6: read from the legacy section when the lead was
};

struct ZR_SetKey {
    const char* section;
    const char* key;
    ZR_SetForm form;
    int64_t def;       // default of a fresh model (numbers)
    int64_t fallback;  // missing or unparsable (numbers)
    ZR_SetClamp clamp;
    int64_t low, lowValue, high, highValue;
    const char* legacySection;
    const char* legacyKey;
    ZR_SetLegacy legacy;
    std::size_t limit;         // texts: longest accepted
    const char* textDef;       // texts: default of a fresh model
    const char* textFallback;  // texts: default the clamp and a missing key give
    const char* depends;       // key (same section) of kOffUnless / kNotEqualPlus1
    uint8_t written;           // 0: read only (Debug_mode)
    uint8_t unsignedText;      // written without sign
    // The service's own change of this rule (serviceSetIniRule applies it), or null.
    void (*serviceChange)(ZR_SetKey&);
    int64_t innerLow, innerHigh, innerValue;  // kRangeInner
};

// The range the Econn service takes its time-outs from; it uses the fallback for any other.
namespace setini_econn {
constexpr int64_t kMinConnectTimeout = 15, kMaxConnectTimeout = 360, kFallbackConnectTimeout = 100;
constexpr int64_t kMinDataWait = 15, kMaxDataWait = 600, kFallbackDataWait = 310;
}  // namespace setini_econn

// The name in code of each key of the settings model, in the table's order.
enum class ZR_SetKeyId : uint16_t {
#define SETINI_KEY(id, rule, model, service) id,
#define SETINI_SERVICE_KEY(id, rule, service)
#include "stores/setinikeys.def"
#undef SETINI_KEY
#undef SETINI_SERVICE_KEY
    kCount
};

// How a raw value reads as a number of its form.
enum class ZR_SetRead : uint8_t {
    kMissing,     // no such key
    kParsed,      // a number that fits the form
    kUnparsable,  // empty, or no number at its start
    kTooLarge,    // a number outside the form's range (a port above 65535, a negative count)
};

// Every key in reading and writing order; the sections appear in the writer's order.
std::span<const ZR_SetKey> setIniKeys();
// The row of a key of the settings model.
const ZR_SetKey& setIniKey(ZR_SetKeyId id);

// Reads raw (null: missing) as a number of form: leading white space skipped, the longest
// decimal prefix, a flag as 0 or 1. out receives the value in the form's width, wrapped as a
// fixed-width scan would store it (kTooLarge says that it did not fit).
ZR_SetRead parseSetIniNumber(ZR_SetForm form, const char* raw, int64_t& out);
// A parsed value after the row's clamp (kRange, kRangeUnsigned, kLogSize, kHour; the other
// clamps leave it as it is): the low bound first, and a value the low bound replaced is not
// tested against the high one.
int64_t clampSetIniNumber(const ZR_SetKey& row, int64_t value);

// Why the service uses another value than the one written, as a kind and the numbers its text
// names, so that a program can say it in its own language.
enum class ZR_SetWhy : uint8_t {
    kNone,
    kNotNumber,
    kNotFromTo,  // not a number of the form's range: a to b
    kNot64Bit,
    kBelow,     // a
    kAbove,     // a
    kNegative,  // read without sign
    kNotHour,
    kOutsideEconn,  // a to b
    kOutOfRange,
};
struct ZR_SetReason {
    ZR_SetWhy kind = ZR_SetWhy::kNone;
    int64_t a = 0, b = 0;
};
// The words of a reason: its key in a language file and its English text, whose %s stand for
// a and then b.
struct ZR_SetWhyText {
    ZR_SetWhy kind;
    const char* key;
    const char* text;
};
const ZR_SetWhyText& setIniWhyText(ZR_SetWhy kind);
// The English words of a reason, its numbers filled in.
std::string setIniReasonText(const ZR_SetReason& reason);

// Why the clamp replaced value ("below 2", "above 63").
ZR_SetReason clampSetIniWhy(const ZR_SetKey& row, int64_t value);
std::string clampSetIniReason(const ZR_SetKey& row, int64_t value);

// What the service makes of the raw value (null: missing) of a number key read by rule (a row
// of serviceSetIniRule): how it read, the value it uses, and why that differs from the value
// written (empty when it uses the value as written, or the key is missing). The rules that
// look at another key (kOffUnless, kNotEqualPlus1) are the caller's.
struct ZR_SetUse {
    ZR_SetRead read = ZR_SetRead::kMissing;
    int64_t used = 0;
    std::string why;  // the English words of reason
    ZR_SetReason reason;
};
ZR_SetUse useSetIniNumber(const ZR_SetKey& rule, const char* raw);

// The row of a key, or null.
const ZR_SetKey* findSetIniKey(const char* section, const char* key);

// The rule by which the service reads a key: the stores' row of that key with the service's
// own fallback, clamp, form or legacy source where they differ, or the row of a key that only
// the service reads. A name that is no key of set.ini gives a row that always reads missing.
ZR_SetKey serviceSetIniRule(const char* section, const char* key);
// The rule by which the service reads a key of the settings model.
ZR_SetKey serviceSetIniRule(ZR_SetKeyId id);
// The keys that the service reads and the settings model does not (Use_accountsha,
// Mail_spassword).
std::span<const ZR_SetKey> serviceOnlySetIniKeys();
