#pragma once

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TemporaryFolder.h"

// Test support: a private message bus (dbus-daemon) standing in for the system bus, with or
// without a mock login manager on it (dbusmock's logind template). DBUS_SYSTEM_BUS_ADDRESS of
// this process names the private bus while the object lives.
namespace testsupport {

struct ListedInhibitor {
  std::string what, who, why, mode;
};

class MockLoginManager {
 public:
  enum class With { LoginManager, BusOnly };

  // Empty when it runs; otherwise what is missing or failed.
  std::string Start(With with) {
    if (folder_.Path().empty()) return "mkdtemp failed";
    address_ = "unix:path=" + folder_.Path() + "/system_bus_socket";
    const std::string daemon = FindProgram("dbus-daemon");
    if (daemon.empty()) return "dbus-daemon is not installed";
    if (!bus_.Start({daemon, "--session", "--nofork", "--address=" + address_})) return "dbus-daemon did not start";
    const auto answers = [&] {
      sd_bus* bus = Connect();
      sd_bus_flush_close_unref(bus);  // accepts null
      return bus != nullptr;
    };
    if (!Poll(answers)) return "the private bus never answered";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    if (with == With::BusOnly) return {};

    // Debian's dbusmock lives in the system's own Python, not in one a user put first on PATH.
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : FindProgram("python3");
    if (!mock_.Start({python, "-m", "dbusmock", "--system", "--template", "logind"},
                     {"DBUS_SYSTEM_BUS_ADDRESS=" + address_})) {
      return "python3 -m dbusmock did not start";
    }
    if (!Poll([&] { return HasLoginManager(); })) return "the mock login manager never came up: " + mock_.ReadErrors();
    return {};
  }

  ~MockLoginManager() { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

  // The inhibitors the login manager lists now.
  std::vector<ListedInhibitor> ListInhibitors() {
    std::vector<ListedInhibitor> listed;
    sd_bus* bus = Connect();
    if (bus == nullptr) return listed;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "ListInhibitors", &error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
      const char *what, *who, *why, *mode;
      std::uint32_t uid, pid;
      while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
        listed.push_back({what, who, why, mode});
      }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return listed;
  }

  const std::string& Address() const { return address_; }

 private:
  sd_bus* Connect() {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
      sd_bus_close_unref(bus);  // a started bus holds itself through its queued messages
      return nullptr;
    }
    return bus;
  }

  bool HasLoginManager() {
    sd_bus* bus = Connect();
    if (bus == nullptr) return false;
    const bool has = sd_bus_get_name_creds(bus, "org.freedesktop.login1", 0, nullptr) >= 0;
    sd_bus_flush_close_unref(bus);
    return has;
  }

  // Helper processes start in real time; wait for them with a bound.
  template <class Ready>
  static bool Poll(Ready ready) {
    for (int attempt = 0; attempt < 300; ++attempt) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  TemporaryFolder folder_{"rirud-bus"};  // outlives the bus and the mock, whose socket it holds
  std::string address_;
  ChildProcess bus_;
  ChildProcess mock_;
};

}  // namespace testsupport
