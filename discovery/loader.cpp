#include "discovery/loader.h"

#include <string>

#include "discovery-runtime/names.h"
#include "frame/host_text.h"
#include "frame/shared_state.h"
#include "frame/trace_log.h"
#include "platform/modules.h"
#include "platform/settings.h"

namespace discovery {

namespace {

using frame::SharedState;

// The settings value as the registry call reads it: into a buffer of 255
// bytes, so a longer value is no value.
constexpr size_t kSettingBuffer = 255;

const char* RefusalText(plat::ModuleRefusal refusal) {
  switch (refusal) {
    case plat::ModuleRefusal::WritableByOthers:
      return "Discovery library not loaded, writable by others than its owner: ";
    case plat::ModuleRefusal::NotFullPath:
      return "Discovery library not loaded, the support folder is not a full path: ";
    case plat::ModuleRefusal::NoFile:
      return "Discovery library not found: ";
    default:
      return "Discovery library could not be loaded: ";
  }
}

// One library from the folder: `folder` joined with `file` by the runtime's
// own rule, loaded only by that full path.
plat::ModuleHandle LoadFromFolder(SharedState* state, const std::string& folder, const char* file, int which) {
  char path[sizeof state->discovery.supportPath + 64];
  if (!DiscoveryJoinLibraryPath(folder.c_str(), file, path, sizeof path)) return nullptr;
  plat::ModuleRefusal refusal = plat::ModuleRefusal::None;
  plat::ModuleHandle module = plat::LoadResidentModule(path, &refusal);
  if (!module && state->loggingOn.load(std::memory_order_relaxed)) {
    std::string line = std::string(RefusalText(refusal)) + path + ", library number: ";
    frame::WriteTraceLine(state, line.c_str(), which, false);
  }
  return module;
}

}  // namespace

std::optional<std::string> FindSupportFolder() {
  std::string value;
  if (!plat::ReadSetting(DISCOVERY_SETTINGS_KEY, DISCOVERY_SETTINGS_VALUE, &value)) return std::nullopt;
  // The registry's text ends at its first zero.
  value.resize(value.find('\0') == std::string::npos ? value.size() : value.find('\0'));
  if (value.empty() || value.size() >= kSettingBuffer || value.size() > kMaxSupportFolder) return std::nullopt;
  if (value.back() != DISCOVERY_SUPPORT_SEPARATOR) value += DISCOVERY_SUPPORT_SEPARATOR;
  return value;
}

frame::ReturnCode LoadDiscoveryLibraries(SharedState* state) {
  std::optional<std::string> folder = FindSupportFolder();
  if (!folder) {
    state->discovery.unavailable = 1;
    state->discovery.supportPath[0] = 0;
    state->discovery.coreFoundationModule = nullptr;
    state->discovery.cfNetworkModule = nullptr;
    return frame::kNoSuchRecord;
  }
  if (!state->discovery.coreFoundationModule) {
    frame::CopyText(state->discovery.supportPath, sizeof state->discovery.supportPath, folder->c_str());
    state->discovery.coreFoundationModule = LoadFromFolder(state, *folder, DISCOVERY_CORE_FOUNDATION_FILE, 1);
  }
  if (!state->discovery.cfNetworkModule)
    state->discovery.cfNetworkModule = LoadFromFolder(state, *folder, DISCOVERY_CF_NETWORK_FILE, 2);
  const bool loaded = state->discovery.coreFoundationModule && state->discovery.cfNetworkModule;
  state->discovery.unavailable = loaded ? 0 : 1;
  return loaded ? frame::kDone : frame::kNoSuchRecord;
}

}  // namespace discovery
