// The Debian package that cpack makes of the same tree: the install layout under /usr, owned
// by root; dependencies on the packages of the libraries actually linked, as dpkg-shlibdeps
// found them; and an install into a throwaway root that runs and is purged without a trace.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/install/InstallTestSupport.h"
#include "tests/support/files/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// "rwxr-xr-x" as permission bits.
unsigned ModeOf(const std::string& APermissions) {
  // The nine characters stand for bits 8 down to 0, and any character but '-' sets its bit.
  // "rwxr-xr-x" sets 8, 7, 6, 5, 3, 2 and 0, which is 0755.
  unsigned Mode = 0;
  // The second bound keeps a short text from being read past its end; the bits of the characters
  // it lacks stay clear.
  for (size_t I = 0; I < 9 && I < APermissions.size(); ++I)
    if (APermissions[I] != '-') Mode |= 1u << (8 - I);
  return Mode;
}

// One line of the package's listing. Type is the first character of the permissions, such as 'd'
// for a directory, and LinkTarget stays empty when the line has no arrow.
struct TPackedEntry {
  char Type;
  unsigned Mode;
  std::string Owner;
  std::string Path;  // without the leading "./"
  std::string LinkTarget;
};

std::vector<TPackedEntry> ContentsOf(const std::string& ADeb) {
  std::vector<TPackedEntry> Entries;
  // "-rwxr-xr-x root/root  637704 2026-12-19 03:03 ./usr/bin/vistrel", links with " -> target".
  for (const std::string& L : LinesOf(OutputOf({"dpkg-deb", "--contents", ADeb}))) {
    // Splitting at blanks means a path with a space in it is not taken apart wrongly: its second
    // word is not "->", so the line is refused.
    std::istringstream Words(L);
    std::string Permissions, Owner, Size, Date, Time, Path, Arrow, Target;
    // Ten characters are the type and the nine permissions. The "./" has to be there because
    // substr(2) below cuts it off unseen.
    if (!(Words >> Permissions >> Owner >> Size >> Date >> Time >> Path) || Permissions.size() != 10 ||
        Path.rfind("./", 0) != 0)
      throw std::runtime_error("dpkg-deb --contents gave an unknown line: " + L);
    // On a line without a link the first read fails and the condition ends there. Once a further
    // word exists, it must be the arrow and a target must follow.
    if (Words >> Arrow && !(Arrow == "->" && Words >> Target))
      throw std::runtime_error("dpkg-deb --contents gave an unknown line: " + L);
    Entries.push_back({Permissions[0], ModeOf(Permissions.substr(1)), Owner, Path.substr(2), Target});
  }
  return Entries;
}

// dpkg-deb ends the value with a newline, which goes so that callers can compare the field as a
// whole.
std::string Field(const std::string& ADeb, const std::string& AName) {
  std::string Value = OutputOf({"dpkg-deb", "--field", ADeb, AName});
  while (!Value.empty() && (Value.back() == '\n' || Value.back() == ' ')) Value.pop_back();
  return Value;
}

// "libfoo1 (>= 1.2) | libfoo-extra1, libbar2" as its groups of alternatives.
std::vector<std::vector<std::string>> DependencyGroups(const std::string& AField) {
  // The example gives {{libfoo1, libfoo-extra1}, {libbar2}}; an empty field gives no groups.
  std::vector<std::vector<std::string>> Groups;
  std::istringstream S(AField);
  for (std::string Group; std::getline(S, Group, ',');) {
    std::vector<std::string> Names;
    std::istringstream G(Group);
    for (std::string Alternative; std::getline(G, Alternative, '|');) {
      std::istringstream Words(Alternative);
      std::string Name;
      // Only the first word is read, so a version after a blank is dropped by itself. Cutting at
      // '(' covers "libfoo1(>= 1.2)"; without one, find gives npos and the whole word stays.
      if (Words >> Name) Names.push_back(Name.substr(0, Name.find('(')));
    }
    Groups.push_back(Names);
  }
  return Groups;
}

class Package : public ::testing::Test {
protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works with an empty
  // FDeb.
  void SetUp() override { ASSERT_NO_THROW(FDeb = PackagePath()); }
  std::string FDeb;
};

TEST_F(Package, HoldsTheInstallLayoutUnderUsrOwnedByRoot) {
  std::vector<std::string> Want, Got;
  for (const TInstalledFile& F : ExpectedLayout()) Want.push_back(ToString({"usr/" + F.Path, F.Mode, F.LinkTarget}));
  for (const TPackedEntry& E : ContentsOf(FDeb)) {
    SCOPED_TRACE(E.Path);
    EXPECT_EQ(E.Owner, "root/root");
    // The expected layout has no directories, so they are checked here for owner and mode and kept
    // out of the comparison.
    if (E.Type == 'd') {
      EXPECT_EQ(E.Mode, 0755u);
      continue;
    }
    Got.push_back(ToString({E.Path, E.Mode, E.LinkTarget}));
  }
  // Want follows the order of ExpectedLayout, which is by path, while the listing has the
  // archive's order.
  std::sort(Got.begin(), Got.end());
  EXPECT_EQ(Want, Got);
}

TEST_F(Package, DependsOnThePackagesOfTheLinkedLibraries) {
  EXPECT_EQ(Field(FDeb, "Package"), "vistrel");
  EXPECT_EQ(Field(FDeb, "Version"), VISTREL_TEST_VERSION);
  std::string Architecture = OutputOf({"dpkg", "--print-architecture"});
  // With nothing but newlines find_last_not_of gives npos, and npos + 1 is 0, so the text becomes
  // empty.
  Architecture.erase(Architecture.find_last_not_of('\n') + 1);
  EXPECT_EQ(Field(FDeb, "Architecture"), Architecture);
  const std::string Depends = Field(FDeb, "Depends");
  std::set<std::string> Names;
  // Alternatives are pooled, so a library's package counts wherever it stands in its group.
  for (const auto& Group : DependencyGroups(Depends)) Names.insert(Group.begin(), Group.end());

  // The package of each library the program and kovanta link (FFmpeg's carry their soname's
  // number, which changes between releases), and Qt's X11 platform plugin.
  const std::vector<std::string> Expected{"libqt6core6", "libqt6gui6",      "libqt6widgets6", "libqt6network6",
                                          "libqt6dbus6", "qt6-qpa-plugins", "libavformat",    "libavcodec",
                                          "libavutil",   "libswresample",   "libpulse0",      "libx11-6",
                                          "libxext6",    "libxfixes3",      "libxrandr2",     "libc6",
                                          "libstdc++6"};
  for (const std::string& E : Expected) {
    // A name matches exactly or with a digit right after it: "libavutil" accepts "libavutil59" but
    // not "libavutil-dev".
    const bool Found = std::any_of(Names.begin(), Names.end(), [&](const std::string& N) {
      return N == E || (N.rfind(E, 0) == 0 && std::isdigit(static_cast<unsigned char>(N[E.size()])));
    });
    EXPECT_TRUE(Found) << E << " is not among the dependencies: " << Depends;
  }
  // The private library travels inside the package, so neither it nor the package itself may be
  // asked for, and running the program must not need development packages.
  for (const std::string& N : Names) {
    SCOPED_TRACE(N);
    EXPECT_EQ(N.find("-dev"), std::string::npos);
    EXPECT_EQ(N.find("kovanta"), std::string::npos);
    EXPECT_NE(N, "vistrel");
  }
  // dpkg-shlibdeps gives the versions the libraries' own packages ask for.
  EXPECT_NE(Depends.find("libqt6core6 (>= "), std::string::npos) << Depends;
  EXPECT_NE(Depends.find("libc6 (>= "), std::string::npos) << Depends;
}

TEST_F(Package, InstallsIntoAThrowawayRootRunsAndIsPurgedWithoutATrace) {
  TTempFolder Root;
  // With --root dpkg keeps its database below that folder, and it needs these folders and a status
  // file; an empty one means that no package is installed.
  for (const char* Dir : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "var/log"})
    fs::create_directories(Root.File(Dir));
  { std::ofstream(Root.File("var/lib/dpkg/status")); }
  // --force-depends turns the missing dependencies into warnings, and --force-not-root lets an
  // ordinary user install.
  std::vector<std::string> Dpkg{"dpkg", "--root=" + Root.Path(), "--force-depends"};
  if (geteuid() != 0) Dpkg.push_back("--force-not-root");
  auto With = [&](std::vector<std::string> AArgs) {
    std::vector<std::string> Args = Dpkg;
    Args.insert(Args.end(), AArgs.begin(), AArgs.end());
    return Args;
  };

  std::string Out;
  // The root has none of the dependencies, so dpkg names each one it misses.
  ASSERT_EQ(RunTool(With({"--install", FDeb}), &Out, 60000), 0) << Out;
  EXPECT_NE(Out.find("vistrel depends on libqt6widgets6"), std::string::npos) << Out;

  std::vector<std::string> Listed;
  // dpkg lists paths as seen from inside the root, such as "/usr/bin/vistrel", so the root goes in
  // front to look at the file itself. Directories are listed too and are left out.
  for (const std::string& L : LinesOf(OutputOf(With({"--listfiles", "vistrel"}))))
    if (!fs::is_directory(Root.Path() + L)) Listed.push_back(L);
  std::sort(Listed.begin(), Listed.end());
  std::vector<std::string> Want;
  for (const TInstalledFile& F : ExpectedLayout()) Want.push_back("/usr/" + F.Path);
  EXPECT_EQ(Want, Listed);

  // The program is started without a change of root, so the system libraries come from the host,
  // and only the private one has to be found in the throwaway root.
  unsetenv("LD_LIBRARY_PATH");
  ASSERT_EQ(RunTool({Root.File("usr/bin/vistrel"), "--version"}, &Out), 0) << Out;
  EXPECT_EQ(Out, std::string("vistrel ") + VISTREL_TEST_VERSION + "\n");

  ASSERT_EQ(RunTool(With({"--purge", "vistrel"}), &Out, 60000), 0) << Out;
  std::vector<std::string> Left;
  for (const auto& E : fs::recursive_directory_iterator(Root.Path())) {
    const std::string Path = fs::relative(E.path(), Root.Path()).string();
    // dpkg's own database and log stay under var. Comparing with "var" and "var/" apart still
    // reports a name that merely begins with those letters.
    if (Path != "var" && Path.rfind("var/", 0) != 0) Left.push_back(Path);
  }
  EXPECT_EQ(Left, std::vector<std::string>{});
  // A purged package has no entry left in the database, so asking for its status has to fail.
  EXPECT_NE(RunTool(With({"--status", "vistrel"}), &Out), 0) << Out;
}

}  // namespace
