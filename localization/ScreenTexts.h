#pragma once

// The English texts of the updater's screens. Each is both what an English screen shows and the
// key under which the translation tables hold its translation (TranslateText), so each is written
// here once and its characters never change: a changed key finds no translation. The front ends
// never compare a translated text to recognise a screen or a button; they read the screen's name
// and its buttons' roles.
namespace screen_text {

inline constexpr char16_t kHeading[] = u"\n\nFIRMWARE UPGRADE ";  // the package's version follows
inline constexpr char16_t kNotFoundStatus[] = u"KORVEX 6.0\r\n\r\nNot Found !";
inline constexpr char16_t kCurrentVersionStatus[] = u"Your KORVEX 6.0\r\nis currently on\r\nVersion ";  // + version
inline constexpr char16_t kNotFoundBody[] =
    u"Your Product can not be Upgraded to the\nlatest Firmware included in this Upgrade\npackage. There is no "
    u"supported product\nconnected to your system\nPress Exit button to exit.";
inline constexpr char16_t kUpToDateBody[] =
    u"Your Product can not be Upgraded.\nYou already have the latest Firmware or newer than\nincluded in this "
    u"Upgrade Package.\nPress Exit button to Exit";
inline constexpr char16_t kOfferBody[] =
    u"With this upgrade package your product\ncan be updated to the latest firmware. \nOnce the upgrade is "
    u"started, it cannot be cancelled or reversed.\r\nUse at your own Risk.";

// The captions of the action button.
inline constexpr char16_t kExit[] = u"EXIT";
inline constexpr char16_t kUpgradeNow[] = u"UPGRADE NOW";

inline constexpr char16_t kTransferMessage[] = u"Transfer in progress ...";
inline constexpr char16_t kTransferBody[] =
    u"Do not disconnect your device until the transfer is complete.\nDisconnecting your device while the "
    u"transfer is in progress may damage your device.";
inline constexpr char16_t kFinalWarningBody[] =
    u"Do Not Disconnect your Device !\nAfter Reprogramming your Device is complete,\nyour Device will restart "
    u"automatically";

// The messages of the wait for the restarted device.
inline constexpr char16_t kReprogramming[] = u"Transfer completed. Reprogramming the device now.\r\n";
inline constexpr char16_t kUnplug[] = u"Transfer completed. Please unplug the device now.\r\n";
inline constexpr char16_t kMouseRestart[] = u"Please wait for your Mouse to restart";
inline constexpr char16_t kKeyboardRestart[] = u"Please wait for your Keyboard to restart";
inline constexpr char16_t kConnect[] = u"Please connect the Device now.\r\n";
inline constexpr char16_t kInitialize[] = u"Waiting for Device Initialize.\r\n";

inline constexpr char16_t kSuccessBody[] = u"\n\nFirmware upgrade was successful!";
inline constexpr char16_t kFailureBody[] =
    u"\n\nFirmware upgrade was NOT successful!\nPlease restart the application and try again.";

// The profile loader's screen.
inline constexpr char16_t kLoadingProfilesHeading[] = u"Loading Profiles";
inline constexpr char16_t kLoadingProfilesStatus[] =
    u"Please wait while Profiles are being loaded from your Vorlan Keyboard";

}  // namespace screen_text
