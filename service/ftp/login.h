// Log-in helpers shared by the password commands and the command-protect key.
#pragma once

#include <cstdint>
#include <functional>

class ZR_QornSvr;
struct ZR_AccountSlot;

// The 32-bit key of a login name (the account table's user name key).
uint32_t loginNameKey(const char* name);

// The first account the login may use: active, not the temporary account while it is
// switched off, whose name key and name (exact bytes) match, and that passes test.
const ZR_AccountSlot* findLoginAccount(ZR_QornSvr& server, const char* userName,
                                       const std::function<bool(const ZR_AccountSlot&)>& test);

// Makes the session's httpKey when extended HTTP access was asked for at log-in.
bool loginDigestW(ZR_QornSvr* server, int index, int family);
