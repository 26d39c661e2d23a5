// Finishing a recording that was cut off: its whole packets copied into a
// finished file of the same container. Internal to kovanta.
#pragma once

#include <cstdint>
#include <string>

// Returns KOVANTA_OK or a KOVANTA_E_* code (see recoverVideoFile in kovanta.h);
// raises std::bad_alloc.
int32_t RecoverVideoFile(const std::string& APartPath, const std::string& AOutputPath);
