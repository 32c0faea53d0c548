// What the COM server keeps for the module as a whole.
#pragma once

#include <windows.h>

#include <atomic>

namespace tarvo::wic {

// Decoders and frames alive, and locks on the server (the class factory's
// references among them): the DLL may be unloaded when both are 0.
extern std::atomic<long> liveObjects;
extern std::atomic<long> serverLocks;
// This DLL, for the path registration writes.
extern HMODULE moduleHandle;

} // namespace tarvo::wic
