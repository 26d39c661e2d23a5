#pragma once
// Raw memory blocks of the process memory manager.
#include <cstddef>

// Returns nullptr for a size of 0 (or less); raises EOutOfMemory when the request cannot be served.
void* GetMem(std::ptrdiff_t ASize);
// Does nothing with nullptr.
void FreeMem(void* P) noexcept;

// Test seam: while set, GetMem asks the hook first and raises EOutOfMemory when it returns true.
// Any thread may allocate while the hook is set; the hook must be thread-safe.
using TGetMemFaultHook = bool (*)(std::ptrdiff_t ASize);
void SetGetMemFaultHook(TGetMemFaultHook AHook) noexcept;
