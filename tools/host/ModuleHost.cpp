// wendrik-host: loads component modules and creates the components asked for.
//
//   wendrik-host -o manager.modules.load=./tobrisk-module.so -o manager.components.create=Tobrisk
//
// A module's registration function is found by its exported name
// <Component>Register, taken from the module file name (tobrisk-module.so ->
// TobriskRegister) or given as FILE:FUNCTION.  Only a function the module declares as
// its registration function is called (RTC::Manager::loadModule).
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "rtc/Manager.h"
#include "rtc/RTObject_impl.h"
#include "settings/ProcessSettings.h"
#include "settings/SettingsRegistry.h"

namespace {

// Settings of the module host alone: a component program refuses them.  Their
// presence also tells the manager that settings of modules loaded later may be
// given, and are to be checked once the modules are loaded.
const wendrik::platform::SettingsRegistration kHostSettings({
    {"manager.modules.load",
     "",
     "comma-separated module files to load, each FILE or FILE:FUNCTION (its registration "
     "function)",
     {}},
    {"manager.components.create",
     "",
     "comma-separated component types to create after loading",
     {}},
});

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto first = item.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    items.push_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
  }
  return items;
}

// "dir/tobrisk-module.so" -> "TobriskRegister"
std::string registrationFunctionFor(const std::string& path) {
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  base = base.substr(0, base.find_first_of("-_."));
  if (base.rfind("lib", 0) == 0) base = base.substr(3);
  if (base.empty()) return "";
  base[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(base[0])));
  return base + "Register";
}

int g_failures = 0;

void initModules(RTC::Manager* manager) {
  for (const auto& entry : splitList(wendrik::platform::textSetting("manager.modules.load"))) {
    std::string path = entry;
    std::string function;
    const auto colon = entry.rfind(':');
    if (colon != std::string::npos && colon > 0) {
      path = entry.substr(0, colon);
      function = entry.substr(colon + 1);
    } else {
      function = registrationFunctionFor(entry);
    }
    std::string error;
    if (!manager->loadModule(path, function, error)) {
      std::cerr << "wendrik-host: " << error << std::endl;
      ++g_failures;
      continue;
    }
    std::cout << "wendrik-host: loaded " << path << " (" << function << ")" << std::endl;
  }
  for (const auto& type : splitList(wendrik::platform::textSetting("manager.components.create"))) {
    RTC::RTObject_impl* comp = manager->createComponent(type.c_str());
    if (!comp) {
      std::cerr << "wendrik-host: cannot create component '" << type
                << "' (is its module loaded? see the log above)" << std::endl;
      ++g_failures;
      continue;
    }
    std::cout << "wendrik-host: created " << comp->getInstanceName() << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  manager->setModuleInitProc(initModules);
  manager->activateManager();
  if (g_failures > 0) {
    manager->terminate();
    manager->runManager(false);
    return 1;
  }
  manager->runManager(false);
  return 0;
}
