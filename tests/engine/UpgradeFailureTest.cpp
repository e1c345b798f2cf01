#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/UpgradeFailure.h"
#include "hid/DeviceLink.h"
#include "platform/text/ProgramTexts.h"

namespace {

using platform::Reader;

// The program's texts in Chinese, from the catalogue built beside the tests, for one test.
class InChinese : public testing::Test {
 protected:
  void SetUp() override { platform::SelectProgramTexts("zh_CN", RIRUD_TEST_LOCALE_DIR); }
  void TearDown() override { platform::SelectProgramTexts("", RIRUD_TEST_LOCALE_DIR); }
};

DeviceLink OpenLink(ReplyError verdict) {
  DeviceLink link;
  link.hid.devicePath = "/dev/hidraw2";
  link.isOpen = true;
  link.replyError = verdict;
  return link;
}

// A link whose last command ended in a failed transfer with `error`.
DeviceLink FailedTransfer(int error) {
  DeviceLink link = OpenLink(kReplyAccepted);
  link.transferErrno = error;
  return link;
}

}  // namespace

// What scripts and files keep is English whatever the language; the person reads it in theirs.
TEST_F(InChinese, TheRecordIsEnglishAndThePersonsLineIsTranslated) {
  const struct {
    UpgradeFailure failure;
    const char* english;
    const char* chinese;  // a part of the person's line
  } cases[] = {
      {CommandFailure("write block", OpenLink(kReplyAccepted), ENODEV, 201, 575),
       "write block 201 of 575 to /dev/hidraw2: No such device", "201"},
      {CommandFailure("start transfer", OpenLink(kReplyWrongCode), 1),
       "start transfer to /dev/hidraw2: no acknowledgement: wrong reply code", "应答代码错误"},
      {CommandFailure("query version", DeviceLink{}, 1), "query version to no device: device not open", "未打开"},
      {CommandFailure("unlock", FailedTransfer(EPERM), EPERM), "unlock to /dev/hidraw2: Operation not permitted",
       "unlock"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure.text, c.english);
    EXPECT_EQ(DescribeUpgradeFailure(c.failure, Reader::kMachine), c.english);
    const std::string person = DescribeUpgradeFailure(c.failure, Reader::kPerson);
    EXPECT_NE(person, c.english);
    EXPECT_NE(person.find(c.chinese), std::string::npos) << person;
    // The C library's own texts reach the person whole, never as question marks.
    EXPECT_EQ(person.find('?'), std::string::npos) << person;
  }
  const UpgradeFailure step = StepFailure("verify version", "/dev/hidraw2", "the device reports 5.0.0");
  EXPECT_EQ(step.text, "verify version for /dev/hidraw2: the device reports 5.0.0");
}

TEST_F(InChinese, ErrorTextsForMachinesAreTheCLibrarysEnglish) {
  EXPECT_EQ(platform::ErrorTextFor(Reader::kMachine, ENODEV), "No such device");
  EXPECT_EQ(platform::ErrorTextFor(Reader::kMachine, EACCES), "Permission denied");
  EXPECT_STREQ(platform::TextFor(Reader::kMachine, "start transfer"), "start transfer");
  EXPECT_STRNE(platform::TextFor(Reader::kPerson, "start transfer"), "start transfer");
}
