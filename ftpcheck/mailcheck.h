// Check values of the address mail, computed alike by the service, which writes them into the
// mail's head, and the client, which reads the newest address mail from a mailbox and accepts
// it only when the check value it recomputes from the header's fields and its own copy of the
// key agrees. The template of the joined text and the key rule must never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace norvo::ftpcheck {

// The head lines that carry the address, in this order. The "X-norvo-ipv6" value is, between
// double quotes, the address text, the check value, the time text, the tick text and the
// port, each separated by one blank: the client reads the value after its first character
// with double quotes taken as blanks, and recomputes the check value from the first four
// fields as they stand there.
inline constexpr char kMailIpv6Header[] = "X-norvo-ipv6:";
inline constexpr char kMailIpv6LineFormat[] = "X-norvo-ipv6: \"%s %s %s %s %s\"\r\n";
inline constexpr char kMailDeviceLine[] = "X-norvo-device: 0\r\n";
inline constexpr char kMailNextLineFormat[] = "X-norvo-next: \"%s\"\r\n";
// Subject when none is configured; the mail's number follows it directly.
inline constexpr char kMailBuiltInSubject[] = "Norvo server ip address email=";

constexpr std::size_t kMailTokenLength = 28;      // first hexadecimal digits of an MD5
constexpr std::size_t kMailNextTokenLength = 50;  // first hexadecimal digits of a SHA-256
// A configured key shorter than this is replaced by the program text, on both sides.
constexpr std::size_t kMailKeyMinLength = 3;
constexpr std::size_t kMailAddressTextMax = 79;  // the address field of the header
constexpr std::size_t kMailFieldMax = 65;        // the time and tick fields

}  // namespace norvo::ftpcheck

// The key the check values are computed with: the configured key, or the program text (the
// built-in fallback of Encode_string) when the configured one is missing or has 2 characters
// or fewer.
std::string_view addressMailKey(const char* configured);

// The check value of the "X-norvo-ipv6" line: the first 28 lower-case hexadecimal digits of
// the MD5 of the joined text over the address (taken in lower case, as the client reads the
// head), the key and the time and tick texts. out: 29 bytes. False when out is missing or a
// field is longer than the header allows.
bool addressMailToken(std::string_view address, std::string_view key, std::string_view timeText,
                      std::string_view tickText, char* out);

// The value of the "X-norvo-next" line: the first 50 lower-case hexadecimal digits of the
// SHA-256 of the same joined text. out: 51 bytes.
bool addressMailNextToken(std::string_view address, std::string_view key, std::string_view timeText,
                          std::string_view tickText, char* out);
