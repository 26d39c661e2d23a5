#pragma once
// The one error style of app/. A step that can fail for a reason the user must read returns
// a TResult: done, or failed with one sentence saying why not. A failure deep inside an
// operation that cannot go on raises an Exception instead, caught at the boundaries: a
// handler through RunHandled, the program entry, the parser's caller (ECommandLineError).
// No "" for success, no bool or status code with an out-string.
#include <QString>

#include <string>
#include <utility>

class [[nodiscard]] TResult {
public:
  static TResult Done() { return TResult(); }
  static TResult Failed(std::string AWhy) { return TResult(std::move(AWhy)); }
  static TResult Failed(const char* AWhy) { return TResult(std::string(AWhy)); }
  static TResult Failed(const QString& AWhy) { return TResult(AWhy.toStdString()); }

  explicit operator bool() const noexcept { return !FFailed; }
  // The sentence of a failure; "" when done.
  const std::string& Error() const noexcept { return FError; }

private:
  TResult() = default;
  explicit TResult(std::string AWhy) : FFailed(true), FError(std::move(AWhy)) {}
  bool FFailed = false;
  std::string FError;
};
