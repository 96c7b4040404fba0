#include "app/pass/run_setup.h"

#include "platform/ascii_case.h"
#include "support/inifile.h"
#include "support/netmisc.h"

namespace pakwash {

RunSetup set_up_run(RunContext& run, const CommandLine& line) {
  if (auto network = run.platform().get_env("WWIV_NET")) run.ActiveNetwork = atoi16(network->c_str());
  if (line.network) run.ActiveNetwork = *line.network;
  if (line.pass) run.pass = *line.pass;
  if (line.speed) run.speed = *line.speed;

  RunSetup setup;
  setup.section = profile_section(run.pass);
  run.stage.set("reading the profile");
  run.ini.Open("wwiv.ini", setup.section.c_str(), default_lines);
  // A profile that is a FIFO or a device (wwiv.ini -> /dev/zero) is not read
  // to an end that never comes, and nothing is ever written to it; one that
  // is a directory is no profile either.
  setup.profile_refused = run.ini.refused();
  if (setup.profile_refused) return setup;

  run.stage.set("reading the network data");
  run.ini.Get("networksfile", &run.network_data.gszNetworksDatPath);
  GetNetRec(run.network_data, run.net, run.ActiveNetwork);
  run.net_names.Init(run.network_data);
  setup.directory_without_separator = !run.net.dir.empty() && !ends_with_separator(run.net.dir);
  return setup;
}

std::vector<std::string> packet_names(const RunContext& run, std::string name) {
  if (name.empty()) name = "local.net";
  const std::size_t file_name = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
  for (std::size_t i = file_name; i < name.size(); ++i) name[i] = ascii::lower(name[i]);

  const bool absolute = name.front() == '/';
  std::vector<std::string> names;
  if (!absolute) names.push_back(run.net.dir + name);
  names.push_back(name);
  if (name.find(".net") == std::string::npos) {
    names.push_back(name + ".net");
    if (!absolute) names.push_back(run.net.dir + name + ".net");
  }
  return names;
}

}  // namespace pakwash
