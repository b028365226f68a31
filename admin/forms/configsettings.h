// The service configuration dialog as a table: one row per setting (and per piece of page
// layout), in page and column order. A row says what it builds and where, its built-in text,
// the language text that replaces it, the field of the settings model it shows, the rule by
// which its control is read and stored, and which switch enables it. The dialog builds its
// pages from the table and the editor reads and writes the settings through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "stores/configdata2.h"

namespace configtable {

// The pages, in notebook order.
enum Page : uint8_t {
    kFtp,
    kFilemap,
    kExtend,
    kOption,
    kPools,
    kHttp,
    kWall,
    kMail,
    kBackup,
    kOthers
};
inline constexpr int kPageCount = 10;
inline constexpr int kOpeningPage = kFtp;

struct PageTitle {
    const char* text;     // built-in
    const char* key;      // in the language's "Sheet_Title"
    const char* section;  // the language section of the page's labels and check boxes
};
inline constexpr PageTitle kPages[kPageCount] = {
    {"ftp", "Title_ftp", "Page_Ftp"},          {"filemap", "Title_filemap", "Page_Filemap"},
    {"extend", "Title_extend", "Page_Extend"}, {"option", "Title_option", "Page_Option"},
    {"pools", "Title_pools", "Page_Pools"},    {"http", "Title_http", "Page_Http"},
    {"firewall", "Title_wall", "Page_Ipwall"}, {"email", "Title_mail", "Page_Email"},
    {"backup", "Title_backup", "Page_Backup"}, {"others", "Title_other", "Page_Others"},
};
// The language text of every reserved label and check box, and of the path buttons.
inline constexpr char kCommonSection[] = "Common_String";
inline constexpr char kReservedKey[] = "String_Reserved";

// What a row builds. A page is a row of columns; a column holds labelled rows, headings and
// check boxes, and groups of check boxes.
enum class Piece : uint8_t {
    kColumn,         // a new column
    kSpacer,         // a column holding only a spacer of `width`
    kGroup,          // a group in the column: the check boxes after it go into it
    kFiller,         // an empty sizer taking the column's spare height
    kHeading,        // a label over the column
    kCheck,          // a check box
    kBox,            // a label and a text box (with a button when `browse` says so)
    kChoice,         // a label and a choice of `items`
    kReservedBox,    // a label and a text box that carry no setting: disabled
    kReservedCheck,  // a check box that carries no setting: disabled
};

// How a control's state is stored in its field.
enum class Rule : uint8_t {
    kNone,       // the control carries no setting
    kFlag,       // a check box: 1 or 0
    k16Bit,      // a number 0 to 65535
    kPort,       // a number 0 to 65534; letters store 0
    kInteger,    // a signed 32-bit number
    kUnsigned,   // an unsigned 32-bit number
    k64Bit,      // a signed 64-bit number
    kText,       // a text of at most `longest` bytes
    kTlsChoice,  // "enabled, by client", "enabled, must" or "disabled": `field` holds the
                 // service flag, `second` the must-log-in-with-TLS flag
    kIndex,      // a choice's position
};

// What an empty number box stores.
enum class Empty : uint8_t { kZero, kUnchanged, kValue };

// The check boxes that enable other controls; kNever: a control that stays disabled.
enum class Switch : uint8_t { kNone, kBackup, kMail, kHttpsV4, kHttpsV6, kNever };

// The button beside a path box.
enum class Browse : uint8_t { kNone, kFolder, kFile };

// The type of a field, as its rule expects it.
enum class FieldType : uint8_t { kNone, kU8, kU16, kI32, kU32, kI64, kChars };

// A field of the settings model, reached from the model through a member path.
struct Field {
    void* (*at)(ZR_ConfigData2&) = nullptr;
    std::size_t size = 0;
    FieldType type = FieldType::kNone;
    void* in(ZR_ConfigData2& c) const { return at ? at(c) : nullptr; }
};

template <class T>
constexpr FieldType fieldType() {
    if constexpr (std::is_same_v<T, uint8_t>) return FieldType::kU8;
    if constexpr (std::is_same_v<T, uint16_t>) return FieldType::kU16;
    if constexpr (std::is_same_v<T, int32_t>) return FieldType::kI32;
    if constexpr (std::is_same_v<T, uint32_t>) return FieldType::kU32;
    if constexpr (std::is_same_v<T, int64_t>) return FieldType::kI64;
    if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>)
        return FieldType::kChars;
    return FieldType::kNone;
}

template <auto... Path>
void* fieldAt(ZR_ConfigData2& c) {
    return &(c.*....*Path);
}

// The field at c.*Path..., e.g. at<&ZR_ConfigData2::http, &ZR_ConfigHttpBlock::Max_session>.
template <auto... Path>
constexpr Field at() {
    using T = std::remove_cvref_t<decltype((std::declval<ZR_ConfigData2&>().*....*Path))>;
    return {&fieldAt<Path...>, sizeof(T), fieldType<T>()};
}

struct Setting {
    uint8_t page = kFtp;
    Piece piece = Piece::kColumn;
    const char* text = "";      // the built-in text of the label or check box
    const char* key = nullptr;  // the language text of the label or check box, in
                                // the page's section
    Field field{};
    Rule rule = Rule::kNone;
    Field second{};           // kTlsChoice: the log-in flag
    std::size_t longest = 0;  // kText: the longest text kept (and the field's size)
    Empty empty = Empty::kZero;
    int32_t emptyValue = 0;      // Empty::kValue
    bool unsignedView = false;   // kInteger: shown as the unsigned number of its bits
    bool ticked = false;         // a check box's built-in state
    bool builtDisabled = false;  // built disabled (a switch enables it later)
    bool boxEnabled = false;     // kReservedBox: the box stays enabled
    bool wide = false;           // a check box as wide as its column
    long style = 0;              // a text box's style
    Browse browse = Browse::kNone;
    const char* button = nullptr;  // the button's built-in text
    int proportion = 0;            // a row's share of its column's spare height
    bool expand = true;            // kColumn: takes the page's height
    int width = 0;                 // kSpacer
    int spacerProportion = 0;
    int border = 5;
    const char* const* items = nullptr;  // kChoice: the built-in texts
    std::size_t itemCount = 0;
    const char* itemKey = nullptr;    // kChoice: item i's language key is itemKey + i
    std::size_t itemKeys = 0;         // the items that have one
    Switch switches = Switch::kNone;  // the switch this check box is
    Switch enabledBy = Switch::kNone;

    bool hasSetting() const { return rule != Rule::kNone; }
    bool isCheck() const { return piece == Piece::kCheck || piece == Piece::kReservedCheck; }
    bool isReserved() const {
        return piece == Piece::kReservedBox || piece == Piece::kReservedCheck;
    }

    // Modifiers, for rows that differ from their kind's usual form.
    constexpr Setting on() const { return with(&Setting::ticked, true); }
    constexpr Setting keptWhenEmpty() const { return with(&Setting::empty, Empty::kUnchanged); }
    constexpr Setting whenEmpty(int32_t v) const {
        Setting s = with(&Setting::empty, Empty::kValue);
        s.emptyValue = v;
        return s;
    }
    constexpr Setting shownUnsigned() const { return with(&Setting::unsignedView, true); }
    constexpr Setting widened() const { return with(&Setting::wide, true); }
    constexpr Setting tall() const { return with(&Setting::proportion, 1); }
    constexpr Setting by(Switch s) const { return with(&Setting::enabledBy, s); }
    constexpr Setting isSwitch(Switch s) const { return with(&Setting::switches, s); }
    constexpr Setting disabled() const { return with(&Setting::builtDisabled, true); }
    constexpr Setting styled(long st) const { return with(&Setting::style, st); }
    constexpr Setting browsing(Browse b, const char* label) const {
        Setting s = with(&Setting::browse, b);
        s.button = label;
        return s;
    }

private:
    template <class M, class V>
    constexpr Setting with(M Setting::*m, V v) const {
        Setting s = *this;
        s.*m = v;
        return s;
    }
};

// The rows, in building order.
std::span<const Setting> settings();

// The language key (in kCommonSection) of the button a Browse kind makes.
inline const char* browseKey(Browse b) {
    return b == Browse::kFile ? "Button_File" : "Button_Folder";
}

}  // namespace configtable
