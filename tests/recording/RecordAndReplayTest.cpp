// A session with the simulated machine recorded through RecordingHidSystem, then served back by
// ReplayHidSystem: what the program sees must be the same, and anything else must stop the
// replay with a message that says where.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/recording/HidCallText.h"
#include "platform/recording/RecordingHidSystem.h"
#include "platform/recording/ReplayHidSystem.h"
#include "platform/sim/SimulatedHidSystem.h"

using namespace platform;

namespace {

// Vendor id that Session treats as the program's own. Interfaces with it keep their paths in a
// recording, and only its interface 2 is opened.
constexpr std::uint16_t kVendor = 0x2D9B;

// Reads the whole file, byte for byte, into one string, so it can be searched or cut and written
// back.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Fills a feature report with first + i at each index i from 1 on, leaving byte 0 zero. Bytes(1)
// gives 00 02 03 …, and Bytes(2) differs from it in every byte after the first.
FeatureReport Bytes(std::uint8_t first) {
  FeatureReport report{};
  for (std::size_t i = 1; i < report.size(); ++i) report[i] = static_cast<std::uint8_t>(first + i);
  return report;
}

// What a program sees of the HID layer in a short session, as text: every result and every event,
// in order. `meanwhile` runs between the exchanges and the device leaving is seen.
class Session {
 public:
  // Notes, in order, the listing, an open for the description only, and an open for reading and
  // writing with one set and one get. After meanwhile it notes a second open and a second listing.
  // Each result is written as ok or its error text, so any two HidSystems that behave alike give
  // the same lines.
  std::vector<std::string> Run(HidSystem& hid, const std::function<void()>& meanwhile, const FeatureReport& written) {
    // Events are delivered on the HID layer's own thread, which is why Note takes the mutex.
    hid.SetEventHandler([this](const HidEvent& event) {
      Note(std::string(event.kind == HidEventKind::Arrival ? "arrival " : "removal ") + event.path);
    });
    std::string protocol;
    for (const HidInterfaceInfo& info : hid.ListInterfaces()) {
      // Another maker's interface keeps only its ids in a recording.
      Note(info.vendorId == kVendor ? "listed " + info.path + " mi " + std::to_string(info.interfaceNumber)
                                    : "listed another maker's " + std::to_string(info.productId));
      // The last listed interface 2 of kVendor is the one opened. If none is listed, protocol
      // stays empty and the opens note their errors.
      if (info.interfaceNumber == 2 && info.vendorId == kVendor) protocol = info.path;
    }
    int error = 0;
    // An open with neither reading nor writing, used only for the description. The device it
    // returns is dropped at once, and only success or the error is kept.
    Note(std::string("described ") + (hid.Open(protocol, false, false, error) ? "ok" : ErrorText(error)));
    std::unique_ptr<HidDevice> device = hid.Open(protocol, true, true, error);
    Note(std::string("opened ") + (device ? "ok" : ErrorText(error)));
    if (device) {
      Note("set " + ErrorText(device->SetFeature(written)));
      FeatureReport reply{};
      const int got = device->GetFeature(reply);
      Note("get " + ErrorText(got) + " " + HexBytes(reply));
      // The device is closed before meanwhile runs, so the open after it is a fresh one made after
      // the unplug.
      device.reset();
    }
    meanwhile();
    device = hid.Open(protocol, true, true, error);
    Note(std::string("opened again ") + (device ? "ok" : ErrorText(error)));
    Note("listed " + std::to_string(hid.ListInterfaces().size()) + " interfaces");
    // Clearing the handler before seen_ is copied stops late events from changing the lines that
    // are returned.
    hid.SetEventHandler({});
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  // Called from Run's thread and from the event thread, so the lock keeps each push_back whole.
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(line);
  }
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

class RecordAndReplay : public ::testing::Test {
 protected:
  // The name joins the process id and the test's name, so parallel runs, and each test of this
  // suite, get a recording of their own.
  void SetUp() override {
    file_ = testing::TempDir() + "/session-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl";
  }
  void TearDown() override { std::remove(file_.c_str()); }

  // Records the session on a machine with a keyboard and another maker's mouse; the keyboard is
  // pulled out after the first exchanges.
  std::vector<std::string> Record() {
    VirtualClock clock;
    SimulatedHidSystem machine(clock);
    HidInterfaceInfo mouse;
    mouse.path = "/dev/hidraw9 (usb-3.1:1.0 vid_1a2b&pid_c0de&mi_00)";
    mouse.vendorId = 0x1A2B;
    mouse.productId = 0xC0DE;
    // The mouse has another vendor id, so the recording keeps only its ids. It stays plugged in
    // after the keyboard leaves, which is why the last line counts 1 interface.
    machine.AddOtherInterface(mouse);
    auto keyboard = machine.Plug(SimulatedDeviceConfig{});
    std::string error;
    // The recorder wraps the simulated machine: each call Session makes through it reaches the
    // machine and is written to file_.
    auto recorder = RecordingHidSystem::Create(machine, clock, file_, kVendor, error);
    EXPECT_TRUE(recorder) << error;
    if (!recorder) return {};
    clock.SleepFor(1);  // the arrivals reach the recorder
    const auto seen = Session().Run(
        *recorder,
        [&] {
          machine.Unplug(keyboard);
          clock.SleepFor(1);
        },
        Bytes(1));
    machine.Shutdown();
    return seen;
  }

  // Returns null when the file is refused, after the expectation has shown the reason. Callers
  // still assert on the result before using it.
  std::unique_ptr<ReplayHidSystem> Load(Clock& clock) {
    std::string error;
    auto replay = ReplayHidSystem::Load(file_, clock, error);
    EXPECT_TRUE(replay) << error;
    return replay;
  }

  std::string file_;
};

}  // namespace

TEST_F(RecordAndReplay, TheReplayShowsTheProgramWhatTheRecordingSaw) {
  const std::vector<std::string> recorded = Record();
  ASSERT_GE(recorded.size(), 8u);
  EXPECT_EQ(recorded.back(), "listed 1 interfaces") << "only the other maker's mouse is left";

  VirtualClock clock;
  auto replay = Load(clock);
  ASSERT_TRUE(replay);
  // Divergence messages go to standard error, so an empty capture means the replay found nothing
  // different.
  testing::internal::CaptureStderr();
  const std::vector<std::string> replayed = Session().Run(
      *replay, [] {}, Bytes(1));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Events reach the program on their own thread: one that follows a call in the recording may
  // be seen by the replaying program while that call is still returning. The calls, and the
  // events, each come in the recorded order.
  const auto isEvent = [](const std::string& line) {
    return line.starts_with("arrival") || line.starts_with("removal");
  };
  const auto part = [&](const std::vector<std::string>& lines, bool events) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
      if (isEvent(line) == events) kept.push_back(line);
    }
    return kept;
  };
  // Calls and events are compared separately, each in order, because only how the two interleave
  // may differ between recording and replay.
  EXPECT_EQ(part(replayed, false), part(recorded, false));
  EXPECT_EQ(part(replayed, true), part(recorded, true));
  EXPECT_FALSE(replay->Diverged());
}

TEST_F(RecordAndReplay, AnotherMakersInterfaceIsRecordedByItsIdsOnly) {
  // Only the file written by the recording is needed here; the notes are ignored.
  Record();
  const std::string text = ReadFile(file_);
  // The mouse's path, which names hidraw9, must appear nowhere in the file.
  EXPECT_EQ(text.find("hidraw9"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"vid":"1a2b","pid":"c0de"})"), std::string::npos) << text;
  EXPECT_NE(text.find("vid_2d9b&pid_0076&mi_02"), std::string::npos) << "the keyboard keeps its path";
  // rfind from position 0 can only match at the start, so this checks that the file begins with
  // the header line.
  EXPECT_EQ(text.rfind("{\"recording\":\"rirud-uvariza HID session\",\"version\":1}\n", 0), 0u) << text;
}

TEST_F(RecordAndReplay, ADifferentWriteStopsTheReplayAndEveryDeviceIsGoneAfterwards) {
  Record();
  VirtualClock clock;
  auto replay = Load(clock);
  ASSERT_TRUE(replay);
  testing::internal::CaptureStderr();
  const std::vector<std::string> replayed = Session().Run(
      *replay, [] {}, Bytes(2));
  const std::string message = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(replay->Diverged());
  // The message names the device path from the recording, the line in the file, and both byte
  // strings in HexBytes form.
  EXPECT_NE(message.find("feature-report write to /dev/hidraw2"), std::string::npos) << message;
  EXPECT_NE(message.find("where line "), std::string::npos) << message;
  EXPECT_NE(message.find("expected: " + HexBytes(Bytes(1))), std::string::npos) << message;
  EXPECT_NE(message.find("actual:   " + HexBytes(Bytes(2))), std::string::npos) << message;
  // find and rfind agree only when the text occurs once, since the checks above show it is
  // present. So exactly one message is printed, though the calls after it go on failing.
  EXPECT_EQ(message.find("replay of "), message.rfind("replay of ")) << "one message: " << message;
  // The write fails as on a device that was pulled out, and so does everything after it.
  EXPECT_NE(std::find(replayed.begin(), replayed.end(), "set " + ErrorText(ENODEV)), replayed.end());
  // After the divergence the listing is empty, not the recorded 1, as if every device had been
  // pulled out.
  EXPECT_EQ(replayed.back(), "listed 0 interfaces");
}

TEST_F(RecordAndReplay, ACutRecordingEndsBeforeItsLastPartialLine) {
  Record();
  const std::string text = ReadFile(file_);
  const std::size_t get = text.find("\"call\":\"get\"");
  ASSERT_NE(get, std::string::npos);
  // The cut falls 20 bytes after the start of the get call's text, inside its line, so the file
  // ends in a line with no newline.
  WriteFile(file_, text.substr(0, get + 20));  // the program stopped while writing the read

  VirtualClock clock;
  auto replay = Load(clock);
  ASSERT_TRUE(replay);
  testing::internal::CaptureStderr();
  const std::vector<std::string> replayed = Session().Run(
      *replay, [] {}, Bytes(1));
  const std::string message = testing::internal::GetCapturedStderr();
  // The set, on the last whole line, is still served. The get finds no line, and is reported as
  // coming after the end rather than as a broken line.
  EXPECT_NE(std::find(replayed.begin(), replayed.end(), "set ok"), replayed.end()) << "the last whole line is served";
  EXPECT_NE(message.find("feature-report read from /dev/hidraw2"), std::string::npos) << message;
  EXPECT_NE(message.find("after the end of the recording"), std::string::npos) << message;
}

TEST_F(RecordAndReplay, ASecondRecorderLeavesTheFileOfTheFirstAlone) {
  VirtualClock clock;
  SimulatedHidSystem machine(clock);
  machine.Plug(SimulatedDeviceConfig{});
  std::string error;
  // While it lives, the first recorder keeps file_ as its own. A second Create on the same path
  // must fail without touching what the first wrote.
  auto first = RecordingHidSystem::Create(machine, clock, file_, kVendor, error);
  ASSERT_TRUE(first) << error;
  // One call makes the first recorder write, so the comparison below would notice any truncation
  // or write by the second.
  first->ListInterfaces();
  const std::string before = ReadFile(file_);

  EXPECT_FALSE(RecordingHidSystem::Create(machine, clock, file_, kVendor, error));
  EXPECT_NE(error.find("the recording " + file_ + " is being written by another running rirud-uvariza"),
            std::string::npos)
      << error;
  EXPECT_EQ(ReadFile(file_), before);
  // A path whose folder does not exist fails at open, and the error carries both the path and the
  // system's message.
  EXPECT_FALSE(RecordingHidSystem::Create(machine, clock, "/nonexistent-folder/x.jsonl", kVendor, error));
  EXPECT_NE(error.find("cannot create the recording: open /nonexistent-folder/x.jsonl: No such file"),
            std::string::npos)
      << error;
  machine.Shutdown();
}

// A file planted where the recording goes (a shared /tmp, run as root): another user's, a second
// name of a file, or a link. None is written into, and the message says why.
TEST_F(RecordAndReplay, APlantedFileIsNotTakenForTheRecording) {
  VirtualClock clock;
  SimulatedHidSystem machine(clock);
  const std::string target = file_ + ".target";
  const struct {
    const char* name;
    std::function<bool()> plant;  // false: cannot be planted here
    const char* error;
  } cases[] = {
      {"another user's file",
       [&] {
         WriteFile(file_, "planted\n");
         // Only root can give the file to uid 54321; for other users this case returns false and
         // is skipped.
         return ::getuid() == 0 && ::chown(file_.c_str(), 54321, 54321) == 0;
       },
       "belongs to user 54321, who could read the session or hold it up"},
      {"a second name",
       [&] {
         WriteFile(target, "planted\n");
         // A hard link gives the target a second name, so the planted file has a link count of 2.
         return ::link(target.c_str(), file_.c_str()) == 0;
       },
       "has 2 names (hard links)"},
      {"a link",
       [&] {
         WriteFile(target, "planted\n");
         return ::symlink(target.c_str(), file_.c_str()) == 0;
       },
       "is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both names are removed first, so nothing one case planted is left for the next. remove on a
    // link deletes the link, not its target.
    std::remove(file_.c_str());
    std::remove(target.c_str());
    if (!c.plant()) {
      std::printf("skipped: %s cannot be planted by this user\n", c.name);
      continue;
    }
    std::string error;
    EXPECT_FALSE(RecordingHidSystem::Create(machine, clock, file_, kVendor, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // Reading through file_ follows a symbolic link, so in every case the planted text must still
    // be there unchanged.
    std::ifstream planted(file_);
    std::string content((std::istreambuf_iterator<char>(planted)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "planted\n");
  }
  std::remove(target.c_str());
  machine.Shutdown();
}

TEST_F(RecordAndReplay, ABrokenLineInsideTheRecordingIsAnErrorThatNamesIt) {
  Record();
  std::string text = ReadFile(file_);
  const std::size_t second = text.find('\n') + 1;
  text.insert(second + 5, "#");
  WriteFile(file_, text);
  VirtualClock clock;
  std::string error;
  EXPECT_FALSE(ReplayHidSystem::Load(file_, clock, error));
  EXPECT_NE(error.find(file_ + ":2: "), std::string::npos) << error;
  // A file that does not exist fails with the system's message for it.
  EXPECT_FALSE(ReplayHidSystem::Load(file_ + ".missing", clock, error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// Recordings come from users: what is not a file of a recording's size is refused before it is
// read whole, and never waited on.
TEST_F(RecordAndReplay, WhatCannotBeARecordingIsRefusedWithoutBeingHeld) {
  const std::string header = "{\"recording\":\"rirud-uvariza HID session\",\"version\":1}\n";
  const struct {
    const char* name;
    std::function<std::string()> make;  // returns the file to replay
    std::string error;
  } cases[] = {
      {"endless device", [] { return std::string("/dev/zero"); }, "/dev/zero is a character device"},
      {"FIFO",
       [this] {
         // The FIFO has no writer, so an ordinary open for reading would wait forever. Load must
         // refuse it without that wait.
         EXPECT_EQ(mkfifo(file_.c_str(), 0600), 0);
         return file_;
       },
       file_ + " is a FIFO"},
      {"folder", [] { return std::string("/tmp"); }, "/tmp is a folder"},
      {"sparse file past the size limit",
       [&] {
         WriteFile(file_, header);
         // truncate makes the file one byte longer than kMaxRecordingBytes without writing any
         // data, so the size alone has to refuse it.
         EXPECT_EQ(truncate(file_.c_str(), static_cast<off_t>(kMaxRecordingBytes) + 1), 0);
         return file_;
       },
       file_ + ": longer than 64 MiB, not a recording"},
      {"line past the line limit",
       [&] {
         WriteFile(file_, header + std::string(kMaxRecordingLineBytes + 1, ' ') + "\n");
         return file_;
       },
       file_ + ":2: a line longer than 262144 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing file_ first keeps a FIFO or file from an earlier case out of the next one. The
    // cases with fixed paths do not touch file_.
    std::remove(file_.c_str());
    const std::string file = c.make();
    VirtualClock clock;
    std::string error;
    EXPECT_FALSE(ReplayHidSystem::Load(file, clock, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST_F(RecordAndReplay, AnOpenForTheDescriptionFailsAsItFailedWhenRecorded) {
  const std::string path = "/dev/hidraw4 (usb-1:1.2 vid_2d9b&pid_0078&mi_02)";
  // A handwritten recording with one listing of one interface, and one description open that
  // failed with errno 13. The replay must hand that back as EACCES.
  WriteFile(file_,
            "{\"recording\":\"rirud-uvariza HID session\",\"version\":1}\n"
            "{\"t\":0,\"thread\":1,\"call\":\"list\",\"interfaces\":[{\"path\":\"" +
                path +
                "\",\"vid\":\"2d9b\",\"pid\":\"0078\",\"mi\":2,\"input\":0,\"output\":0,\"feature\":65}]}\n"
                "{\"t\":0,\"thread\":1,\"call\":\"open\",\"path\":\"" +
                path + "\",\"read\":false,\"write\":false,\"errno\":13,\"result\":\"Permission denied\"}\n");
  VirtualClock clock;
  auto replay = Load(clock);
  ASSERT_TRUE(replay);
  // A recorded failed description open answers every later open of the same path the same way, not
  // only the first.
  for (int attempt = 0; attempt < 2; ++attempt) {  // however often it is asked
    int error = 0;
    EXPECT_FALSE(replay->Open(path, false, false, error));
    EXPECT_EQ(error, EACCES);
  }
  int error = 0;
  // A path missing from the recorded listing fails with ENOENT. Description opens are not matched
  // against the recording, so this is no divergence.
  EXPECT_FALSE(replay->Open("/dev/hidraw5 (vid_2d9b&pid_0076&mi_02)", false, false, error));
  EXPECT_EQ(error, ENOENT) << "not present at this point";
  EXPECT_FALSE(replay->Diverged()) << "descriptions are not exchanges with the device";
}
