/*
 * Turns the service's port settings into named nftables accept rules and puts them into one chain
 * of the tool's own table. firewallPortRules builds the list, and resetFirewallRules replaces the
 * rules in the chain one name after the other. The name is stored as the rule's comment and is the
 * only link between a setting and its rule, so renaming one leaves the old rule behind. nftProgram
 * supplies the program path that resetting and listing need, and both run it through runNft.
 */
#include "admin/mainwindow/firewall.h"

#include <cstdlib>
#include <sstream>

#include "platform/childprocess.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "stores/configdata2.h"
#include "stores/setinikeys.h"

namespace admin {

namespace {

// Applies to each nft command separately, not to a whole reset.
constexpr uint32_t kNftTimeoutMs = 20000;
constexpr int kResultCommandFailed = -6;

// For messages and the echo only; the program is started from the argument vector, so nothing is
// quoted for a shell here.
std::string joined(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) {
        if (!s.empty()) s += ' ';
        s += a;
    }
    return s;
}

// "2121", or "5000-5499" for a range.
std::string portText(const FirewallRule& rule) {
    std::string text = std::to_string(rule.port);
    // A lastPort equal to or below port means a single port: 5000 with lastPort 5000 gives "5000".
    if (rule.lastPort > rule.port) text += "-" + std::to_string(rule.lastPort);
    return text;
}

// The quotes are part of nft's own syntax and no shell strips them. Listings print comments in the
// same form, which lets ruleHandles search for this text.
std::string quoted(const char* name) {
    return std::string("\"") + name + "\"";
}

// Runs one nft command; false with why set when it failed.
bool runNft(const std::vector<std::string>& argv, std::string* out, std::string& why) {
    platform::ProgramResult r = platform::runProgram(argv, {}, kNftTimeoutMs);
    if (r.exitCode == 0) {
        if (out) *out = std::move(r.out);
        return true;
    }
    // Trailing line breaks go first, so they do not turn into spaces before the closing bracket;
    // the inner ones become spaces to keep why on one line.
    std::string message = r.err;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    for (char& c : message)
        if (c == '\n' || c == '\r') c = ' ';
    why = joined(argv) + (message.empty() ? std::string() : " (" + message + ")");
    return false;
}

// Handles of the rules whose comment is the name, from "nft -a list chain" output.
std::vector<std::string> ruleHandles(const std::string& listing, const char* name) {
    std::vector<std::string> handles;
    const std::string comment = "comment " + quoted(name);
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t c = line.find(comment);
        const std::size_t h = line.rfind("# handle ");
        // A matching line looks like: tcp dport 2121 accept comment "Norvo_ftp_portv4" # handle 7.
        // The handle has to follow the comment; lines without either part are skipped.
        if (c == std::string::npos || h == std::string::npos || h < c) continue;
        // The comment must end there: "Norvo_http_v4" is not "Norvo_http_v4x".
        const std::size_t after = c + comment.size();
        if (after < line.size() && line[after] != ' ') continue;
        // 9 is the length of "# handle ".
        std::string handle = line.substr(h + 9);
        while (!handle.empty() && (handle.back() == ' ' || handle.back() == '\r'))
            handle.pop_back();
        // Only plain digits are accepted, because the text becomes an argument of a delete
        // command.
        if (!handle.empty() && handle.find_first_not_of("0123456789") == std::string::npos)
            handles.push_back(handle);
    }
    return handles;
}

}  // namespace

bool passivePortRange(int64_t base, int64_t count, uint16_t& first, uint16_t& last) {
    // The values the service reads (its own clamp of the two keys), then the range its
    // passive listener tries.
    const ZR_SetKey baseRow = serviceSetIniRule(ZR_SetKeyId::Basic_dataport);
    const ZR_SetKey countRow = serviceSetIniRule(ZR_SetKeyId::Unsafe_limitrandomepasvportnum);
    base = clampSetIniNumber(baseRow, base);
    count = clampSetIniNumber(countRow, count);
    // Without a base of its own the service's passive listener binds port 0: the system
    // hands out a port of its local range.
    if (base < 2049 || base > 64499) {
        // When no range can be found this returns false, and firewallPortRules then lists the
        // passive rule as one not to add.
        platform::systemPortRange(first, last);
        return first != 0 && last >= first;
    }
    // A count from 3 to 16 is used as it is, any other count means 500 ports. Base 50000 with
    // count 4 gives 50000-50003, with count 100 it gives 50000-50499. The highest base, 64499,
    // ends at 64998, so the sum fits 16 bits.
    const bool fewPorts = count >= 3 && count <= 16;
    first = static_cast<uint16_t>(base);
    last = static_cast<uint16_t>(base + (fewPorts ? count : 500) - 1);
    return true;
}

std::vector<FirewallRule> firewallPortRules(const ZR_ConfigData2& c) {
    // The FTP listeners' ports as the service's loader takes them.
    const uint16_t ftp4 = c.Service_portv4 > 1 ? c.Service_portv4 : 21;
    const uint16_t ftp6 = c.Service_portv6 > 1 ? c.Service_portv6 : 21;
    // An implicit port of 0 means the one below the FTP port: 2121 gives 2120, the default 21
    // gives 20. As ftp4 is at least 2 here, the subtraction cannot reach 0.
    const uint16_t implicit4 =
        c.Service_implicitv4 != 0 ? c.Service_implicitv4 : static_cast<uint16_t>(ftp4 - 1);
    const uint16_t implicit6 =
        c.Service_implicitv6 != 0 ? c.Service_implicitv6 : static_cast<uint16_t>(ftp6 - 1);
    const bool implicit = c.Implicit_mode != 0;
    uint16_t passiveFirst = 0, passiveLast = 0;
    const bool passive = passivePortRange(c.Basic_dataport, c.Unsafe_limitrandomepasvportnum,
                                          passiveFirst, passiveLast);
    // Rules that are switched off stay in the list with add false, so that a reset still deletes
    // what an earlier reset added under their names.
    return {
        {"Norvo_ftp_portv4", ftp4, true},
        {"Norvo_ftp_implicitv4", implicit4, implicit},
        {"Norvo_ftp_portv6", ftp6, true},
        {"Norvo_ftp_implicitv6", implicit6, implicit},
        {"Norvo_ftp_fixdataportv4", c.Econ_portv4, true},
        {"Norvo_ftp_fixdataportv6", c.Econ_portv6, true},
        {"Norvo_http_v4", c.Http_portv4, true},
        {"Norvo_http_v6", c.Http_portv6, true},
        {"Norvo_http_ssl_v4", c.Service_sslv4port,
         c.http.Enable_httpsv4 != 0 && c.Service_sslv4port != 0},
        {"Norvo_http_ssl_v6", c.Service_sslv6port,
         c.http.Enable_httpsv6 != 0 && c.Service_sslv6port != 0},
        {"Norvo_ftp_passive", passiveFirst, passive, passiveLast},
    };
}

std::string nftProgram() {
    // Looks at fixed places instead of PATH and takes the first regular file that may be executed;
    // the result is empty when there is none.
    for (const char* p : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"}) {
        platform::FileStat st;
        if (platform::statPath(p, st) == 0 && st.isRegular &&
            platform::accessPath(p, platform::kAccessExec) == 0)
            return p;
    }
    return std::string();
}

int resetFirewallRules(const std::string& nft, const std::vector<FirewallRule>& rules,
                       const std::function<void(const std::string&)>& echo, std::string& why) {
    // The table and its chain: "add" leaves them as they are when they exist.
    if (!runNft({nft, "add", "table", "inet", kNftTable}, nullptr, why) ||
        !runNft({nft, "add", "chain", "inet", kNftTable, kNftChain, "{", "type", "filter", "hook",
                 "input", "priority", "0", ";", "policy", "accept", ";", "}"},
                nullptr, why))
        return kResultCommandFailed;

    // Each rule's old entries are deleted before the new one is added, so repeating a reset does
    // not pile up duplicates. A failure returns at once and leaves the rules handled so far in
    // place; a later run replaces them by name.
    for (const FirewallRule& rule : rules) {
        std::string listing;
        // The -a option makes nft print the handles, which are the only way to name a rule for
        // deletion.
        if (!runNft({nft, "-a", "list", "chain", "inet", kNftTable, kNftChain}, &listing, why))
            return kResultCommandFailed;
        for (const std::string& handle : ruleHandles(listing, rule.name))
            if (!runNft({nft, "delete", "rule", "inet", kNftTable, kNftChain, "handle", handle},
                        nullptr, why))
                return kResultCommandFailed;
        // Tested after the deletion, so a rule that is switched off disappears from the chain.
        if (!rule.add) continue;
        const std::vector<std::string> add = {
            nft,   "add",   "rule",         "inet",   kNftTable, kNftChain,
            "tcp", "dport", portText(rule), "accept", "comment", quoted(rule.name)};
        if (!runNft(add, nullptr, why)) return kResultCommandFailed;
        // Reports a command only once it has succeeded.
        echo(joined(add));
    }
    return 0;
}

bool listFirewallRules(const std::string& nft, std::vector<std::pair<std::string, uint16_t>>& out) {
    // Cleared before the command runs, so a failed listing leaves out empty and not holding old
    // entries.
    out.clear();
    std::string listing, why;
    if (!runNft({nft, "list", "chain", "inet", kNftTable, kNftChain}, &listing, why)) return false;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tcp, dport, port, accept, comment, name;
        // Lines with fewer than six words, such as closing braces, drop out here; the chain's
        // "type filter hook" line is long enough but fails the word check below.
        if (!(words >> tcp >> dport >> port >> accept >> comment >> name)) continue;
        if (tcp != "tcp" || dport != "dport" || accept != "accept" || comment != "comment")
            continue;
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        // strtoul stops at the first character that is no digit, so a range such as 5000-5499 is
        // reported by its first port, 5000.
        out.emplace_back(name, static_cast<uint16_t>(std::strtoul(port.c_str(), nullptr, 10)));
    }
    return true;
}

}  // namespace admin
