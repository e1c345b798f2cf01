#include "toolkit/atspi/AtspiBridge.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

constexpr char kLauncherName[] = "org.a11y.Bus";
constexpr char kRegistryName[] = "org.a11y.atspi.Registry";

struct BusDeleter {
  // No flush: nothing the bus thread ends with is worth waiting for.
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using BusHandle = std::unique_ptr<sd_bus, BusDeleter>;

std::uint64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000U + static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
}

// Reads what is waiting on `bus` and writes what is queued; false once the connection is gone.
bool Process(sd_bus* bus) {
  int r = 0;
  while ((r = sd_bus_process(bus, nullptr)) > 0) {
  }
  return r >= 0;
}

}  // namespace

// The bus thread's state: the session bus while the accessibility bus's address is asked for,
// then the accessibility bus with the tree served on it. Every call is asynchronous, so the
// thread always comes back to its poll and sees the wake-up that ends it.
class AtspiBridge::Connection {
 public:
  Connection(std::string applicationName, Press press)
      : applicationName_(std::move(applicationName)), press_(std::move(press)) {}

  // Starts asking for the address; false when there is nothing to ask.
  bool Start() {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0') {
      return Connect(address);
    }
    sd_bus* session = nullptr;
    if (sd_bus_open_user(&session) < 0) return false;
    session_.reset(session);
    // Only a launcher that runs already: asking for the address of one that does not would
    // start it, and with it an accessibility bus nobody asked for.
    return sd_bus_call_method_async(session_.get(), nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameHasOwner", OnLauncherKnown, this, "s",
                                    kLauncherName) >= 0;
  }

  // Nothing more can come of this connection.
  bool Ended() const { return ended_; }

  // The newest descriptions, applied to the tree once it is there.
  void Apply(const std::map<std::uint64_t, std::optional<AccessibleWindow>>& changes) {
    const AtspiTree::TimePoint now = std::chrono::steady_clock::now();
    for (const auto& [handle, window] : changes) {
      if (window) {
        shown_[handle] = *window;
        if (tree_) tree_->Update(*window, now);
      } else {
        shown_.erase(handle);
        if (tree_) tree_->Remove(WindowHandle{handle});
      }
    }
  }

  // The descriptors to wait on, and until when (CLOCK_MONOTONIC microseconds, UINT64_MAX: no limit).
  void AddPollFds(std::vector<pollfd>& fds, std::uint64_t& until) {
    for (sd_bus* bus : {session_.get(), a11y_.get()}) {
      if (bus == nullptr) continue;
      const int fd = sd_bus_get_fd(bus);
      const int events = sd_bus_get_events(bus);
      if (fd < 0 || events < 0) continue;
      fds.push_back(pollfd{fd, static_cast<short>(events), 0});
      std::uint64_t timeout = UINT64_MAX;
      if (sd_bus_get_timeout(bus, &timeout) >= 0) until = std::min(until, timeout);
    }
    if (tree_) {
      if (const std::optional<AtspiTree::TimePoint> due = tree_->ValueDue()) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::microseconds>(*due - std::chrono::steady_clock::now());
        until =
            std::min(until, MonotonicMicroseconds() + static_cast<std::uint64_t>(std::max<long long>(0, wait.count())));
      }
    }
  }

  void ProcessBuses() {
    if (session_ && (!Process(session_.get()) || sessionDone_)) session_.reset();
    if (a11y_ && !Process(a11y_.get())) {
      tree_.reset();
      a11y_.reset();
    }
    if (tree_) {
      tree_->EmitDueValues(std::chrono::steady_clock::now());
      if (!Process(a11y_.get())) {
        tree_.reset();
        a11y_.reset();
      }
    }
    if (!session_ && !a11y_) ended_ = true;
  }

 private:
  static int OnLauncherKnown(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<Connection*>(userdata);
    int hasOwner = 0;
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "b", &hasOwner) < 0 ||
        hasOwner == 0) {
      self.sessionDone_ = true;
      return 0;
    }
    if (sd_bus_call_method_async(sd_bus_message_get_bus(reply), nullptr, kLauncherName, "/org/a11y/bus", kLauncherName,
                                 "GetAddress", OnAddress, userdata, "") < 0) {
      self.sessionDone_ = true;
    }
    return 0;
  }

  static int OnAddress(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<Connection*>(userdata);
    self.sessionDone_ = true;
    const char* address = nullptr;
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "s", &address) < 0 ||
        address == nullptr || *address == '\0') {
      return 0;
    }
    self.Connect(address);
    return 0;
  }

  static int OnEmbedded(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    auto& self = *static_cast<Connection*>(userdata);
    const char* bus = nullptr;
    const char* path = nullptr;
    if (self.tree_ && !sd_bus_message_is_method_error(reply, nullptr) &&
        sd_bus_message_read(reply, "(so)", &bus, &path) >= 0) {
      self.tree_->SetDesktop(bus, path);
    }
    return 0;
  }

  bool Connect(const char* address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    BusHandle a11y(bus);
    if (sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
      return false;
    }
    auto tree = std::make_unique<AtspiTree>(bus, applicationName_, press_);
    if (tree->PublishResult() < 0) return false;
    if (sd_bus_call_method_async(bus, nullptr, kRegistryName, AtspiTree::kRootPath, "org.a11y.atspi.Socket", "Embed",
                                 OnEmbedded, this, "(so)", UniqueName(bus), AtspiTree::kRootPath) < 0) {
      return false;
    }
    a11y_ = std::move(a11y);
    tree_ = std::move(tree);
    const AtspiTree::TimePoint now = std::chrono::steady_clock::now();
    for (const auto& [handle, window] : shown_) tree_->Update(window, now);
    return true;
  }

  static const char* UniqueName(sd_bus* bus) {
    const char* name = nullptr;
    return sd_bus_get_unique_name(bus, &name) >= 0 && name != nullptr ? name : "";
  }

  const std::string applicationName_;
  const Press press_;
  BusHandle session_;
  bool sessionDone_ = false;
  BusHandle a11y_;
  std::unique_ptr<AtspiTree> tree_;  // declared after a11y_: its slots go before the bus
  std::map<std::uint64_t, AccessibleWindow> shown_;
  bool ended_ = false;
};

AtspiBridge::AtspiBridge(std::string applicationName, Press press)
    : applicationName_(std::move(applicationName)),
      press_(std::move(press)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_.Valid()) {
    thread_ = std::thread([this] { Run(); });
  } else {
    ended_.store(true);
  }
}

AtspiBridge::~AtspiBridge() {
  stop_.store(true);
  Wake();
  if (thread_.joinable()) thread_.join();
}

void AtspiBridge::Show(const AccessibleWindow& window) {
  std::optional<AccessibleWindow> copy = window;  // copied before the lock is taken
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_[window.window.value] = std::move(copy);
  }
  Wake();
}

void AtspiBridge::Remove(WindowHandle window) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_[window.value] = std::nullopt;
  }
  Wake();
}

void AtspiBridge::Wake() {
  if (!wake_.Valid()) return;
  const std::uint64_t one = 1;
  // A full counter already wakes the thread: a write that fails changes nothing.
  [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
}

void AtspiBridge::Run() {
  Connection connection(applicationName_, press_);
  if (connection.Start()) Serve(connection);
  ended_.store(true);
}

void AtspiBridge::Serve(Connection& connection) {
  while (!stop_.load() && !connection.Ended()) {
    std::vector<pollfd> fds{pollfd{wake_.Get(), POLLIN, 0}};
    std::uint64_t until = UINT64_MAX;
    connection.AddPollFds(fds, until);
    int timeoutMs = -1;
    if (until != UINT64_MAX) {
      const std::uint64_t now = MonotonicMicroseconds();
      timeoutMs = until <= now ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now + 999) / 1000, 60'000));
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) return;
    std::uint64_t count = 0;
    if (::read(wake_.Get(), &count, sizeof count) > 0) {
      std::map<std::uint64_t, std::optional<AccessibleWindow>> changes;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        changes.swap(pending_);
      }
      connection.Apply(changes);
    }
    connection.ProcessBuses();
  }
}

}  // namespace platform
