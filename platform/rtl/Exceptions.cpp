/*
 * Builds the message texts of the exception classes, turns errno values into EOSError and supplies
 * the readable type names behind ClassName.
 */
#include "Exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

Exception::Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}

std::string Exception::ClassName() const { return DemangledTypeName(typeid(*this)); }

EOutOfMemory::EOutOfMemory() : Exception("Out of memory") {}

EListError::EListError(int32_t AIndex)
    : Exception("List index out of bounds (" + std::to_string(AIndex) + ")"), FIndex(AIndex) {}

EAssertionFailed::EAssertionFailed(const std::string& AText, const std::string& AFile, int32_t ALine)
    : Exception(AText + " (" + AFile + ", line " + std::to_string(ALine) + ")"),
      FText(AText),
      FFile(AFile),
      FLine(ALine) {}

EOSError::EOSError(uint32_t AErrorCode, std::string AMessage)
    : Exception(std::move(AMessage)), FErrorCode(AErrorCode) {}

// Reads errno at the moment of the call, so no other library call should come between the failure
// and this one.
void RaiseLastOSError() { RaiseLastOSError(errno); }

void RaiseLastOSError(int AErrorCode) {
  char Buf[256];
  // GNU strerror_r returns the text, which may or may not live in Buf.
  const char* Text = strerror_r(AErrorCode, Buf, sizeof Buf);
  throw EOSError(static_cast<uint32_t>(AErrorCode),
                 "System Error.  Code: " + std::to_string(AErrorCode) + ".\n" + Text);
}

void Assert(bool ACondition, const std::string& AText, const std::string& AFile, int32_t ALine) {
  if (!ACondition) throw EAssertionFailed(AText, AFile, ALine);
}

std::string DemangledTypeName(const std::type_info& AInfo) {
  int Status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence free as the deleter; on failure it returns
  // null and the raw name is used instead.
  std::unique_ptr<char, decltype(&std::free)> Name(abi::__cxa_demangle(AInfo.name(), nullptr, nullptr, &Status),
                                                   &std::free);
  std::string Result = (Status == 0 && Name) ? Name.get() : AInfo.name();
  // Drops everything up to the last "::", so "(anonymous namespace)::TEvent" becomes "TEvent"; a
  // name without a scope stays whole.
  const auto Colon = Result.rfind("::");
  if (Colon != std::string::npos) Result.erase(0, Colon + 2);
  return Result;
}
