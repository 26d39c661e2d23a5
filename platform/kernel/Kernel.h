#pragma once
// Kernel objects the worker threads are built on: waitable handles, auto-reset events,
// threads with an exit code, and a few process-wide helpers.
//
// A handle is a std::shared_ptr to a kernel object: it stays valid for as long as anyone
// holds it, also after its thread has ended, and is released with the last holder. An empty
// handle stands for "no object" (creation failed); every call accepts it and fails at once.
// Functions that can fail return an empty handle or false and leave the reason in errno,
// so RaiseLastOSError() reports it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// A waitable kernel object; what "signalled" means depends on the kind.
class TKernelObject {
public:
  TKernelObject() = default;
  TKernelObject(const TKernelObject&) = delete;
  TKernelObject& operator=(const TKernelObject&) = delete;
  virtual ~TKernelObject() = default;

  // One wait with the semantics of WaitForSingleObject below. Thread-safe.
  virtual uint32_t Wait(uint32_t AMilliseconds) = 0;
};

using THandle = std::shared_ptr<TKernelObject>;

inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;
inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr uint32_t STILL_ACTIVE = 259;
inline constexpr uint32_t CREATE_SUSPENDED = 0x4;

// Waits until AHandle is signalled or AMilliseconds have passed (0 polls, INFINITE waits
// for good). Returns WAIT_OBJECT_0 or WAIT_TIMEOUT; WAIT_FAILED at once for an empty handle.
// Any thread, any number of waiters.
uint32_t WaitForSingleObject(const THandle& AHandle, uint32_t AMilliseconds);

// ---- Events ------------------------------------------------------------------------------

// An unnamed auto-reset event, unsignalled: a set lets exactly one wait return; a set with
// nobody waiting stays until one wait consumes it, and several such sets count as one.
// Empty handle on failure.
THandle CreateEvent();
// Signals the event. False (errno EINVAL) for an empty handle or one that is not an event.
bool SetEvent(const THandle& AEvent);

// ---- Threads -----------------------------------------------------------------------------

// The thread function: its result is the thread's exit code.
using TThreadFunc = int32_t (*)(void* AParameter);

// Smallest stack a thread gets when a size is asked for. The size asked for is the stack a
// thread starts with; the stack it may grow to is never below this, so FFmpeg and PulseAudio
// calls are safe on any of our threads. It equals the usual reserve of a thread stack on the
// platform these components were designed for.
inline constexpr int32_t MinThreadStackSize = 1024 * 1024;

// Starts AFunc(AParameter) on a new thread and returns its handle, which is signalled once
// the thread has ended. AStackSize 0 (or less) takes the system's default stack, any other
// size max(AStackSize, MinThreadStackSize) rounded up to whole pages. ACreationFlags 0 starts
// at once; CREATE_SUSPENDED holds the thread before AFunc until ResumeThread (dropping the
// last handle of a held thread lets it run, so it never lingers). AThreadID receives the
// system's id of the new thread before the call returns. Sets IsMultiThread.
// Empty handle (errno set, AThreadID 0) when the thread cannot be created.
THandle BeginThread(int32_t AStackSize, TThreadFunc AFunc, void* AParameter, uint32_t ACreationFlags,
                    uint32_t& AThreadID);
// Ends the calling thread of BeginThread with AExitCode; does not return. The stack is
// unwound (destructors run), so a catch (...) on the way must rethrow abi::__forced_unwind.
[[noreturn]] void EndThread(int32_t AExitCode);
// Lets a thread created with CREATE_SUSPENDED run. False for an empty or non-thread handle.
bool ResumeThread(const THandle& AThread);
// The exit code once the thread has ended, STILL_ACTIVE before. False for an empty or
// non-thread handle.
bool GetExitCodeThread(const THandle& AThread, uint32_t& AExitCode);
// The stack size that BeginThread was asked for (not the size granted); -1 for an empty or
// non-thread handle.
int32_t GetThreadStackSize(const THandle& AThread);
// The system's id of the calling thread (the one BeginThread reports).
uint32_t GetCurrentThreadId();

// The calling thread's id for NameThreadForDebugging.
inline constexpr uint32_t CurrentThreadID = 0xFFFFFFFFu;
// Names a thread of this process for debuggers and tools (on Linux /proc/<pid>/task/<tid>/comm),
// cut to the 15 bytes the system keeps without splitting a UTF-8 character. An empty name
// leaves the name unchanged. AThreadID CurrentThreadID (-1) means the calling thread.
void NameThreadForDebugging(const std::string& AName, uint32_t AThreadID = CurrentThreadID);

// ---- Process helpers ---------------------------------------------------------------------

// Tells the run-time library that more than one thread runs; set by BeginThread and the pool.
extern std::atomic<bool> IsMultiThread;

// Suspends the calling thread for AMilliseconds; 0 gives up the rest of the time slice,
// INFINITE sleeps for good.
void Sleep(uint32_t AMilliseconds);

// Stores AValue in ATarget and returns what was there, in one indivisible step.
template <class T>
T* InterlockedExchange(std::atomic<T*>& ATarget, T* AValue) noexcept {
  return ATarget.exchange(AValue);
}
template <class T>
std::shared_ptr<T> InterlockedExchange(std::atomic<std::shared_ptr<T>>& ATarget, std::shared_ptr<T> AValue) noexcept {
  return ATarget.exchange(std::move(AValue));
}

// ---- Test seam ---------------------------------------------------------------------------

enum class TKernelFault { BeginThread, CreateEvent, QueueUserWorkItem };
// While set, the operations above ask the hook first; a non-zero result makes the operation
// fail with that errno. The hook may be called from any thread.
using TKernelFaultHook = int (*)(TKernelFault AOperation);
void SetKernelFaultHook(TKernelFaultHook AHook) noexcept;
// The hook's verdict for AOperation (0 when no hook is set); for the kernel's own units.
int KernelFault(TKernelFault AOperation) noexcept;
