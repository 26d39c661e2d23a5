#include "platform/wavein/InputWatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

constexpr uint64_t MS = 1000;

// The watch driven by a script of sound and checks; what it tells, in order.
struct TStep {
  enum { Sound, Check, Start, StartLost, Stop } Kind;
  uint64_t At;
};

std::vector<TInputState> Play(const std::vector<TStep>& ASteps) {
  TInputWatch W;
  std::vector<TInputState> Told;
  for (const TStep& S : ASteps) {
    std::optional<TInputState> R;
    if (S.Kind == TStep::Sound) R = W.Sound(S.At);
    if (S.Kind == TStep::Check) R = W.Check(S.At);
    if (S.Kind == TStep::Start) W.Start(S.At);
    if (S.Kind == TStep::StartLost) W.Start(S.At, true);
    if (S.Kind == TStep::Stop) W.Stop();
    if (R) Told.push_back(*R);
  }
  return Told;
}

}  // namespace

// Lost only after a real absence longer than the limit, back only after lost, each once;
// a pause counts no absence, and an input lost before a pause is back at its first sound.
TEST(InputWatch, LostAndBackAreStatesToldOnceEach) {
  const uint64_t L = TInputWatch::LOST_AFTER;
  using K = TStep;
  const std::vector<TInputState> None, LostOnly = {TInputState::isLost}, Back = {TInputState::isDelivering},
                                       LostBack = {TInputState::isLost, TInputState::isDelivering};
  struct TCase {
    const char* Name;
    std::vector<TStep> Steps;
    std::vector<TInputState> Told;
  } Cases[] = {
      {"a gap just under the limit",
       {{K::Start, 0}, {K::Check, L - 1}, {K::Sound, L - 1}, {K::Check, 2 * L - 2}},
       None},
      {"sound before any check", {{K::Start, 0}, {K::Sound, 10 * MS}, {K::Sound, 20 * MS}}, None},
      {"an absence, checked often",
       {{K::Start, 0}, {K::Check, L}, {K::Check, L + 10 * MS}, {K::Check, 3 * L}, {K::Sound, 4 * L}, {K::Sound, 5 * L}},
       LostBack},
      {"absent for good", {{K::Start, 0}, {K::Check, L}, {K::Check, 9 * L}}, LostOnly},
      {"paused longer than the limit", {{K::Start, 0}, {K::Stop, 0}, {K::Check, 5 * L}, {K::Start, 5 * L}}, None},
      {"lost, paused, resumed with sound",
       {{K::Start, 0}, {K::Check, L}, {K::Stop, 0}, {K::Start, 5 * L}, {K::Check, 5 * L + 1}, {K::Sound, 5 * L + 2}},
       LostBack},
      {"not recording", {{K::Check, 9 * L}, {K::Sound, 9 * L}}, None},
      // A watch of a device opened at a resume, for an input the device closed at the pause
      // told lost: back at its first sound however soon, once; never told lost again.
      {"told lost before, sound at once", {{K::StartLost, 0}, {K::Sound, 1}, {K::Sound, 2}}, Back},
      {"told lost before, absent for long, then sound",
       {{K::StartLost, 0}, {K::Check, L}, {K::Check, 3 * L}, {K::Sound, 4 * L}, {K::Check, 5 * L - 1}},
       Back},
      {"told lost before, back, absent again",
       {{K::StartLost, 0}, {K::Sound, 10 * MS}, {K::Check, 10 * MS + L}, {K::Sound, 3 * L}},
       {TInputState::isDelivering, TInputState::isLost, TInputState::isDelivering}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Play(C.Steps), C.Told);
  }
}
