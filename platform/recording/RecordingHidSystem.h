#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/HidSystem.h"

namespace platform {

class SessionWriter;

// Passes every call on to another HID system and writes each one, with its result, to a session
// recording (see SessionRecord.h): the listed interfaces, opens and closes, every feature report
// written and read, and the arrival and removal events. Each line is flushed as it is written, so
// the file is usable up to the last call even if the program is killed.
//
// Only interfaces of `keptVendorId` are recorded with their paths; any other is known in the file
// by its vendor and product ids alone.
class RecordingHidSystem final : public HidSystem {
 public:
  // Creates (or empties) `file` and writes its header line. Returns null and sets `error` to
  // what went wrong (naming the file) when the file cannot be written.
  static std::unique_ptr<RecordingHidSystem> Create(HidSystem& inner, Clock& clock, const std::string& file,
                                                    std::uint16_t keptVendorId, std::string& error);
  ~RecordingHidSystem() override;

  std::vector<HidInterfaceInfo> ListInterfaces() override;
  std::unique_ptr<HidDevice> Open(const std::string& path, bool read, bool write, int& error) override;
  // Asked of the machine and not recorded: a replay has no other processes to tell about.
  std::vector<HidInterfaceHolder> OtherHolders(const std::string& path) override { return inner_.OtherHolders(path); }
  void SetEventHandler(std::function<void(const HidEvent&)> handler) override;
  bool ReportsRemovals() override { return inner_.ReportsRemovals(); }

 private:
  RecordingHidSystem(HidSystem& inner, std::shared_ptr<SessionWriter> writer);

  HidSystem& inner_;
  std::shared_ptr<SessionWriter> writer_;  // shared with the opened devices, which may outlive this
};

}  // namespace platform
