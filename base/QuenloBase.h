#pragma once
// Small units shared across the subsystems: the error-coded exception.
#include <cstdint>
#include <string>

#include "platform/rtl/Exceptions.h"

// An exception whose ErrorCode tells the failures of one operation apart.
class ExceptionWithErrorCode : public Exception {
public:
  ExceptionWithErrorCode(const std::string& AMsg, int32_t AErrorCode);
  int32_t ErrorCode() const noexcept { return FErrorCode; }

protected:
  int32_t FErrorCode;
};
