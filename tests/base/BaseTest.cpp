/*
 * Checks three kinds of helper, each test standing alone with no shared state: an exception that
 * adds a numeric code to its message, in-place appending of a closing character to a UTF-8 string,
 * and folder path extraction. The executable path test needs Linux, because it takes its reference
 * value from /proc.
 */
#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

#include "base/Disk.h"
#include "base/QuenloBase.h"
#include "base/Strg.h"

TEST(ExceptionWithErrorCode, CarriesMessageAndCode) {
  try {
    throw ExceptionWithErrorCode("TWaveIn.Start: waveInStart error.", 6);
  } catch (const Exception& E) {  // caught like any exception with a message
    // The cast through the base reference succeeds only if the thrown object kept its derived
    // type; otherwise it throws std::bad_cast.
    EXPECT_EQ(E.Message(), "TWaveIn.Start: waveInStart error.");
    EXPECT_EQ(dynamic_cast<const ExceptionWithErrorCode&>(E).ErrorCode(), 6);
  }
}

TEST(SetLastChar, AppendsOnlyWhenMissing) {
  struct Case {
    std::string In;
    char16_t Ch;
    std::string Out;
  };
  const Case Cases[] = {
      {"C:\\Rec", u'\\', "C:\\Rec\\"},
      {"C:\\Rec\\", u'\\', "C:\\Rec\\"},
      {"", u'\\', "\\"},
      {"/opt/rec", u'/', "/opt/rec/"},
      {"/", u'/', "/"},
      {"abc", u'가', "abc가"},
      {"abc가", u'가', "abc가"},
      {"abc", u'\xD800', "abc\xEF\xBF\xBD"},  // a lone surrogate has no UTF-8 form
  };
  for (const auto& C : Cases) {
    std::string S = C.In;
    SetLastChar(S, C.Ch);
    EXPECT_EQ(S, C.Out) << "input " << C.In;
  }
}

TEST(Disk, ExtractFilePathKeepsUpToTheLastDelimiter) {
  EXPECT_EQ(ExtractFilePath("/Rec/app"), "/Rec/");
  EXPECT_EQ(ExtractFilePath("/Rec/sub/"), "/Rec/sub/");
  EXPECT_EQ(ExtractFilePath("app"), "");
}

TEST(Disk, GetExecPathIsTheExecutablesFolderWithASlash) {
  char Buf[PATH_MAX];
  const ssize_t N = readlink("/proc/self/exe", Buf, sizeof Buf - 1);
  ASSERT_GT(N, 0);
  // readlink writes no terminating zero, so the string must be built from the N bytes reported.
  std::string Exe(Buf, static_cast<size_t>(N));
  const std::string Path = GetExecPath();
  ASSERT_FALSE(Path.empty());
  EXPECT_EQ(Path.back(), '/');
  // For "/b/run", "/b/" plus "run" must give the whole path back.
  EXPECT_EQ(Path + Exe.substr(Exe.rfind('/') + 1), Exe);
  EXPECT_EQ(Path + "Test.avi", Exe.substr(0, Exe.rfind('/') + 1) + "Test.avi");
}
