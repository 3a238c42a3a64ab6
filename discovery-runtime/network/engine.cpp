// Choosing the process's engine from the settings store.
#include <mutex>

#include "discovery-runtime/network/engine.h"
#include "discovery-runtime/network/settings.h"
#include "platform/settings.h"

namespace cfnet {

namespace {

// Every operation fails: the engine when the embedded stack could not start.
class UnavailableEngine final : public Engine {
 public:
  OperationId Register(const ServiceKey&, uint16_t, EngineSink) override { return 0; }
  OperationId Browse(const std::string&, const std::string&, EngineSink) override { return 0; }
  OperationId Resolve(const ServiceKey&, EngineSink) override { return 0; }
  void Cancel(OperationId) override {}
};

std::unique_ptr<Engine> MakeConfiguredEngine() {
  std::string which;
  if (plat::ReadSetting(kDiscoverySettingsKey, kEngineSetting, &which) && which == "fake") return MakeFakeEngine();
  std::unique_ptr<Engine> engine = MakeAvahiEngine();
  if (engine) return engine;
  return std::make_unique<UnavailableEngine>();
}

}  // namespace

std::string ReadRuntimeSetting(const char* name) {
  std::string value;
  plat::ReadSetting(kDiscoverySettingsKey, name, &value);
  return value;
}

// Made on first use; ended (its threads joined) when the library unloads.
Engine& TheEngine() {
  static std::unique_ptr<Engine> engine = MakeConfiguredEngine();
  return *engine;
}

}  // namespace cfnet
