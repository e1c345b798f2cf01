/*
 * Drives UpgradeEngine's detection and reconnection against simulated HID devices through
 * EngineRig, whose host records each screen, quit and waiting dialog as an event string, in order.
 * A test plugs a device into group A or B with a firmware version and model code and may set
 * faults on it. It then calls DetectAndCheck or ReconnectGroupA/B. It compares the events, the
 * dialog setups, the engine's Detection record, the links' state and the requests each device
 * received. The selected translation table, resultShown and the reply check are shared state the
 * tests set or read. NoPermissionHidSystem wraps the rig's HID system so that opens fail with a
 * chosen errno.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/AccessProblem.h"
#include "engine/ResultShown.h"
#include "localization/ScreenTexts.h"
#include "localization/TranslateText.h"
#include "tests/engine/EngineRig.h"
#include "tests/support/NoPermissionHidSystem.h"

namespace {

using platform::DeviceGroup;
using platform::FirmwareVersion;
using Events = std::vector<std::string>;
using testsupport::NoPermissionHidSystem;

// Command codes as the simulated device records them; tests count a device's requests by these
// through RequestsWithCode.
constexpr std::uint8_t kUnlock = 19;
constexpr std::uint8_t kQuery = 17;

// The English table's forms of the program's texts.
const std::u16string kHeading = u"\n\nFIRMWARE UPGRADE 6.0.0";
// The up-to-date and offer screens' status line begins with this; the device's version follows it
// as " a.b.c".
const std::u16string kCurrentVersion = u"Your KORVEX 6.0\r\nis currently on\r\nversion";

struct DetectAndCheckTest : testing::Test {
  // Plugs into group A with model code 5, the fourth field DeviceInfo later shows, and product id
  // 0x0076 unless another is given.
  std::shared_ptr<platform::SimulatedDevice> Keyboard(FirmwareVersion firmware, std::uint16_t productId = 0x0076) {
    return rig.Plug(DeviceGroup::A, productId, firmware, 5);
  }

  EngineRig rig;
};

TEST_F(DetectAndCheckTest, NoDeviceShowsNotFoundAndQuits) {
  // The arguments are showWaiting, query and a delay; here both flags are on and nothing is
  // plugged.
  rig.engine.DetectAndCheck(true, true, 0);

  EXPECT_EQ(rig.host.Events(), (Events{"dialog:NotFound", "quit"}));
  const UpgradeDialogSetup setup = rig.host.Dialogs().at(0);
  EXPECT_EQ(setup.headingText, kHeading);
  EXPECT_EQ(setup.statusText, u"KORVEX 6.0\r\n\r\nNot found !");
  ASSERT_TRUE(setup.messageText.has_value());
  EXPECT_EQ(*setup.messageText, u"");
  EXPECT_EQ(setup.bodyText,
            u"Your product can not be upgraded to the\nlatest firmware included in this upgrade\n"
            u"package. There is no supported product\nconnected to your system\n"
            u"Press exit button to close.");
  EXPECT_EQ(setup.buttonCaption, u"EXIT");
  EXPECT_EQ(setup.exitOnly, 1);
  EXPECT_EQ(setup.engine, &rig.engine);
  // No device was found, so there is no current link, though both group links are still handed to
  // the dialog.
  EXPECT_EQ(setup.currentLink, nullptr);
  EXPECT_EQ(setup.linkA, &rig.engine.Link(DeviceGroup::A));
  EXPECT_EQ(setup.linkB, &rig.engine.Link(DeviceGroup::B));
  ASSERT_TRUE(setup.progressRange.has_value());
  EXPECT_EQ(setup.progressRange->low, 0);
  EXPECT_EQ(setup.progressRange->high, 575);
  // Set once a result screen was shown; the waiting-dialog tests check that it stays false when
  // none was.
  EXPECT_TRUE(resultShown);
}

TEST_F(DetectAndCheckTest, OtherMakersInterfacesAreNotADevice) {
  platform::HidInterfaceInfo other;
  other.path = "/dev/hidraw9 (usb-other vid_046d&pid_c077&mi_02)";
  other.vendorId = 0x046D;
  other.productId = 0xC077;
  other.interfaceNumber = 2;
  // A non-matching vendor and product on the HID list must be skipped, giving the same events as
  // an empty list.
  rig.hid.AddOtherInterface(other);
  rig.engine.DetectAndCheck(true, true, 0);
  EXPECT_EQ(rig.host.Events(), (Events{"dialog:NotFound", "quit"}));
}

TEST(DetectAndCheck, SameOrNewerFirmwareIsUpToDate) {
  // Each version is at or above the 6.0.0 that the heading names, so every one gets the up-to-date
  // screen.
  for (const FirmwareVersion version : {FirmwareVersion{6, 0, 0}, FirmwareVersion{6, 0, 1}, FirmwareVersion{7, 0, 0}}) {
    EngineRig rig;
    rig.Plug(DeviceGroup::A, 0x0076, version, 5);
    rig.engine.DetectAndCheck(true, true, 0);

    // Builds " 6.0.1" and the like digit by digit; this only works because every component here is
    // 0 to 9.
    const std::u16string shown = u" " + std::u16string(1, u'0' + version[0]) + u"." +
                                 std::u16string(1, u'0' + version[1]) + u"." + std::u16string(1, u'0' + version[2]);
    SCOPED_TRACE(std::string(shown.begin(), shown.end()));
    EXPECT_EQ(rig.host.Events(), (Events{"dialog:UpToDate", "quit"}));
    const UpgradeDialogSetup setup = rig.host.Dialogs().at(0);
    EXPECT_EQ(setup.headingText, kHeading);
    EXPECT_EQ(setup.statusText, kCurrentVersion + shown);
    EXPECT_FALSE(setup.messageText.has_value());
    EXPECT_EQ(setup.bodyText,
              u"Your product can not be upgraded.\nYou already have the latest firmware or newer "
              u"than\nincluded in this upgrade package.\nPress exit button to close");
    EXPECT_EQ(setup.buttonCaption, u"EXIT");
    EXPECT_EQ(setup.exitOnly, 1);
    EXPECT_EQ(setup.currentLink, &rig.engine.Link(DeviceGroup::A));
    EXPECT_FALSE(setup.progressRange.has_value());
    // CheckFirmware on group A's link returns true for each of these versions, agreeing with the
    // screen shown.
    EXPECT_TRUE(rig.engine.CheckFirmware(&rig.engine.Link(DeviceGroup::A)));
  }
}

TEST_F(DetectAndCheckTest, OlderFirmwareIsOfferedTheUpgrade) {
  // 5.255.255 sorts below 6.0.0 by its first part, whatever its other parts hold.
  const auto device = Keyboard({5, 255, 255});
  rig.engine.DetectAndCheck(true, true, 0);

  // The offer screen quits after itself, and detection once more after it.
  EXPECT_EQ(rig.host.Events(), (Events{"dialog:Offer", "quit", "quit"}));
  const UpgradeDialogSetup setup = rig.host.Dialogs().at(0);
  EXPECT_EQ(setup.headingText, kHeading);
  EXPECT_EQ(setup.statusText, kCurrentVersion + u" 5.255.255");
  EXPECT_FALSE(setup.messageText.has_value());
  EXPECT_EQ(setup.bodyText,
            u"With this upgrade package your product\ncan be updated to the latest firmware. \n"
            u"Once the upgrade is started, it cannot be cancelled or reversed.\r\n"
            u"Use at your own risk.");
  EXPECT_EQ(setup.buttonCaption, u"UPGRADE NOW");
  EXPECT_EQ(setup.exitOnly, 0);
  EXPECT_EQ(setup.engine, &rig.engine);
  EXPECT_EQ(setup.currentLink, &rig.engine.Link(DeviceGroup::A));
  EXPECT_EQ(setup.linkA, &rig.engine.Link(DeviceGroup::A));
  EXPECT_EQ(setup.linkB, &rig.engine.Link(DeviceGroup::B));
  ASSERT_TRUE(setup.progressRange.has_value());
  EXPECT_EQ(setup.progressRange->high, 575);

  // DeviceInfo holds the three version parts followed by the model code passed to Keyboard.
  EXPECT_EQ(rig.engine.Detection().deviceInfo, (DeviceInfo{5, 255, 255, 5}));
  EXPECT_EQ(rig.engine.Detection().firstVersion, (FirmwareVersion{5, 255, 255}));
  EXPECT_TRUE(rig.engine.Detection().firstVersionSet);
  EXPECT_TRUE(rig.engine.Link(DeviceGroup::A).isOpen);
  EXPECT_FALSE(rig.engine.Link(DeviceGroup::B).isOpen);
  // Unlock, then the query: nothing else reached the device.
  const auto requests = device->Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, kUnlock);
  EXPECT_EQ(requests[1].code, kQuery);
  // Only one unlock and one query were sent in total, so neither was retried on a clean exchange.
  EXPECT_EQ(RequestsWithCode(*device, kUnlock).size() + RequestsWithCode(*device, kQuery).size(), 2u);
}

TEST_F(DetectAndCheckTest, NoWaitingDialogAfterTheOfferScreenWasClosed) {
  Keyboard({5, 2, 1});
  // The upgrade dialog reconnects after the device restarted, which clears resultShown.
  rig.host.onDialog = [this](const UpgradeDialogSetup& setup) {
    // Reconnects without waiting or query from inside the offer; the event list shows that
    // DetectAndCheck starts no waiting dialog of its own afterwards.
    if (setup.screen == UpgradeScreen::Offer) rig.engine.ReconnectGroupA(false, false, 0);
    return 3;
  };
  rig.engine.DetectAndCheck(true, true, 0);

  EXPECT_EQ(rig.host.Events(), (Events{"dialog:Offer", "quit", "quit"}));
}

TEST_F(DetectAndCheckTest, TextsFollowTheSelectedTable) {
  // Selecting a table and resetting makes TranslateText rebuild from it; table 4008 gives the
  // Chinese texts expected below.
  TranslationSettings.SelectedTableId = 4008;
  ResetTranslationTableForTesting();
  Keyboard({5, 0, 0});
  rig.engine.DetectAndCheck(true, true, 0);
  const UpgradeDialogSetup setup = rig.host.Dialogs().at(0);
  EXPECT_EQ(setup.headingText, u"\n\n固件升级 6.0.0");
  EXPECT_EQ(setup.statusText, u"您的 KORVEX 6.0\r\n正在使用\r\n版本 5.0.0");
  EXPECT_EQ(setup.buttonCaption, u"点击升级");
}

TEST_F(DetectAndCheckTest, MouseIsOfferedOnItsOwnLink) {
  // Group B with product 0x0079 and model code 7; only B's link is opened and made current.
  const auto mouse = rig.Plug(DeviceGroup::B, 0x0079, {2, 1, 0}, 7);
  rig.engine.DetectAndCheck(true, true, 0);
  EXPECT_EQ(rig.host.Events(), (Events{"dialog:Offer", "quit", "quit"}));
  EXPECT_EQ(rig.host.Dialogs().at(0).currentLink, &rig.engine.Link(DeviceGroup::B));
  EXPECT_TRUE(rig.engine.Link(DeviceGroup::B).isOpen);
  EXPECT_FALSE(rig.engine.Link(DeviceGroup::A).isOpen);
  EXPECT_EQ(rig.engine.Detection().deviceInfo, (DeviceInfo{2, 1, 0, 7}));
  // For the mouse the first version comes from the report the screen was chosen by.
  EXPECT_EQ(rig.engine.Detection().firstVersion, (FirmwareVersion{2, 1, 0}));
}

TEST(DetectAndCheck, FirstReportedVersionSwitchesTheReplyCheck) {
  struct Case {
    FirmwareVersion version;
    bool checked;
  };
  // Versions 1.3.7 and 2.4.9 turn the check on; 1.3.6, 1.4.6 and 2.0.0 leave it off, even though
  // 2.0.0 lies between the two that turn it on. A fresh rig per case and false cases after true
  // ones show that the setting does not carry over between cases.
  for (const Case c : {Case{{1, 3, 7}, true}, Case{{2, 4, 9}, true}, Case{{2, 0, 0}, false}, Case{{1, 4, 6}, false},
                       Case{{1, 3, 6}, false}}) {
    SCOPED_TRACE(testing::Message() << int(c.version[0]) << "." << int(c.version[1]) << "." << int(c.version[2]));
    EngineRig rig;
    rig.Plug(DeviceGroup::A, 0x0076, c.version, 5);
    rig.engine.DetectAndCheck(true, true, 0);
    EXPECT_EQ(ReplyCheckEnabled(), c.checked);
  }
}

TEST_F(DetectAndCheckTest, KeyboardAndMouseTogetherHandleOnlyTheKeyboard) {
  const auto keyboard = Keyboard({5, 0, 0}, 0x0076);
  const auto mouse = rig.Plug(DeviceGroup::B, 0x0078, {5, 0, 0}, 7);
  // With both groups present only group A is handled: the mouse's link stays closed and it
  // receives no request at all.
  rig.engine.DetectAndCheck(true, true, 0);
  EXPECT_EQ(rig.host.Events(), (Events{"dialog:Offer", "quit", "quit"}));
  EXPECT_EQ(rig.host.Dialogs().at(0).currentLink, &rig.engine.Link(DeviceGroup::A));
  EXPECT_FALSE(rig.engine.Link(DeviceGroup::B).isOpen);
  EXPECT_TRUE(mouse->Requests().empty());
  EXPECT_FALSE(keyboard->Requests().empty());
}

TEST_F(DetectAndCheckTest, WithoutQueryOnlyTheWaitingDialogIsStarted) {
  Keyboard({5, 0, 0});
  // Without the query, detection stops at starting the waiting dialog; no screen and no quit
  // follow.
  rig.engine.DetectAndCheck(true, false, 0);
  EXPECT_EQ(rig.host.Events(), (Events{"waiting"}));
}

TEST_F(DetectAndCheckTest, FailedFirstQueryStartsTheWaitingDialog) {
  const auto device = Keyboard({5, 0, 0});
  platform::SimulatedFaults faults;
  // The device never answers, so the first query fails, the waiting dialog gets the current link,
  // and Detection keeps all zeros.
  faults.noResponse = true;
  device->SetFaults(faults);
  rig.engine.DetectAndCheck(true, true, 0);

  EXPECT_EQ(rig.host.Events(), (Events{"waiting"}));
  const WaitingDialogSetup setup = rig.host.Waitings().at(0);
  EXPECT_EQ(setup.engine, &rig.engine);
  EXPECT_EQ(setup.currentLink, &rig.engine.Link(DeviceGroup::A));
  EXPECT_EQ(setup.linkA, &rig.engine.Link(DeviceGroup::A));
  EXPECT_EQ(setup.linkB, &rig.engine.Link(DeviceGroup::B));
  EXPECT_EQ(setup.backgroundId, 648);
  EXPECT_EQ(setup.headingText, u"Loading Profiles");
  EXPECT_EQ(setup.statusText, u"Please wait while Profiles are being loaded from your Vorlan Keyboard");
  EXPECT_EQ(setup.fontFace, u"Arial");
  EXPECT_EQ(setup.delayLow, 0);
  EXPECT_EQ(setup.delayHigh, 5000);
  EXPECT_EQ(rig.engine.Detection().deviceInfo, (DeviceInfo{0, 0, 0, 0}));
  EXPECT_FALSE(resultShown);

  // Without showWaiting nothing at all is shown.
  EngineRig quiet;
  // The same failure with showWaiting off records no event at all.
  quiet.Plug(DeviceGroup::A, 0x0076, {5, 0, 0}, 5)->SetFaults(faults);
  quiet.engine.DetectAndCheck(false, true, 0);
  EXPECT_TRUE(quiet.host.Events().empty());
}

// The waiting dialog's query thread runs beside detection, as the real dialog's does.
TEST_F(DetectAndCheckTest, WaitingDialogRetriesTheQueryOnItsThread) {
  const auto device = Keyboard({4, 0, 200});
  platform::SimulatedFaults faults;
  // 100 attempts of 20 reads each are all spoiled for the query command only, so detection's query
  // fails and the retry on the thread is clean.
  faults.badAcknowledgements = 100 * 20;  // every read of the first query's 100 attempts
  faults.badAcknowledgementCommand = kQuery;
  device->SetFaults(faults);

  platform::Thread queryThread;
  bool queried = false;
  rig.host.onWaiting = [&](const WaitingDialogSetup& setup) {
    // The thread is started from the waiting hook and copies setup, so it outlives the hook's
    // call; Join waits for it before any check.
    queryThread = rig.clock.StartThread([&, setup] { queried = setup.engine->QueryAndCheck(setup.currentLink); });
  };
  rig.engine.DetectAndCheck(true, true, 0);
  queryThread.Join();

  EXPECT_FALSE(queried);  // the offer screen was shown, which ends in false
  EXPECT_EQ(rig.host.Events(), (Events{"waiting", "dialog:Offer", "quit"}));
  EXPECT_TRUE(resultShown);
  // The retried query is the first clean one: it decides the model and first version.
  EXPECT_EQ(rig.engine.Detection().deviceInfo, (DeviceInfo{4, 0, 200, 5}));
  EXPECT_EQ(rig.engine.Detection().firstVersion, (FirmwareVersion{4, 0, 200}));
}

TEST_F(DetectAndCheckTest, QueryAndCheckNeedsAnOpenLink) {
  // A null link and a link that was never opened both give false without showing anything.
  EXPECT_FALSE(rig.engine.QueryAndCheck(nullptr));
  EXPECT_FALSE(rig.engine.QueryAndCheck(&rig.engine.Link(DeviceGroup::A)));
  EXPECT_TRUE(rig.host.Events().empty());
}

TEST_F(DetectAndCheckTest, ResponseFailingItsChecksRecordsNothing) {
  const auto device = Keyboard({1, 4, 9});
  platform::SimulatedFaults faults;
  faults.responseWrongSequence = true;
  device->SetFaults(faults);
  rig.engine.DetectAndCheck(true, true, 0);

  // The exchange reports success after acknowledging the bad response, but its bytes decide
  // nothing: no screen, no recorded model or version, and the waiting dialog takes over.
  EXPECT_EQ(rig.engine.Link(DeviceGroup::A).replyError, kReplyWrongSequence);
  EXPECT_EQ(rig.engine.Detection().deviceInfo, (DeviceInfo{0, 0, 0, 0}));
  EXPECT_EQ(rig.engine.Detection().firstVersion, (FirmwareVersion{0, 0, 0}));
  EXPECT_FALSE(rig.engine.Detection().firstVersionSet);
  EXPECT_FALSE(ReplyCheckEnabled());
  EXPECT_EQ(rig.host.Events(), (Events{"quit", "waiting"}));
  // Every one of the 100 query attempts was made before detection gave up on the response.
  EXPECT_EQ(RequestsWithCode(*device, kQuery).size(), 100u);
}

TEST_F(DetectAndCheckTest, ZeroVersionIsRecordedAgainByALaterQuery) {
  const auto first = Keyboard({0, 0, 0});
  // A zero version is stored with its model code, but, as the reconnect below shows, it does not
  // count as recorded.
  rig.engine.DetectAndCheck(false, true, 0);
  EXPECT_EQ(rig.engine.Detection().deviceInfo, (DeviceInfo{0, 0, 0, 5}));

  // The keyboard comes back with a real version and another model code.
  rig.hid.Unplug(first);
  const auto second = rig.Plug(DeviceGroup::A, 0x0076, {3, 1, 4}, 6);
  rig.engine.ReconnectGroupA(false, true, 0);
  EXPECT_EQ(rig.engine.Detection().deviceInfo, (DeviceInfo{3, 1, 4, 6}));

  // Once a version is recorded it stays for the run.
  rig.hid.Unplug(second);
  rig.Plug(DeviceGroup::A, 0x0076, {4, 2, 2}, 7);
  rig.engine.ReconnectGroupA(false, true, 0);
  // After 3.1.4 with model 6 was recorded, the 4.2.2 keyboard with model 7 changes nothing.
  EXPECT_EQ(rig.engine.Detection().deviceInfo, (DeviceInfo{3, 1, 4, 6}));
}

TEST_F(DetectAndCheckTest, DeviceThatCannotBeOpenedShowsNotFound) {
  const auto device = Keyboard({5, 0, 0});
  // The wrapper refuses opens with its default error; a new engine on it shares the rig's clock
  // and host, so the rig's events apply.
  NoPermissionHidSystem noPermission(rig.hid);
  UpgradeEngine engine(rig.clock, noPermission, rig.host);
  engine.DetectAndCheck(true, true, 0);
  EXPECT_EQ(rig.host.Events(), (Events{"dialog:NotFound", "quit"}));
  EXPECT_FALSE(engine.Link(DeviceGroup::A).isOpen);
  // The node was never opened, so the device got no request.
  EXPECT_TRUE(device->Requests().empty());
}

// A node the user may not open is named on the not-found screen, whose status line says the
// product was found, with the rule that grants access, in the selected language; a node that fails
// otherwise keeps the usual texts.
TEST_F(DetectAndCheckTest, NodeWithoutPermissionIsNamedOnTheNotFoundScreen) {
  // EACCES with table 4000 and EPERM with table 4008; both errors count as a permission problem,
  // and the texts follow the selected table.
  const struct {
    int error;
    int tableId;
    std::u16string expectedStatus;
    std::u16string expectedBody;
  } cases[] = {
      {EACCES, 4000, u"KORVEX 6.0\r\n\r\nFound, but cannot be opened",
       u"/dev/hidraw2 cannot be opened: Permission denied.\nThe udev rule packaging/70-rirud-uvariza.rules\n"
       u"gives your login access: install\nit if it is missing, then unplug\nand reconnect the product."},
      {EPERM, 4008, u"已找到 KORVEX 6.0\r\n\r\n但无法打开",
       u"无法打开 /dev/hidraw2：Operation not permitted。\nudev 规则 packaging/70-rirud-uvariza.rules\n"
       u"为您的登录授予访问权限：如缺少，\n请先安装，然后拔下并重新连接\n该产品。"},
  };
  const auto device = Keyboard({5, 0, 0});
  for (const auto& c : cases) {
    TranslationSettings.SelectedTableId = c.tableId;
    ResetTranslationTableForTesting();
    NoPermissionHidSystem noPermission(rig.hid, c.error);
    RecordingHost host;
    UpgradeEngine engine(rig.clock, noPermission, host);
    // Time on the rig's clock, to show that detection waited at least a second before reporting
    // the refusal.
    const platform::Millis start = rig.clock.Now();
    testing::internal::CaptureStderr();
    engine.DetectAndCheck(true, true, 0);
    // The test runs from the build folder, not from an installed package.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "rirud-uvariza: open /dev/hidraw2: " + std::string(std::strerror(c.error)) +
                  "; the udev rule packaging/70-rirud-uvariza.rules gives your login access to the device: "
                  "install it if it is missing (see rirud-uvariza(1)), then unplug and reconnect the device\n");
    EXPECT_GE(rig.clock.Now() - start, 1000) << "udev was given its moment to apply the rules";
    ASSERT_EQ(host.Dialogs().size(), 1u);
    EXPECT_EQ(host.Dialogs()[0].screen, UpgradeScreen::NotFound);
    EXPECT_EQ(host.Dialogs()[0].statusText, c.expectedStatus);
    EXPECT_EQ(host.Dialogs()[0].bodyText, c.expectedBody);
    ASSERT_TRUE(engine.Detection().accessProblem);
    EXPECT_EQ(engine.Detection().accessProblem->node, "/dev/hidraw2");
    EXPECT_EQ(engine.Detection().accessProblem->error, c.error);
    EXPECT_FALSE(engine.Detection().detected);
  }
  EXPECT_TRUE(device->Requests().empty());

  SelectEnglishTable();
  // EIO is a failure to open, but not a permission problem, so no access problem is recorded and
  // the usual not-found texts stay.
  NoPermissionHidSystem failing(rig.hid, EIO);
  UpgradeEngine engine(rig.clock, failing, rig.host);
  engine.DetectAndCheck(true, true, 0);
  EXPECT_FALSE(engine.Detection().accessProblem) << "only a permission problem is one";
  ASSERT_FALSE(rig.host.Dialogs().empty());
  EXPECT_EQ(rig.host.Dialogs().back().statusText, TranslateText(screen_text::kNotFoundStatus));
  EXPECT_NE(rig.host.Dialogs().back().bodyText.find(u"There is no supported product"), std::u16string::npos)
      << "EIO keeps the usual text";
}

// The rule is named where the user has it: beside udev's rules for an installed program (one under
// /usr), in the source tree for one run from where it was built.
TEST(UdevRule, IsTheInstalledOneOnlyForAProgramUnderUsr) {
  const std::string installed = RIRUD_INSTALLED_UDEV_RULE_FOR_TEST;
  EXPECT_TRUE(installed.starts_with("/") && installed.ends_with("/rules.d/70-rirud-uvariza.rules")) << installed;
  EXPECT_EQ(UdevRuleFor("/usr/bin/rirud-uvariza"), installed);
  EXPECT_EQ(UdevRuleFor("/usr/local/bin/rirud-uvariza"), installed);
  // An empty path, and a path that only contains /usr further along, both count as not installed.
  for (const char* elsewhere : {"/home/me/src/rirud-uvariza/build/app/rirud-uvariza", "", "/opt/usr/bin/x"}) {
    EXPECT_EQ(UdevRuleFor(elsewhere), "packaging/70-rirud-uvariza.rules") << elsewhere;
  }
}

// udev may list a new node a moment before its access rules apply: a refusal that passes is
// neither advice nor an access problem, and the device is used once it opens.
TEST_F(DetectAndCheckTest, NodeRefusedOnlyWhileUdevSetsItUpIsUsedWithoutAdvice) {
  const auto device = Keyboard({5, 0, 0});
  // The third argument limits the refusals, so within one DetectAndCheck the node opens and the
  // device is unlocked.
  NoPermissionHidSystem settling(rig.hid, EACCES, 3);
  UpgradeEngine engine(rig.clock, settling, rig.host);
  testing::internal::CaptureStderr();
  engine.DetectAndCheck(true, true, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(engine.Detection().accessProblem);
  EXPECT_EQ(rig.host.Events(), (Events{"dialog:Offer", "quit", "quit"}));
  EXPECT_TRUE(engine.Link(DeviceGroup::A).isOpen);
  EXPECT_TRUE(device->Unlocked());
}

// The poll after an upgrade meets a refused node on one tick: only a refusal still there on a
// later tick, a second or more on, is advice, and it is given once.
TEST_F(DetectAndCheckTest, ReconnectAdvisesOnlyOnANodeThatStaysRefused) {
  const auto device = Keyboard({5, 0, 0});
  NoPermissionHidSystem noPermission(rig.hid);
  UpgradeEngine engine(rig.clock, noPermission, rig.host);
  std::vector<std::string> said;
  // Delays of 0 and 500 ms stay quiet; the first 2000 ms attempt advises; the repeat stays quiet
  // because the advice is given only once.
  for (const platform::Millis delay : {0, 500, 2000, 2000}) {
    testing::internal::CaptureStderr();
    engine.ReconnectGroupA(false, false, delay);
    said.push_back(testing::internal::GetCapturedStderr());
    EXPECT_FALSE(engine.Link(DeviceGroup::A).isOpen);
  }
  EXPECT_EQ(said[0], "");
  EXPECT_EQ(said[1], "") << "half a second on, udev may still be at work";
  EXPECT_NE(said[2].find("open /dev/hidraw2: Permission denied; the udev rule"), std::string::npos) << said[2];
  EXPECT_EQ(said[3], "") << "said once";
  // Every attempt was refused, so the device never saw a request.
  EXPECT_TRUE(device->Requests().empty());
}

struct ReconnectTest : testing::Test {
  EngineRig rig;
};

TEST_F(ReconnectTest, WithoutQueryOrWaitingReducesToWaitFindOpenUnlock) {
  const auto keyboard = rig.Plug(DeviceGroup::A, 0x00B4, {5, 0, 0}, 5);
  const auto mouse = rig.Plug(DeviceGroup::B, 0x007A, {5, 0, 0}, 7);
  // Set beforehand to show that a reconnect clears it.
  resultShown = true;

  const platform::Millis before = rig.clock.Now();
  // The delay is waited out on the rig's clock before the search: at least 20000 ms pass.
  rig.engine.ReconnectGroupA(false, false, 20000);
  EXPECT_GE(rig.clock.Now() - before, 20000);
  EXPECT_TRUE(rig.engine.Link(DeviceGroup::A).isOpen);
  EXPECT_EQ(rig.engine.Link(DeviceGroup::A).sequence, 0);  // the unlock starts the count over
  EXPECT_TRUE(keyboard->Unlocked());

  rig.engine.ReconnectGroupB(false, false, 7000);
  EXPECT_TRUE(rig.engine.Link(DeviceGroup::B).isOpen);
  EXPECT_TRUE(mouse->Unlocked());

  for (const auto& device : {keyboard, mouse}) {
    const auto requests = device->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Without query or waiting, the unlock is the only request either device gets.
    EXPECT_EQ(requests[0].code, kUnlock);
  }
  EXPECT_TRUE(rig.host.Events().empty());
  EXPECT_FALSE(resultShown);
  EXPECT_EQ(rig.engine.Detection().deviceInfo, (DeviceInfo{0, 0, 0, 0}));
}

TEST_F(ReconnectTest, EachGroupSearchesOnlyItsOwnDevices) {
  // A group B mouse alone leaves group A's search empty, and vice versa after the swap; neither
  // reconnect shows anything.
  const auto mouse = rig.Plug(DeviceGroup::B, 0x0078, {5, 0, 0}, 7);
  rig.engine.ReconnectGroupA(false, false, 0);
  EXPECT_FALSE(rig.engine.Link(DeviceGroup::A).isOpen);
  EXPECT_TRUE(mouse->Requests().empty());

  rig.hid.Unplug(mouse);
  rig.Plug(DeviceGroup::A, 0x0076, {5, 0, 0}, 5);
  rig.engine.ReconnectGroupB(false, false, 0);
  EXPECT_FALSE(rig.engine.Link(DeviceGroup::B).isOpen);
  EXPECT_TRUE(rig.host.Events().empty());
}

TEST_F(ReconnectTest, RefusedUnlockShowsAndAsksNothingMore) {
  const auto keyboard = rig.Plug(DeviceGroup::A, 0x0076, {5, 0, 0}, 5);
  platform::SimulatedFaults faults;
  faults.badAcknowledgements = platform::kForever;
  // Every unlock reply carries a non-zero status, so all 100 attempts fail, and no query and no
  // event follow.
  faults.badAcknowledgementKind = platform::SimulatedBadAck::NonZeroStatus;
  faults.badAcknowledgementCommand = kUnlock;
  keyboard->SetFaults(faults);
  rig.engine.ReconnectGroupA(true, true, 0);
  EXPECT_EQ(RequestsWithCode(*keyboard, kUnlock).size(), 100u);
  EXPECT_TRUE(RequestsWithCode(*keyboard, kQuery).empty());
  EXPECT_TRUE(rig.host.Events().empty());
}

TEST_F(ReconnectTest, WithQueryAndWaitingLeavesTheCheckToTheWaitingDialog) {
  rig.Plug(DeviceGroup::A, 0x0076, {5, 0, 0}, 5);
  // With query and waiting on, a clean query records the device, and only the waiting dialog is
  // started.
  rig.engine.ReconnectGroupA(true, true, 0);
  // A clean query clears resultShown, so the waiting dialog takes over the check.
  EXPECT_EQ(rig.host.Events(), (Events{"waiting"}));
  EXPECT_EQ(rig.engine.Detection().deviceInfo, (DeviceInfo{5, 0, 0, 5}));
}

}  // namespace
