// The install rules and the Debian package end to end: `cmake --install` of
// this build into a temporary prefix puts exactly the programs, their man
// pages, the documents, the examples with their folders and the systemd units
// there, README's links lead to installed files, and the installed programs
// wash as the built ones do; `cpack -G DEB` packs the same files with the
// package's name, version, description and dependencies, hardened and
// stripped, and lintian (where installed) finds nothing at its default level.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run_command.h"
#include "tools/bbs_tree.h"

namespace pakwash::testing {
namespace {

namespace fs = std::filesystem;

// What an install puts under its prefix besides the examples (installed()
// adds them), and nothing else: pakbench, mkbbs, mkfuzzseeds and the tests
// stay in the build directory.
const std::set<std::string> kInstalled = {
    "bin/pakwash",
    "bin/pakwash2",
    "bin/paktool",
    "lib/systemd/system/pakwash@.service",
    "lib/systemd/system/pakwash@.timer",
    "share/man/man1/pakwash.1.gz",
    "share/man/man1/pakwash2.1.gz",
    "share/man/man1/paktool.1.gz",
    "share/doc/pakwash/README.md",
    "share/doc/pakwash/CHANGELOG.md",
    "share/doc/pakwash/PAKWASH.DOC",
    "share/doc/pakwash/changelog.gz",
    "share/doc/pakwash/copyright",
    "share/doc/pakwash/docs/CONFIGURATION.md",
    "share/doc/pakwash/docs/DEVELOPING.md",
    "share/doc/pakwash/docs/PAKTOOL.md",
    "share/doc/pakwash/docs/PERFORMANCE.md",
    "share/doc/pakwash/docs/RELIABILITY.md",
};

// Every key of the profile section: the reference a sysop is pointed to
// ("see PAKWASH.DOC") must name each of them.
const std::vector<std::string> kKeys = {
    "networksfile", "version",        "speed",   "autobackup",  "logfile",         "clrscr",          "strip",
    "fixwwiv",      "goodcolors",     "nostrip", "nostripansi", "nostriptag",      "nostrippath",     "allusers",
    "gooduser",     "TEXT.",          ":d",      "outfile",     "usertitles.good", "usertitles.evil", "mailto.",
    "postto.",      "handlertimeout", "dupes",   "WWIV_NET",    "checkdays",       "backupkeep",
};

std::set<std::string> files_under(const std::string& root) {
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) found.insert(entry.path().lexically_relative(root).string());
  }
  return found;
}

// The fixed files, and the examples of the source tree in their folders.
std::set<std::string> installed() {
  std::set<std::string> all = kInstalled;
  for (const std::string& example : files_under(PAKWASH_SOURCE_DIR "/examples")) {
    all.insert("share/doc/pakwash/examples/" + example);
  }
  return all;
}

// A compressed man page or changelog, as text.
std::string gunzipped(const std::string& path) {
  const CommandResult r = run_command({"gzip", "-dc", path});
  EXPECT_EQ(r.status, 0) << path << ": " << r.err;
  return r.out;
}

bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// Runs in `directory`, without the WWIV_NET of the tests' own environment,
// with time for an install or a package.
CommandOptions options_in(const std::string& directory) {
  CommandOptions options;
  options.directory = directory;
  options.unset_env.push_back("WWIV_NET");
  options.timeout = std::chrono::milliseconds(180000);
  return options;
}

class InstallE2E : public ::testing::Test {
 protected:
  void SetUp() override { scratch_ = tools::make_temp_dir("pakwash-install"); }
  void TearDown() override { tools::remove_tree(scratch_); }

  // Installs this build under scratch/prefix.
  std::string install() {
    const std::string prefix = scratch_ + "/prefix";
    const CommandResult r =
        run_command({CMAKE_EXE, "--install", PAKWASH_BUILD_DIR, "--prefix", prefix}, options_in(scratch_));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return prefix;
  }

  // A copy of the demo's sample tree, examples/bbs.
  std::string sample_tree(const std::string& name) {
    const std::string tree = scratch_ + "/" + name;
    fs::copy(PAKWASH_SOURCE_DIR "/examples/bbs", tree, fs::copy_options::recursive);
    return tree;
  }

  std::string scratch_;
};

TEST_F(InstallE2E, PutsTheProgramsManPagesAndReferenceUnderThePrefixAndNothingElse) {
  const std::string prefix = install();
  EXPECT_EQ(files_under(prefix), installed());
  for (const char* program :
       {"bin/pakwash", "bin/pakwash2", "bin/paktool", "share/doc/pakwash/examples/wwiv5/file-handoff"}) {
    SCOPED_TRACE(program);
    EXPECT_TRUE(executable(prefix + "/" + program));
  }

  const std::string pakwash_1 = gunzipped(prefix + "/share/man/man1/pakwash.1.gz");
  EXPECT_EQ(pakwash_1.rfind(".\\\"", 0), 0u) << "a man page begins with its comment line";
  EXPECT_NE(pakwash_1.find(".TH PAKWASH 1 \"\" \"PAKWASH " PAKWASH_VERSION "\""), std::string::npos);
  EXPECT_NE(pakwash_1.find("pakwash2"), std::string::npos) << "pakwash.1 covers pakwash2";
  EXPECT_EQ(fs::read_symlink(prefix + "/share/man/man1/pakwash2.1.gz"), "pakwash.1.gz");
  const std::string paktool_1 = gunzipped(prefix + "/share/man/man1/paktool.1.gz");
  EXPECT_NE(paktool_1.find(".TH PAKTOOL 1 \"\" \"PAKWASH " PAKWASH_VERSION "\""), std::string::npos);
  EXPECT_EQ(pakwash_1.find("@PROJECT"), std::string::npos) << "no configure placeholder is left";
  EXPECT_EQ(paktool_1.find("@PROJECT"), std::string::npos) << "no configure placeholder is left";

  // PAKWASH.DOC is the reference as plain text: no Markdown's code marks or
  // link targets, every key named.
  const std::string doc = tools::read_text(prefix + "/share/doc/pakwash/PAKWASH.DOC");
  EXPECT_EQ(doc.find('`'), std::string::npos);
  EXPECT_EQ(doc.find("]("), std::string::npos);
  EXPECT_EQ(doc.find("\n# "), std::string::npos);
  for (const std::string& key : kKeys) {
    SCOPED_TRACE(key);
    EXPECT_NE(doc.find(key), std::string::npos);
  }

  // The changelog a Debian package carries is the package's, newest first.
  EXPECT_EQ(gunzipped(prefix + "/share/doc/pakwash/changelog.gz").rfind("pakwash (" PAKWASH_PACKAGE_VERSION ") ", 0),
            0u);
  EXPECT_NE(tools::read_text(prefix + "/share/doc/pakwash/copyright").find("License: Apache-2.0"), std::string::npos);
}

// Every link of the installed README and documents that leads to a file of
// this tree leads to one that was installed: the documents under docs/, the
// examples under examples/.
TEST_F(InstallE2E, TheInstalledReadmesLinksLeadToInstalledFiles) {
  const std::string prefix = install();
  const std::string doc = prefix + "/share/doc/pakwash";
  const std::regex link(R"(\]\(([^)#\s]+)(#[^)]*)?\))");
  int links = 0;
  for (const char* page : {"README.md", "docs/CONFIGURATION.md", "docs/PAKTOOL.md", "docs/RELIABILITY.md"}) {
    const std::string text = tools::read_text(doc + "/" + page);
    const fs::path base = fs::path(doc + "/" + page).parent_path();
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const std::string target = (*it)[1].str();
      if (target.find("://") != std::string::npos) continue;
      SCOPED_TRACE(std::string(page) + ": " + target);
      ++links;
      EXPECT_TRUE(fs::exists(base / target));
    }
  }
  EXPECT_GT(links, 5) << "README links to the documents";
}

// The units pass systemd's own check, for an instance of a BBS directory.
TEST_F(InstallE2E, TheSystemdUnitsPassSystemdAnalyzeVerify) {
  if (!on_path("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  const std::string units = scratch_ + "/units";
  fs::create_directories(units);
  fs::copy_file(PAKWASH_SOURCE_DIR "/packaging/systemd/pakwash@.service", units + "/pakwash@home-bbs.service");
  fs::copy_file(PAKWASH_SOURCE_DIR "/packaging/systemd/pakwash@.timer", units + "/pakwash@home-bbs.timer");
  const CommandResult r =
      run_command({"systemd-analyze", "verify", "--man=no", "./pakwash@home-bbs.service", "./pakwash@home-bbs.timer"},
                  options_in(units));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "") << "systemd-analyze says nothing of a sound unit";
  const std::string service = tools::read_text(units + "/pakwash@home-bbs.service");
  EXPECT_NE(service.find("SuccessExitStatus=75\n"), std::string::npos);
  EXPECT_NE(service.find("WorkingDirectory=%f\n"), std::string::npos);
}

TEST_F(InstallE2E, TheInstalledProgramsWashAsTheBuiltOnesDo) {
  const std::string prefix = install();
  const std::string built = sample_tree("built");
  const std::string installed = sample_tree("installed");

  const CommandResult a = run_command({PAKWASH_EXE}, options_in(built));
  const CommandResult b = run_command({prefix + "/bin/pakwash"}, options_in(installed));
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(tools::read_file(built + "/net/LOCAL.NET"), tools::read_file(installed + "/net/LOCAL.NET"));
  EXPECT_EQ(tools::read_file(built + "/net/check.net"), tools::read_file(installed + "/net/check.net"));
  EXPECT_FALSE(tools::read_file(installed + "/net/check.net").empty()) << "the sample deletes by sender and type";

  const CommandResult dump_built = run_command({PAKTOOL_EXE, "dump", built + "/net/check.net"});
  const CommandResult dump_installed = run_command({prefix + "/bin/paktool", "dump", installed + "/net/check.net"});
  EXPECT_EQ(dump_installed.status, 0) << dump_installed.err;
  EXPECT_EQ(dump_installed.out, dump_built.out);
}

// The Debian package of this build. Under ctest the fixture test
// debian_package_made packs it once for the three tests below, which then
// run side by side (the directory comes in PAKWASH_TEST_PACKAGE_DIR); run
// alone, a test packs its own.
class DebianPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
    scratch_ = tools::make_temp_dir("pakwash-package");
    std::string out;
    if (const char* made = std::getenv("PAKWASH_TEST_PACKAGE_DIR"); made != nullptr && *made != '\0') {
      out = made;
    } else {
      out = scratch_ + "/package";
      const CommandResult packed =
          run_command({CPACK_EXE, "-G", "DEB", "--config", PAKWASH_BUILD_DIR "/CPackConfig.cmake", "-B", out},
                      options_in(scratch_));
      ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    }
    std::vector<std::string> debs;
    for (const auto& entry : fs::directory_iterator(out)) {
      if (entry.path().extension() == ".deb") debs.push_back(entry.path().string());
    }
    ASSERT_EQ(debs.size(), 1u) << out;
    deb_ = debs[0];
  }
  void TearDown() override {
    if (!scratch_.empty()) tools::remove_tree(scratch_);
  }

  // The package's files, unpacked under scratch/unpacked.
  std::string unpacked() {
    const std::string to = scratch_ + "/unpacked";
    const CommandResult x = run_command({"dpkg-deb", "--extract", deb_, to});
    EXPECT_EQ(x.status, 0) << x.err;
    return to;
  }

  std::string scratch_;
  std::string deb_;
};

TEST_F(DebianPackage, HoldsTheSameFilesAsTheInstallWithItsControlFields) {
  EXPECT_EQ(fs::path(deb_).filename().string().rfind("pakwash_" PAKWASH_PACKAGE_VERSION "_", 0), 0u) << deb_;

  struct Field {
    const char* name;
    const char* holds;
  };
  const Field fields[] = {
      {"Package", "pakwash"},
      {"Version", PAKWASH_PACKAGE_VERSION},
      {"Description", "WWIV network packets"},
      {"Depends", "libc6"},
      {"Depends", "libxxhash0"},
      {"Maintainer", "PAKWASH"},
  };
  for (const Field& field : fields) {
    SCOPED_TRACE(field.name);
    const CommandResult r = run_command({"dpkg-deb", "--field", deb_, field.name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(field.holds), std::string::npos) << r.out;
  }

  // The package's files are the install's, under /usr, and its listing
  // shows the examples in their folders.
  EXPECT_EQ(files_under(unpacked() + "/usr"), installed());
  const CommandResult listing = run_command({"dpkg", "-c", deb_});
  EXPECT_EQ(listing.status, 0) << listing.err;
  for (const char* path :
       {"./usr/share/doc/pakwash/examples/bbs/net/LOCAL.NET", "./usr/share/doc/pakwash/examples/bbs/data/networks.dat",
        "./usr/share/doc/pakwash/examples/wwiv5/wwiv.ini", "./usr/share/doc/pakwash/examples/wwiv5/file-handoff"}) {
    SCOPED_TRACE(path);
    EXPECT_NE(listing.out.find(std::string(" ") + path + "\n"), std::string::npos) << listing.out;
  }
}

// The programs are stripped, without the compiler's .comment, and in a
// Release build hardened: bound at start-up, position-independent, with the
// checked forms of the string and memory calls.
TEST_F(DebianPackage, ItsProgramsAreStrippedAndHardened) {
  if (!on_path("readelf")) GTEST_SKIP() << "readelf is not installed";
  const std::string files = unpacked();
  for (const char* program : {"pakwash", "pakwash2", "paktool"}) {
    SCOPED_TRACE(program);
    const std::string path = files + "/usr/bin/" + program;
    ASSERT_TRUE(executable(path));
    const CommandResult sections = run_command({"readelf", "--wide", "--section-headers", path});
    EXPECT_EQ(sections.out.find(".comment"), std::string::npos);
    EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << "stripped";
#if PAKWASH_HARDENED
    const CommandResult dynamic = run_command({"readelf", "--wide", "--dynamic", path});
    EXPECT_NE(dynamic.out.find("BIND_NOW"), std::string::npos);
    EXPECT_NE(dynamic.out.find("PIE"), std::string::npos);
    const CommandResult symbols = run_command({"readelf", "--wide", "--dyn-syms", path});
    EXPECT_NE(symbols.out.find("_chk@"), std::string::npos) << "fortified calls";
    const CommandResult headers = run_command({"readelf", "--wide", "--program-headers", path});
    EXPECT_NE(headers.out.find("GNU_RELRO"), std::string::npos);
#endif
  }
}

// Debian's own checker: no error and no warning. (Its informational tags are
// not errors; the spelling "occured" is the text of the allocation failure,
// kept as it is.)
TEST_F(DebianPackage, LintianFindsNoErrorOrWarning) {
  if (!on_path("lintian")) GTEST_SKIP() << "lintian is not installed";
  const CommandResult lint = run_command({"lintian", deb_}, options_in(scratch_));
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out, "") << lint.err;
}

// The package's version is the one the changelogs begin with: CHANGELOG.md's
// first release heading and the first entry of the package's changelog.
TEST(PackageVersion, IsTheOneBothChangelogsBeginWith) {
  const std::string changelog = tools::read_text(PAKWASH_SOURCE_DIR "/CHANGELOG.md");
  const std::size_t heading = changelog.find("\n## ");
  ASSERT_NE(heading, std::string::npos);
  EXPECT_EQ(changelog.substr(heading + 4, changelog.find('\n', heading + 1) - heading - 4), PAKWASH_PACKAGE_VERSION);
  const std::string debian = tools::read_text(PAKWASH_SOURCE_DIR "/packaging/changelog");
  EXPECT_EQ(debian.rfind("pakwash (" PAKWASH_PACKAGE_VERSION ") ", 0), 0u) << debian.substr(0, 40);
  EXPECT_NE(std::string(PAKWASH_PACKAGE_VERSION), PAKWASH_VERSION) << "the package's version is its own";
}

}  // namespace
}  // namespace pakwash::testing
