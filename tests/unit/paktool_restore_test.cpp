// paktool restore in-process, on memory files: what goes into the packet,
// what leaves the check file, and that a refused or failed restore leaves
// both files exactly as they were.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/packet/packet_records.h"
#include "app/paktool/paktool.h"
#include "platform/memory_file_system.h"
#include "platform/test_platform.h"
#include "tools/bbs_tree.h"

namespace pakwash {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The user number goes into both the header and the sender line, so records made with different
// numbers differ in their bytes.
PacketRecord post(std::uint16_t user, const std::string& text) {
  return tools::text_record(3, 0, user, 10,
                            tools::text_body("", "Title", "Joe #" + std::to_string(user) + " @10", text));
}

Bytes bytes_of(const PacketRecord& record) { return encode_record(record); }

// Records follow each other in a packet with nothing between them, so joining their bytes gives a
// file's expected content.
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

class PaktoolRestore : public ::testing::Test {
 protected:
  // Also called again inside a test to begin anew. The check file gets three records, the third
  // already carrying the deleted mark 0xFFFF as its main type, and the packet gets two.
  void SetUp() override {
    fs_ = &platform_.use_memory_files("/bbs");
    PacketRecord marked = post(3, "marked before it was checked\r\n");
    marked.header.main_type = 0xFFFF;
    check_ = {bytes_of(post(1, "first\r\n")), bytes_of(post(2, "second\r\n")), bytes_of(marked)};
    packet_ = {bytes_of(post(7, "in the packet\r\n")), bytes_of(post(8, "also\r\n"))};
    fs_->put("net/check.net", joined({check_[0], check_[1], check_[2]}));
    fs_->put("net/LOCAL.NET", joined({packet_[0], packet_[1]}));
  }

  int restore(std::vector<std::string> args) {
    // argv below points into these strings, so the list must be complete before the pointers are
    // taken; a later insert could leave them dangling.
    args.insert(args.begin(), {"paktool", "restore"});
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    platform_.out.clear();
    platform_.err.clear();
    return paktool::paktool_main(static_cast<int>(argv.size()), argv.data(), platform_);
  }
  // A missing file reads as empty, so a match with a record's bytes also proves that the file
  // exists.
  Bytes file(const std::string& path) const {
    const Bytes* bytes = fs_->find(path);
    return bytes ? *bytes : Bytes{};
  }
  // The count of two also catches a temporary file left behind or a packet newly made.
  bool untouched() const {
    return file("net/check.net") == joined({check_[0], check_[1], check_[2]}) &&
           file("net/LOCAL.NET") == joined({packet_[0], packet_[1]}) && fs_->file_paths().size() == 2;
  }

  TestPlatform platform_;
  MemoryFileSystem* fs_ = nullptr;
  std::vector<Bytes> check_;
  std::vector<Bytes> packet_;
};

TEST_F(PaktoolRestore, AppendsTheRecordsUnchangedAndTakesThemOutOfTheCheckFile) {
  ASSERT_EQ(restore({"net/check.net", "3", "1", "--to", "net/LOCAL.NET"}), 0) << platform_.err;
  // In check-file order, whatever the order of the numbers; the marked record
  // as it stands.
  EXPECT_EQ(file("net/LOCAL.NET"), joined({packet_[0], packet_[1], check_[0], check_[2]}));
  EXPECT_EQ(file("net/check.net"), check_[1]);
  EXPECT_EQ(fs_->file_paths().size(), 2u) << "no temporary file is left";
  EXPECT_NE(platform_.out.find("restored #1 of net/check.net"), std::string::npos) << platform_.out;
  EXPECT_NE(platform_.out.find("still with the deleted mark"), std::string::npos) << platform_.out;
  EXPECT_NE(platform_.out.find("2 records taken out, 1 left"), std::string::npos) << platform_.out;
}

TEST_F(PaktoolRestore, KeepLeavesTheCheckFileAndANumberTwiceCountsOnce) {
  // The packet is named in lower case and with --to=, and must still be the LOCAL.NET that is
  // there, not a second file.
  ASSERT_EQ(restore({"--keep", "net/check.net", "2", "2", "--to=net/local.net"}), 0) << platform_.err;
  EXPECT_EQ(file("net/LOCAL.NET"), joined({packet_[0], packet_[1], check_[1]}));
  EXPECT_EQ(file("net/check.net"), joined({check_[0], check_[1], check_[2]}));
}

TEST_F(PaktoolRestore, UndeleteGivesAMarkedRecordTheTypeItIsTold) {
  // The mark has replaced the main type, so undeleting without --type has nothing to put back and
  // is refused with status 2.
  EXPECT_EQ(restore({"--undelete", "net/check.net", "3", "--to", "net/LOCAL.NET"}), 2);
  EXPECT_NE(platform_.err.find("carries the deleted mark and its main type is lost"), std::string::npos);
  EXPECT_TRUE(untouched());

  ASSERT_EQ(restore({"--undelete", "--type", "3", "net/check.net", "2", "3", "--to", "net/LOCAL.NET"}), 0)
      << platform_.err;
  // Only bytes 8 and 9 may differ from the stored record: type 3, low byte first.
  Bytes unmarked = check_[2];
  unmarked[8] = 3;
  unmarked[9] = 0;
  EXPECT_EQ(file("net/LOCAL.NET"), joined({packet_[0], packet_[1], check_[1], unmarked}));
  EXPECT_EQ(file("net/check.net"), check_[0]);
}

TEST_F(PaktoolRestore, AMissingPacketIsMadeNew) {
  ASSERT_EQ(restore({"net/check.net", "1", "--to", "net/NEW.NET"}), 0) << platform_.err;
  EXPECT_EQ(file("net/NEW.NET"), check_[0]);
  EXPECT_NE(platform_.out.find("net/NEW.NET is a new packet"), std::string::npos);
}

TEST_F(PaktoolRestore, RefusalsLeaveBothFilesAsTheyWere) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* said;
    // Changes a file after SetUp() and before the run; null when the usual files will do. The
    // lambdas capture nothing, which is what lets them convert to a plain function pointer.
    void (*prepare)(MemoryFileSystem&);
    // Status 1 is expected just for a record number that is not there; the other refusals here
    // give 2.
    int status = 2;
  };
  const Case cases[] = {
      {"no such record", {"net/check.net", "4", "--to", "net/LOCAL.NET"}, "has no record 4 (it holds 3)", nullptr, 1},
      {"the same file", {"net/check.net", "1", "--to", "net/CHECK.NET"}, "are the same file", nullptr},
      {"no check file", {"net/none.net", "1", "--to", "net/LOCAL.NET"}, "Unable to open net/none.net", nullptr},
      {"a compressed packet",
       {"net/check.net", "1", "--to", "net/LOCAL.NET"},
       "is compressed - restore refused",
       [](MemoryFileSystem& fs) {
         Bytes packet = *fs.find("net/LOCAL.NET");
         packet[0] = 0xFE;
         packet[1] = 0xFF;
         fs.put("net/LOCAL.NET", packet);
       }},
      {"a packet with a fragment at its end",
       {"net/check.net", "1", "--to", "net/LOCAL.NET"},
       "is damaged: at offset",
       [](MemoryFileSystem& fs) {
         Bytes packet = *fs.find("net/LOCAL.NET");
         // Ten bytes are fewer than the 24 of a header, so they can't make up a record.
         packet.insert(packet.end(), 10, 0x41);
         fs.put("net/LOCAL.NET", packet);
       }},
      {"a packet whose last record is cut short",
       {"net/check.net", "1", "--to", "net/LOCAL.NET"},
       "a record is cut short",
       [](MemoryFileSystem& fs) {
         Bytes packet = *fs.find("net/LOCAL.NET");
         packet.resize(packet.size() - 3);
         fs.put("net/LOCAL.NET", packet);
       }},
      {"a record of the check file that is cut short",
       {"net/check.net", "3", "--to", "net/LOCAL.NET"},
       "record 3 of net/check.net is cut short",
       [](MemoryFileSystem& fs) {
         Bytes check = *fs.find("net/check.net");
         check.resize(check.size() - 3);
         fs.put("net/check.net", check);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings back whole files; otherwise the damage done for one case would reach the next.
    SetUp();
    if (c.prepare) c.prepare(*fs_);
    // Taken after prepare, because a refusal must keep the damaged content too, not repair it.
    const Bytes check_before = file("net/check.net");
    const Bytes packet_before = file("net/LOCAL.NET");
    EXPECT_EQ(restore(c.args), c.status);
    EXPECT_NE(platform_.err.find(c.said), std::string::npos) << platform_.err;
    EXPECT_EQ(file("net/check.net"), check_before);
    EXPECT_EQ(file("net/LOCAL.NET"), packet_before);
    EXPECT_EQ(fs_->file_paths().size(), 2u);
  }
}

TEST_F(PaktoolRestore, ARestoreFromACheckFileWithADamagedTailKeepsTheTail) {
  Bytes check = joined({check_[0], check_[1]});
  // 30 bytes are the 24-byte header and 6 of the body, so this is a record cut short. In the check
  // file such a tail is carried over when another record is taken out, while in the packet it
  // stops the restore.
  check.insert(check.end(), check_[2].begin(), check_[2].begin() + 30);
  fs_->put("net/check.net", check);
  ASSERT_EQ(restore({"net/check.net", "1", "--to", "net/LOCAL.NET"}), 0) << platform_.err;
  Bytes rest = check_[1];
  rest.insert(rest.end(), check_[2].begin(), check_[2].begin() + 30);
  EXPECT_EQ(file("net/check.net"), rest);
}

TEST_F(PaktoolRestore, AFailedWriteOfThePacketChangesNothing) {
  // The temporary packet takes 40 bytes and then fails, which is less than the two old records
  // need. The packet itself must keep its old content, and the unfinished file must be gone
  // afterwards.
  platform_.add_fault(FileFault{"PAKTOOL.N$$", 40});
  EXPECT_EQ(restore({"net/check.net", "1", "--to", "net/LOCAL.NET"}), 2);
  EXPECT_NE(platform_.err.find("Unable to write net/PAKTOOL.N$$"), std::string::npos) << platform_.err;
  EXPECT_NE(platform_.err.find("net/LOCAL.NET is as it was"), std::string::npos) << platform_.err;
  EXPECT_TRUE(untouched());
}

TEST_F(PaktoolRestore, AFailedRewriteOfTheCheckFileLeavesTheRecordsInBoth) {
  // The packet is done before the check file is rewritten, so a failure here leaves the record in
  // two places. The other order could lose it.
  platform_.add_fault(FileFault{"PAKTOOL.C$$", 0});
  EXPECT_EQ(restore({"net/check.net", "1", "--to", "net/LOCAL.NET"}), 2);
  EXPECT_NE(platform_.err.find("now and still in net/check.net"), std::string::npos) << platform_.err;
  EXPECT_EQ(file("net/LOCAL.NET"), joined({packet_[0], packet_[1], check_[0]}));
  EXPECT_EQ(file("net/check.net"), joined({check_[0], check_[1], check_[2]}));
  EXPECT_EQ(fs_->file_paths().size(), 2u);
}

// Other programs append to the packet while restore works: one that takes no
// lock after the packet was read (here: when the temporary file is made),
// and a WWIV writer that waited for the lock and appends to the old file once
// a round after the rename lets it in. Both records reach the new packet,
// behind the restored one.
class PaktoolRestoreWithWriters : public PaktoolRestore {
 protected:
  void SetUp() override {
    // Goes first, because fs_ is set there and the code below uses it.
    PaktoolRestore::SetUp();
    lockless_ = bytes_of(post(20, "appended without a lock\r\n"));
    orphan_ = bytes_of(post(21, "appended to the old file\r\n"));
    // Only filled in here; each test adds it to the platform itself, so that one of them can set a
    // write capacity first.
    temp_fault_.path_suffix = "PAKTOOL.N$$";
    temp_fault_.on_open = [this] {
      ASSERT_TRUE(fs_->append("net/LOCAL.NET", std::string(lockless_.begin(), lockless_.end())).ok());
    };
    // The waiting writer opened the packet before restore began.
    auto opened = fs_->open("net/LOCAL.NET", OpenOptions{OpenMode::ExistingReadWrite});
    ASSERT_TRUE(opened.ok());
    // The handle stays with the old file after the rename, which is how a record can land where
    // the new packet doesn't have it.
    waiting_writer_ = std::move(opened.value);
    FileFault packet_fault;
    packet_fault.path_suffix = "LOCAL.NET";
    packet_fault.on_let_waiters_in = [this](ByteFile&) {
      ++rounds_;
      // Writes in the first round only; later rounds must find nothing new, so the test can see
      // that the rounds end.
      if (rounds_ != 1) return;
      // Asked at the moment of writing, since the record appended without a lock has made the file
      // longer by then.
      const auto length = waiting_writer_->size();
      ASSERT_TRUE(length.ok());
      ASSERT_TRUE(waiting_writer_->write_at(length.value, orphan_).ok());
    };
    platform_.add_fault(packet_fault);
  }
  Bytes lockless_;
  Bytes orphan_;
  FileFault temp_fault_;
  std::unique_ptr<ByteFile> waiting_writer_;
  int rounds_ = 0;
};

TEST_F(PaktoolRestoreWithWriters, WhatOthersAppendedBeforeAndAfterTheRenameIsInTheNewPacket) {
  platform_.add_fault(temp_fault_);
  EXPECT_EQ(restore({"net/check.net", "1", "--to", "net/LOCAL.NET"}), 0) << platform_.err;
  EXPECT_EQ(platform_.err, "");
  EXPECT_EQ(file("net/LOCAL.NET"), joined({packet_[0], packet_[1], check_[0], lockless_, orphan_}));
  EXPECT_EQ(file("net/check.net"), joined({check_[1], check_[2]}));
  EXPECT_EQ(rounds_, 2) << "the rounds end with the first that finds nothing";
  EXPECT_EQ(fs_->file_paths().size(), 2u);
}

TEST_F(PaktoolRestoreWithWriters, AFailureToMoveWhatWasAppendedAfterTheRenameIsReported) {
  // The disk fills up just before the orphan's record: the restore itself is
  // done, the packet has its new content, and the status says what is missing.
  temp_fault_.write_capacity = packet_[0].size() + packet_[1].size() + check_[0].size() + lockless_.size();
  platform_.add_fault(temp_fault_);
  EXPECT_EQ(restore({"net/check.net", "1", "--to", "net/LOCAL.NET"}), 2);
  EXPECT_NE(platform_.err.find("Unable to write net/LOCAL.NET"), std::string::npos) << platform_.err;
  EXPECT_NE(platform_.err.find("the records are restored, but what another program appended"), std::string::npos)
      << platform_.err;
  const Bytes packet = file("net/LOCAL.NET");
  const Bytes restored = joined({packet_[0], packet_[1], check_[0], lockless_});
  // Only the first part is compared; whether some of the orphan's bytes follow is left open. The
  // size check keeps std::equal within the packet.
  ASSERT_GE(packet.size(), restored.size());
  EXPECT_TRUE(std::equal(restored.begin(), restored.end(), packet.begin()));
  // The check file is still rewritten: its first record is in the packet by now, so leaving it
  // here would double it.
  EXPECT_EQ(file("net/check.net"), joined({check_[1], check_[2]}));
}

TEST_F(PaktoolRestore, BadArgumentsAreRefusedBeforeAnythingIsRead) {
  // Among these, --type without --undelete has no mark to replace, and type 65535 is 0xFFFF, the
  // deleted mark itself, which would undelete nothing.
  const std::vector<std::vector<std::string>> cases = {
      {"net/check.net", "1"},
      {"net/check.net", "--to", "net/LOCAL.NET"},
      {"net/check.net", "0", "--to", "net/LOCAL.NET"},
      {"net/check.net", "one", "--to", "net/LOCAL.NET"},
      {"net/check.net", "1", "--to"},
      {"--type", "3", "net/check.net", "1", "--to", "net/LOCAL.NET"},
      {"--undelete", "--type", "65535", "net/check.net", "1", "--to", "net/LOCAL.NET"},
      {"--force", "net/check.net", "1", "--to", "net/LOCAL.NET"},
      {},
  };
  for (const auto& args : cases) {
    // front() on an empty list is undefined, so the run without arguments gets a name of its own.
    SCOPED_TRACE(args.empty() ? std::string("none") : args.front());
    EXPECT_EQ(restore(args), 2);
    EXPECT_NE(platform_.err.find("Usage:"), std::string::npos);
    EXPECT_TRUE(untouched());
  }
}

}  // namespace
}  // namespace pakwash
