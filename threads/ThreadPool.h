#pragma once
// Hands short routines to the process thread pool.
#include <cstdint>

#include "platform/kernel/WorkQueue.h"

// Thread-pool flags, with the values callers of the system pool know them by. Only
// WT_EXECUTEDEFAULT is used here; the pool runs every item the same way.
inline constexpr uint32_t WT_EXECUTEDEFAULT = 0x00000000;
inline constexpr uint32_t WT_EXECUTEINIOTHREAD = 0x00000001;
inline constexpr uint32_t WT_EXECUTEINUITHREAD = 0x00000002;
inline constexpr uint32_t WT_EXECUTEINWAITTHREAD = 0x00000004;
inline constexpr uint32_t WT_EXECUTEONLYONCE = 0x00000008;
inline constexpr uint32_t WT_EXECUTELONGFUNCTION = 0x00000010;
inline constexpr uint32_t WT_EXECUTEINTIMERTHREAD = 0x00000020;
inline constexpr uint32_t WT_EXECUTEINPERSISTENTIOTHREAD = 0x00000040;
inline constexpr uint32_t WT_EXECUTEINPERSISTENTTHREAD = 0x00000080;
inline constexpr uint32_t WT_TRANSFER_IMPERSONATION = 0x00000100;

// Runs Func(Context) soon on a pool thread; the caller keeps what Context points to valid
// until then. Returns true; raises EOSError (with the system's code) when the item cannot be
// queued, and then Func never runs. Any thread.
bool QueueWorkItem(TWorkItemFunc Func, void* Context);
