// Off Windows the service is a plain background program: no icon, no other copies to ask,
// no registry.
#include "platform/desktop.hpp"
#include "platform/platform.hpp"

namespace telvo::platform {

bool desktopProgram() {
  return false;
}

void removeTrayIcon() {}

bool showTrayIcon(TrayMenu, const std::string&) {
  return false;
}

void setTrayTooltip(const std::string&) {}

void setTrayLook(TrayLook) {}

void trayNotify(const std::string&, const std::string&, std::chrono::milliseconds) {}

int askRunningCopiesToQuit(const std::optional<std::string>&, std::chrono::milliseconds) {
  return 0;
}

std::optional<std::string> userRegistryText(const std::string&, const std::string&) {
  return std::nullopt;
}

base::MaybeError openFolder(const std::string& path) {
  return startProcess("xdg-open", {path});
}

}  // namespace telvo::platform
