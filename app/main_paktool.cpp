// paktool: looks into packets and check files, explains a pass before it
// runs, puts back what was deleted.
#include "app/paktool/paktool.h"
#include "platform/posix_platform.h"

int main(int argc, char** argv) {
  // paktool writes the user's files only through a temporary file and a
  // rename, and explain writes nothing: Ctrl-C and a closed pipe end it at
  // once, as they end any tool.
  pakwash::PosixPlatform platform(pakwash::RunSignals::Default);
  return pakwash::paktool::paktool_main(argc, argv, platform);
}
