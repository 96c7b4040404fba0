// paktool explain in-process, on memory files: the text it gives for each
// kind of decision, and that the platform under it is left as it was: no
// file written, no handler started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/paktool/paktool.h"
#include "platform/memory_file_system.h"
#include "platform/test_platform.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

using tools::PacketRecord;

// Builds a record with minor type 0 from user@10. The stamp is set to the user number, which keeps
// the encoded bytes the same on each run.
PacketRecord message(std::uint16_t main, std::uint16_t user, const std::string& prefix, const std::string& sender,
                     const std::string& text) {
  PacketRecord r = tools::text_record(main, 0, user, 10, tools::text_body(prefix, "Title", sender, text));
  r.header.time_stamp = user;
  return r;
}

// Gives each test a small BBS tree in memory with one packet of five records, and runs the command
// through its real entry point. Tests may put other files over these before they call explain().
class PaktoolExplain : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_ = &platform_.use_memory_files("/bbs");
    fs_->put("config.dat", tools::encode_config_dat("data", 5660));
    fs_->put("data/networks.dat", tools::encode_networks_dat({{"WWIVnet", "net\\", 1}}, 100));
    // Each rule meets a record below: 5@10 is deleted by address, 6@10 is caught by allusers but
    // protected by gooduser, and 3/7 is excepted from allusers. The record with "darn" has main
    // type 5 and is expected to be kept.
    fs_->put("wwiv.ini",
             "[pakwash]\r\nversion=2.14\r\nstrip=bell\r\nfixwwiv=no\r\nlogfile=pakwash.log\r\n5@10=2\r\n"
             "allusers=3 !3/7\r\ngooduser=6@10\r\nmailto.\"Sysop\"=mailbot -q\r\nTEXT.\"darn\"=3\r\n");
    PacketRecord excepted = message(3, 8, "", "Ann #8 @10", "x\r\n");
    // message() fixes the minor type at 0, so 3/7, the type that allusers excepts, has to be set
    // afterwards.
    excepted.header.minor_type = 7;
    fs_->put("net/LOCAL.NET", tools::encode_packet({
                                  message(2, 5, "", "Joe #5 @10", "deleted\r\n"),
                                  message(3, 6, "", "Sysop #6 @10", "protected\r\n"),
                                  excepted,
                                  message(7, 9, "Sysop", "Bob #9 @10", "ring\a\r\n"),
                                  message(5, 11, "", "Kim #11 @10", "darn\r\n"),
                              }));
    // A handler, if started, would report success. An empty list of children therefore means that
    // none was started, not that a start failed.
    platform_.child = [](const std::vector<std::string>&) { return SpawnResult{true, 0, 0}; };
  }

  // Returns the exit status of paktool_main. The argv pointers point into args, so they are
  // collected only after the insert, which may move the strings, and args must stay unchanged
  // until the call returns. Nothing is cleared between calls.
  int explain(std::vector<std::string> args) {
    args.insert(args.begin(), {"paktool", "explain"});
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return paktool::paktool_main(static_cast<int>(argv.size()), argv.data(), platform_);
  }

  TestPlatform platform_;
  MemoryFileSystem* fs_ = nullptr;
};

TEST_F(PaktoolExplain, SaysWhatBecomesOfEachRecordAndWhy) {
  // Contents are copied, not just names, so that a rewrite in place would show up as well as a new
  // file.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> before;
  for (const std::string& path : fs_->file_paths()) before.emplace_back(path, *fs_->find(path));

  ASSERT_EQ(explain({}), 0) << platform_.err;
  // The offsets follow from the record sizes 51, 55, 45, 55 and 49, 255 in all. The new packet
  // loses the deleted record and one bell: 255 - 51 - 1 = 203. The check file gets the 51 deleted
  // bytes. The 203 counts record 4 as staying, that is, not taken by the handler.
  EXPECT_EQ(platform_.out,
            "packet net\\local.net, network 0 \"WWIVnet\" in \"net\\\", profile section [pakwash], pakwash: copy "
            "mode, strip BELL\n"
            "#1 @0 2/0 Email from 5@10 \"Joe\": deleted\n"
            "    address line \"5@10=2\" matches the sender; its types hold 2/0 (entry 2)\n"
            "    \"gooduser=6@10\" does not protect the sender\n"
            "#2 @51 3/0 Post from 6@10 \"Sysop\": kept\n"
            "    \"allusers=3 !3/7\" holds 3/0 (entry 3)\n"
            "    \"gooduser=6@10\" protects the sender (entry 6@10)\n"
            "#3 @106 3/7 Post from 8@10 \"Ann\": kept\n"
            "    \"allusers=3 !3/7\" does not hold 3/7 (entry !3/7)\n"
            "#4 @151 7/0 Email-by-name from 9@10 \"Bob\" to \"Sysop\": changed, 55 -> 54 bytes (unless a handler "
            "takes it)\n"
            "    \"allusers=3 !3/7\" does not hold 7/0\n"
            "    offered to handler \"mailto.\"Sysop\"=mailbot -q\": taken out of the packet if it exits 0\n"
            "    stripped: bell 1 byte\n"
            "#5 @206 5/0 Pre-Post from 11@10 \"Kim\": kept\n"
            "    \"allusers=3 !3/7\" does not hold 5/0\n"
            "5 records: 3 kept, 1 changed, 1 deleted; 1 would be offered to a handler first\n"
            "a real pass would change these files:\n"
            "    net/LOCAL.NET: 255 -> 203 bytes\n"
            "    net/check.net: created, 51 bytes\n"
            "    net/pakwash.log: created, 251 bytes\n");

  // Nothing of it happened.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> after;
  for (const std::string& path : fs_->file_paths()) after.emplace_back(path, *fs_->find(path));
  EXPECT_EQ(after, before);
  EXPECT_TRUE(platform_.children.empty());
  EXPECT_TRUE(platform_.message_lines.empty());
  // The process environment must stay as it was too, not only the files.
  EXPECT_FALSE(platform_.get_env("WNETD_IDENT").has_value());
}

TEST_F(PaktoolExplain, MarkingModeAndTheDialectOfPakwash2) {
  fs_->put("data/networks.dat", tools::encode_networks_dat({{"WWIVnet", "net\\", 1}}, 104));
  fs_->put("config.dat", tools::encode_config_dat("data", 5672));
  // This replaces the whole ini, so gooduser no longer protects record 2 and 3/7 is no longer
  // excepted. Only record 1, of main type 2, escapes.
  fs_->put("wwiv.ini", "[pakwash-3]\r\nversion=2.14\r\nstrip=\r\nfixwwiv=no\r\nallusers=ALL !2\r\n");
  ASSERT_EQ(explain({"--json", "--dialect=os2", "-p3"}), 0) << platform_.err;
  // pakwash2 takes ALL only at the start of the list: !2 still excepts 2.
  std::vector<std::string> verdicts;
  for (std::size_t at = platform_.out.find("\"verdict\":\""); at != std::string::npos;
       at = platform_.out.find("\"verdict\":\"", at + 1)) {
    // The search key is 11 characters long, so the value starts at at + 11 and runs to the next
    // quote.
    verdicts.push_back(platform_.out.substr(at + 11, platform_.out.find('"', at + 11) - at - 11));
  }
  EXPECT_EQ(verdicts, (std::vector<std::string>{"kept", "deleted", "deleted", "deleted", "deleted"}));
  EXPECT_EQ(platform_.out.find("\"strip_mask\""), std::string::npos) << "no copy step in marking mode";
}

TEST_F(PaktoolExplain, APassThatCannotRunIsBadInput) {
  EXPECT_EQ(explain({"-fnone.net"}), 2);
  EXPECT_NE(platform_.err.find("paktool: explain: Unable to open none.net."), std::string::npos) << platform_.err;
  // An option that lacks its value ends with the same status as a packet that cannot be opened.
  EXPECT_EQ(explain({"--dialect"}), 2);
  EXPECT_EQ(explain({"--verbose"}), 2);
  EXPECT_NE(platform_.err.find("unknown option '--verbose' for explain"), std::string::npos);
}

}  // namespace
}  // namespace pakwash
