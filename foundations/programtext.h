// Fixed texts built into every Norvo program. They must be the same in the service, the
// client and the administrator tool: account password hashes are salted with the program
// text, and stored scrambled passwords are keyed with both texts, so changing either makes
// every stored hash and scrambled password unreadable.
#pragma once

#include <cstddef>
#include <string_view>

// Salt of account password hashes, second key text of the password descrambler and the
// fallback of the settings' encode string.
inline constexpr char kProgramText[] = "NorvoFileService43";
inline constexpr size_t kProgramTextLength = 18;

// First key text of the password descrambler.
inline constexpr char kScrambleKeyText[] = "Norvo keeps stored passwords out of plain sight.";
inline constexpr size_t kScrambleKeyTextLength = 48;

static_assert(std::string_view(kProgramText).size() == kProgramTextLength);
static_assert(std::string_view(kScrambleKeyText).size() == kScrambleKeyTextLength);
