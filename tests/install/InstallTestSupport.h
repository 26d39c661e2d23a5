#pragma once
// What the install tests share: the layout an install must have, where the test run's
// install and package are, and the commands the tests read them with.
#include <string>
#include <vector>

// One file of the layout, its path under the prefix and its permission bits; a link names
// what it points to.
struct TInstalledFile {
  std::string Path;
  unsigned Mode;
  std::string LinkTarget;
  bool operator==(const TInstalledFile&) const = default;
};
std::string ToString(const TInstalledFile& AFile);

// The layout of an install, sorted by path.
std::vector<TInstalledFile> ExpectedLayout();

// The prefix the build tree was installed into for this test run.
std::string InstalledPrefix();
// The one vistrel_*.deb that cpack packed for this test run; raises std::runtime_error
// when there is not exactly one.
std::string PackagePath();

// Runs AArgs, standard error included in AOutput; the exit status, -1 on a time-out.
int RunTool(const std::vector<std::string>& AArgs, std::string* AOutput = nullptr, int ATimeoutMs = 30000);
// Runs AArgs and gives its standard output; raises std::runtime_error with the output when
// it does not exit 0.
std::string OutputOf(const std::vector<std::string>& AArgs);

// The lines of AText.
std::vector<std::string> LinesOf(const std::string& AText);
// The long options (--name) that a --help text lists, in order.
std::vector<std::string> LongOptionsOf(const std::string& AHelp);
// The names of the global section of a linker version script.
std::vector<std::string> GlobalNamesOf(const std::string& AVersionScript);
std::string ReadText(const std::string& APath);
