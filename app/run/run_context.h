// The run context: what one run shares, made by the driver (or paktool) for
// that run and passed down to the steps that need it. Its members keep the
// names the system has always used (run.counters.msgdel, run.pass). A second
// run in one process is a second context; nothing of it outlives its run.
#pragma once

#include <cstdint>

#include "app/run/packet_lock.h"
#include "app/run/record_fields.h"
#include "app/run/run_files.h"
#include "app/run/run_log.h"
#include "platform/platform.h"
#include "support/dialect.h"
#include "support/dvideo.h"
#include "support/inifile.h"
#include "support/messages.h"
#include "support/netmisc.h"

namespace pakwash {

// What the run has taken out so far, as the screen and the log's last line
// report it.
struct Counters {
  std::int32_t msgdel = 0;     // deleted records (32 bits: a big packet must not wrap the count)
  std::uint32_t bytesdel = 0;  // bytes of deleted records
  // Bytes the stripper took out of the messages that stayed or left with
  // their copies, by kind.
  std::uint32_t ansidel = 0;
  std::uint32_t tagdel = 0;
  std::uint32_t pathdel = 0;
  std::uint32_t belldel = 0;
};

// The bytes the stripper removed from one body, by the counter they go to.
struct StripTally {
  std::uint32_t ansi = 0;
  std::uint32_t tag = 0;
  std::uint32_t path = 0;
  std::uint32_t bell = 0;
  bool operator==(const StripTally&) const = default;
};

struct RunContext {
  RunContext(Platform& platform, Dialect dialect)
      : dialect(dialect),
        screen(platform, dialect),
        ini(platform),
        network_data(platform, dialect),
        platform_(&platform) {}

  // What the run reads, writes and shows through: the real system, a dry
  // run's overlay or a test's double.
  Platform& platform() const { return *platform_; }
  Dialect dialect;  // the build the run is: pakwash (DOS) or pakwash2 (OS/2)

  Screen screen;        // the screen (vmem, attrib), the console and the message line's state, drawn through platform()
  RecordFields fields;  // the record the progress screen shows next

  IniFile ini;                     // the profile: the run's section of wwiv.ini (the system's Wini)
  NetworkData network_data;        // where networks.dat is (gszNetworksDatPath), and the notices given on it
  std::int16_t ActiveNetwork = 0;  // the network processed: WWIV_NET, or .N on the command line
  net_networks_rec net;            // its networks.dat record (the system's Net)
  NetNamesList net_names;          // the networks' names, and those that patterns and sender lines add (NetNames)
  std::int16_t pass = 1;           // the profile number: section [pakwash] or [pakwash-N]
  std::int16_t speed = -1;         // per-record delay in ms; -1 until the command line or profile sets it
  std::int16_t sblastdr = 0;       // progress-bar cells filled so far
  Counters counters;
  StageOfRun stage;  // what the run is doing, for the memory-exhausted report
  RunLog log;  // the profile's logfile=, open from the packet's opening to the run's end; not open when none is named
  RunFiles run_files;      // the run's files by role, so that no two roles are one file
  PacketLock packet_lock;  // the packet's lock while the run holds it, lent to a handler while it runs

  // The strip settings, read once at start-up (parse_stripline).
  std::uint16_t stripstuf = 0;         // configured strip kinds; non-zero selects copy mode
  std::uint32_t goodcolors[8] = {};    // bit c: colour character c is a good one
  std::int16_t GlobalChangedFlag = 0;  // a body's length changed since the stripping counters were last shown

 private:
  Platform* platform_;  // a pointer, not a reference, so that a test can start a run afresh by assignment
};

}  // namespace pakwash
