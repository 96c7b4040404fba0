#include "platform/dry_run_platform.h"

namespace pakwash {

DryRunPlatform::DryRunPlatform(Platform& base) : base_(base), files_(base.files()) {}

std::optional<std::string> DryRunPlatform::get_env(const std::string& name) {
  const auto set_here = env_.find(name);
  if (set_here != env_.end()) return set_here->second;
  return base_.get_env(name);
}

SpawnResult DryRunPlatform::run_child(const std::vector<std::string>& argv, ChildLimits) {
  children.push_back(argv);
  // Started, and declined: the program that would run is never run, and
  // nothing is taken from where it stands.
  return SpawnResult{true, 1, 0};
}

// A signal to paktool ends its explain the way it ends a real pass.
int DryRunPlatform::ending_signal() const { return base_.ending_signal(); }

}  // namespace pakwash
