// What `cmake --install` puts into a prefix: exactly the expected files, a program that finds
// its private library through a run path relative to itself (so the prefix can be moved), a
// library that exports its C interface only, a man page with every option of --help, and a
// desktop entry whose program, icon and actions are there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <cctype>
#include <sstream>

#include "tests/install/InstallTestSupport.h"
#include "tests/support/files/TempFolder.h"

namespace fs = std::filesystem;

namespace {

std::vector<TInstalledFile> FilesUnder(const std::string& ARoot) {
  std::vector<TInstalledFile> Files;
  for (const auto& E : fs::recursive_directory_iterator(ARoot)) {
    if (E.is_directory() && !E.is_symlink()) continue;
    struct stat S;
    if (lstat(E.path().c_str(), &S) != 0) throw std::runtime_error("cannot stat " + E.path().string());
    Files.push_back({fs::relative(E.path(), ARoot).string(), static_cast<unsigned>(S.st_mode & 07777),
                     E.is_symlink() ? fs::read_symlink(E.path()).string() : ""});
  }
  std::sort(Files.begin(), Files.end(), [](const auto& A, const auto& B) { return A.Path < B.Path; });
  return Files;
}

std::string PrivateLibrary(const std::string& APrefix) {
  return APrefix + "/lib/" + VISTREL_TEST_MULTIARCH + "/vistrel/libkovanta.so";
}

// The values of one kind of entry in the dynamic section ("NEEDED", "SONAME", "RUNPATH"):
// " 0x... (RUNPATH)   Library runpath: [$ORIGIN/...]".
std::vector<std::string> DynamicEntries(const std::string& AFile, const std::string& AKind) {
  std::vector<std::string> Values;
  for (const std::string& L : LinesOf(OutputOf({"readelf", "--dynamic", "--wide", AFile}))) {
    const size_t Kind = L.find("(" + AKind + ")");
    const size_t From = L.find('[', Kind), To = L.rfind(']');
    if (Kind != std::string::npos && From != std::string::npos && To != std::string::npos && To > From)
      Values.push_back(L.substr(From + 1, To - From - 1));
  }
  return Values;
}

// What the dynamic loader would load for the installed program, library name to path:
// "\tlibkovanta.so => /prefix/bin/../lib/.../libkovanta.so (0x...)".
std::map<std::string, std::string> LoadedLibraries(const std::string& AProgram) {
  setenv("LD_TRACE_LOADED_OBJECTS", "1", 1);
  std::string Out;
  const int Status = RunTool({AProgram}, &Out);
  unsetenv("LD_TRACE_LOADED_OBJECTS");
  if (Status != 0) throw std::runtime_error("the loader could not list the libraries of " + AProgram + ":\n" + Out);
  std::map<std::string, std::string> Libraries;
  for (const std::string& L : LinesOf(Out)) {
    std::istringstream Words(L);
    std::string Name, Arrow, Path;
    if (Words >> Name >> Arrow >> Path && Arrow == "=>") Libraries[Name] = Path;
  }
  return Libraries;
}

// The symbols a library defines for others: "121: 0000000000006d50 660 FUNC GLOBAL DEFAULT 12 name@@V".
std::vector<std::string> ExportedSymbols(const std::string& ALibrary) {
  static const std::set<std::string> Types{"FUNC", "OBJECT", "IFUNC", "TLS"};
  std::vector<std::string> Names;
  for (const std::string& L : LinesOf(OutputOf({"readelf", "--dyn-syms", "--wide", ALibrary}))) {
    std::istringstream Words(L);
    std::vector<std::string> W;
    for (std::string Word; Words >> Word;) W.push_back(Word);
    if (W.size() < 8 || W[0].back() != ':' || !Types.count(W[3]) || (W[4] != "GLOBAL" && W[4] != "WEAK")) continue;
    // A defined symbol has a section number; an undefined one "UND".
    if (!std::all_of(W[6].begin(), W[6].end(), [](char C) { return std::isdigit(static_cast<unsigned char>(C)); }))
      continue;
    Names.push_back(W[7].substr(0, W[7].find('@')));
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

class InstalledLayout : public ::testing::Test {
protected:
  void SetUp() override {
    // The library must come from the prefix, not from a path the test run was given.
    unsetenv("LD_LIBRARY_PATH");
    ASSERT_TRUE(fs::is_directory(FPrefix)) << FPrefix << " is missing: the install_into_prefix step makes it";
  }
  const std::string FPrefix = InstalledPrefix();
};

TEST_F(InstalledLayout, ListsExactlyTheExpectedFiles) {
  const std::vector<TInstalledFile> Expected = ExpectedLayout();
  const std::vector<TInstalledFile> Installed = FilesUnder(FPrefix);
  std::vector<std::string> Want, Got;
  for (const auto& F : Expected) Want.push_back(ToString(F));
  for (const auto& F : Installed) Got.push_back(ToString(F));
  EXPECT_EQ(Want, Got);
}

TEST_F(InstalledLayout, ProgramLoadsTheLibraryBesideItWhereverThePrefixIs) {
  const std::string Program = FPrefix + "/bin/vistrel";
  EXPECT_EQ(DynamicEntries(Program, "RUNPATH"),
            std::vector<std::string>{std::string("$ORIGIN/../lib/") + VISTREL_TEST_MULTIARCH + "/vistrel"});
  const std::vector<std::string> Needed = DynamicEntries(Program, "NEEDED");
  EXPECT_NE(std::find(Needed.begin(), Needed.end(), "libkovanta.so"), Needed.end());

  // The same tree copied to another place loads the copy's library.
  TTempFolder Elsewhere;
  const std::string Moved = Elsewhere.File("moved");
  fs::copy(FPrefix, Moved, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  for (const std::string& Prefix : {FPrefix, Moved}) {
    SCOPED_TRACE(Prefix);
    const auto Loaded = LoadedLibraries(Prefix + "/bin/vistrel");
    ASSERT_TRUE(Loaded.count("libkovanta.so"));
    EXPECT_EQ(fs::weakly_canonical(Loaded.at("libkovanta.so")), fs::weakly_canonical(PrivateLibrary(Prefix)));
    std::string Out;
    EXPECT_EQ(RunTool({Prefix + "/bin/vistrel", "--version"}, &Out), 0) << Out;
    EXPECT_EQ(Out, std::string("vistrel ") + VISTREL_TEST_VERSION + "\n");
  }
}

TEST_F(InstalledLayout, LibraryExportsItsCInterfaceOnlyUnderItsSoname) {
  const std::string Library = PrivateLibrary(FPrefix);
  EXPECT_EQ(DynamicEntries(Library, "SONAME"), std::vector<std::string>{"libkovanta.so"});
  const std::vector<std::string> Exported = ExportedSymbols(Library);
  const std::vector<std::string> Interface = GlobalNamesOf(ReadText(VISTREL_TEST_KOVANTA_MAP));
  ASSERT_FALSE(Interface.empty());
  EXPECT_EQ(Exported, Interface);
}

TEST_F(InstalledLayout, ManPageHasEveryOptionOfHelpAndTheVersion) {
  const std::string Help = OutputOf({FPrefix + "/bin/vistrel", "--help"});
  const std::vector<std::string> Options = LongOptionsOf(Help);
  // The first and the last of the list, so a reading that stops early shows.
  ASSERT_NE(std::find(Options.begin(), Options.end(), "--source"), Options.end()) << Help;
  ASSERT_NE(std::find(Options.begin(), Options.end(), "--pause-key"), Options.end()) << Help;
  std::string Page = OutputOf({"gzip", "-dc", FPrefix + "/share/man/man1/vistrel.1.gz"});
  // roff writes a minus as "\-".
  for (size_t At; (At = Page.find("\\-")) != std::string::npos;) Page.erase(At, 1);
  EXPECT_NE(Page.find(std::string("\"vistrel ") + VISTREL_TEST_VERSION + "\""), std::string::npos) << Page;
  for (const std::string& O : Options) {
    // As the name of an entry of the option list: "\fB--source\fR".
    EXPECT_NE(Page.find("\\fB" + O + "\\fR"), std::string::npos) << O << " is not in the man page";
  }
}

TEST_F(InstalledLayout, DesktopEntryStartsTheInstalledProgramWithItsIconAndActions) {
  // Group name to its keys.
  std::map<std::string, std::map<std::string, std::string>> Groups;
  std::string Group;
  for (const std::string& L : LinesOf(ReadText(FPrefix + "/share/applications/vistrel.desktop"))) {
    if (L.empty() || L[0] == '#') continue;
    if (L.front() == '[' && L.back() == ']') {
      Group = L.substr(1, L.size() - 2);
      continue;
    }
    const size_t Eq = L.find('=');
    ASSERT_NE(Eq, std::string::npos) << L;
    Groups[Group][L.substr(0, Eq)] = L.substr(Eq + 1);
  }
  auto& Entry = Groups["Desktop Entry"];
  EXPECT_EQ(Entry["Type"], "Application");
  EXPECT_TRUE(fs::exists(FPrefix + "/bin/" + Entry["Exec"])) << Entry["Exec"];
  EXPECT_TRUE(fs::exists(FPrefix + "/share/icons/hicolor/scalable/apps/" + Entry["Icon"] + ".svg")) << Entry["Icon"];

  const std::vector<std::string> Options = LongOptionsOf(OutputOf({FPrefix + "/bin/vistrel", "--help"}));
  std::vector<std::string> Actions;
  std::istringstream List(Entry["Actions"]);
  for (std::string A; std::getline(List, A, ';');)
    if (!A.empty()) Actions.push_back(A);
  ASSERT_FALSE(Actions.empty());
  for (const std::string& A : Actions) {
    SCOPED_TRACE(A);
    ASSERT_TRUE(Groups.count("Desktop Action " + A));
    auto& Action = Groups["Desktop Action " + A];
    EXPECT_FALSE(Action["Name"].empty());
    std::istringstream Words(Action["Exec"]);
    std::string Program, Option;
    Words >> Program >> Option;
    EXPECT_EQ(Program, Entry["Exec"]);
    EXPECT_NE(std::find(Options.begin(), Options.end(), Option), Options.end()) << Option << " is not an option";
  }
}

}  // namespace
