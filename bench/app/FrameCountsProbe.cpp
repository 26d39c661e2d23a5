// Put in front of libkovanta.so by bench/app/record-bench (LD_PRELOAD): as each file is closed,
// appends the library's own frame counts to the file named by VISTREL_BENCH_COUNTS, as
// "written=N repeated=N unchanged=N": repeated are frames the encoder was too late for (the
// overload the benchmark must not see), unchanged the still screen's repeats. In a file the
// two look the same, an empty chunk. Passes every call through unchanged.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "videofile/kovanta.h"

extern "C" KOVANTA_API int32_t closeVideoFile(void* AHandle) {
  using TClose = int32_t (*)(void*);
  using TCounts = int32_t (*)(void*, KovantaFrameCounts*);
  static const auto Close = reinterpret_cast<TClose>(dlsym(RTLD_NEXT, "closeVideoFile"));
  static const auto Counts = reinterpret_cast<TCounts>(dlsym(RTLD_NEXT, "getVideoFrameCountsEx"));
  if (!Close) return KOVANTA_E_INVALID_HANDLE;
  // The counts before the close: the handle is gone after it. Nothing is written in between,
  // the recorder's pacing has stopped by then.
  KovantaFrameCounts C{};
  C.StructSize = sizeof C;
  const char* Out = std::getenv("VISTREL_BENCH_COUNTS");
  const bool Have = Out && Counts && Counts(AHandle, &C) == KOVANTA_OK;
  const int32_t R = Close(AHandle);
  if (Have)
    if (FILE* F = std::fopen(Out, "a")) {
      std::fprintf(F, "written=%lld repeated=%lld unchanged=%lld\n", static_cast<long long>(C.Written),
                   static_cast<long long>(C.Repeated), static_cast<long long>(C.Unchanged));
      std::fclose(F);
    }
  return R;
}
