// paktool: looks into packets and check files, explains a pass before it
// runs, puts back what was deleted.
#include "app/paktool/paktool.h"
#include "platform/posix_platform.h"

int main(int argc, char** argv) {
  pakwash::PosixPlatform platform;
  return pakwash::paktool::paktool_main(argc, argv, platform);
}
