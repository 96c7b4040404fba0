#include "app/pass/driver.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "app/copy/strip_settings.h"
#include "app/copy/word_filter.h"
#include "app/handlers/handler_lines.h"
#include "app/handlers/wnetd.h"
#include "app/packet/packet.h"
#include "app/packet/packet_io.h"
#include "app/pass/command_line.h"
#include "app/pass/packet_pass.h"
#include "app/pass/pass_decision.h"
#include "app/pass/run_setup.h"
#include "app/rules/check_file.h"
#include "app/rules/duplicates.h"
#include "app/rules/explanation.h"
#include "app/run/lock_refusal.h"
#include "app/run/packet_lock.h"
#include "app/run/profile_version.h"
#include "app/run/program_version.h"
#include "app/run/progress_screen.h"
#include "app/run/run_context.h"
#include "app/run/run_files.h"
#include "app/run/run_log.h"
#include "platform/ascii_case.h"
#include "support/dvideo.h"
#include "support/messages.h"
#include "support/netmisc.h"

namespace pakwash {

namespace {

constexpr const char* kTempPacketName = "LOCAL.N$$";
// The list of this network's backups that backupkeep= keeps to a number.
constexpr const char* kBackupListName = "pakwash.backups";

const char* const kUsageLines[] = {
    "\rUsage:   PAKWASH [-p#] [.##] [[-f]FILENAME] \n",
    "\t\t(square brackets = optional args, don't type the '[' ']'\n\n",
    "-p#         (#=digit) profile in wwiv.ini to use, default is 1\n",
    "-fFILENAME  Filename of *.NET file - default <netdir>/LOCAL.NET\n",
    ".##         (##=digits) Number of network {0,1,...}\n\n",
    "\t\tWWIV.INI lines for deleting messages:\n",
    "user@example.com= typelist\t\t\t\"username\"@sys.net= typelist\n",
    " (asterisks are wildcards: 1@*.WWIVNet  *@12345.WWIVLink\n",
    "allusers= typelist   (delete this type msg from ANYONE)\n",
    "\tExceptions to allusers:  gooduser= u@s.n u@s.n...\n",
    "Typelist is:  main main/minor[.net] ... (alpha subtypes OK)\n\n",
    "\t\tOther WWIV.INI lines:\n",
    "strip=[ansi] [tag] [bell] [path]\t\tnostrip=typelist\n",
    "logfile=filename.log\toutfile=filename.net\n",
};

// The options that came after the usage text was written, for --help.
const char* const kAddedUsageLines[] = {
    "\n\t\tOptions added since:\n",
    "-p#         # may have more digits: -p12 uses the section [pakwash-12]\n",
    "-s#         (#=0...400) milliseconds to wait after each record\n",
    "-q, --quiet    print nothing unless something went wrong (for cron)\n",
    "-V, --version  print the version and the build's record layout\n",
    "-h, --help     this text (status 0); -? prints the text above (status 255)\n",
};

// Puts the terminal back however the run ends: a return, an early end
// (ProgramExit, also the one that a memory exhaustion or a signal becomes)
// or any other exception. It is made after the run's context, so the
// screen's cells are still there for the last frame.
struct ScreenRelease {
  Platform& platform;
  ~ScreenRelease() { platform.screen_release(); }
};

// The one way a run ends early: the text on the message line, the same text
// as a line of the log (when one was opened), the wait, the status.
[[noreturn]] __attribute__((format(printf, 4, 5))) void fail_run(RunContext& run, int status, unsigned wait_ms,
                                                                 const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport_failure(run.screen, run.log, format, args);
  va_end(args);
  if (wait_ms) delay_ending(run.screen, run.platform().ending_pause_ms(wait_ms));
  end_program(status);
}

// What a run holds that must outlive the walk's own objects, so that a run
// ended by a signal can put things right before it lets the lock go.
struct RunHold {
  std::unique_ptr<DirectoryLock> lock;   // the real packet's directory
  std::unique_ptr<BusyMark> tosser_out;  // network2.bsy, when this run made it; goes before the lock
  std::string temp_path;                 // LOCAL.N$$, while it is this run's and not yet the packet
  // Copy mode, from the pass until the packet is replaced: the check file's
  // copies of this run go again when the run fails.
  bool copies_to_take_back = false;
  CheckFile check;  // the run's copies of deleted records; closed before the lock goes
};

// A signal ended the run: the handler it ran is ended and its hand-off file
// gone already (wnetd); LOCAL.N$$ goes, the log says so and is flushed, and
// the status tells the signal as a shell would. The terminal is put back and
// the lock let go on the way out. The packet is as it was, or the finished
// one when the replace had happened.
[[noreturn]] void end_interrupted(RunContext& run, int signal, RunHold& hold) {
  run.packet_lock.forget_packet_lock();
  if (!hold.temp_path.empty()) (void)run.platform().files().remove(hold.temp_path);
  hold.temp_path.clear();
  report_failure(run.screen, run.log, "Interrupted by signal %d", signal);
  run.log.close();
  end_program(128 + signal);
}

// What the command line asks before the run opens anything: usage, help,
// version and an unknown option end the run here (no profile, no packet, no
// log); --quiet quiets it. The version names the run's build.
void obey_command_line(RunContext& run, const CommandLine& line) {
  Platform& platform = run.platform();
  if (line.usage) {
    usage(platform);
    end_program(kExitUsage);
  }
  if (line.help) {
    // The usage text as it has always been, then what was added since: the
    // answer of a GNU tool's --help, which is no error.
    usage(platform);
    for (const char* text : kAddedUsageLines) platform.write_stdout(text);
    end_program(kExitDone);
  }
  if (!line.bad_option.empty()) {
    platform.write_stderr("Unknown option " + line.bad_option + "\n");
    usage(platform);
    end_program(kExitUsage);
  }
  if (line.version) {
    platform.write_stdout(std::string(longversion()) +
                          (run.dialect == Dialect::Os2 ? " (OS/2 record layout)\n" : " (DOS record layout)\n"));
    end_program(kExitDone);
  }
  if (line.quiet) {
    run.screen.quiet_run = true;
    run.network_data.quiet = true;
    platform.screen_quiet();
  }
}

void start_up(RunContext& run, Explanation& explanation, HandlerDispatch& handlers, WordFilter& words, int argc,
              const char* const* argv, CommandLine& line) {
  run.stage.set("starting up");
  run.screen.init_vmem();

  line = read_command_line(argc, argv);
  if (!line.warnings.empty()) run.platform().write_stderr(line.warnings);
  obey_command_line(run, line);

  const RunSetup setup = set_up_run(run, line);
  if (setup.profile_refused) {
    fail_run(run, kExitCannotOpen, 400, "Unable to read %s: %s - aborting.", run.ini.filepath().c_str(),
             run.ini.open_error().reason().c_str());
  }
  // Every file of the run is the directory's text with a name appended: one
  // without its separator would put them beside the directory, under other
  // names. Nothing has been written yet.
  if (setup.directory_without_separator) {
    fail_run(run, kExitCannotOpen, 400, "Network directory %s does not end with a separator - aborting.",
             run.net.dir.c_str());
  }

  run.stage.set("reading the settings");
  const float profile_version = pakwash::profile_version(run.ini.Get("version", nullptr, "0.0"));
  if (profile_version < kProgramVersion) {
    char line_text[32];
    std::snprintf(line_text, sizeof line_text, "version=%3.2f", static_cast<double>(kProgramVersion));
    run.ini.Put(line_text);
    errmsg(run.screen, "Upgrading to version %3.2f", static_cast<double>(kProgramVersion));
  }

  if (run.speed == -1) {
    const std::string value = run.ini.Get("speed");
    if (!value.empty()) run.speed = atoi16(value.c_str());
  }
  run.speed = std::clamp<std::int16_t>(run.speed, 0, 400);

  screen_init(run.screen);
  if (run.pass > 1) {
    run.screen.attrib = 0x1700;
    run.screen.dputs(40, 1, 0x17, ("---using profile [" + profile_section(run.pass) + "]").c_str());
  }
  parse_stripline(run);
  words.InitializeSwearWords(run.ini, explanation);
  handlers.InitWNetD(run);
}

struct OpenedPacket {
  std::unique_ptr<ByteFile> file;
  std::string path;
  // The name the file has on disk (LOCAL.NET found for local.net): the new
  // packet takes this name, also when a handler removed the file meanwhile.
  std::string name_on_disk;
  // The name it was found by, before a link was followed: the one WWIV's
  // tosser opens.
  std::string found_as;
};

// A packet given as a symbolic link (a spool file linked into the network
// directory) is washed where the link points: the new packet goes beside
// that file and is renamed over it, and the link stays. From here on the run
// speaks of the real file only: the backup, the lock, every message.
OpenedPacket real_packet(RunContext& run, std::unique_ptr<ByteFile> file, const std::string& path) {
  FileSystem& files = run.platform().files();
  const std::string real = files.through_link(path);
  const std::string found_as = files.resolve_existing(path);
  if (real == found_as) return OpenedPacket{std::move(file), path, found_as, found_as};
  (void)file->close();  // only opened
  auto opened = files.open(real, OpenOptions{OpenMode::ExistingReadWrite});
  if (!opened.ok())
    fail_run(run, kExitCannotOpen, 200, "Unable to open %s: %s", real.c_str(), opened.status().reason().c_str());
  return OpenedPacket{std::move(opened.value), real, files.resolve_existing(real), found_as};
}

// The packet by the name the command line gave, or the default. A name that
// names an existing file as it stands is that file: on Linux the case of its
// directories matters, so "/BBS/Spool/LOCAL.NET" must not become
// "/bbs/spool/local.net". Otherwise come the attempts of the DOS program,
// with only the file name lower-cased (an existing file's name is matched
// without regard to case anyway), and an absolute name is never put behind
// the network directory.
OpenedPacket open_packet(RunContext& run, std::string name) {
  FileSystem& files = run.platform().files();
  if (!name.empty()) {
    auto as_given = files.open(name, OpenOptions{OpenMode::ExistingReadWrite});
    if (as_given.ok()) return real_packet(run, std::move(as_given.value), name);
  }
  const std::vector<std::string> attempts = packet_names(run, std::move(name));
  for (std::size_t i = 0; i + 1 < attempts.size(); ++i) {
    auto opened = files.open(attempts[i], OpenOptions{OpenMode::ExistingReadWrite});
    if (opened.ok()) return real_packet(run, std::move(opened.value), attempts[i]);
    if (opened.error >= kNotRegularFifo) {
      errmsg(run.screen, "Unable to open %s: %s\n", attempts[i].c_str(), opened.status().reason().c_str());
    } else {
      errmsg(run.screen, "Unable to open %s. %s\n", attempts[i].c_str(),
             failure_detail(files, opened.error, attempts[i]).c_str());
    }
    delay(run.screen, 200);
  }
  auto opened = files.open(attempts.back(), OpenOptions{OpenMode::ExistingReadWrite});
  if (opened.ok()) return real_packet(run, std::move(opened.value), attempts.back());
  if (opened.error >= kNotRegularFifo) {
    // A FIFO or a device is no packet: the message says so.
    fail_run(run, kExitCannotOpen, 200, "Unable to open %s: %s\n", attempts.back().c_str(),
             opened.status().reason().c_str());
  }
  fail_run(run, kExitCannotOpen, 200, "Unable to open %s. %s\n", attempts.back().c_str(),
           failure_detail(files, opened.error, attempts.back()).c_str());
}

void check_compressed(RunContext& run, ByteFile& packet, const std::string& path) {
  std::uint8_t first[4] = {};
  auto got = packet.read_at(0, first);
  const std::size_t n = got.ok() ? got.value : 0;
  if (is_compressed(std::span<const std::uint8_t>(first, n))) {
    (void)packet.close();  // opened for reading only in effect: nothing was written
    fail_run(run, kExitCompressed, 400, "File %s is compressed - aborting.", path.c_str());
  }
}

void open_log(RunContext& run, const std::string& packet_path) {
  const std::string name = run.ini.Get("logfile");
  if (name.size() <= 1) return;
  const std::string path = run.net.dir + name;
  // The network's name and directory (in the packet's path) come from
  // networks.dat: a line feed in them must not start a line of its own.
  const std::string run_line = std::string(longversion()) + ", file " + log_escaped(run.net.name) + ":" +
                               log_escaped(packet_path) + ", run " + run.platform().ctime_text();
  // Without a log the run goes on; the one line says why, and where the
  // log was looked for.
  std::string why;
  if (run.log.open(run.platform().files(), run.run_files, run.screen, path, run_line, why)) return;
  errmsg_trouble(run.screen, "Unable to open logfile %s: %s (%s)\n", path.c_str(), why.c_str(),
                 run.platform().files().resolve_existing(path).c_str());
}

void show_packet_title(RunContext& run, const std::string& packet_path, std::uint64_t length) {
  run.screen.dprintf(2, 1, 0x17, "\360 %s file: %s", run.net.name.c_str(), packet_path.c_str());
  run.screen.dprintf(51, 10, 0x1F, "%8llu", static_cast<unsigned long long>(length));
}

// Copy mode's end: the new packet is complete and on disk before it takes the
// packet's name in one rename; the packet is never deleted first. The names
// are not trusted: the rename happens only while LOCAL.N$$ is still the file
// this run wrote and the packet's name still holds the file it washed (or
// nothing, when a handler removed it). On any failure the packet stays as it
// was and LOCAL.N$$ is kept for inspection.
void replace_packet(RunContext& run, RunHold& hold, ByteFile& new_packet, const std::string& temp_path,
                    ByteFile& old_packet, const OpenedPacket& packet) {
  const IoResult<FileIdentity> fresh = new_packet.identity();
  const IoResult<FileIdentity> old = old_packet.identity();
  IoStatus status = fresh.status();
  if (status.ok()) {
    status = run.platform().files().replace_checked(temp_path, fresh.value, packet.name_on_disk,
                                                    old.ok() ? std::optional(old.value) : std::nullopt);
  }
  if (status.error == kTargetSwapped) {
    // Another program put a file at the packet's name during the pass: it is
    // left alone. The file washed has no name any more, so the copies of
    // what this run deleted from it stay in the check file.
    hold.copies_to_take_back = false;
    fail_run(run, kExitReplaceFailed, 400, "Unable to replace %s: %s - the washed packet is left as %s",
             packet.path.c_str(), status.reason().c_str(), temp_path.c_str());
  }
  if (!status.ok()) {
    fail_run(run, kExitReplaceFailed, 400, "Unable to replace %s by %s: %s", packet.path.c_str(), temp_path.c_str(),
             status.reason().c_str());
  }
}

// Two runs on one packet would write the same LOCAL.N$$ and wash the same
// records twice: the second one refuses. The lock is the real packet's
// directory's (a packet reached through a link or through -f from another
// network's directory is locked where it lies), which paktool restore takes
// too. It goes with the process, so a run that is killed leaves nothing to
// clean up. A lock that can't be taken at all is a refusal: a run is never
// made unguarded.
std::unique_ptr<DirectoryLock> lock_packet_directory(RunContext& run, ByteFile& packet, const std::string& packet_path,
                                                     bool wait) {
  const std::string directory = directory_of(packet_path);
  FileSystem& files = run.platform().files();
  auto lock = files.lock_directory(directory);
  // A run that the tosser started waits for the other run (or restore),
  // as the tosser waits for it: refused, it would let the tosser toss the
  // packet unwashed.
  while (wait && !lock.ok() && lock.error == EWOULDBLOCK) {
    delay(run.screen, 100);
    check_interrupted(run.platform());
    lock = files.lock_directory(directory);
  }
  if (lock.ok()) return std::move(lock.value);
  (void)packet.close();  // nothing was written to it
  const LockRefusal refusal = directory_lock_refusal(Refuser::Run, directory, lock.status());
  fail_run(run, refusal.busy ? kExitBusy : kExitCannotOpen, 400, "%s - aborting.", refusal.text.c_str());
}

// WWIV 5's tosser, network2, holds network2.bsy in the network directory
// while it runs; it reads local.net under the packet's lock, marks what it
// tossed and removes the file by name. A wash that overlapped it would have
// it toss the unwashed packet and remove the washed one. So a run over a
// packet named local.net holds the same semaphore for its pass, made as the
// tosser makes it: a tosser started meanwhile waits for the run or gives
// up, and a run that finds the tosser at work refuses at once, status 75.
// The one tosser that may hold it is the one that started this run from
// epreproc.net: it waits for the run before it opens the packet.
std::unique_ptr<BusyMark> keep_tosser_out(RunContext& run, OpenedPacket& packet, bool& started_by_tosser) {
  const std::string directory = directory_of(packet.found_as);
  if (!ascii::equal_ignoring_case(native_separators(packet.found_as).substr(directory.size()), "local.net"))
    return nullptr;
  const std::string path = directory + "network2.bsy";
  IoResult<BusyClaim> claim = run.platform().files().claim_busy_file(path);
  if (!claim.ok()) {
    (void)packet.file->close();  // nothing was written to it
    fail_run(run, kExitCannotOpen, 400, "Unable to make %s: %s - aborting.", path.c_str(),
             claim.status().reason().c_str());
  }
  if (claim.value.state == BusyClaim::State::Busy) {
    (void)packet.file->close();  // nothing was written to it
    // Another run of this program holds it for its own pass.
    const std::string text = !claim.value.holder.empty()
                                 ? directory_lock_refusal(Refuser::Run, directory, IoStatus{EWOULDBLOCK}).text
                                 : tosser_working(directory, path);
    fail_run(run, kExitBusy, 400, "%s - aborting.", text.c_str());
  }
  started_by_tosser = claim.value.state == BusyClaim::State::Ancestor;
  return std::move(claim.value.mark);
}

// The packet's own lock, waited for. A program that replaced or removed the
// packet while the run waited (a tosser that ended just then) leaves the
// run holding a file without the name: the packet is opened again by the
// same name, and locked again.
void lock_named_packet(RunContext& run, OpenedPacket& packet, const std::string& asked) {
  FileSystem& files = run.platform().files();
  for (int attempt = 0;; ++attempt) {
    if (const IoStatus locked = run.packet_lock.lock_packet(run.platform(), *packet.file); !locked.ok()) {
      (void)packet.file->close();  // nothing was written to it
      fail_run(run, kExitCannotOpen, 400, "Unable to lock %s: %s - aborting.", packet.path.c_str(),
               locked.reason().c_str());
    }
    const IoResult<FileIdentity> held = packet.file->identity();
    const IoResult<FileIdentity> named = files.identity_of(packet.name_on_disk);
    if (held.ok() && named.ok() && held.value == named.value) return;
    // A name that can't be looked at says nothing against the file.
    if (!held.ok() || (!named.ok() && named.error != ENOENT)) return;
    if (!named.ok() || attempt == 3) {
      run.packet_lock.forget_packet_lock();
      (void)packet.file->close();  // nothing was written to it
      fail_run(run, kExitCannotOpen, 200, "Unable to open %s: another program removed or replaced it meanwhile.",
               packet.path.c_str());
    }
    run.packet_lock.forget_packet_lock();
    (void)packet.file->close();  // nothing was written to it
    packet = open_packet(run, asked);
  }
}

// The run's files by role, so that none is another under a second name. The
// files the run makes anew (LOCAL.N$$, P-WNETD.NET) lose whatever stood at
// their names: the packet must not be one of those names. The check file is
// known by its name (and its file, when there) before the log opens, so
// that a log can't be written into it.
// Where a file the run makes anew will stand: its directory resolved, its
// name as it is. Whatever stands at the name now (a link to the packet, say)
// is taken away before the file is made, so it names nothing yet.
std::string made_file_place(FileSystem& files, const std::string& path) {
  const std::string directory = directory_of(path);
  const std::string real_directory = files.real_path(directory.empty() ? std::string(".") : directory);
  return (real_directory == "/" ? real_directory : real_directory + "/") +
         native_separators(path).substr(directory.size());
}

void note_run_files(RunContext& run, ByteFile& packet, const std::string& packet_path, const std::string& temp_path,
                    bool copy_mode) {
  FileSystem& files = run.platform().files();
  const std::string hand_off = run.net.dir + handlers::kHandOffName;
  RunFiles& run_files = run.run_files;
  run_files.note_run_file(RunRole::HandOff, hand_off, made_file_place(files, hand_off), std::nullopt);
  if (copy_mode)
    run_files.note_run_file(RunRole::NewPacket, temp_path, made_file_place(files, temp_path), std::nullopt);
  const IoResult<FileIdentity> identity = packet.identity();
  const std::optional<FileIdentity> id = identity.ok() ? std::optional(identity.value) : std::nullopt;
  const std::string real = files.real_path(packet_path);
  if (const std::string clash = run_files.clash_with_run_files(RunRole::Packet, real, id); !clash.empty()) {
    (void)packet.close();  // nothing was written to it
    fail_run(run, kExitCannotOpen, 400, "Unable to open %s: %s", packet_path.c_str(), clash.c_str());
  }
  run_files.note_run_file(RunRole::Packet, packet_path, real, id);
  const std::string check_path = check_file_name(run);
  const IoResult<FileIdentity> check_identity = files.identity_of(check_path);
  run_files.note_run_file(RunRole::CheckFile, check_path, files.real_path(check_path),
                          check_identity.ok() ? std::optional(check_identity.value) : std::nullopt);
}

// One more walk over the packet, from where the last one ended.
void walk_on(RunContext& run, PacketPass& packet_pass, const std::string& packet_path) {
  if (!packet_pass.walk().ok)
    fail_run(run, kExitReplaceFailed, 400, "The pass over %s did not complete.", packet_path.c_str());
}

// True when the packet holds more than the walks have seen.
bool packet_grew(RunContext& run, PacketPass& packet_pass, const std::string& packet_path) {
  const IoResult<bool> grown = packet_pass.grown();
  if (!grown.ok()) {
    fail_run(run, kExitReplaceFailed, 400, "Unable to read %s: %s", packet_path.c_str(),
             grown.status().reason().c_str());
  }
  return grown.value;
}

// The copies of deleted records are on disk before anything relies on them
// being there: before the new packet replaces the old one in copy mode.
// False when they could not be flushed (marking mode goes on).
bool flush_copies(RunContext& run, CheckFile& check, bool copy_mode, PassResult& result) {
  const IoStatus flushed = check.flush_check_file(run);
  if (flushed.ok()) return true;
  const std::string& check_path = check.check_file_path();
  // A check file that another program replaced, removed or cut copies off
  // holds no longer what this run copied: nothing more leaves the packet,
  // in either mode.
  const bool copies_gone = flushed.error == kCheckFileLost || flushed.error == kCheckCopiesCut;
  if (copy_mode || copies_gone) {
    result.pending_marks.clear();
    fail_run(run, kExitReplaceFailed, 400, "Unable to write check file %s: %s", check_path.c_str(),
             flushed.reason().c_str());
  }
  // Marking mode: the marks that wait for these copies are not written,
  // so their messages stay in the packet.
  errmsg_trouble(run.screen, "Unable to write check file %s: %s", check_path.c_str(), flushed.reason().c_str());
  run.log.failure_line("Unable to write check file " + check_path + ": " + flushed.reason());
  result.pending_marks.clear();
  return false;
}

void finish_new_packet(RunContext& run, PacketWriter& writer, const std::string& temp_path) {
  if (const IoStatus status = writer.finish(); !status.ok()) {
    fail_run(run, kExitReplaceFailed, 400, "Unable to write %s: %s", temp_path.c_str(), status.reason().c_str());
  }
}

// A wait for a file's lock that a signal may cut short; the run then ends.
void lock_waiting(RunContext& run, ByteFile& file) {
  for (;;) {
    const IoStatus locked = file.lock_exclusive();
    if (locked.ok() || locked.error != EINTR) return;
    check_interrupted(run.platform());
  }
}

// The replace, without losing what WWIV's writers append. A writer that
// opened the packet before the rename and waits for its lock holds the old
// file: once the run lets go, it appends there, where no name leads any
// more. So the new packet is locked before it takes the packet's name (a
// writer that opens the name now waits for the run), and the old one is
// kept open: the run lets go of it for a moment, takes its lock again, and
// washes whatever was appended into the new packet, through the same steps
// as every record, until a round finds nothing. A writer that reaches its
// lock later than a round's moment still writes to the old file: that
// window is described in docs/RELIABILITY.md.
void replace_and_take_in_orphans(RunContext& run, RunHold& hold, PacketPass& packet_pass, ByteFile& old_packet,
                                 ByteFile& output, PacketWriter& writer, const std::string& temp_path,
                                 const OpenedPacket& packet) {
  const std::string& packet_path = packet.path;
  lock_waiting(run, output);
  replace_packet(run, hold, output, temp_path, old_packet, packet);
  // The packet holds what the run made of it: the copies stay, whatever
  // ends the run from here on.
  hold.copies_to_take_back = false;
  // A handler of a record taken in now borrows the new packet's lock.
  run.packet_lock.hand_packet_lock_to(output, writer);
  for (;;) {
    // The rounds go on whatever signal comes: what a writer appended to the
    // old file is taken in before the run ends.
    (void)old_packet.let_waiters_in();
    if (!packet_grew(run, packet_pass, packet_path)) break;
    walk_on(run, packet_pass, packet_path);
    (void)flush_copies(run, hold.check, true, packet_pass.result());
    finish_new_packet(run, writer, packet_path);
  }
  run.packet_lock.forget_packet_lock();
  old_packet.unlock();
}

// The packet, opened and locked. The tosser's semaphore comes before the
// directory's lock: a run that finds the tosser at work refuses without
// holding anything, so that the run the tosser starts from epreproc.net
// meanwhile finds the directory free. That run waits for the directory, as
// its tosser waits for it.
OpenedPacket open_and_lock_packet(RunContext& run, const std::string& packet_name, RunHold& hold) {
  run.stage.set("opening the packet");
  OpenedPacket packet = open_packet(run, packet_name);
  bool started_by_tosser = false;
  hold.tosser_out = keep_tosser_out(run, packet, started_by_tosser);
  hold.lock = lock_packet_directory(run, *packet.file, packet.path, started_by_tosser);
  // WWIV's own writers wait while the pass runs.
  lock_named_packet(run, packet, packet_name);
  // A check file or a log made new in this run is no more readable than the
  // packet whose mail it holds.
  if (const IoResult<FileOwner> owner = packet.file->owner(); owner.ok())
    run.platform().files().limit_new_files(owner.value.mode);
  return packet;
}

// The copies of deleted records go to disk (then, in marking mode, their
// marks) and so does the new packet; what another program appended
// meanwhile without the lock is washed and follows them, until a look after
// the flush finds nothing new. The replace follows at once. Whether every
// copy is on disk.
bool flush_until_still(RunContext& run, CheckFile& check, bool copy_mode, PacketPass& packet_pass, OpenedPacket& packet,
                       PacketWriter* writer, const std::string& temp_path) {
  bool copies_on_disk = true;
  for (;;) {
    copies_on_disk = flush_copies(run, check, copy_mode, packet_pass.result()) && copies_on_disk;
    if (!write_pending_marks(run.screen, run.log, *packet.file, packet_pass.result().pending_marks)) {
      fail_run(run, kExitReplaceFailed, 400, "The pass over %s did not complete.", packet.path.c_str());
    }
    if (writer && packet_pass.result().rewritten) finish_new_packet(run, *writer, temp_path);
    check_interrupted(run.platform());  // a signal during the flush: the packet stays as it was
    if (!packet_grew(run, packet_pass, packet.path)) return copies_on_disk;
    walk_on(run, packet_pass, packet.path);
  }
}

// The new packet takes the packet's name; the identity of the file that
// holds the packet now (copied across when the packet lies on another file
// system). duplicates, when every copy is on disk, gets the history that
// goes with the new packet onto disk before the new packet has the name.
std::optional<DiskIdentity> replace_packet(RunContext& run, RunHold& hold, PacketPass& packet_pass,
                                           OpenedPacket& packet, ByteFile& output, PacketWriter& writer,
                                           const std::string& temp_path, const IoStatus& owner_not_given,
                                           DuplicateFilter* duplicates) {
  // A packet that would change owners is not replaced: WWIV's programs
  // could no longer write it (only root can give a file away).
  if (!owner_not_given.ok()) {
    fail_run(run, kExitReplaceFailed, 400, "Unable to give %s the owner and group of %s: %s", temp_path.c_str(),
             packet.path.c_str(), owner_not_given.reason().c_str());
  }
  if (duplicates != nullptr) duplicates->prepare_duplicate_history(output.disk_identity());
  replace_and_take_in_orphans(run, hold, packet_pass, *packet.file, output, writer, temp_path, packet);
  hold.temp_path.clear();  // it is the packet now
  auto replaced = run.platform().files().open(packet.path, OpenOptions{OpenMode::ExistingReadOnly});
  return replaced.ok() ? replaced.value->disk_identity() : std::nullopt;
}

// The message line's run time and rate.
void report_run_time(RunContext& run, std::int64_t start_time, std::uint32_t headers_read) {
  const std::int32_t elapsed = static_cast<std::int32_t>(run.platform().now_seconds() - start_time);
  const float rate = elapsed == 0 ? 99.99f : static_cast<float>(headers_read) / static_cast<float>(elapsed);
  errmsg(run.screen, "Run Time: %ld seconds    %3.2f msgs/sec", static_cast<long>(elapsed), static_cast<double>(rate));
}

// The packet's length, its title shown with it.
IoResult<std::uint64_t> packet_length(RunContext& run, OpenedPacket& packet) {
  auto length = packet.file->size();
  if (!length.ok()) {
    fail_run(run, kExitReplaceFailed, 400, "Unable to read %s: %s", packet.path.c_str(),
             length.status().reason().c_str());
  }
  show_packet_title(run, packet.path, length.value);
  return length;
}

// LOCAL.N$$ closed; a failure counts only while it is not the packet yet.
void close_new_packet(RunContext& run, ByteFile& output, bool rewrite, const std::string& temp_path) {
  if (const IoStatus closed = output.close(); !closed.ok() && !rewrite) {
    fail_run(run, kExitReplaceFailed, 400, "Unable to write %s: %s", temp_path.c_str(), closed.reason().c_str());
  }
}

// A backup of the packet (Ctrl held, or autobackup); backupkeep=N: this
// network's newest N backups stay, the list of them beside the packet.
void back_up_packet(RunContext& run, OpenedPacket& packet) {
  run.stage.set("backing up the packet");
  BackupKeeping keeping;
  if (const std::optional<std::uint64_t> keep = count_setting(run.ini.Get("backupkeep", nullptr, ""))) {
    keeping = BackupKeeping{directory_of(packet.path) + kBackupListName, *keep};
  }
  BackupRandom numbers(run.dialect);
  random_backup(run.screen, numbers, *packet.file, packet.path, is_compressed, keeping.keep > 0 ? &keeping : nullptr);
  run.stage.set("opening the packet");
}

// LOCAL.N$$, made anew for a copy-mode pass. It takes the packet's owner,
// group and permission bits from the start: private mail stays private in
// LOCAL.N$$ too, and WWIV's programs, which may run as another user than a
// run from root's cron, can write the new packet as they wrote the old one;
// owner_not_given says why it could not.
std::unique_ptr<ByteFile> open_new_packet(RunContext& run, OpenedPacket& packet, const std::string& temp_path,
                                          RunHold& hold, IoStatus& owner_not_given) {
  FileSystem& files = run.platform().files();
  auto created = files.open(temp_path, OpenOptions{OpenMode::CreateAnew});
  if (!created.ok()) {
    (void)packet.file->close();  // nothing was written to it yet
    fail_run(run, kExitCannotOpen, 400, "Unable to open temp output file %s. %s\n", temp_path.c_str(),
             failure_detail(files, created.error, temp_path).c_str());
  }
  std::unique_ptr<ByteFile> output = std::move(created.value);
  hold.temp_path = temp_path;
  if (const IoResult<FileOwner> owner = packet.file->owner(); owner.ok()) {
    owner_not_given = output->give_owner(owner.value);
  }
  return output;
}

// The log's last line of the run: what it deleted and stripped.
void log_totals(RunContext& run) {
  if (!run.log.is_open()) return;
  run.log.printf("Deleted%4d msgs (%8lub)      ans=%-8lu tag=%-8lu path=%-8lu\n\n", run.counters.msgdel,
                 static_cast<unsigned long>(run.counters.bytesdel), static_cast<unsigned long>(run.counters.ansidel),
                 static_cast<unsigned long>(run.counters.tagdel), static_cast<unsigned long>(run.counters.pathdel));
  run.log.close();
}

// Nothing changed: the packet stays as it is, the same file with the same
// time, and the empty LOCAL.N$$ goes.
void remove_unchanged_copy(RunContext& run, const std::string& temp_path, RunHold& hold) {
  if (const IoStatus removed = run.platform().files().remove(temp_path); !removed.ok()) {
    errmsg_trouble(run.screen, "Unable to remove %s: %s", temp_path.c_str(), removed.reason().c_str());
  }
  hold.temp_path.clear();
}

// The screen left as clrscr asks, then the profile written back. An early
// stop skips the profile's rewrite, and so does a signal.
void leave_screen_and_write_profile(RunContext& run) {
  Screen& screen = run.screen;
  screen.console_set_attribute(0x07);
  if (run.ini.yes("clrscr")) {
    // The blank written at the cursor is cleared at once; it goes into the
    // screen only, never as a stray byte on standard output.
    screen.console_gotoxy(1, 25);
    screen.put_cell(0, 24, ' ', 0x0700);
    screen.console_clear();
  }
  check_interrupted(run.platform());
  run.stage.set("writing the profile");
  // A profile that can't be written (mode 444, another user's) keeps its
  // old lines: the run says so rather than announce an upgrade that every
  // run then announces again.
  const std::string profile_path = run.ini.filepath();
  run.ini.Close();
  if (const IoStatus written = run.ini.write_error(); !written.ok()) {
    errmsg_trouble(screen, "Unable to write %s: %s", profile_path.c_str(), written.reason().c_str());
  }
}

// `explanation`: the one the decision modules report to (paktool explain's,
// or the do-nothing one).
int run_body(RunContext& run, Explanation& explanation, int argc, const char* const* argv, RunHold& hold) {
  const std::int64_t start_time = run.platform().now_seconds();
  CommandLine line;
  HandlerDispatch handlers;
  DeletionRules rules(explanation);
  DuplicateFilter duplicates(run.screen, run.log, explanation);
  CopyStep copy(explanation);
  start_up(run, explanation, handlers, copy.words(), argc, argv, line);

  OpenedPacket packet = open_and_lock_packet(run, line.packet_name, hold);
  const bool copy_mode = run.stripstuf != 0;
  // LOCAL.N$$ goes beside the packet, in the directory that is locked, so
  // that the rename never crosses a file system it needn't.
  const std::string temp_path = directory_of(packet.path) + kTempPacketName;
  note_run_files(run, *packet.file, packet.path, temp_path, copy_mode);

  if ((KBShiftStat(run.platform()) & kCtrl) || run.ini.yes("autobackup")) back_up_packet(run, packet);
  check_compressed(run, *packet.file, packet.path);
  open_log(run, packet.path);
  run.stage.set("reading the history of duplicates");
  duplicates.open_duplicate_history(run, directory_of(packet.path), packet.file->disk_identity());

  std::unique_ptr<ByteFile> output;
  IoStatus owner_not_given;
  if (copy_mode) output = open_new_packet(run, packet, temp_path, hold, owner_not_given);

  const IoResult<std::uint64_t> length = packet_length(run, packet);

  std::unique_ptr<PacketWriter> writer;
  if (output) writer = std::make_unique<PacketWriter>(*output);
  PassDecision decision(run, hold.check, explanation, rules, duplicates, handlers, copy, copy_mode,
                        [&] { show_packet_title(run, packet.path, length.value); });
  explanation.pass_begins(run, packet.path, copy_mode);
  run.stage.set("walking the packet");
  // From the first copy on, a copy-mode run that fails takes its copies out
  // of the check file again: the packet keeps those messages.
  hold.copies_to_take_back = copy_mode;
  PacketPass packet_pass(run, hold.check, *packet.file, length.value, writer.get(), decision, explanation);
  walk_on(run, packet_pass, packet.path);

  run.screen.attrib = 0x1F00;
  advance_progress_bar(run, 20);

  const bool copies_on_disk =
      flush_until_still(run, hold.check, copy_mode, packet_pass, packet, writer.get(), temp_path);

  run.stage.set("replacing the packet");
  const bool rewrite = copy_mode && packet_pass.result().rewritten;
  std::optional<DiskIdentity> packet_left = packet.file->disk_identity();
  if (rewrite) {
    packet_left = replace_packet(run, hold, packet_pass, packet, *output, *writer, temp_path, owner_not_given,
                                 copies_on_disk ? &duplicates : nullptr);
  }
  if (output) close_new_packet(run, *output, rewrite, temp_path);
  run.packet_lock.forget_packet_lock();
  (void)packet.file->close();  // every write to it was checked where it was made; its lock goes with it

  if (copy_mode && !rewrite) remove_unchanged_copy(run, temp_path, hold);
  // The packet holds what the run made of it: the copies stay.
  hold.copies_to_take_back = false;
  hold.check.close_check_file();
  // The pass has committed: the new packet stands (copy mode), or the marks
  // and the flushed copies do (marking mode). Only now may the history
  // remember what stayed; a run that failed before this remembers nothing,
  // so that its retry never takes a message for a duplicate of itself.
  if (copies_on_disk) {
    run.stage.set("writing the history of duplicates");
    duplicates.commit_duplicate_history(packet_left);
  }
  // checkdays=N: the check file's old copies go, now that the run has
  // committed and holds none of its own unflushed.
  run.stage.set("pruning the check file");
  prune_check_file_at_end(run);

  log_totals(run);
  report_run_time(run, start_time, packet_pass.result().headers_read);

  leave_screen_and_write_profile(run);
  return kExitDone;
}

int run_program(RunContext& run, Explanation& explanation, int argc, const char* const* argv) {
  RunHold hold;
  try {
    try {
      return run_body(run, explanation, argc, argv, hold);
    } catch (const RunInterrupted& stop) {
      end_interrupted(run, stop.signal, hold);
    } catch (const MemoryExhausted& exhausted) {
      // Thrown where the allocation failed, reported here on the run's screen.
      report_exhausted_memory(run.screen, exhausted);
    } catch (const std::bad_alloc&) {
      memory_exhausted_in_stage(run.screen, run.stage);
    }
  } catch (const ProgramExit&) {
    // A copy-mode run that ends before its packet was replaced takes its
    // copies back out: the packet as it was still holds those messages.
    if (hold.copies_to_take_back) hold.check.take_back_check_copies(run);
    hold.copies_to_take_back = false;
    throw;
  }
}

}  // namespace

int usage(Platform& platform) {
  for (const char* text : kUsageLines) platform.write_stdout(text);
  return kExitUsage;
}

int pakwash_main(int argc, const char* const* argv, Dialect run_dialect, Platform& platform) {
  Explanation none;
  return pakwash_explained(argc, argv, run_dialect, platform, none);
}

int pakwash_explained(int argc, const char* const* argv, Dialect run_dialect, Platform& platform,
                      Explanation& explanation) {
  // Made before anything can fail, so that every way out below still has the
  // run's log to end and its screen to report on.
  RunContext run(platform, run_dialect);
  // Made after the run, so that the terminal is put back after the log's last
  // lines below and while the run's screen is still there. A signal needs
  // nothing of the screen before that: its handler only notes it, and the
  // run ends at its next look, through a ProgramExit as any early end.
  ScreenRelease release_screen{run.platform()};
  try {
    try {
      return run_program(run, explanation, argc, argv);
    } catch (const MemoryExhausted& exhausted) {
      report_exhausted_memory(run.screen, exhausted);
    } catch (const std::bad_alloc&) {
      memory_exhausted_in_stage(run.screen, run.stage);  // memory ran out before the run began
    }
  } catch (const ProgramExit& exit) {
    // A run that ran out of memory says why as the log's last line, as every
    // run that stops early does; the stack is unwound by now, so the line
    // has memory to be written with, and when it has not the log stays as
    // it is.
    if (exit.status == kExitMemory) {
      try {
        run.log.failure_line(exit.reason.data());
      } catch (const std::bad_alloc&) {
      }
    }
    // Whatever the log holds goes to its file, on every way out.
    // (The check file was closed with the run's hold, on the way here.)
    run.log.close();
    return exit.status;
  }
}

}  // namespace pakwash
