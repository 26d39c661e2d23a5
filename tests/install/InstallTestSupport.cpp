/*
 * Gives install checks both sides of their comparisons: the expected files with their modes, and
 * readers that turn a built package, tool output, help text or a linker version script into plain
 * strings and lists. Commands run through RunCommand, either handing back the exit status or
 * throwing when it is not zero. The text parsers keep no state and skip what they do not
 * recognise, so an empty list can mean unfamiliar input.
 */
#include "tests/install/InstallTestSupport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/e2e/E2ESupport.h"

// The mode prints in octal without a leading zero, so the first expected entry reads "bin/vistrel
// 755"; the arrow appears only when there is a link target.
std::string ToString(const TInstalledFile& AFile) {
  std::ostringstream S;
  S << AFile.Path << " " << std::oct << AFile.Mode;
  if (!AFile.LinkTarget.empty()) S << " -> " << AFile.LinkTarget;
  return S.str();
}

std::vector<TInstalledFile> ExpectedLayout() {
  const std::string PrivateLib = std::string("lib/") + VISTREL_TEST_MULTIARCH + "/vistrel/";
  std::vector<TInstalledFile> Files{
      {"bin/vistrel", 0755, ""},
      {PrivateLib + "libkovanta.so", 0644, ""},
      {"share/applications/vistrel.desktop", 0644, ""},
      {"share/doc/vistrel/copyright", 0644, ""},
      {"share/icons/hicolor/scalable/apps/vistrel.svg", 0644, ""},
      {"share/man/man1/vistrel.1.gz", 0644, ""},
      {"share/vistrel/translations/vistrel_ko.qm", 0644, ""},
  };
  // Sorted by path in byte order, so a list compared with this one element by element must be
  // sorted the same way.
  std::sort(Files.begin(), Files.end(), [](const auto& A, const auto& B) { return A.Path < B.Path; });
  return Files;
}

std::string InstalledPrefix() { return VISTREL_TEST_PREFIX; }

std::string PackagePath() {
  namespace fs = std::filesystem;
  std::vector<std::string> Debs;
  std::error_code Ec;
  // With the error code passed, a folder that cannot be opened yields no entries and ends in the
  // count check below, which names the folder.
  for (const auto& E : fs::directory_iterator(VISTREL_TEST_PACKAGE_DIR, Ec)) {
    const std::string Name = E.path().filename().string();
    if (Name.rfind("vistrel_", 0) == 0 && E.path().extension() == ".deb") Debs.push_back(E.path().string());
  }
  // Two matches are refused as well as none, since directory order is unspecified and would
  // otherwise decide which package is returned.
  if (Debs.size() != 1)
    throw std::runtime_error("expected one vistrel_*.deb in " + std::string(VISTREL_TEST_PACKAGE_DIR) + ", found " +
                             std::to_string(Debs.size()) + " (the install_package_built step makes it)");
  return Debs[0];
}

int RunTool(const std::vector<std::string>& AArgs, std::string* AOutput, int ATimeoutMs) {
  return RunCommand(AArgs, AOutput, ATimeoutMs, true);
}

std::string OutputOf(const std::vector<std::string>& AArgs) {
  std::string Out;
  const int Status = RunCommand(AArgs, &Out, 30000, false);
  if (Status != 0) {
    std::string Line;
    for (const std::string& A : AArgs) Line += A + " ";
    throw std::runtime_error(Line + "exited with " + std::to_string(Status) + ":\n" + Out);
  }
  return Out;
}

std::vector<std::string> LinesOf(const std::string& AText) {
  std::vector<std::string> Lines;
  std::istringstream S(AText);
  for (std::string L; std::getline(S, L);) Lines.push_back(L);
  return Lines;
}

std::vector<std::string> LongOptionsOf(const std::string& AHelp) {
  std::vector<std::string> Options;
  // An option line starts with its names, "  -h, --help   Show this help."; the lines that go
  // on with a description are indented further.
  for (const std::string& L : LinesOf(AHelp)) {
    if (L.rfind("  -", 0) != 0) continue;
    std::istringstream Words(L);
    std::string First, Second;
    Words >> First >> Second;
    // For "  -h, --help" the first word is "-h,", three characters ending in a comma, so the long
    // name is the second word.
    if (First.size() == 3 && First[2] == ',') First = Second;
    // Only lower-case letters and hyphens may follow the dashes: "--output FILE" gives "--output",
    // while "--output=FILE" is left out whole.
    const bool IsName = First.size() > 2 && First.rfind("--", 0) == 0 &&
                        std::all_of(First.begin() + 2, First.end(), [](char C) { return std::islower(C) || C == '-'; });
    if (IsName) Options.push_back(First);
  }
  return Options;
}

std::vector<std::string> GlobalNamesOf(const std::string& AVersionScript) {
  std::vector<std::string> Names;
  const size_t From = AVersionScript.find("global:");
  const size_t To = AVersionScript.find("local:");
  if (From == std::string::npos || To == std::string::npos || To < From) return Names;
  // The 7 skips "global:" itself. From "global: b; a; local:" the pieces are " b", " a" and a
  // blank one that yields no word, and the result is a, b.
  std::istringstream Section(AVersionScript.substr(From + 7, To - From - 7));
  for (std::string Entry; std::getline(Section, Entry, ';');) {
    std::istringstream Words(Entry);
    std::string Name;
    if (Words >> Name) Names.push_back(Name);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

std::string ReadText(const std::string& APath) {
  std::ifstream F(APath, std::ios::binary);
  if (!F) throw std::runtime_error("cannot read " + APath);
  return std::string(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}
