// The firewall reset on Linux: one nftables table of our own ("inet norvo", chain "input",
// policy accept) holds one accepting rule per port the service listens on, each carrying its
// rule name as comment. A reset deletes every rule of each name and adds again those whose
// condition holds, in a fixed order; every nft run is checked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ZR_ConfigData2;

namespace admin {

inline constexpr char kProgramRuleName[] = "NorvoSvr_Prog";
inline constexpr char kNftTable[] = "norvo";
inline constexpr char kNftChain[] = "input";

struct FirewallRule {
    const char* name;
    uint16_t port;
    bool add;               // false: the rule is only deleted
    uint16_t lastPort = 0;  // above port: the rule admits the range port..lastPort
};

// The passive data ports the service listens on for a base port and count as it reads them
// from set.ini: base .. base + count - 1 for a count of 3 to 16, else base .. base + 499; the
// system's local port range (ip_local_port_range), from which it then hands out every passive
// port, for a base outside 2049 to 63999. False when that range cannot be known.
bool passivePortRange(int64_t base, int64_t count, uint16_t& first, uint16_t& last);

// The port rules for a settings record, in their order, with the ports the service really
// listens on (an FTP port of 0 or 1 is 21; an implicit-TLS port of 0 is the FTP port - 1;
// the passive data range from Basic_dataport and the count after it).
std::vector<FirewallRule> firewallPortRules(const ZR_ConfigData2& config);

// The nft program from the fixed system folders; empty when it is not installed.
std::string nftProgram();

// Runs the reset for the rules with nft, reporting each added rule's command through echo.
// 0 when every command succeeded; -6 with why naming the failed command and nft's message.
int resetFirewallRules(const std::string& nft, const std::vector<FirewallRule>& rules,
                       const std::function<void(const std::string&)>& echo, std::string& why);

// The rules now in the table: name and port of each "tcp dport N accept comment NAME" rule,
// in the table's order; false when nft cannot list the table.
bool listFirewallRules(const std::string& nft, std::vector<std::pair<std::string, uint16_t>>& out);

}  // namespace admin
