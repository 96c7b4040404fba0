/*
 * Holds the state that a run's modules share, together with the platform they reach through sys().
 * set_platform() has to come before the first sys() call. reset_shared_state() gives the rest its
 * starting values for a new run under the given dialect, but leaves the platform as it was set.
 */
#include "app/shared_state.h"

#include <cstring>

#include "app/run_log.h"
#include "support/dvideo.h"

namespace pakwash {

Dialect dialect = Dialect::Dos;

IniFile Wini;
net_networks_rec Net;
NetNamesList NetNames;
std::string gszNetworksDatPath;

std::int16_t ActiveNetwork = 0;
std::int16_t pass = 1;
std::int16_t speed = -1;
std::int16_t sblastdr = 0;
std::int32_t msgdel = 0;
std::uint32_t bytesdel = 0;

std::uint16_t stripstuf = 0;
std::uint32_t goodcolors[8] = {};
std::uint32_t ansidel = 0;
std::uint32_t tagdel = 0;
std::uint32_t pathdel = 0;
std::uint32_t belldel = 0;
std::int16_t GlobalChangedFlag = 0;

namespace {
// Not owned: set_platform() keeps only the address, so the platform must outlive every later use
// of sys().
Platform* current_platform = nullptr;
}

Platform& sys() {
  // Every run and every test sets the platform first; reaching here without
  // one is a programming error that must not pass silently.
  if (current_platform == nullptr) std::abort();
  return *current_platform;
}

void set_platform(Platform& platform) { current_platform = &platform; }

void reset_shared_state(Dialect new_dialect) {
  dialect = new_dialect;
  Wini.reset();
  Net = net_networks_rec{};
  NetNames.clear();
  gszNetworksDatPath.clear();
  ActiveNetwork = 0;
  pass = 1;
  speed = -1;
  sblastdr = 0;
  msgdel = 0;
  bytesdel = 0;
  stripstuf = 0;
  std::memset(goodcolors, 0, sizeof goodcolors);
  ansidel = tagdel = pathdel = belldel = 0;
  GlobalChangedFlag = 0;
  fpLog = RunLog{};
  vmem.fill(0);
  attrib = 0x0007;
}

}  // namespace pakwash
