// A stand-in for WWIV 5's network1, for the end-to-end tests: it appends
// records to local.net the way WWIV's own program does, under
// flock(LOCK_EX), creating the file when it is missing.
//
//   network1 .N RECORDS    (RECORDS: a file of whole records to append)
//
// The network directory is WWIV5_NETDIR (default "net/").
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::string records;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '.') records = argv[i];
  }
  const char* dir = std::getenv("WWIV5_NETDIR");
  const std::string packet = std::string(dir && *dir ? dir : "net/") + "local.net";
  std::ifstream in(records, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in.good()) return 2;
  const int fd = ::open(packet.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return 3;
  while (::flock(fd, LOCK_EX) != 0) {
  }
  if (::lseek(fd, 0, SEEK_END) < 0) return 4;
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 5;
  ::close(fd);
  return 0;
}
