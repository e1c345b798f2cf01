// The device object that the result line and `--check --json` share.

#include <gtest/gtest.h>

#include "app/outcome/DeviceJson.h"

namespace {

TEST(DeviceJson, ADeviceThatDidNotAnswerItsQueryHasANullVersion) {
  const DeviceSummary silent{platform::DeviceGroup::A, 0x0076, "/dev/hidraw2", 0, std::nullopt};
  platform::JsonObjectWriter line;
  AddDevice(line, silent);
  EXPECT_EQ(line.Text(),
            R"({"device":{"group":"keyboard","product":"0076","path":"/dev/hidraw2","model":0,"version":null}})");

  platform::JsonObjectWriter none;
  AddDevice(none, std::nullopt);
  EXPECT_EQ(none.Text(), R"({"device":null})");
}

}  // namespace
