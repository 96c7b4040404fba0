// pakwash2: the build of the OS/2 dialect.
#include "app/pass/driver.h"
#include "platform/posix_platform.h"

int main(int argc, char** argv) {
  pakwash::PosixPlatform platform;
  return pakwash::pakwash_main(argc, argv, pakwash::Dialect::Os2, platform);
}
