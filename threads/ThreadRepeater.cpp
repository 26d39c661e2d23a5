#include "ThreadRepeater.h"

#include <cxxabi.h>

#include <cerrno>
#include <exception>
#include <string>

#include "platform/kernel/Kernel.h"
#include "platform/rtl/Exceptions.h"
#include "threads/ThreadPool.h"

// The worker of one Execute. Shared by the component (until it detaches it), the running
// thread and every queued stop request, and released by whichever lets go last.
class TThreadRepeaterImp : public TObject, public std::enable_shared_from_this<TThreadRepeaterImp> {
public:
  // The thread is created held; Start lets it run. Raises EOSError when it cannot be created.
  static std::shared_ptr<TThreadRepeaterImp> Create(TThreadRepeater* ThreadRepeater, TNotifyEvent MethodHandle,
                                                    int32_t StackSize);
  TThreadRepeaterImp(TThreadRepeater* ThreadRepeater, TNotifyEvent MethodHandle);

  void Start() { ResumeThread(FHandle); }
  void Terminate() { FTerminate.store(true); }
  void TerminateAndWait(uint32_t ATimeOut);
  // The loop, on the worker thread.
  void Execute();

private:
  THandle FHandle;
  uint32_t FThreadID = 0;
  std::atomic<bool> FTerminate{false};
  std::atomic<bool> FIsRunning{true};
  TThreadRepeater* FThreadRepeater;
  TNotifyEvent FMethodHandle;
  // Taken on the owner's thread: the worker must not read the component's fields.
  std::string FName;
};

using TImpRef = std::shared_ptr<TThreadRepeaterImp>;

// Thread function; the parameter is the thread's own reference to the worker.
static int32_t ThreadProc(void* Parameter) {
  std::unique_ptr<TImpRef> Self(static_cast<TImpRef*>(Parameter));
  (*Self)->Execute();
  return 0;  // the thread ends with exit code 0
}

// Work item that delivers a stop request; the parameter is the item's own reference.
static int32_t TerminateThread(void* lpThreadParameter) {
  std::unique_ptr<TImpRef> Worker(static_cast<TImpRef*>(lpThreadParameter));
  if (Worker && *Worker) (*Worker)->Terminate();
  return 0;
}

TThreadRepeaterImp::TThreadRepeaterImp(TThreadRepeater* ThreadRepeater, TNotifyEvent MethodHandle)
    : FThreadRepeater(ThreadRepeater), FMethodHandle(std::move(MethodHandle)), FName(ThreadRepeater->Name()) {}

std::shared_ptr<TThreadRepeaterImp> TThreadRepeaterImp::Create(TThreadRepeater* ThreadRepeater,
                                                               TNotifyEvent MethodHandle, int32_t StackSize) {
  auto Worker = std::make_shared<TThreadRepeaterImp>(ThreadRepeater, std::move(MethodHandle));
  auto ThreadRef = std::make_unique<TImpRef>(Worker);
  // Held until Start, so the handle is stored before the method can reach it through Stop.
  Worker->FHandle = BeginThread(StackSize, ThreadProc, ThreadRef.get(), CREATE_SUSPENDED, Worker->FThreadID);
  if (!Worker->FHandle) RaiseLastOSError();
  ThreadRef.release();  // the thread owns it now
  return Worker;
}

void TThreadRepeaterImp::Execute() {
  NameThreadForDebugging(FName);
  for (;;) {
    try {
      // An empty method ends the loop like one that fails: there is nothing to repeat.
      if (!FMethodHandle)
        Terminate();
      else
        FMethodHandle(FThreadRepeater);
    } catch (abi::__forced_unwind&) {
      FIsRunning.store(false);
      throw;
    } catch (...) {
      Terminate();
    }
    if (FTerminate.load()) break;
  }
  FIsRunning.store(false);
}

void TThreadRepeaterImp::TerminateAndWait(uint32_t ATimeOut) {
  std::exception_ptr QueueError;
  TImpRef* ItemRef = nullptr;
  try {
    ItemRef = new TImpRef(shared_from_this());
    QueueWorkItem(TerminateThread, ItemRef);
  } catch (...) {
    delete ItemRef;
    // This worker is detached already: unless told here, it would loop on unreachable.
    Terminate();
    QueueError = std::current_exception();
  }
  if (FIsRunning.load()) WaitForSingleObject(FHandle, ATimeOut);
  if (QueueError) std::rethrow_exception(QueueError);
}

TThreadRepeater::TThreadRepeater(TComponent* AOwner)
    : TComponent(AOwner), FThread(nullptr), FTimeOut(_RepeaterTimeOut), FStackSize(0) {
  IsMultiThread = true;
}

TThreadRepeater::~TThreadRepeater() {
  try {
    Stop();
  } catch (...) {
    // Stop has told the worker and waited already; a destructor has nobody to report to.
  }
}

void TThreadRepeater::Execute(TNotifyEvent MethodHandle) {
  if (FThread.load()) throw Exception("ThreadRepeater is already Executed.");
  TImpRef Worker = TThreadRepeaterImp::Create(this, std::move(MethodHandle), FStackSize);
  FThread.store(Worker);
  Worker->Start();
}

void TThreadRepeater::Stop() {
  TImpRef Old = InterlockedExchange(FThread, TImpRef());
  if (Old) Old->TerminateAndWait(TimeOut());
}

void TThreadRepeater::Terminate() {
  TImpRef Old = InterlockedExchange(FThread, TImpRef());
  if (Old) Old->Terminate();
}

bool TThreadRepeater::Stoped() const { return FThread.load() == nullptr; }
