// The background flush of a file being written: the bytes are whole, a
// failed flush is reported and stays reported, the thread never takes the
// run's signals, and it is stopped before its descriptor closes.
#include "platform/background_flush.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix_files.h"

namespace pakwash {
namespace {

class BackgroundFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/pakwash-flush-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// The signal masks of this process's flushing threads.
std::vector<std::string> other_threads_blocked_signals() {
  std::vector<std::string> masks;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "pakwash-flush") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0) masks.push_back(line.substr(7));
    }
  }
  return masks;
}

TEST_F(BackgroundFlush, AFileWrittenInStepsIsWholeAndTheThreadTakesNoSignal) {
  PosixFileSystem files;
  auto opened = files.open(dir_ + "/LOCAL.N$$", OpenOptions{OpenMode::CreateAnew});
  ASSERT_TRUE(opened.ok());
  ByteFile& file = *opened.value;
  // 40 MB in 1 MB steps, each handed on for writing out: enough for the
  // background flush to start, twice.
  std::vector<std::uint8_t> block(1 << 20);
  std::uint64_t at = 0;
  for (int step = 0; step < 40; ++step) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + step);
    ASSERT_TRUE(file.write_at(at, block).ok());
    file.start_writeback(at, block.size());
    at += block.size();
  }
  const std::vector<std::string> masks = other_threads_blocked_signals();
  ASSERT_EQ(masks.size(), 1u) << "one flushing thread, while the file is open";
  // Every signal the run may end on is blocked there (SigBlk is a hex mask).
  const unsigned long long blocked = std::strtoull(masks[0].c_str(), nullptr, 16);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD}) {
    SCOPED_TRACE(signal);
    EXPECT_NE(blocked & (1ull << (signal - 1)), 0u);
  }
  EXPECT_TRUE(file.flush().ok());
  EXPECT_TRUE(file.close().ok());
  EXPECT_TRUE(other_threads_blocked_signals().empty()) << "the thread outlived its file";

  std::ifstream in(dir_ + "/LOCAL.N$$", std::ios::binary);
  std::vector<std::uint8_t> back(block.size());
  for (int step = 0; step < 40; ++step) {
    in.read(reinterpret_cast<char*>(back.data()), static_cast<std::streamsize>(back.size()));
    ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(back.size()));
    for (std::size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], static_cast<std::uint8_t>(i * 7 + step));
  }
  EXPECT_EQ(in.peek(), EOF);
}

TEST_F(BackgroundFlush, AFileDroppedWithoutCloseStopsItsThreadFirst) {
  {
    PosixFileSystem files;
    auto opened = files.open(dir_ + "/x", OpenOptions{OpenMode::CreateAnew});
    ASSERT_TRUE(opened.ok());
    std::vector<std::uint8_t> block(1 << 20, 'x');
    for (int step = 0; step < 20; ++step) {
      ASSERT_TRUE(opened.value->write_at(static_cast<std::uint64_t>(step) << 20, block).ok());
      opened.value->start_writeback(static_cast<std::uint64_t>(step) << 20, block.size());
    }
  }
  EXPECT_TRUE(other_threads_blocked_signals().empty());
}

// A flush that fails in the background may take with it the error the
// system keeps for the file, so the flusher keeps it: it is reported at the
// next settle, and at every one after.
TEST_F(BackgroundFlush, AFailedFlushIsReportedAndStaysReported) {
  const int fd = ::open((dir_ + "/gone").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::close(fd), 0);  // flushing it now fails with EBADF
  BackgroundFlusher flusher(fd);
  ASSERT_TRUE(flusher.running());
  EXPECT_EQ(flusher.settle(), 0) << "nothing was asked for yet";
  flusher.request();
  // The request may still be waiting when settle comes, and is then dropped:
  // ask until the thread has taken one.
  int error = 0;
  for (int tries = 0; tries < 1000 && error == 0; ++tries) {
    flusher.request();
    ::usleep(1000);
    error = flusher.settle();
  }
  EXPECT_EQ(error, EBADF);
  EXPECT_EQ(flusher.settle(), EBADF);
}

}  // namespace
}  // namespace pakwash
