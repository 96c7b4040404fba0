// A stand-in for WWIV 5's tosser, network2, for the end-to-end tests: it
// follows the protocol of WWIV's own program step by step, and records what
// it tossed, so that a test can tell which messages reached the BBS.
//
//   network2 .N
//
// 1. Makes network2.bsy in the network directory with O_CREAT | O_EXCL and
//    holds it open; while it exists it tries again every 100 ms, for up to
//    the semaphore timeout, and then gives up without tossing (status 1). A
//    network2.bsy older than 24 hours is removed as stale.
// 2. Runs each line of epreproc.net (in the network directory, when there)
//    through the shell with " .N" appended, and waits for it.
// 3. Opens local.net, takes flock(LOCK_EX) on it (waiting), reads every
//    record, appends each one not marked deleted to the record of tossed
//    messages and marks it deleted in place, and removes local.net by name.
// 4. Removes network2.bsy.
//
// The environment sets what WWIV's configuration would:
//   WWIV5_NETDIR             the network directory (default "net/")
//   WWIV5_SEMAPHORE_TIMEOUT  seconds (default 30)
//   WWIV5_TOSSED             the file tossed records are appended to
//   WWIV5_EVENTS             a file that gets one line per step
//   WWIV5_PAUSE_AT, WWIV5_PAUSE_DIR
//                            at the named step ("semaphore": holding the
//                            semaphore, before epreproc.net; "locked": holding
//                            local.net's lock, before reading it) the program
//                            creates DIR/STEP.at and waits until a line can be
//                            read from the FIFO DIR/STEP.go
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/packet/packet.h"

namespace {

std::string env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

void event(const std::string& text) {
  const std::string path = env("WWIV5_EVENTS", "");
  if (path.empty()) return;
  std::ofstream(path, std::ios::app) << "network2[" << ::getpid() << "] " << text << "\n";
}

void pause_at(const std::string& step) {
  if (env("WWIV5_PAUSE_AT", "") != step) return;
  const std::string dir = env("WWIV5_PAUSE_DIR", ".");
  std::ofstream(dir + "/" + step + ".at") << ::getpid() << "\n";
  std::ifstream go(dir + "/" + step + ".go");
  std::string line;
  std::getline(go, line);
}

bool append_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  return ok;
}

// Step 3: every record not marked deleted is tossed and marked.
int toss(const std::string& packet, const std::string& tossed) {
  const int fd = ::open(packet.c_str(), O_RDWR);
  if (fd < 0) {
    event("no local.net");
    return 0;
  }
  while (::flock(fd, LOCK_EX) != 0) {
  }
  event("locked local.net");
  pause_at("locked");
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::size_t at = 0;
  int count = 0;
  while (bytes.size() - at >= pakwash::kHeaderSize) {
    const pakwash::net_header_rec h = pakwash::decode_header(
        std::span<const std::uint8_t, pakwash::kHeaderSize>(bytes.data() + at, pakwash::kHeaderSize));
    const std::uint64_t extent = pakwash::record_extent(h);
    if (extent > bytes.size() - at) break;
    if (h.main_type != pakwash::kDeletedMark) {
      if (!append_file(tossed, bytes.data() + at, extent)) return 4;
      const std::uint8_t mark[2] = {0xFF, 0xFF};
      if (::pwrite(fd, mark, 2, static_cast<off_t>(at + 8)) != 2) return 4;
      ++count;
    }
    at += extent;
  }
  ::fsync(fd);
  ::unlink(packet.c_str());
  ::close(fd);
  event("tossed " + std::to_string(count));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string network = "0";
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '.') network = argv[i] + 1;
  }
  const std::string dir = env("WWIV5_NETDIR", "net/");
  const std::string semaphore = dir + "network2.bsy";
  const double timeout = std::atof(env("WWIV5_SEMAPHORE_TIMEOUT", "30").c_str());
  const std::string tossed = env("WWIV5_TOSSED", (dir + "tossed.dat").c_str());

  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  int held = -1;
  for (;;) {
    struct stat st;
    if (::lstat(semaphore.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime > 24 * 60 * 60) {
      ::unlink(semaphore.c_str());
      event("removed a stale semaphore");
    }
    held = ::open(semaphore.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
    if (held >= 0) break;
    if (errno != EEXIST) {
      event("semaphore failed");
      return 2;
    }
    if (std::chrono::steady_clock::now() >= end) {
      event("gave up");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  event("semaphore taken");
  pause_at("semaphore");

  std::ifstream lines(dir + "epreproc.net");
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const int status = std::system((line + " ." + network).c_str());
    event("epreproc status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
  }

  const int status = toss(dir + "local.net", tossed);
  ::close(held);
  ::unlink(semaphore.c_str());
  event("done");
  return status;
}
