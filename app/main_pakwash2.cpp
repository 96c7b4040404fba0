// pakwash2: the build of the OS/2 dialect.
#include <cstdlib>

#include "app/pass/driver.h"
#include "platform/posix_platform.h"

int main(int argc, char** argv) {
  // PAKWASH_TEST_WAIT_DIVISOR: the testing knob that shortens the
  // platform's own waits (see docs/DEVELOPING.md).
  pakwash::PosixPlatform platform(pakwash::RunSignals::Noted,
                                  pakwash::waits_for_test_divisor(std::getenv("PAKWASH_TEST_WAIT_DIVISOR")));
  return pakwash::pakwash_main(argc, argv, pakwash::Dialect::Os2, platform);
}
