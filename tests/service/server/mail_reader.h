// The client's reading of an address mail's head, as its mail look-up takes a mail: the head
// lower-cased; "subject: " followed by the subject text and a number; a line "x-norvo-ipv6:"
// whose value is longer than 35 characters; after the value's first character, with double
// quotes read as blanks, the address, the check value, the two further fields and an optional
// port; the check value recomputed with the client's key and compared without regard to case.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ftpcheck/mailcheck.h"

namespace norvo_test {

struct TakenMail {
    bool taken = false;
    std::string why;      // the first rule the head failed
    int64_t number = -1;  // the number after the subject text
    std::string address;
    uint32_t port = 0;
};

inline std::string lowerText(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

inline TakenMail readAddressMail(const std::string& head, const std::string& subject,
                                 const char* key) {
    TakenMail t;
    const std::string h = lowerText(head);
    const std::string s = "subject: " + lowerText(subject);
    const auto at = h.find(s);
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(h[at + s.size()]))) {
        t.why = "subject";
        return t;
    }
    t.number = std::strtoll(h.c_str() + at + s.size(), nullptr, 10);
    const auto line = h.find("\r\nx-norvo-ipv6:");
    if (line == std::string::npos) {
        t.why = "no x-norvo-ipv6 line";
        return t;
    }
    const auto valueAt = line + 2 + std::string("x-norvo-ipv6:").size();
    const auto end = h.find("\r\n", valueAt);
    std::string value = h.substr(valueAt, end - valueAt);
    if (value.size() <= 35) {
        t.why = "value too short";
        return t;
    }
    value = value.substr(1);
    std::replace(value.begin(), value.end(), '"', ' ');
    std::istringstream fields(value);
    std::string address, check, f1, f2, port;
    if (!(fields >> address >> check >> f1 >> f2) || address.size() > 80 || check.size() > 65 ||
        f1.size() > 65 || f2.size() > 65) {
        t.why = "fields";
        return t;
    }
    fields >> port;
    if (address.size() < 3 || address.find(':') == std::string::npos || check.size() != 28) {
        t.why = "address or check length";
        return t;
    }
    char expected[norvo::ftpcheck::kMailTokenLength + 1];
    if (!addressMailToken(address, addressMailKey(key), f1, f2, expected) ||
        lowerText(expected) != lowerText(check)) {
        t.why = "check value";
        return t;
    }
    t.taken = true;
    t.address = address;
    t.port = port.empty() ? 0 : static_cast<uint32_t>(std::strtoul(port.c_str(), nullptr, 10));
    return t;
}

}  // namespace norvo_test
