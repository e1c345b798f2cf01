#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/Clock.h"
#include "toolkit/graphics/Geometry.h"

// Ends a run whose firmware has been sent when it is asked to stop, the way its user would: the
// desktop's close for the screen that waits for the restarted device, EXIT on the verdict.
//  - SIGINT, SIGTERM or SIGHUP after the transfer end that wait at once, and close the verdict;
//  - a signal held back during the transfer closes the verdict once it is on screen. The wait for
//    the device goes on, since its new version is what the run was asked to find out, but for
//    kHeldStopWaitMs at most: a device that never comes back must not keep a run that was asked
//    to end (by `timeout`, say, which asks once) waiting for ever;
//  - --restart-timeout ends the wait when it has lasted that long.
// The run then writes its result and history and ends with its outcome's exit status.
//
// Thread-safe: screens are reported from the threads that paint them, signals from a thread of
// their own. The actions are called without a lock held.
class StopRequests {
 public:
  struct Actions {
    std::function<void(std::uint64_t window)> close;  // the desktop's close for a window
    std::function<void(platform::Point screen)> click;
  };

  // How long the restarted device is still awaited after a signal held back during the transfer:
  // well past the time a device that restarts normally takes to be judged.
  static constexpr platform::Millis kHeldStopWaitMs = 60000;

  // `restartTimeout`: how long the restarted device is awaited; none: as long as it takes.
  StopRequests(platform::Clock& clock, std::optional<platform::Millis> restartTimeout, Actions actions);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  // A screen was painted: whether it waits for the restarted device, and where its EXIT button
  // is (screen coordinates) when it offers one.
  void Painted(std::uint64_t window, bool awaitingDevice, std::optional<platform::Point> exitAt);

  // A signal asks the run to stop; `held`: it came during the transfer.
  void Signalled(int signal, bool held);

  // What ended the wait for the restarted device, when this did ("SIGTERM"); empty otherwise.
  std::string WaitEndedBy() const;

 private:
  struct Due {
    std::optional<std::uint64_t> close;
    std::optional<platform::Point> click;
  };

  Due CloseWait(std::uint64_t window, std::string cause);  // caller holds mutex_
  Due PressExit();                                         // caller holds mutex_
  void Act(const Due& due) const;
  void WatchTimeout();

  platform::Clock& clock_;
  const Actions actions_;

  mutable std::mutex mutex_;
  platform::Condition changed_;
  std::optional<std::uint64_t> awaiting_;  // the window waiting for the device
  platform::Millis awaitingSince_ = 0;
  std::optional<platform::Millis> waitLimit_;  // how long it may last; none: as long as it takes
  std::string waitLimitCause_;                 // what ends it then, as WaitEndedBy says it
  std::optional<std::uint64_t> verdict_;       // the window offering EXIT, and where
  platform::Point exitAt_{};
  bool endWait_ = false;    // a stop that ends the wait came
  std::string stopCause_;   // its signal's name
  bool atVerdict_ = false;  // a stop came: EXIT on the verdict
  std::set<std::uint64_t> closed_;
  std::set<std::uint64_t> pressed_;
  std::string waitEndedBy_;
  bool finished_ = false;
  platform::Thread timeoutThread_;
};
