// The shipped examples do what their comments say, in both builds:
// - examples/wwiv5, a WWIV 5 tree that runs as it stands: washed from its
//   epreproc.net as network2 runs it, it does what its profile says, and
//   pakwash2, whose records are not the ones WWIV 5 writes, says so;
// - examples/wwiv5/wwiv.ini, the worked profile: its deletion rules, word
//   list and second profile delete exactly the messages they describe;
// - examples/wwiv5/file-handoff, the sample handler: it files the message it
//   is handed and exits 0, files a message offered again only once, and exits
//   non-zero when it can't file it, so the message stays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/bbs_fixture.h"
#include "tests/e2e/e2e_helpers.h"

namespace pakwash::testing {
namespace {

namespace fs = std::filesystem;

PacketRecord post(std::uint16_t main_type, const std::string& subtype, std::uint16_t user, std::uint16_t system,
                  const std::string& sender, const std::string& text) {
  return tools::text_record(
      main_type, 0, user, system,
      tools::text_body(subtype, "Title", sender + " #" + std::to_string(user) + " @" + std::to_string(system), text));
}
PacketRecord ssm(std::uint16_t user, std::uint16_t system) {
  PacketRecord record;
  record.header.main_type = 15;
  record.header.from_user = user;
  record.header.from_system = system;
  record.header.to_user = 1;
  record.header.to_system = 1;
  record.body = "a short message";
  return record;
}
PacketRecord email_to(const std::string& addressee) {
  return tools::text_record(7, 0, 1, 10, tools::text_body(addressee, "Issue 12", "Editor #1 @10", "news\r\n"));
}

Bytes concat(const std::vector<PacketRecord>& records) { return tools::encode_packet(records); }

class ExamplesE2E : public BbsTest {
 protected:
  // A copy of the shipped WWIV 5 tree, with networks.dat in this build's
  // record width.
  void copy_wwiv5_tree() {
    fs::copy(PAKWASH_SOURCE_DIR "/examples/wwiv5", root_, fs::copy_options::recursive);
    if (GetParam().os2_records) {
      tools::write_file(
          path("data/networks.dat"),
          tools::encode_networks_dat({{"WWIVnet", "net/wwivnet/", 7457}, {"FooBarNet", "net/foobar/", 12}}, 104));
    }
  }
  // The worked profile as shipped, in the shipped tree, with these records
  // in WWIVnet's packet.
  void make_wwiv5_tree(std::vector<PacketRecord> records) {
    copy_wwiv5_tree();
    tools::write_file(path("net/wwivnet/local.net"), concat(records));
  }
  // The line of epreproc.net, with this build for "pakwash", run through the
  // shell in the BBS directory with " .N" appended, as network2 runs it.
  CommandResult run_epreproc(int network) {
    std::string line = text("net/wwivnet/epreproc.net");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    EXPECT_EQ(line.rfind("pakwash ", 0), 0u) << line;
    line = "'" + std::string(GetParam().executable) + "'" + line.substr(std::string("pakwash").size());
    CommandOptions options;
    options.directory = root_;
    options.unset_env.push_back("WWIV_NET");
    return run_command({"/bin/sh", "-c", line + " ." + std::to_string(network)}, options);
  }

  // A tree whose profile hands email by name to "Newsletter" to the sample
  // handler, which files it into `handed`.
  void make_handler_tree(const std::vector<PacketRecord>& records, const std::string& handed) {
    tools::TreeOptions options;
    options.ini =
        ini_section("pakwash", {"version=2.14", "strip=", "fixwwiv=no",
                                "mailto.\"Newsletter\"=" PAKWASH_SOURCE_DIR "/examples/wwiv5/file-handoff " + handed});
    options.records = records;
    make_tree(options);
  }

  std::vector<std::string> filed(const std::string& dir) const {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_P(ExamplesE2E, TheWorkedProfileDeletesWhatItsCommentsSay) {
  const std::vector<PacketRecord> records = {
      ssm(7, 4321),                                                  // *@4321=15
      post(3, "", 5, 100, "Spam King", "buy now\r\n"),               // "Spam King"@*=ALL
      post(26, "ADVERTS", 9, 200, "Ann", "cheap modems\r\n"),        // allusers=26/ADVERTS
      post(26, "ADVERTS", 1, 1, "Hub Sysop", "our own advert\r\n"),  // gooduser protects 1@1
      post(3, "", 3, 300, "Bob", "Make Money Fast today\r\n"),       // TEXT."make money fast":d
      post(3, "", 4, 400, "Carl", "darn it\r\n"),                    // TEXT."darn": censored
      ssm(7, 999),                                                   // no rule
  };
  make_wwiv5_tree(records);

  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  // The check file holds the deleted messages as they stood, in packet order.
  EXPECT_EQ(bytes("net/wwivnet/check.net"), concat({records[0], records[1], records[2], records[4]}));

  // What stays: the protected advert, the censored post, the other SSM.
  PacketRecord censored = records[5];
  const std::size_t at = censored.body.find("darn");
  ASSERT_NE(at, std::string::npos);
  censored.body.replace(at, 4, "!@#$");
  EXPECT_EQ(bytes("net/wwivnet/local.net"), concat({records[3], censored, records[6]}));
  EXPECT_NE(text("net/wwivnet/pakwash.log").find("Kilt     7@4321  type    15/0"), std::string::npos)
      << text("net/wwivnet/pakwash.log");
}

TEST_P(ExamplesE2E, TheWorkedProfilesSecondSectionMarksInPlaceOnFooBarNet) {
  make_wwiv5_tree({});
  const std::vector<PacketRecord> records = {
      post(26, "SPAM", 2, 20, "Theodore", "spam\r\n"),  // "The"*@*.FooBarNet=26/SPAM
      post(26, "SPAM", 3, 30, "The", "spam\r\n"),       // a prefix matches longer names only
      post(26, "CHAT", 2, 20, "Theodore", "chat\r\n"),  // another subtype
  };
  tools::write_file(path("net/foobar/local.net"), concat(records));

  const CommandResult r = run({"-p2", ".1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes("net/foobar/local.net"), marked(records, {0}));
  EXPECT_EQ(bytes("net/foobar/check.net"), concat({records[0]}));
  EXPECT_FALSE(exists("net/foobar/LOCAL.N$$")) << "marking mode writes no new packet";
}

// The shipped tree as it stands, washed from its epreproc.net: the profile
// takes out the SSM of the noisy system, the advert, the chain letter and
// the post that came twice (into the check file, in packet order), the
// handler files the newsletter, the email passes as it came, and nothing is
// printed. pakwash2, given the 100-byte records WWIV 5 writes, says which
// program to run instead.
TEST_P(ExamplesE2E, TheWwiv5TreeIsWashedFromItsEpreproc) {
  copy_wwiv5_tree();
  const std::vector<PacketRecord> records = tools::wwiv5_wwivnet_records();
  // WWIV's files of the shipped tree are what mkbbs --wwiv5 writes.
  const std::string fresh = path("fresh");
  tools::write_wwiv5_tree(fresh);
  for (const char* file :
       {"config.json", "data/networks.dat", "data/networks.json", "net/wwivnet/local.net", "net/foobar/local.net"}) {
    ASSERT_EQ(tools::read_file(std::string(PAKWASH_SOURCE_DIR "/examples/wwiv5/") + file), file_in(fresh, file))
        << file;
  }
  tools::remove_tree(fresh);
  EXPECT_FALSE(exists("config.dat"));
  if (GetParam().os2_records) {
    // As shipped, with WWIV 5's own networks.dat.
    fs::copy_file(PAKWASH_SOURCE_DIR "/examples/wwiv5/data/networks.dat", path("data/networks.dat"),
                  fs::copy_options::overwrite_existing);
  }
  const CommandResult r = run_epreproc(0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Of two 100-byte records pakwash2 reads network 0 right all the same:
  // its name and directory lie at the same offsets in both widths.
  EXPECT_EQ(r.err, GetParam().os2_records ? "networks.dat holds 100-byte records: run pakwash\n" : "");
  EXPECT_EQ(bytes("net/wwivnet/check.net"), concat({records[2], records[3], records[4], records[7]}));
  const std::vector<Bytes> kept = records_of(bytes("net/wwivnet/local.net"));
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2], tools::encode_record(records[6]));  // email is not stripped
  // The reply keeps its id and the id it answers; its route line goes.
  const std::string reply(kept[1].begin(), kept[1].end());
  EXPECT_NE(reply.find("\x04"
                       "0MSGID: 12@2370.WWIVnet 5ff0a3de\r\n"
                       "\x04"
                       "0REPLY: 166@7457.WWIVnet 5ff0a1b2\r\n"),
            std::string::npos)
      << reply;
  EXPECT_EQ(reply.find("\x04"
                       "0R1 7457"),
            std::string::npos)
      << reply;
  EXPECT_EQ(filed(path("handed")).size(), 1u);
  const std::string log = text("net/wwivnet/pakwash.log");
  EXPECT_NE(log.find("Deleted   4 msgs"), std::string::npos) << log;
  // WWIV's own section is kept byte for byte, with its bare line feeds.
  const std::string ini = text("wwiv.ini");
  EXPECT_NE(ini.find("\n[WWIV]\nSYSTEMNAME = The Sample BBS\n"), std::string::npos);
  EXPECT_EQ(ini.find('\r'), std::string::npos);
}

TEST_P(ExamplesE2E, TheSampleHandlerFilesTheMessageOnceAndItLeavesThePacket) {
  const std::vector<PacketRecord> records = {post(3, "", 3, 30, "Bob", "hi\r\n"), email_to("Newsletter"),
                                             email_to("Sysop")};
  const std::string handed = path("handed");
  make_handler_tree(records, handed);

  CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes("net/LOCAL.NET"), marked(records, {1}));
  std::vector<std::string> names = filed(handed);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("net0-", 0), 0u) << names[0];
  EXPECT_EQ(bytes("handed/" + names[0]), tools::encode_record(records[1]));
  EXPECT_FALSE(exists("net/P-WNETD.NET"));

  // Offered again, as after a run cut off before the packet was replaced: it
  // is taken again, and filed only once.
  tools::write_file(path("net/LOCAL.NET"), concat(records));
  r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes("net/LOCAL.NET"), marked(records, {1}));
  EXPECT_EQ(filed(handed), names);
}

TEST_P(ExamplesE2E, TheSampleHandlerThatCantFileTheMessageLeavesItInThePacket) {
  const std::vector<PacketRecord> records = {email_to("Newsletter")};
  // A file stands where the handler's directory should be.
  tools::write_file(path("handed"), std::string("not a directory"));
  make_handler_tree(records, path("handed"));

  const CommandResult r = run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(bytes("net/LOCAL.NET"), concat(records));
  EXPECT_NE(r.err.find("Spawn of '"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Builds, ExamplesE2E, ::testing::ValuesIn(kBuilds), build_name);

}  // namespace
}  // namespace pakwash::testing
