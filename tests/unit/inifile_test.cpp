/*
 * Checks how one section of a profile is found or created, loaded into memory, looked up, changed
 * and written back. Most tests follow the same path: put a wwiv.ini in place, Open it, change
 * lines with Put, Close it and compare the file's bytes. Put works on memory only and Close writes
 * only after a change, so many tests check both. Open answers 1 for a section it found, -1 for one
 * it had to write and 0 for a failure. The rest cover failed writes, files the user may not write,
 * and edits made between Open and Close.
 */
#include "support/inifile.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/test_platform.h"
#include "support/ini_text.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/run_fixture.h"

namespace pakwash {
namespace {

namespace fs = std::filesystem;

// Writes in place over an existing file, which keeps its inode. ASSERT_TRUE needs a function that
// returns void, and a failure ends only this helper, not the test that called it.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// A file that can't be opened reads as an empty text. Tests for which a missing file matters
// therefore ask for its existence separately.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text with every "\n" turned into the given line end, so that one
// fixture serves LF and CR LF files alike.
std::string with_ends(const std::string& text, const std::string& line_end) {
  // The text must have bare line feeds: a CR LF already in it would come out as CR CR LF.
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += line_end;
    } else {
      out += c;
    }
  }
  return out;
}

// Gives 0 for a file that can't be examined.
ino_t inode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

// What shows that a file was not written at all: its bytes, its inode and its
// modification time.
struct Untouched {
  // Each field catches another way of writing: new contents change the bytes, a file renamed into
  // place has another inode, and a rewrite in place with the same bytes still moves the
  // modification time.
  std::string bytes;
  ino_t inode = 0;
  timespec modified{};
};

// A file that is not there gives the empty state, which equals that of no existing file because of
// its inode of 0.
Untouched state_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {read_bytes(path), st.st_ino, st.st_mtim};
}

// Compares seconds and nanoseconds, so that a rewrite within the same second is noticed too.
void expect_untouched(const std::string& path, const Untouched& before) {
  const Untouched now = state_of(path);
  EXPECT_EQ(now.bytes, before.bytes);
  EXPECT_EQ(now.inode, before.inode);
  EXPECT_EQ(now.modified.tv_sec, before.modified.tv_sec);
  EXPECT_EQ(now.modified.tv_nsec, before.modified.tv_nsec);
}

// Collects the loaded lines in order. An empty answer from List marks the end, which works because
// empty lines are not loaded.
std::vector<std::string> memory_of(IniFile& ini) {
  std::vector<std::string> lines;
  for (int n = 0; *ini.List(n) != '\0'; ++n) lines.emplace_back(ini.List(n));
  return lines;
}

// The expected bytes of a section of default lines, each with the line end.
std::string default_block(const std::string& line_end) {
  // Stops at the first null entry: the array is longer than the lines it holds.
  std::string out;
  for (const char* const* line = default_lines; *line != nullptr; ++line) out += std::string(*line) + line_end;
  return out;
}

// What is left in memory of the 23 default lines. The other 19 begin with a semicolon and are not
// loaded.
const std::vector<std::string> kDefaultEntries = {"version=2.14", "strip=tag bell ansi",
                                                  "nostrip=26/ANSIART 2 3/2370.WWIVnet", "GOODUSER=1@1 1@2 1@3 1@4"};

// Works in the fixture's scratch tree: bbs_ is the directory the tests run in and root_ its
// parent, which is where a profile is looked for second.
class IniFileTest : public testing::RunFixture {
 protected:
  // Some tests take rights away from wwiv.ini. They are given back before the base class cleans
  // up, and the error is ignored because many tests leave no such file.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(ini_path(), fs::perms::owner_all, ignored);
    RunFixture::TearDown();
  }

  std::string ini_path() const { return bbs_ + "/wwiv.ini"; }
  std::string parent_ini_path() const { return root_ + "/wwiv.ini"; }

  // Writes wwiv.ini in the current directory and opens its "pakwash" section.
  int open_with(IniFile& ini, const std::string& content) {
    // Passes on Open's answer, so that a test can tell a section that was found (1) from one that
    // was appended (-1).
    write_bytes(ini_path(), content);
    return ini.Open("wwiv.ini", "pakwash", default_lines);
  }

  // Runs body in a child process as a user whose rights the mode bits bind:
  // the tests' own user, or nobody when the tests run as root. The scratch
  // directories become writable for everyone, like the BBS directory of the
  // reported case. Gives body's exit status, or kNoOtherUser.
  static constexpr int kNoOtherUser = 99;
  template <class Body>
  int as_bound_user(Body body) {
    constexpr uid_t kNobody = 65534;
    // Both directories are opened to everyone, so that a refusal can come only from the mode of
    // the file itself.
    fs::permissions(root_, fs::perms::all);
    fs::permissions(bbs_, fs::perms::all);
    // The child works on a copy of the test's memory. A failed EXPECT in it would not reach the
    // parent, so the body has to answer with its exit status.
    const pid_t child = ::fork();
    if (child == 0) {
      // The groups go first and the user last: once the process is no longer root, it may not
      // change its groups any more.
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        ::_exit(kNoOtherUser);
      }
      ::_exit(body());
    }
    int status = 0;
    // A child that was killed gives -1, which no caller can confuse with the body's own 0 or 1,
    // nor with 99 for a missing user.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // The order of the names is whatever the directory gives. The tests expect one name at most, so
  // they need no sorting.
  std::vector<std::string> files_in_bbs() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bbs_)) names.push_back(entry.path().filename().string());
    return names;
  }
};

// --- The default lines ------------------------------------------------------

TEST(IniFileDefaults, TwentyThreeLinesThenNull) {
  // The lines are written out again in full, since they end up in users' files byte for byte. A
  // changed default line has to be changed here too.
  const std::vector<std::string> expected = {
      "version=2.14",
      ";  semicolons indicate comments.  Some sample lines:",
      ";  STRIP=tag ansi bell path usertitle <--list of things to remove",
      "strip=tag bell ansi",
      ";  NOSTRIP=typelist   <-- types to NOT strip ansi,tag,etc. from.",
      ";    a typelist is a list of message types, separated by spaces, of the form",
      ";    main/minor.net  (/minor and .net optional, alpha subtypes are OK).",
      ";    posts are type 3 (26 if alpha subtype), email 2, email-by-name 7, SSM 15",
      "nostrip=26/ANSIART 2 3/2370.WWIVnet",
      ";  user@example.com=typelist  <-- delete msg from this user, of these types",
      ";    NET is optional.  if USER not present, delete all msgs from system.",
      ";    if a type has '!' (meaning NOT) in front, it's an exception -",
      ";    Ex.: \"3 !3/12750\" means all type 3's EXCEPT 3/12750",
      ";user@example.com=3/2000 26/SPAM 2 27",
      ";  or use a name in quotes, or partial name in quotes + '*' ",
      "; \"Dorn Wexley\"@12345.WWIVNet=3 5 26",
      "; \"The\"*@*.FooBarNet=ALL",
      "GOODUSER=1@1 1@2 1@3 1@4",
      ";  GOODUSER=user@example.com user@example.com...  <--allowed to send ANYTHING",
      "; TEXT.\"spam\"=ALL  <--- replace a certain word/phrase with !@#$%&*",
      "; TEXT.\"make money fast\":d=ALL <-- ':d' means delete msgs with word/phrase",
      ";  LOGFILE=filename <--file to write statistics to",
      ";  (many more options, see PAKWASH.DOC) ",
  };
  ASSERT_EQ(std::size(default_lines), 44u);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_NE(default_lines[i], nullptr) << "line " << i + 1;
    EXPECT_EQ(default_lines[i], expected[i]) << "line " << i + 1;
  }
  // The 21 places after the last line must be null, because whoever walks the array relies on a
  // null to stop.
  for (std::size_t i = expected.size(); i < std::size(default_lines); ++i) EXPECT_EQ(default_lines[i], nullptr) << i;
}

// --- Pieces and lines -------------------------------------------------------

TEST(IniFileText, LinesArePiecesOfAtMost255CharactersCountingTheLineEnd) {
  // A piece has room for 255 characters, and the line end counts as one. So 254 characters and
  // their line end fit together, while after 255 the line end makes an empty piece of its own. 300
  // characters give pieces of 255 and 45, and only the last carries the line end.
  struct Case {
    std::size_t length;
    bool has_end;
    std::vector<std::pair<std::size_t, bool>> pieces;  // length, carries the line end
  };
  const Case cases[] = {
      {0, true, {{0, true}}},
      {254, true, {{254, true}}},
      {254, false, {{254, false}}},
      {255, true, {{255, false}, {0, true}}},  // the line end comes alone
      {255, false, {{255, false}}},
      {300, true, {{255, false}, {45, true}}},
      {510, false, {{255, false}, {255, false}}},
      {511, true, {{255, false}, {255, false}, {1, true}}},
  };
  for (const Case& c : cases) {
    const std::string text(c.length, 'x');
    const ini::TextLine line{text, c.has_end ? "\n" : "", 0};
    // Each piece is reduced to its length and whether it carries the line end, the two things the
    // table lists.
    std::vector<std::pair<std::size_t, bool>> got;
    for (const ini::Piece& piece : ini::split_pieces(line)) got.emplace_back(piece.text.size(), piece.has_end);
    EXPECT_EQ(got, c.pieces) << c.length << (c.has_end ? " with" : " without") << " line end";
  }
}

TEST(IniFileText, CrBeforeLfBelongsToTheLineEnd) {
  // Only a CR directly before the LF is part of the line end; the one inside "c\rd" stays text.
  // The last line has an empty end, which is how a missing line end is told from a present one.
  const auto lines = ini::split_lines("a\r\nb\n\r\nc\rd\ne");
  ASSERT_EQ(lines.size(), 5u);
  const std::pair<std::string, std::string> expected[] = {
      {"a", "\r\n"}, {"b", "\n"}, {"", "\r\n"}, {"c\rd", "\n"}, {"e", ""}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, expected[i].first) << i;
    EXPECT_EQ(lines[i].end, expected[i].second) << i;
  }
}

// The first line decides for the whole file, even when later lines end otherwise. A text without
// any line end, the empty one included, counts as CR LF.
TEST(IniFileText, LineEndStyleFollowsTheFirstLine) {
  EXPECT_EQ(ini::line_end_style(""), "\r\n");
  EXPECT_EQ(ini::line_end_style("no line end"), "\r\n");
  EXPECT_EQ(ini::line_end_style("a\r\nb\n"), "\r\n");
  EXPECT_EQ(ini::line_end_style("a\nb\r\n"), "\n");
  EXPECT_EQ(ini::line_end_style("\n"), "\n");
}

// --- Finding the file -------------------------------------------------------

TEST_F(IniFileTest, FileInTheParentIsUsedAndWrittenBackThere) {
  // Only the parent has the file here. The change must go back to the path where it was found; a
  // write under the bare name would make a second profile in the current directory.
  write_bytes(parent_ini_path(), "[pakwash]\nstrip=tag\n");
  IniFile ini{platform};
  EXPECT_EQ(ini.Open("wwiv.ini", "pakwash", default_lines), 1);
  EXPECT_EQ(ini.filepath(), parent_ini_path());
  EXPECT_STREQ(ini.Get("strip"), "tag");
  ASSERT_EQ(ini.Put("speed=5"), 1);
  ini.Close();
  EXPECT_EQ(read_bytes(parent_ini_path()), "[pakwash]\nstrip=tag\nspeed=5\n");
  EXPECT_TRUE(files_in_bbs().empty()) << "nothing is created in the current directory";
}

TEST_F(IniFileTest, FileInTheCurrentDirectoryComesBeforeTheParent) {
  write_bytes(parent_ini_path(), "[pakwash]\nstrip=parent\n");
  write_bytes(ini_path(), "[pakwash]\nstrip=here\n");
  IniFile ini{platform};
  // findfile alone already sets the path, and the Open after it comes to the same file.
  EXPECT_EQ(ini.findfile("wwiv.ini"), 1);
  EXPECT_EQ(ini.filepath(), ini_path());
  EXPECT_EQ(ini.Open("wwiv.ini", "pakwash", default_lines), 1);
  EXPECT_STREQ(ini.Get("strip"), "here");
}

// The lower-case name asked for finds the upper-case file. The rewrite keeps the file's own name,
// the header as it was written and its CR LF, and must not leave a second file under the other
// spelling.
TEST_F(IniFileTest, FileNamedInOtherCaseIsUsedAndKeepsItsName) {
  write_bytes(bbs_ + "/WWIV.INI", "[PAKWASH]\r\nstrip=tag\r\n");
  IniFile ini{platform};
  EXPECT_EQ(ini.Open("wwiv.ini", "pakwash", default_lines), 1);
  ASSERT_EQ(ini.Put("speed=5"), 1);
  ini.Close();
  EXPECT_EQ(read_bytes(bbs_ + "/WWIV.INI"), "[PAKWASH]\r\nstrip=tag\r\nspeed=5\r\n");
  EXPECT_EQ(files_in_bbs(), std::vector<std::string>{"WWIV.INI"});
}

TEST_F(IniFileTest, FindfileReportsAMissingFile) {
  IniFile ini{platform};
  EXPECT_EQ(ini.findfile("wwiv.ini"), 0);
  EXPECT_EQ(ini.filepath(), "");
}

// --- Creating the file and the section -------------------------------------

TEST_F(IniFileTest, MissingFileIsCreatedWithBannerAndDefaultsInCrLf) {
  // The time text ends in a line feed, as ctime gives it. In the banner it must not show up as an
  // extra line end.
  platform.ctime = "Tue Mar  3 04:05:06 1992\n";
  IniFile ini{platform};
  EXPECT_EQ(ini.Open("wwiv.ini", "pakwash", default_lines), -1);
  EXPECT_EQ(ini.filepath(), ini_path());
  const std::string expected =
      "; wwiv.ini created on Tue Mar  3 04:05:06 1992\r\n"
      "; by Brindlemoss's class IniFile 1.5\r\n"
      "\r\n"
      "\r\n"
      "[pakwash]\r\n" +
      default_block("\r\n");
  EXPECT_EQ(read_bytes(ini_path()), expected);
  EXPECT_EQ(memory_of(ini), kDefaultEntries);
  // The new section is already on disk, so it is no pending change, and the Close below leaves the
  // file as it is.
  EXPECT_FALSE(ini.changed());
  ini.Close();
  EXPECT_EQ(read_bytes(ini_path()), expected);

  // The second Open must recognise what the first one wrote, and answers 1 for it.
  IniFile again{platform};
  EXPECT_EQ(again.Open("wwiv.ini", "pakwash", default_lines), 1);
  EXPECT_EQ(memory_of(again), kDefaultEntries);
  again.Close();
  EXPECT_EQ(read_bytes(ini_path()), expected);
}

// The rows with a blank or text around the header show that a near miss is no header: the section
// is appended and the old line stays.
TEST_F(IniFileTest, MissingSectionIsAppendedInTheFileStyleWithNothingBeforeItChanged) {
  struct Case {
    const char* name;
    std::string before;
    std::string line_end;
  };
  const Case cases[] = {
      {"LF file", "; mine\n[other]\nkey=1\n", "\n"},
      {"CR LF file", "; mine\r\n[other]\r\nkey=1\r\n", "\r\n"},
      {"last line without line end", "[other]\nkey=1", "\n"},
      {"empty file", "", "\r\n"},
      {"header with a trailing blank", "[pakwash] \nstrip=old\n", "\n"},
      {"header with a leading blank", " [pakwash]\r\nstrip=old\r\n", "\r\n"},
      {"header with text after it", "[pakwash]x\n", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile ini{platform};
    EXPECT_EQ(open_with(ini, c.before), -1);
    // One line end always goes before the new header. After a finished line it makes an empty
    // line; after "key=1" without a line end it only finishes that line.
    EXPECT_EQ(read_bytes(ini_path()), c.before + c.line_end + "[pakwash]" + c.line_end + default_block(c.line_end));
    EXPECT_EQ(memory_of(ini), kDefaultEntries);
  }
}

// Without default lines the new section is empty, yet the answer is still -1 since the file was
// written.
TEST_F(IniFileTest, SectionWithoutDefaultLinesGetsItsHeaderOnly) {
  write_bytes(ini_path(), "[other]\n");
  IniFile ini{platform};
  EXPECT_EQ(ini.Open("wwiv.ini", "pakwash-2", nullptr), -1);
  EXPECT_EQ(read_bytes(ini_path()), "[other]\n\n[pakwash-2]\n");
  EXPECT_STREQ(ini.List(0), "");
}

// Finding the section must not touch the file, so its content is compared after each Open. Of two
// sections with the same name the first one counts.
TEST_F(IniFileTest, HeaderIsFoundAsAWholeLineIgnoringCase) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"exact", "[pakwash]\nstrip=tag\n"},
      {"other case", "[PakWash]\r\nstrip=tag\r\n"},
      {"after other sections", "; c\n[a]\nstrip=no\n[pakwash]\nstrip=tag\n[b]\nstrip=no\n"},
      {"first of two", "[pakwash]\nstrip=tag\n[pakwash]\nstrip=second\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile ini{platform};
    EXPECT_EQ(open_with(ini, c.content), 1);
    EXPECT_STREQ(ini.Get("strip"), "tag");
    EXPECT_EQ(read_bytes(ini_path()), c.content);
  }
}

TEST_F(IniFileTest, HeaderOnTheLastLineWithoutLineEndIsFound) {
  // Were it missed, each run would append another [pakwash] section.
  IniFile ini{platform};
  EXPECT_EQ(open_with(ini, "[a]\nx=1\n[pakwash]"), 1);
  EXPECT_STREQ(ini.List(0), "");
  EXPECT_EQ(read_bytes(ini_path()), "[a]\nx=1\n[pakwash]");
  ASSERT_EQ(ini.Put("speed=5"), 1);
  ini.Close();
  // Close first gives the header its missing line end; otherwise the new entry would be glued to
  // it.
  EXPECT_EQ(read_bytes(ini_path()), "[a]\nx=1\n[pakwash]\nspeed=5\n");
}

// The name has 38 characters, of which 29 go into the header: "pakwash-" and 21 of the 30 letters.
// The search has to cut in the same way, or each Open with the long name would append one more
// section.
TEST_F(IniFileTest, SectionNameIsCutAt29Characters) {
  const std::string name = "pakwash-" + std::string(30, 'q');
  const std::string cut = name.substr(0, 29);
  write_bytes(ini_path(), "");
  IniFile ini{platform};
  EXPECT_EQ(ini.Open("wwiv.ini", name.c_str(), nullptr), -1);
  EXPECT_EQ(ini.section(), cut);
  EXPECT_EQ(read_bytes(ini_path()), "\r\n[" + cut + "]\r\n");
  IniFile again{platform};
  EXPECT_EQ(again.Open("wwiv.ini", name.c_str(), nullptr), 1);
}

// --- Failures of Open -------------------------------------------------------

TEST_F(IniFileTest, UnreadableFileInTheCurrentDirectoryIsNeverEmptied) {
  const std::string content = "[pakwash]\nstrip=tag\n";
  write_bytes(ini_path(), content);
  platform.add_fault(FileFault{.path_suffix = "bbs/wwiv.ini", .open_error = EACCES});
  IniFile ini{platform};
  EXPECT_EQ(ini.Open("wwiv.ini", "pakwash", default_lines), 0);
  EXPECT_STREQ(ini.List(0), "");
  // After a failed Open the look-ups still answer, as for an empty section: the default for Get,
  // and 0 for both yes and no.
  EXPECT_STREQ(ini.Get("strip", nullptr, "dflt"), "dflt");
  EXPECT_EQ(ini.yes("strip"), 0);
  EXPECT_EQ(ini.no("strip"), 0);
  // Even a change made after the failed Open must not reach the file when it is closed.
  ini.Put("strip=ansi");
  ini.Close();
  EXPECT_EQ(read_bytes(ini_path()), content);
}

// The same rule as above with real permission bits in place of the test double. The run needs a
// user whom those bits bind, as root could read the file anyway.
TEST_F(IniFileTest, FileWithoutReadPermissionIsNeverEmptied) {
  const std::string content = "[pakwash]\nstrip=tag\n";
  write_bytes(ini_path(), content);
  fs::permissions(ini_path(), fs::perms::none);
  const int result = as_bound_user([this] {
    IniFile ini{platform};
    const int opened = ini.Open("wwiv.ini", "pakwash", default_lines);
    return opened == 0 && *ini.List(0) == '\0' ? 0 : 1;
  });
  if (result == kNoOtherUser) GTEST_SKIP() << "running as root and unable to become nobody";
  EXPECT_EQ(result, 0) << "Open fails and loads nothing";
  // The file had no rights at all, so the parent could not read it back without this.
  fs::permissions(ini_path(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_bytes(ini_path()), content);
}

// The name exists but can't be read as a file. Open fails, and the directory keeps its contents.
TEST_F(IniFileTest, DirectoryOfThatNameIsNotReplacedByAFile) {
  fs::create_directory(ini_path());
  write_bytes(ini_path() + "/inside", "x");
  IniFile ini{platform};
  EXPECT_EQ(ini.Open("wwiv.ini", "pakwash", default_lines), 0);
  EXPECT_TRUE(fs::is_directory(ini_path()));
  EXPECT_EQ(read_bytes(ini_path() + "/inside"), "x");
}

// The write fails only when the new contents are to take the file's place. An existing file must
// keep its old bytes, a new one must not appear, and memory stays empty, so that it holds no
// section the disk doesn't have.
TEST_F(IniFileTest, FailedWriteOfANewSectionLeavesNoTrace) {
  struct Case {
    const char* name;
    bool file_exists;
  };
  for (const Case c : {Case{"file created", false}, Case{"section appended", true}}) {
    SCOPED_TRACE(c.name);
    const std::string content = "[other]\nx=1\n";
    if (c.file_exists) {
      write_bytes(ini_path(), content);
    } else {
      fs::remove(ini_path());
    }
    // Hides the fixture's platform, so the fault belongs to this round alone.
    TestPlatform platform;
    platform.add_fault(FileFault{.path_suffix = "wwiv.ini", .replace_error = ENOSPC});
    IniFile ini{platform};
    EXPECT_EQ(ini.Open("wwiv.ini", "pakwash", default_lines), 0);
    EXPECT_STREQ(ini.List(0), "");
    if (c.file_exists) {
      EXPECT_EQ(read_bytes(ini_path()), content);
    } else {
      EXPECT_FALSE(fs::exists(ini_path()));
    }
  }
}

// Memory that runs out while the profile loads is a failed Open, not the end
// of the run: the lines loaded before stay usable.
TEST_F(IniFileTest, ProfileThatRunsOutOfMemoryKeepsTheLinesLoadedSoFar) {
  const std::string first = "first=" + std::string(94, 'a');  // 100 characters
  const std::string second = "second=" + std::string(93, 'b');
  const std::string third = "third=" + std::string(144, 'c');  // 150: its copy fails
  write_bytes(ini_path(), "[pakwash]\n" + first + "\n; comment\n" + second + "\n" + third +
                              "\nlast=" + std::string(95, 'd') + "\n");
  IniFile ini{platform};
  int result = 2;
  {
    // Set to the size of the third line's copy, 150 characters and a NUL, while the copies of the
    // two lines before it take 101 bytes each. The braces end the shortage before the checks,
    // which allocate memory themselves.
    testing::FailingAllocations no_memory(third.size() + 1);
    result = ini.Open("wwiv.ini", "pakwash", default_lines);
    EXPECT_EQ(no_memory.failures(), 1);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(memory_of(ini), (std::vector<std::string>{first, second}));
  EXPECT_STREQ(ini.Get("second"), second.substr(7).c_str());
  // Loading stops at the line that failed and doesn't skip it: "last" would have fitted but is not
  // there.
  EXPECT_STREQ(ini.Get("last", nullptr, "dflt"), "dflt");
}

// Both lines have 200 characters, so their copies need 201 bytes. The old entry may only be given
// up once the copy of the new one exists; otherwise the failed Put would lose "strip=tag".
TEST_F(IniFileTest, PutWithoutMemoryForTheLineChangesNothing) {
  struct Case {
    const char* name;
    std::string line;
  } cases[] = {
      {"replacing an entry", "strip=" + std::string(194, 'x')},
      {"adding an entry", "logfile=" + std::string(192, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile ini{platform};
    ASSERT_EQ(open_with(ini, "[pakwash]\nstrip=tag\n"), 1);
    {
      testing::FailingAllocations no_memory(c.line.size() + 1);
      EXPECT_EQ(ini.Put(c.line.c_str()), 0);
    }
    EXPECT_EQ(memory_of(ini), std::vector<std::string>{"strip=tag"});
    // No change is marked either, so a later Close has nothing to write.
    EXPECT_FALSE(ini.changed());
  }
}

// --- A profile this user may not write ----------------------------------------

// The reported fault: a mode-444 wwiv.ini in a directory anyone may write to
// was renamed over, and so taken from its owner. A profile that can't be
// opened for writing is never written: the settings are read, and the upgrade
// of the version line, or a missing section, stays in memory only. The
// file-system double refuses the writes, as mode 444 does for a sysop's run
// (a test run as root would ignore the bits).
TEST_F(IniFileTest, ReadOnlyProfileIsNeverWritten) {
  struct Case {
    const char* name;
    std::string content;
    // A section that is there can be read, which gives 1. A missing one can't be added to the
    // file, so Open gives 0 and no default lines are loaded.
    int open_result;
    std::vector<std::string> memory;
  } cases[] = {
      {"changed section", "[other]\nx=1\n[pakwash]\nversion=2.10\nstrip=tag\n", 1, {"version=2.10", "strip=tag"}},
      {"missing section", "[other]\nx=1\n", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    enter(Dialect::Dos);
    write_bytes(ini_path(), c.content);
    platform.add_fault(FileFault{.path_suffix = "wwiv.ini", .read_only = true});
    const Untouched before = state_of(ini_path());
    IniFile ini{platform};
    EXPECT_EQ(ini.Open("wwiv.ini", "pakwash", default_lines), c.open_result);
    EXPECT_EQ(memory_of(ini), c.memory);
    // Put succeeds in both cases, since it changes memory only. It is Close that must leave the
    // file alone.
    EXPECT_EQ(ini.Put("version=2.14"), 1);
    ini.Close();
    expect_untouched(ini_path(), before);
    // No temporary or second file may be left in the directory either.
    EXPECT_EQ(files_in_bbs(), std::vector<std::string>{"wwiv.ini"});
  }
}

// The reported case itself, on disk: a wwiv.ini of mode 444, in a BBS
// directory that anyone may write to. A test run as root makes the run in a
// child process that has become nobody, so that root's file is another
// user's, as it was in the report.
TEST_F(IniFileTest, Mode444ProfileInADirectoryAnyoneMayWriteIsNeverWritten) {
  write_bytes(ini_path(), "[pakwash]\nversion=2.10\n");
  fs::permissions(ini_path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const Untouched before = state_of(ini_path());
  // Open, Put and Close all happen in the child, under the bound user. The exit status is 0 only
  // if the first two gave 1; the file is judged by the parent afterwards.
  const int result = as_bound_user([this] {
    IniFile ini{platform};
    const int opened = ini.Open("wwiv.ini", "pakwash", default_lines);
    const int put = ini.Put("version=2.14");
    ini.Close();
    return opened == 1 && put == 1 ? 0 : 1;
  });
  if (result == kNoOtherUser) GTEST_SKIP() << "running as root and unable to become nobody";
  EXPECT_EQ(result, 0) << "the settings are read all the same";
  expect_untouched(ini_path(), before);
  EXPECT_EQ(files_in_bbs(), std::vector<std::string>{"wwiv.ini"});
}

// A wwiv.ini that is also reachable under another name (a hard link from
// another BBS tree) gets its new section under both names.
TEST_F(IniFileTest, HardLinkedProfileIsRewrittenUnderEveryName) {
  IniFile ini{platform};
  ASSERT_EQ(open_with(ini, "[pakwash]\nversion=2.10\n[next]\ny=2\n"), 1);
  const std::string other_name = root_ + "/shared.ini";
  // The second name is made after Open, so Close has to look at the file as it is when it writes.
  ASSERT_EQ(::link(ini_path().c_str(), other_name.c_str()), 0);
  const ino_t inode = inode_of(ini_path());
  ASSERT_EQ(ini.Put("version=2.14"), 1);
  ini.Close();
  const std::string expected = "[pakwash]\nversion=2.14\n\n[next]\ny=2\n";
  EXPECT_EQ(read_bytes(ini_path()), expected);
  EXPECT_EQ(read_bytes(other_name), expected);
  // The same inode shows that the file was written in place. A new file renamed over wwiv.ini
  // would have left the old text under the other name.
  EXPECT_EQ(inode_of(ini_path()), inode);
  EXPECT_EQ(files_in_bbs(), std::vector<std::string>{"wwiv.ini"});
}

// --- Loading ----------------------------------------------------------------

TEST_F(IniFileTest, LoadingKeepsEntriesAndOddLinesAndSkipsTheRest) {
  // Lines without "=" or with leading blanks are held just as they are. A line that begins with
  // "[" ends the section even if it is no proper header. A single character at the very end of the
  // file, with no line end, is not loaded, while the same "x" followed by a line feed is.
  struct Case {
    const char* name;
    std::string section;
    std::vector<std::string> memory;
  };
  const Case cases[] = {
      {"comments and empty lines skipped", "; c=1\n\na=1\n\r\n;b=2\nc=3\n", {"a=1", "c=3"}},
      {"odd lines held unchanged",
       "no equals sign\n  indented=1\nx\n\tt=1\n",
       {"no equals sign", "  indented=1", "x", "\tt=1"}},
      {"stops at the next header", "a=1\n[next]\nb=2\n", {"a=1"}},
      {"stops at any line beginning with [", "a=1\n[ not a header\nb=2\n", {"a=1"}},
      {"one character at the end without line end", "a=1\nx", {"a=1"}},
      {"two characters at the end without line end", "a=1\nxy", {"a=1", "xy"}},
      {"CR LF lines", "a=1\r\n\r\nb=2\r\n", {"a=1", "b=2"}},
      {"trailing blanks kept", "a=1  \n", {"a=1  "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile ini{platform};
    EXPECT_EQ(open_with(ini, "[pakwash]\n" + c.section), 1);
    EXPECT_EQ(memory_of(ini), c.memory);
  }
}

// In memory the 300 characters take two places, 255 and 45. The Put changes another entry, so
// Close rewrites the section and has to join the two pieces again, or the line would be broken in
// the file.
TEST_F(IniFileTest, LongLineIsHeldAsPiecesAndWrittenBackWhole) {
  const std::string long_line = "nostrip=" + std::string(292, 'x');  // 300 characters
  ASSERT_EQ(long_line.size(), 300u);
  const std::string content = "[pakwash]\n" + long_line + "\nstrip=tag\n";
  IniFile ini{platform};
  EXPECT_EQ(open_with(ini, content), 1);
  const auto memory = memory_of(ini);
  ASSERT_EQ(memory.size(), 3u);
  EXPECT_EQ(memory[0], long_line.substr(0, 255));
  EXPECT_EQ(memory[1], long_line.substr(255));
  EXPECT_EQ(memory[1].size(), 45u);
  EXPECT_EQ(memory[2], "strip=tag");
  ASSERT_EQ(ini.Put("strip=ansi"), 1);
  ini.Close();
  EXPECT_EQ(read_bytes(ini_path()), "[pakwash]\n" + long_line + "\nstrip=ansi\n");
}

// The key is in the first piece, so the Put replaces that piece only. The line is then no longer
// what the file had, and the remaining 45 characters become a line of their own.
TEST_F(IniFileTest, LongLineWhosePieceWasReplacedGoesBackInPieces) {
  const std::string long_line = "nostrip=" + std::string(292, 'x');
  IniFile ini{platform};
  EXPECT_EQ(open_with(ini, "[pakwash]\r\n" + long_line + "\r\n"), 1);
  ASSERT_EQ(ini.Put("nostrip=2"), 1);
  ini.Close();
  EXPECT_EQ(read_bytes(ini_path()), "[pakwash]\r\nnostrip=2\r\n" + std::string(45, 'x') + "\r\n");
}

// In the first row "logfile=" and 247 letters fill the first piece exactly, so the second one
// begins with "[other]". Written as a line of its own it would end the section for the next Open,
// and the blank put before it prevents that.
TEST_F(IniFileTest, RewritesNeverBreakTheSectionOrDuplicateLongEntries) {
  struct Case {
    const char* what;
    std::string section;
    const char* put;
    std::string expected;
  } cases[] = {
      // The replaced line's later piece begins with "[": it stays in the
      // section, after a blank, and strip=1 stays with it.
      {"piece like a header", "logfile=" + std::string(247, 'x') + "[other]yyy\r\nstrip=1\r\n", "logfile=x.log",
       "logfile=x.log\r\n [other]yyy\r\nstrip=1\r\n"},
      // An entry whose key is longer than a look-up key is written once.
      {"long key", std::string(120, 'k') + "=1\r\nversion=2.13\r\n", "version=2.14",
       std::string(120, 'k') + "=1\r\nversion=2.14\r\n"},
      // A long key that shares its first 99 characters' key with a short one
      // keeps its own place and text.
      {"long key sharing a start", "p" + std::string(130, ' ') + "x=1\r\np =2\r\nversion=2.13\r\n", "version=2.14",
       "p" + std::string(130, ' ') + "x=1\r\np =2\r\nversion=2.14\r\n"},
      // A tab before "=" is not part of the key: the Put replaces the line.
      {"tab before =", "strip\t=tag\r\n", "Strip = bell", "Strip = bell\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IniFile ini{platform};
    EXPECT_EQ(open_with(ini, "[pakwash]\r\n" + c.section), 1);
    ASSERT_EQ(ini.Put(c.put), 1);
    ini.Close();
    EXPECT_EQ(read_bytes(ini_path()), "[pakwash]\r\n" + c.expected);
    // And a second rewrite changes nothing more.
    IniFile again{platform};
    EXPECT_EQ(again.Open("wwiv.ini", "pakwash", default_lines), 1);
    // A new entry forces another rewrite. Apart from that one line at the end the section must
    // come out the same, so repeated runs don't alter the file step by step.
    ASSERT_EQ(again.Put("speed=1"), 1);
    again.Close();
    EXPECT_EQ(read_bytes(ini_path()), "[pakwash]\r\n" + c.expected + "speed=1\r\n");
  }
}

TEST_F(IniFileTest, LongCommentStaysAComment) {
  // Its second piece reads like an entry; it is still part of the comment.
  const std::string comment = ";" + std::string(254, ' ') + "strip=ansi";
  IniFile ini{platform};
  EXPECT_EQ(open_with(ini, "[pakwash]\n" + comment + "\nspeed=1\n"), 1);
  EXPECT_EQ(memory_of(ini), std::vector<std::string>{"speed=1"});
  EXPECT_STREQ(ini.Get("strip"), "");
}

// Load and Close agree on what a line is: a later piece of a long comment
// that reads like an entry whose key is in memory is not taken for it, so
// the comment stays whole and the real entry below takes the new text.
TEST_F(IniFileTest, ALongCommentWhosePieceReadsLikeAnEntryIsLeftWholeByClose) {
  // Each comment is sized so that its last piece is exactly an entry. In the third row the first
  // piece is the semicolon with 254 letters, the second is 255 letters and the third is
  // "version=9".
  struct Case {
    const char* name;
    std::string comment;
  } cases[] = {
      {"the reported shape", ";" + std::string(254, 'c') + "version=0.5"},
      {"a piece that is a key of a changed entry", ";" + std::string(254, ' ') + "strip=ansi"},
      {"three pieces", ";" + std::string(254, 'x') + std::string(255, 'y') + "version=9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = "[pakwash]\r\n" + c.comment + "\r\nversion=1.0\r\nstrip=\r\n";
    IniFile ini{platform};
    ASSERT_EQ(open_with(ini, content), 1);
    ASSERT_EQ(memory_of(ini), (std::vector<std::string>{"version=1.0", "strip="}));
    // Both entries change, so Close has to find the place of each. Taking the piece in the comment
    // for the first "version" would cut the comment and leave the real entry with its old text.
    ini.Put("version=2.14");
    ini.Put("strip=tag");
    ini.Close();
    EXPECT_EQ(read_bytes(ini_path()), "[pakwash]\r\n" + c.comment + "\r\nversion=2.14\r\nstrip=tag\r\n");
    IniFile again{platform};
    again.Open("wwiv.ini", "pakwash", nullptr);
    EXPECT_EQ(memory_of(again), (std::vector<std::string>{"version=2.14", "strip=tag"}));
    again.reset();
  }
}

// Of the 160 entries k0 to k149 are held, and k150 to k159 exist only in the file. Get doesn't
// know them, but Close must copy them, or a long section would lose its end with the first change.
TEST_F(IniFileTest, At150LinesTheRestStaysInTheFileAndIsCopiedUnchanged) {
  std::string body;
  for (int i = 0; i < 160; ++i) body += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  const std::string rest = "\n[next]\nz=1\n";
  IniFile ini{platform};
  EXPECT_EQ(open_with(ini, "[pakwash]\n" + body + rest), 1);
  const auto memory = memory_of(ini);
  ASSERT_EQ(memory.size(), 150u);
  EXPECT_EQ(memory.back(), "k149=149");
  EXPECT_STREQ(ini.List(149), "k149=149");
  EXPECT_STREQ(ini.Get("k150"), "");
  EXPECT_EQ(ini.Put("new=1"), 0) << "the table is full";
  EXPECT_FALSE(ini.changed());
  // The full table refuses a new key only; an entry it already holds can still be replaced.
  ASSERT_EQ(ini.Put("k0=zero"), 1);
  ini.Close();
  std::string expected_body = body;
  // The first four characters of the body are "k0=0", the only text that may differ after the
  // rewrite.
  expected_body.replace(0, 4, "k0=zero");
  EXPECT_EQ(read_bytes(ini_path()), "[pakwash]\n" + expected_body + rest);
}

// --- Look-ups ---------------------------------------------------------------

TEST_F(IniFileTest, KeysMatchIgnoringCaseWithOnlyBlanksBeforeTheEqualsSign) {
  struct Case {
    std::string line;
    std::string key;
    bool found;
  };
  const Case cases[] = {
      {"Strip = tag", "strip", true},
      {"strip\t=tag", "strip", true},
      {"strip \t =tag", "STRIP", true},
      {"stripx=1", "strip", false},
      {"  strip=tag", "strip", false},
      {"  strip=tag", "  strip", true},  // leading blanks belong to the key
      {"strip x=1", "strip", false},
      {"str=1", "strip", false},
      {"strip", "strip", false},          // no "=": not an entry
      {"strip=tag", "strip=ansi", true},  // only the text before "=" counts
      {"strip=tag", "strip   ", true},    // the key's trailing spaces go
      {"strip=tag", "strip\t", false},    // a tab is not removed
      {"=x", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line \"" + c.line + "\" key \"" + c.key + "\"");
    IniFile ini{platform};
    ASSERT_EQ(open_with(ini, "[pakwash]\nother=1\n" + c.line + "\n"), 1);
    // The line under test comes second, so it is found at index 1; -1 means that no entry has the
    // key.
    EXPECT_EQ(ini.LineNum(c.key.c_str()), c.found ? 1 : -1);
  }
}

// The key asked for is cut before it is compared. With 99 letters and an "x" only the 99 remain,
// and they match the entry.
TEST_F(IniFileTest, LookupKeyIsCutAt99Characters) {
  const std::string key(99, 'k');
  IniFile ini{platform};
  ASSERT_EQ(open_with(ini, "[pakwash]\n" + key + "=1\n"), 1);
  EXPECT_EQ(ini.LineNum((key + "=2").c_str()), 0);
  EXPECT_EQ(ini.LineNum((key + "x").c_str()), 0) << "the 100th character is not part of the key";
}

// A key that is present always wins, even with an empty value. The default is for a missing key
// only, and without a default the answer is an empty text.
TEST_F(IniFileTest, GetGivesTheTextAfterTheFirstEqualsSign) {
  struct Case {
    const char* name;
    std::string line;  // in the section; empty for none
    const char* default_value;
    std::string expected;
  };
  const Case cases[] = {
      {"leading spaces skipped", "strip=   tag bell", nullptr, "tag bell"},
      {"a tab is kept", "strip=\ttag", nullptr, "\ttag"},
      {"trailing blanks kept", "strip=tag  ", nullptr, "tag  "},
      {"later equals signs are value", "strip = a=b", nullptr, "a=b"},
      {"empty value wins over the default", "strip=", "dflt", ""},
      {"blank value wins over the default", "strip=   ", "dflt", ""},
      {"missing key gives the default", "", "dflt", "dflt"},
      {"missing key without default", "", nullptr, ""},
      {"missing key with an empty default", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile ini{platform};
    ASSERT_EQ(open_with(ini, "[pakwash]\n" + (c.line.empty() ? "" : c.line + "\n")), 1);
    // Starts with other text, so that a Get that leaves the copy alone is noticed, above all where
    // an empty text is expected.
    std::string dest = "junk";
    EXPECT_EQ(ini.Get("strip", &dest, c.default_value), c.expected);
    EXPECT_EQ(dest, c.expected);
  }
}

// The limit for a value holds for the default too: of 300 characters 259 come back.
TEST_F(IniFileTest, DefaultLongerThanTheValueBufferIsCut) {
  const std::string long_default(300, 'd');
  IniFile ini{platform};
  ASSERT_EQ(open_with(ini, "[pakwash]\n"), 1);
  EXPECT_EQ(std::string(ini.Get("x", nullptr, long_default.c_str())), long_default.substr(0, 259));
}

// Only the first character after leading blanks counts: Y, T and 1 mean yes, N, F and 0 mean no,
// in either case. Anything else, an empty value or a missing key gives 0 from both, so "not yes"
// must not be read as "no".
TEST_F(IniFileTest, YesAndNoTestTheFirstLetterOfTheValue) {
  struct Case {
    std::string line;
    int yes;
    int no;
  };
  const Case cases[] = {
      {"fixwwiv=Nope", 0, 1},   {"fixwwiv=no", 0, 1},
      {"fixwwiv=0", 0, 1},      {"fixwwiv=f", 0, 1},
      {"fixwwiv=False", 0, 1},  {"fixwwiv=Yes", 1, 0},
      {"fixwwiv=y", 1, 0},      {"fixwwiv=1", 1, 0},
      {"fixwwiv=true", 1, 0},   {"fixwwiv=T", 1, 0},
      {"fixwwiv=   yes", 1, 0}, {"fixwwiv=maybe", 0, 0},
      {"fixwwiv=", 0, 0},       {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.line + "\"");
    IniFile ini{platform};
    ASSERT_EQ(open_with(ini, "[pakwash]\n" + (c.line.empty() ? "" : c.line + "\n")), 1);
    EXPECT_EQ(ini.yes("fixwwiv"), c.yes);
    EXPECT_EQ(ini.no("fixwwiv"), c.no);
  }
}

TEST_F(IniFileTest, ListWalksTheLinesAndAnswersEmptyOutsideThem) {
  IniFile ini{platform};
  ASSERT_EQ(open_with(ini, "[pakwash]\na=1\nb=2\n"), 1);
  // Two lines are loaded. Index 2 and 149 lie within the table of 150 but hold nothing, and -1 and
  // 150 lie outside it; all four must give an empty text and not fail.
  const std::pair<int, const char*> cases[] = {{-1, ""}, {0, "a=1"}, {1, "b=2"}, {2, ""}, {149, ""}, {150, ""}};
  for (const auto& [n, expected] : cases) EXPECT_STREQ(ini.List(n), expected) << n;
}

// --- Put --------------------------------------------------------------------

TEST_F(IniFileTest, DuplicateKeysUseTheFirstAndCloseWritesEachInPlace) {
  IniFile ini{platform};
  ASSERT_EQ(open_with(ini, "[pakwash]\nstrip=a\n; between\nstrip=b\n"), 1);
  EXPECT_STREQ(ini.Get("strip"), "a");
  ASSERT_EQ(ini.Put("strip=x"), 1);
  EXPECT_EQ(memory_of(ini), (std::vector<std::string>{"strip=x", "strip=b"}));
  ini.Close();
  EXPECT_EQ(read_bytes(ini_path()), "[pakwash]\nstrip=x\n; between\nstrip=b\n");
}

// The whole text is compared, exactly. "Version=2.14" names the same key and has the same value
// but is still a change, as the line in the file would look different.
TEST_F(IniFileTest, PutMarksAChangeOnlyWhenTheTextDiffers) {
  struct Case {
    const char* put;
    bool changed;
    std::string after_close;
  };
  const Case cases[] = {
      {"version=2.14", false, ""},
      {"Version=2.14", true, "[pakwash]\nVersion=2.14\n"},
      {"version = 2.14", true, "[pakwash]\nversion = 2.14\n"},
      {"version=2.15", true, "[pakwash]\nversion=2.15\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.put);
    IniFile ini{platform};
    ASSERT_EQ(open_with(ini, "[pakwash]\nversion=2.14\n"), 1);
    EXPECT_EQ(ini.Put(c.put), 1);
    EXPECT_EQ(ini.changed(), c.changed);
    EXPECT_EQ(ini.LineNum("version"), 0);
    // Another program's edit shows whether Close rewrote the file.
    const std::string edited = "[pakwash]\nversion=2.14\n; edited meanwhile\n";
    write_bytes(ini_path(), edited);
    const ino_t before = inode_of(ini_path());
    ini.Close();
    if (c.changed) {
      // Close put the new line into the file as it then stood, so the comment added meanwhile is
      // kept.
      EXPECT_EQ(read_bytes(ini_path()), c.after_close + "; edited meanwhile\n");
    } else {
      EXPECT_EQ(read_bytes(ini_path()), edited);
      EXPECT_EQ(inode_of(ini_path()), before) << "an unchanged profile is not rewritten";
    }
  }
}

// Put cuts its key at 50 characters, earlier than a look-up, which uses 99. The 50 letters with a
// "B" after them therefore replace the entry whose key is the 50 letters alone. The stored line is
// the full new text, "B" included.
TEST_F(IniFileTest, PutKeyIsAtMost50Characters) {
  const std::string key50(50, 'A');
  IniFile ini{platform};
  ASSERT_EQ(open_with(ini, "[pakwash]\n" + key50 + "=old\n"), 1);
  ASSERT_EQ(ini.Put((key50 + "B=new").c_str()), 1);
  EXPECT_EQ(memory_of(ini), std::vector<std::string>{key50 + "B=new"}) << "the 51st character is not part of the key";
}

// Of the 300 letters 251 are kept, since "logfile=" takes 8 of the 259 characters.
TEST_F(IniFileTest, PutLineIsCutAt259Characters) {
  const std::string line = "logfile=" + std::string(300, 'f');
  IniFile ini{platform};
  ASSERT_EQ(open_with(ini, "[pakwash]\n"), 1);
  ASSERT_EQ(ini.Put(line.c_str()), 1);
  EXPECT_EQ(std::string(ini.List(0)), line.substr(0, 259));
  EXPECT_EQ(std::string(ini.Get("logfile")), line.substr(8, 251));
}

// Put needs no Open before it: it adds to an empty table until all 150 places are taken. After
// that a new key gives 0 and leaves no trace, while replacing k7 needs no new place.
TEST(IniFileWithoutOpen, PutFillsTheTableUpTo150Lines) {
  TestPlatform platform;  // never touched: the section stays in memory
  IniFile ini{platform};
  for (int i = 0; i < IniFile::kMaxLines; ++i) ASSERT_EQ(ini.Put(("k" + std::to_string(i) + "=1").c_str()), 1) << i;
  EXPECT_EQ(ini.Put("one=too many"), 0);
  EXPECT_EQ(ini.LineNum("one"), -1);
  EXPECT_EQ(ini.Put("k7=2"), 1) << "replacing an entry still works";
  EXPECT_STREQ(ini.Get("k7"), "2");
}

// --- Close ------------------------------------------------------------------

TEST_F(IniFileTest, CloseKeepsCommentsDropsEmptyLinesAndAddsNewEntriesAtTheEnd) {
  // The empty lines are the point of this text: some lie within our section, two together end it,
  // and others stand in the sections around it.
  const std::string before =
      "; banner\n"
      "\n"
      "[other]\n"
      "a=1\n"
      "\n"
      "[pakwash]\n"
      "strip=tag\n"
      "; keep this comment\n"
      "\n"
      "odd line\n"
      "speed=10\n"
      "\n"
      "\n"
      "[next]\n"
      "b=2\n"
      "\n"
      "\n"
      "c=3\n";
  // Within the section the empty lines are gone, and a single one is set before the next header.
  // Outside it they stay, even two in a row. "speed" changes in its place, and the two new keys
  // follow at the end in the order of their Puts.
  const std::string after =
      "; banner\n"
      "\n"
      "[other]\n"
      "a=1\n"
      "\n"
      "[pakwash]\n"
      "strip=tag\n"
      "; keep this comment\n"
      "odd line\n"
      "speed=20\n"
      "logfile=pak.log\n"
      "autobackup=y\n"
      "\n"
      "[next]\n"
      "b=2\n"
      "\n"
      "\n"
      "c=3\n";
  // The same text is tried with both line ends; the lines Close adds must use those of the file.
  for (const std::string line_end : {"\n", "\r\n"}) {
    SCOPED_TRACE(line_end == "\n" ? "LF" : "CR LF");
    IniFile ini{platform};
    ASSERT_EQ(open_with(ini, with_ends(before, line_end)), 1);
    ASSERT_EQ(ini.Put("logfile=pak.log"), 1);
    ASSERT_EQ(ini.Put("speed=20"), 1);
    ASSERT_EQ(ini.Put("autobackup=y"), 1);
    ini.Close();
    EXPECT_EQ(read_bytes(ini_path()), with_ends(after, line_end));
    // Close also empties the object, with no name, lines or pending change left.
    EXPECT_EQ(ini.section(), "");
    EXPECT_STREQ(ini.List(0), "");
    EXPECT_FALSE(ini.changed());
  }
}

// The line end is needed before "speed=5" can follow. The third row shows that even the last line
// of another section gets one when the file is rewritten, and that an empty line is set before
// that section.
TEST_F(IniFileTest, CloseGivesEveryLineItWritesALineEnd) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"last section, LF", "[pakwash]\nstrip=tag", "[pakwash]\nstrip=tag\nspeed=5\n"},
      {"last section, CR LF", "[pakwash]\r\nstrip=tag", "[pakwash]\r\nstrip=tag\r\nspeed=5\r\n"},
      {"next section lacks it", "[pakwash]\nstrip=tag\n[b]\ny=2", "[pakwash]\nstrip=tag\nspeed=5\n\n[b]\ny=2\n"},
      {"only the header", "x\r\n[pakwash]", "x\r\n[pakwash]\r\nspeed=5\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile ini{platform};
    ASSERT_EQ(open_with(ini, c.before), 1);
    ASSERT_EQ(ini.Put("speed=5"), 1);
    ini.Close();
    EXPECT_EQ(read_bytes(ini_path()), c.after);
  }
}

TEST_F(IniFileTest, VersionUpgradeChangesOnlyThatLine) {
  // Already has the form Close gives a section, one empty line before the next header and no
  // others within, so the version line is all that can change.
  const std::string before =
      "; wwiv.ini created on Mon Dec 21 23:37:01 2026\r\n"
      "\r\n"
      "[pakwash]\r\n"
      "version=2.10\r\n"
      ";  semicolons indicate comments.\r\n"
      "strip=tag bell ansi\r\n"
      "\r\n"
      "[pakwash-2]\r\n"
      "version=2.10\r\n"
      "\r\n"
      "[WWIV]\r\n"
      "SYSOP = somebody\r\n";
  IniFile ini{platform};
  ASSERT_EQ(open_with(ini, before), 1);
  EXPECT_STREQ(ini.Get("version"), "2.10");
  ASSERT_EQ(ini.Put("version=2.14"), 1);
  ini.Close();
  std::string expected = before;
  // Replaces the first match only. The [pakwash-2] section has the same line, and its old version
  // must stay.
  expected.replace(expected.find("version=2.10"), 12, "version=2.14");
  EXPECT_EQ(read_bytes(ini_path()), expected);
}

TEST_F(IniFileTest, CloseFindsTheHeaderAsOpenDoes) {
  // "[pakwash] old" begins like the header, but Open did not load it; our
  // lines belong under the real header further down.
  const std::string before = "[pakwash] old\nspeed=1\n\n[pakwash]\nspeed=2\n";
  IniFile ini{platform};
  ASSERT_EQ(open_with(ini, before), 1);
  EXPECT_STREQ(ini.Get("speed"), "2");
  ASSERT_EQ(ini.Put("speed=3"), 1);
  ini.Close();
  EXPECT_EQ(read_bytes(ini_path()), "[pakwash] old\nspeed=1\n\n[pakwash]\nspeed=3\n");
}

// Close takes only our entries from memory and all else from the file as it is now. "someone=else"
// was never loaded, yet it stays in the section, and the edits in the sections before and after
// are kept too.
TEST_F(IniFileTest, CloseReadsTheFileAfreshAndKeepsOtherProgramsChanges) {
  IniFile ini{platform};
  ASSERT_EQ(open_with(ini, "[a]\nx=1\n\n[pakwash]\nstrip=tag\n\n[b]\ny=2\n"), 1);
  write_bytes(ini_path(), "[a]\nx=changed\n\n[pakwash]\nstrip=tag\nsomeone=else\n\n[b]\ny=2\nz=3\n");
  ASSERT_EQ(ini.Put("strip=ansi"), 1);
  ini.Close();
  EXPECT_EQ(read_bytes(ini_path()), "[a]\nx=changed\n\n[pakwash]\nstrip=ansi\nsomeone=else\n\n[b]\ny=2\nz=3\n");
}

// Without its section in the file, all the entries in memory are written, not just the changed
// one. "odd line" has no key and is not added. As in Open, the line end before the header makes an
// empty line only if the last line was finished.
TEST_F(IniFileTest, SectionRemovedMeanwhileIsAppendedAtTheEnd) {
  struct Case {
    const char* name;
    std::string meanwhile;
    std::string after;
  };
  const Case cases[] = {
      {"LF", "[a]\nx=1\n[b]\ny=2\n", "[a]\nx=1\n[b]\ny=2\n\n[pakwash]\nstrip=tag\nspeed=5\n"},
      {"CR LF, last line without end", "[a]\r\nx=1", "[a]\r\nx=1\r\n[pakwash]\r\nstrip=tag\r\nspeed=5\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile ini{platform};
    ASSERT_EQ(open_with(ini, "[a]\nx=1\n[pakwash]\nstrip=tag\nodd line\n[b]\ny=2\n"), 1);
    write_bytes(ini_path(), c.meanwhile);
    ASSERT_EQ(ini.Put("speed=5"), 1);
    ini.Close();
    EXPECT_EQ(read_bytes(ini_path()), c.after);
  }
}

TEST_F(IniFileTest, FailedCloseLeavesTheFileByteForByte) {
  // Two empty lines in a row and a last line without an end: a rewrite would change both, so a
  // half-done one would show.
  const std::string content = "; top\r\n[pakwash]\r\nstrip=tag\r\n\r\n\r\n[b]\r\ny=2";
  IniFile ini{platform};
  ASSERT_EQ(open_with(ini, content), 1);
  ASSERT_EQ(ini.Put("speed=5"), 1);
  // Set only after Open, so that the failure strikes the write made by Close.
  platform.add_fault(FileFault{.path_suffix = "wwiv.ini", .replace_error = EIO});
  ini.Close();
  EXPECT_EQ(read_bytes(ini_path()), content);
  EXPECT_EQ(files_in_bbs(), std::vector<std::string>{"wwiv.ini"});
  EXPECT_STREQ(ini.List(0), "") << "the lines are freed all the same";
}

// What memory holds is one section only. Writing it out would put a new profile, without the other
// sections, where the file was removed.
TEST_F(IniFileTest, CloseOfAFileThatWentAwayWritesNothing) {
  IniFile ini{platform};
  ASSERT_EQ(open_with(ini, "[pakwash]\nstrip=tag\n"), 1);
  ASSERT_EQ(ini.Put("speed=5"), 1);
  fs::remove(ini_path());
  ini.Close();
  EXPECT_FALSE(fs::exists(ini_path()));
}

TEST_F(IniFileTest, RewriteKeepsThePermissionBits) {
  IniFile ini{platform};
  ASSERT_EQ(open_with(ini, "[pakwash]\nstrip=tag\n"), 1);
  // The rights are narrowed between Open and Close, so the rewrite has to take over the bits the
  // file has then. Default bits could open a profile to users its owner had shut out.
  fs::permissions(ini_path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(ini.Put("speed=5"), 1);
  ini.Close();
  EXPECT_EQ(read_bytes(ini_path()), "[pakwash]\nstrip=tag\nspeed=5\n");
  EXPECT_EQ(fs::status(ini_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace pakwash
