#pragma once
// The exception family every component raises.
#include <cstdint>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
  explicit Exception(std::string AMessage);
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }
  // Run-time class name, e.g. "EListError".
  virtual std::string ClassName() const;

private:
  std::string FMessage;
};

class EOutOfMemory : public Exception {
public:
  EOutOfMemory();
};

class EListError : public Exception {
public:
  explicit EListError(int32_t AIndex);
  int32_t Index() const noexcept { return FIndex; }

private:
  int32_t FIndex;
};

class EAssertionFailed : public Exception {
public:
  EAssertionFailed(const std::string& AText, const std::string& AFile, int32_t ALine);
  const std::string& Text() const noexcept { return FText; }
  const std::string& FileName() const noexcept { return FFile; }
  int32_t Line() const noexcept { return FLine; }

private:
  std::string FText;
  std::string FFile;
  int32_t FLine;
};

class EOSError : public Exception {
public:
  EOSError(uint32_t AErrorCode, std::string AMessage);
  uint32_t ErrorCode() const noexcept { return FErrorCode; }

private:
  uint32_t FErrorCode;
};

// Raises EOSError for errno (or the code given), with the system's text for it.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int AErrorCode);

// Raises EAssertionFailed unless ACondition holds.
void Assert(bool ACondition, const std::string& AText, const std::string& AFile, int32_t ALine);

// Demangled name of a polymorphic object's dynamic type, without namespaces.
std::string DemangledTypeName(const std::type_info& AInfo);
