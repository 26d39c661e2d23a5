#include "tests/install/InstallTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/support/e2e/E2ESupport.h"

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
  };
  std::sort(Files.begin(), Files.end(), [](const auto& A, const auto& B) { return A.Path < B.Path; });
  return Files;
}

std::string InstalledPrefix() { return VISTREL_TEST_PREFIX; }

std::string PackagePath() {
  namespace fs = std::filesystem;
  std::vector<std::string> Debs;
  std::error_code Ec;
  for (const auto& E : fs::directory_iterator(VISTREL_TEST_PACKAGE_DIR, Ec)) {
    const std::string Name = E.path().filename().string();
    if (Name.rfind("vistrel_", 0) == 0 && E.path().extension() == ".deb") Debs.push_back(E.path().string());
  }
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
  // An option line starts with its names: "  -h, --help   Show this help."
  const std::regex Name(R"(^\s+(?:-\w,\s+)?(--[a-z][a-z-]*))");
  for (const std::string& L : LinesOf(AHelp)) {
    std::smatch M;
    if (std::regex_search(L, M, Name)) Options.push_back(M[1]);
  }
  return Options;
}

std::vector<std::string> GlobalNamesOf(const std::string& AVersionScript) {
  std::vector<std::string> Names;
  const size_t From = AVersionScript.find("global:");
  const size_t To = AVersionScript.find("local:");
  if (From == std::string::npos || To == std::string::npos || To < From) return Names;
  const std::regex Entry(R"(([A-Za-z_][A-Za-z0-9_]*)\s*;)");
  const std::string Section = AVersionScript.substr(From + 7, To - From - 7);
  for (std::sregex_iterator I(Section.begin(), Section.end(), Entry), End; I != End; ++I) Names.push_back((*I)[1]);
  std::sort(Names.begin(), Names.end());
  return Names;
}

std::string ReadText(const std::string& APath) {
  std::ifstream F(APath, std::ios::binary);
  if (!F) throw std::runtime_error("cannot read " + APath);
  return std::string(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}
