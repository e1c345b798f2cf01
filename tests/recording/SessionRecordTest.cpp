#include <gtest/gtest.h>

#include <string>

#include "platform/recording/SessionRecord.h"

using namespace platform;

namespace {

HidCall Exchange(HidCallKind kind, int error) {
  HidCall call;
  call.kind = kind;
  call.time = 1234;
  call.thread = 2;
  call.path = "/dev/hidraw2 (usb-1.2:1.2 vid_2d9b&pid_0076&mi_02)";
  call.device = 3;
  call.error = error;
  for (std::size_t i = 0; i < call.report.size(); ++i) call.report[i] = static_cast<std::uint8_t>(i * 7);
  return call;
}

void ExpectSameCall(const HidCall& a, const HidCall& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(a.thread, b.thread);
  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.vendorId, b.vendorId);
  EXPECT_EQ(a.productId, b.productId);
  EXPECT_EQ(a.device, b.device);
  EXPECT_EQ(a.read, b.read);
  EXPECT_EQ(a.write, b.write);
  EXPECT_EQ(a.error, b.error);
  if (a.kind == HidCallKind::Set || a.kind == HidCallKind::Get) {
    EXPECT_EQ(a.report, b.report);
  }
  ASSERT_EQ(a.interfaces.size(), b.interfaces.size());
  for (std::size_t i = 0; i < a.interfaces.size(); ++i) {
    const HidInterfaceInfo& x = a.interfaces[i];
    const HidInterfaceInfo& y = b.interfaces[i];
    EXPECT_EQ(x.path, y.path);
    EXPECT_EQ(x.vendorId, y.vendorId);
    EXPECT_EQ(x.productId, y.productId);
    if (!x.path.empty()) {
      EXPECT_EQ(x.interfaceNumber, y.interfaceNumber);
      EXPECT_EQ(x.inputReportLength, y.inputReportLength);
      EXPECT_EQ(x.featureReportLength, y.featureReportLength);
      EXPECT_EQ(x.serial, y.serial);
    }
  }
}

}  // namespace

TEST(SessionRecord, EveryKindOfCallIsReadBackAsWritten) {
  HidCall list;
  list.kind = HidCallKind::List;
  HidInterfaceInfo protocol;
  protocol.path = "/dev/hidraw2 (usb-1.2:1.2 vid_2d9b&pid_0076&mi_02)";
  protocol.vendorId = 0x2D9B;
  protocol.productId = 0x0076;
  protocol.interfaceNumber = 2;
  protocol.featureReportLength = 65;
  HidInterfaceInfo withSerial = protocol;
  withSerial.path = "/dev/hidraw5 (usb-1.3:1.2 vid_2d9b&pid_0076&mi_02)";
  withSerial.serial = "KB-0042";
  HidInterfaceInfo other;  // another maker's: ids only
  other.vendorId = 0x1A2B;
  other.productId = 0xC0DE;
  list.interfaces = {protocol, withSerial, other};

  HidCall open = Exchange(HidCallKind::Open, 0);
  open.read = true;
  open.write = true;
  HidCall failedOpen = Exchange(HidCallKind::Open, 13);
  failedOpen.device = 0;
  HidCall removal;
  removal.kind = HidCallKind::Removal;
  removal.path = "path with \"quotes\" and \\ backslash";
  HidCall otherArrival;
  otherArrival.kind = HidCallKind::Arrival;
  otherArrival.vendorId = 0x1A2B;
  otherArrival.productId = 0x0001;

  for (const HidCall& call : {list, open, failedOpen, Exchange(HidCallKind::Set, 0), Exchange(HidCallKind::Get, 19),
                              Exchange(HidCallKind::Close, 0), removal, otherArrival}) {
    const std::string line = FormatHidCall(call);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    std::string error;
    const std::optional<HidCall> read = ParseHidCall(line, error);
    ASSERT_TRUE(read) << error << "\n" << line;
    ExpectSameCall(call, *read);
  }
}

namespace {

// Another maker's interfaces, as a listing holds them.
std::string ManyInterfaces(std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) list += std::string(i == 0 ? "" : ",") + R"({"vid":"046d","pid":"c077"})";
  return list;
}

}  // namespace

TEST(SessionRecord, LinesThatAreNotCallsAreRefusedWithTheReason) {
  const std::string report(64 * 3 + 2, '0');  // 64 bytes' worth of hex, no spaces
  const struct {
    std::string line;
    const char* mentions;
  } cases[] = {
      {R"({"t":1,"thread":1})", "\"call\" missing"},
      {R"({"t":1,"thread":1,"call":"reboot"})", "unknown call"},
      {R"({"t":1,"thread":1,"call":"set","path":"p","device":1,"errno":0,"report":")" + report + "\"}", "65 bytes"},
      {R"({"t":1,"thread":1,"call":"get","path":"p","device":"1","errno":0,"report":""})",
       "\"device\" of the wrong type"},
      {R"({"t":1,"thread":1,"call":"list","interfaces":[{"vid":"12345","pid":"0001"}]})", "\"vid\""},
      {R"({"t":1,"thread":1,"call":"open","path":"p","read":true,"write":true,"errno":0,"device":1)", "column"},
      {R"({"t":1.5,"thread":1,"call":"list","interfaces":[]})", "integer"},
      {R"({"t":1,"thread":1,"call":"list","interfaces":[)" + ManyInterfaces(kMaxListedInterfaces + 1) + "]}",
       "\"interfaces\" holds more than 1024"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseHidCall(c.line, error)) << c.line;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
}

TEST(SessionRecord, HeaderNamesTheFormatAndItsVersion) {
  std::string error;
  EXPECT_TRUE(ParseSessionHeader(SessionHeaderLine(), error)) << error;
  EXPECT_NE(SessionHeaderLine().find("\"version\":1"), std::string::npos);
  EXPECT_FALSE(ParseSessionHeader(R"({"recording":"rirud-uvariza HID session","version":2})", error));
  EXPECT_NE(error.find("version 2"), std::string::npos) << error;
  EXPECT_FALSE(ParseSessionHeader(R"({"dialog":"upgrade"})", error));
  EXPECT_NE(error.find("not a session recording"), std::string::npos) << error;
}
