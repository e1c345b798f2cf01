#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/TransferFailure.h"
#include "platform/ProgramTexts.h"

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

}  // namespace

// What scripts and files keep is English whatever the language; the person reads it in theirs.
TEST_F(InChinese, TheMachinesLineIsEnglishAndThePersonsIsTranslated) {
  const struct {
    TransferStep step;
    DeviceLink link;
    int result;
    const char* english;
    const char* chinese;  // a part of the person's line
  } cases[] = {
      {{TransferStep::Command::kWriteBlock, 201, 575},
       OpenLink(kReplyAccepted),
       ENODEV,
       "write block 201 of 575 to /dev/hidraw2: No such device",
       "201"},
      {{TransferStep::Command::kStartTransfer},
       OpenLink(kReplyWrongCode),
       1,
       "start transfer to /dev/hidraw2: no acknowledgement: wrong reply code",
       "应答代码错误"},
      {{TransferStep::Command::kWriteBlock, 3, 256},
       DeviceLink{},
       1,
       "write block 3 of 256 to no device: device not open",
       "3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DescribeTransferFailure(c.step, c.link, c.result, Reader::kMachine), c.english);
    const std::string person = DescribeTransferFailure(c.step, c.link, c.result, Reader::kPerson);
    EXPECT_NE(person, c.english);
    EXPECT_NE(person.find(c.chinese), std::string::npos) << person;
    // The C library's own texts reach the person whole, never as question marks.
    EXPECT_EQ(person.find('?'), std::string::npos) << person;
  }
}

TEST_F(InChinese, ErrorTextsForMachinesAreTheCLibrarysEnglish) {
  EXPECT_EQ(platform::ErrorTextFor(Reader::kMachine, ENODEV), "No such device");
  EXPECT_EQ(platform::ErrorTextFor(Reader::kMachine, EACCES), "Permission denied");
  EXPECT_STREQ(platform::TextFor(Reader::kMachine, "start transfer"), "start transfer");
  EXPECT_STRNE(platform::TextFor(Reader::kPerson, "start transfer"), "start transfer");
}
