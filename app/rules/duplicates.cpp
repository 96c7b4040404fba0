#include "app/rules/duplicates.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "app/rules/check_file.h"
#include "app/rules/dupe_history.h"
#include "app/rules/explanation.h"
#include "app/rules/message_identity.h"
#include "app/run/progress_screen.h"
#include "app/run/run_files.h"
#include "app/run/run_log.h"
#include "platform/decimal.h"
#include "support/messages.h"

namespace pakwash {

namespace {

std::string history_path(const RunDuplicates& state) { return state.directory + kHistoryFileName; }

// The names the history works with must not be another file of the run's:
// the temporary name is emptied and the set-aside name replaced, and the
// history itself is replaced whole.
std::string clash_of_history_names(const RunContext& run, const RunDuplicates& state) {
  FileSystem& files = run.platform().files();
  for (const char* name : {kHistoryFileName, kHistoryTempName, kHistorySetAsideName}) {
    const std::string path = state.directory + name;
    const IoResult<FileIdentity> identity = files.identity_of(path);
    const std::string clash = run.run_files.clash_with_run_files(
        RunRole::History, files.real_path(path), identity.ok() ? std::optional(identity.value) : std::nullopt);
    if (!clash.empty()) return std::string(path).append(" is ").append(clash);
  }
  return "";
}

// Trouble with the history: on the message line (also under --quiet), and
// as a line of the log.
void say(Screen& screen, RunLog& log, const std::string& text) {
  errmsg_trouble(screen, "%s", text.c_str());
  if (log.is_open()) log.write(text + "\n");
}

}  // namespace

std::uint32_t dupes_from_text(const std::string& value) {
  std::size_t begin = value.find_first_not_of(" \t");
  if (begin == std::string::npos) return 0;
  std::size_t end = value.find_last_not_of(" \t") + 1;
  const std::string_view digits = std::string_view(value).substr(begin, end - begin);
  if (!decimal::all_digits(digits)) return 0;
  return static_cast<std::uint32_t>(decimal::saturating(digits, kMaxDupes));
}

namespace {

// A run killed after its new packet replaced the old one, and before it
// committed the history, left the history it prepared for the new packet
// under the temporary name: when that names the packet there now, and the
// history does not, it is the history that goes with the packet, and it
// takes the history's name before anything is read. Anything else at the
// temporary name is left for the next write to replace.
void adopt_prepared_history(FileSystem& files, Screen& screen, RunLog& log, const RunDuplicates& state,
                            const std::string& path, const std::optional<DiskIdentity>& packet) {
  if (!packet) return;
  const std::string temp = state.directory + kHistoryTempName;
  const HistoryFile prepared = read_history_file(files, temp);
  if (prepared.state != HistoryFile::State::Loaded || prepared.history.packet != packet) return;
  const HistoryFile current = read_history_file(files, path);
  if (current.state == HistoryFile::State::Loaded && current.history.packet == packet) return;
  if (const IoStatus moved = files.replace_file(temp, path); !moved.ok()) {
    say(screen, log, "Unable to make " + temp + " the history " + path + ": " + moved.reason());
  }
}

}  // namespace

void DuplicateFilter::open_duplicate_history(RunContext& run, const std::string& directory,
                                             const std::optional<DiskIdentity>& packet) {
  files_ = &run.platform().files();
  RunDuplicates& state = state_;
  state = RunDuplicates{};
  state.directory = directory;
  const std::uint32_t n = dupes_from_text(run.ini.Get("dupes", nullptr, ""));
  if (n == 0) return;

  const std::string path = history_path(state);
  if (const std::string clash = clash_of_history_names(run, state); !clash.empty()) {
    say(screen_, log_,
        "Unable to keep a history of duplicates: " + clash + " - no duplicates are looked for in this run");
    return;
  }
  FileSystem& files = *files_;
  {
    const IoResult<FileIdentity> identity = files.identity_of(path);
    run.run_files.note_run_file(RunRole::History, path, files.real_path(path),
                                identity.ok() ? std::optional(identity.value) : std::nullopt);
  }
  adopt_prepared_history(files, screen_, log_, state, path, packet);
  HistoryFile file = read_history_file(files, path);
  switch (file.state) {
    case HistoryFile::State::Unreadable:
      say(screen_, log_, "Unable to read " + path + ": " + file.reason + " - no duplicates are looked for in this run");
      return;
    case HistoryFile::State::Damaged: {
      // Never a reason to delete mail, nor to lose what the file was: it is
      // kept under another name, and a new history starts.
      const std::string aside = state.directory + kHistorySetAsideName;
      if (const IoStatus moved = files.replace_file(path, aside); !moved.ok()) {
        say(screen_, log_,
            "Unable to set the damaged " + path + " aside as " + aside + ": " + moved.reason() +
                " - no duplicates are looked for in this run");
        return;
      }
      say(screen_, log_,
          path + " is damaged or not a history of duplicates: set aside as " + aside + ", a new one is started");
      break;
    }
    case HistoryFile::State::Missing:
    case HistoryFile::State::Loaded:
      break;
  }
  state.on = true;
  state.history = std::make_unique<DupeHistory>(n);
  for (const HistoryEntry& entry : file.history.entries) state.history->add(entry, 0);
  // A history of another size is rewritten at the new one.
  state.changed = file.state == HistoryFile::State::Loaded && file.history.n != n;
  state.places_in = file.history.packet;
  state.same_packet = !state.places_in || !packet || *state.places_in == *packet;
}

DuplicateLookup DuplicateFilter::look_up_duplicate(const MessageRecord& record, std::uint32_t number) {
  const RunDuplicates& state = state_;
  DuplicateLookup lookup;
  if (!state.on) return lookup;
  const net_header_rec& h = record.header;
  if (!has_identity(h.main_type)) return lookup;
  const std::uint64_t hash = identities_.identity(h, record.body()).hash;
  const auto seen = state.history->find(hash);
  // The very record an earlier run left here: a second run over the same
  // packet must not take out what the first one kept. Within one pass no
  // record is walked twice, so this run's own entries never count so.
  const bool again = seen && seen->record == 0 && state.same_packet &&
                     seen->place == static_cast<std::uint32_t>(record.offset) &&
                     seen->check == record_check(record.header_bytes(), record.systems());
  if (!seen || again) {
    lookup.remember = true;
    lookup.hash = hash;
    lookup.record = number;
    lookup.again = again;
    return lookup;
  }
  explanation_.duplicate_found(seen->record);
  lookup.duplicate = true;
  return lookup;
}

Verdict duplicate_verdict(const Screen& screen, const MessageRecord& record) {
  const net_header_rec& h = record.header;
  Verdict verdict;
  verdict.decision.fate = Fate::Deleted;
  verdict.cause = Cause::Duplicate;
  if (screen.notices_shown()) {
    verdict.message = message_text("Duplicate %u/%u from %u@%u", h.main_type, h.minor_type, h.from_user, h.from_system);
  }
  return verdict;
}

void DuplicateFilter::remember_if_stayed(const DuplicateLookup& lookup, const MessageRecord& record,
                                         const Decision& decision, bool copy_mode) {
  RunDuplicates& state = state_;
  if (!state.on) return;
  const bool pending = lookup.remember;
  const std::int64_t place = static_cast<std::int64_t>(record.offset) - state.removed;
  std::uint32_t check = 0;
  switch (decision.fate) {
    case Fate::Kept:
      if (pending) check = record_check(record.header_bytes(), record.systems());
      break;
    case Fate::KeptChanged: {
      // As the new packet has it: the header with the new length.
      if (pending) {
        net_header_rec header = record.header;
        header.body_length = static_cast<std::uint32_t>(decision.new_body.size());
        check = record_check(encode_header(header), record.systems());
      }
      state.removed +=
          static_cast<std::int64_t>(record.body().size()) - static_cast<std::int64_t>(decision.new_body.size());
      break;
    }
    case Fate::Deleted:
    case Fate::Handled:
      // Marking mode leaves it in place, marked; copy mode leaves it out.
      if (copy_mode) state.removed += static_cast<std::int64_t>(record.bytes.size());
      return;
  }
  if (!pending) return;
  const HistoryEntry entry{lookup.hash, static_cast<std::uint32_t>(place), check};
  if (lookup.again) {
    if (state.history->move(entry)) state.changed = true;
    return;
  }
  state.history->add(entry, lookup.record);
  state.changed = true;
}

void DuplicateFilter::prepare_duplicate_history(const std::optional<DiskIdentity>& new_packet) {
  const RunDuplicates& state = state_;
  if (!state.on || !new_packet) return;
  (void)prepare_history_file(*files_, state.directory + kHistoryTempName, *state.history,
                             new_packet);  // only a safeguard
}

void DuplicateFilter::commit_duplicate_history(const std::optional<DiskIdentity>& packet) {
  RunDuplicates& state = state_;
  if (!state.on) return;
  // The places must name the file they are in: a packet replaced by the
  // pass is a new file, even when no place changed.
  if (state.history->size() != 0 && packet != state.places_in) state.changed = true;
  if (!state.changed) return;
  const std::string path = history_path(state);
  const IoStatus written =
      write_history_file(*files_, path, state.directory + kHistoryTempName, *state.history, packet);
  if (written.ok()) {
    state.changed = false;
    state.places_in = packet;
    return;
  }
  const std::string text =
      "Unable to write " + path + ": " + written.reason() + " - the messages of this run are not remembered";
  errmsg_trouble(screen_, "%s", text.c_str());
  log_.failure_line(text);
}

}  // namespace pakwash
