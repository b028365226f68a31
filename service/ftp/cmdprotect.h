// Command protect: per-session key (CINT), one-shot proofs (NEXP) and the check every
// protected handler runs first.
#pragma once

#include <cstdint>

class ZR_QornSvr;

constexpr uint32_t kProtectStepBound = 97;  // NEXP advances its counter by less than this

// Whether the session must show a proof for protected commands: Command_protect 2 or more,
// or 1 once the session ran CINT.
bool commandProtectRequired(ZR_QornSvr* server, int index, int family);
// True when the deposited proof for code matches this parameter; it is then used up.
bool checkCommandProtect(ZR_QornSvr* server, int index, int family, const char* param, int code);
// The server value of CINT, from the time and the session generator.
uint64_t commandProtectMix(ZR_QornSvr* server, int index, int family);
