#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/sim/SimulatedStateFile.h"
#include "tests/support/FolderTest.h"

namespace {

using platform::FirmwareVersion;
using platform::ReadSimulatedState;
using platform::WriteSimulatedState;

class SimulatedStateFileTest : public testsupport::FolderTest {
 protected:
  std::string Path() const { return folder_ + "/keyboard.state"; }
  void Put(const std::string& content) const { std::ofstream(Path()) << content; }
};

TEST_F(SimulatedStateFileTest, NoFileYetIsNoVersionAndNoError) {
  const platform::SimulatedState state = ReadSimulatedState(Path());
  EXPECT_FALSE(state.version);
  EXPECT_EQ(state.error, "");
}

TEST_F(SimulatedStateFileTest, AWrittenVersionIsReadBackAndReadableByPeople) {
  ASSERT_EQ(WriteSimulatedState(Path(), FirmwareVersion{6, 0, 0}), "");
  std::ifstream file(Path());
  std::string line;
  std::getline(file, line);
  EXPECT_EQ(line, "6.0.0");
  EXPECT_EQ(ReadSimulatedState(Path()).version, (FirmwareVersion{6, 0, 0}));

  ASSERT_EQ(WriteSimulatedState(Path(), FirmwareVersion{255, 1, 17}), "") << "replaced, not appended";
  EXPECT_EQ(ReadSimulatedState(Path()).version, (FirmwareVersion{255, 1, 17}));
  Put("5.2.1");
  EXPECT_EQ(ReadSimulatedState(Path()).version, (FirmwareVersion{5, 2, 1})) << "the line ending is optional";
}

TEST_F(SimulatedStateFileTest, AnythingButOneVersionLineIsAnErrorNamingTheFile) {
  for (const char* content : {"", "5.2\n", "5.2.1.0\n", "5.2.256\n", "5.2.1\n\n", "five\n", " 5.2.1\n", "5..2\n",
                              "0005.2.1\n", "5.2.1 trailing\n"}) {
    Put(content);
    const platform::SimulatedState state = ReadSimulatedState(Path());
    EXPECT_FALSE(state.version) << content;
    EXPECT_NE(state.error.find(Path()), std::string::npos) << content << ": " << state.error;
  }
  Put(std::string(100, '5'));
  EXPECT_NE(ReadSimulatedState(Path()).error.find(Path()), std::string::npos) << "a long file is not read whole";
}

TEST_F(SimulatedStateFileTest, AFolderOrAnUnwritablePlaceIsNamed) {
  ASSERT_EQ(mkdir(Path().c_str(), 0700), 0);
  EXPECT_NE(ReadSimulatedState(Path()).error.find("is a folder"), std::string::npos)
      << ReadSimulatedState(Path()).error;
  const std::string failure = WriteSimulatedState(folder_ + "/missing/keyboard.state", FirmwareVersion{6, 0, 0});
  EXPECT_NE(failure.find(folder_ + "/missing/keyboard.state"), std::string::npos) << failure;
}

}  // namespace
