/*
 * Hands out malloc blocks and turns a failed request into EOutOfMemory, after asking an optional
 * hook kept in one process-wide atomic pointer.
 */
#include "Memory.h"

#include <atomic>
#include <cstdlib>

#include "Exceptions.h"

namespace {
std::atomic<TGetMemFaultHook> GFaultHook{nullptr};
}

void* GetMem(std::ptrdiff_t ASize) {
  if (ASize <= 0) return nullptr;
  // Loaded once, so clearing the hook meanwhile cannot make this call null.
  if (auto Hook = GFaultHook.load(std::memory_order_acquire); Hook && Hook(ASize)) throw EOutOfMemory();
  void* P = std::malloc(static_cast<std::size_t>(ASize));
  if (!P) throw EOutOfMemory();
  return P;
}

void FreeMem(void* P) noexcept { std::free(P); }

void SetGetMemFaultHook(TGetMemFaultHook AHook) noexcept { GFaultHook.store(AHook, std::memory_order_release); }
