#pragma once

#include "engine/FirmwareVersion.h"

// What the version query after a device's restart found.
struct RestartQuery {
  enum class Outcome {
    NotCompleted,  // the link is not open, or the exchange did not complete
    Failed,        // the device answered, but its reply was judged bad
    Raised,        // the version is raised over the one first read in this run
    NotRaised,
    // The device found in its place, taken for it only by elimination, reports another model: it
    // is another device, which is left alone from now on, and the wait goes on.
    AnotherDevice,
  };
  Outcome outcome = Outcome::NotCompleted;
  FirmwareVersion version{};  // the version read; meaningful only with versionRead
  bool versionRead = false;   // the answer was clean: Raised or NotRaised
};
