#pragma once

// Texts this program shows beyond those of the translation tables (which stay exactly as they
// are), looked up by their English text. The languages are those the program carries tables for.
//
// The English text when the selected table is not one this table has a text for.
const char16_t* TranslatePortText(const char16_t* english);

// The same for the table with this "TEXTFILE" id (for tests).
const char16_t* TranslatePortText(const char16_t* english, int tableId);

// The name of the program's windows in task bars and window lists: the desktop entry's name.
inline constexpr char16_t kWindowTitle[] = u"Rirud Uvariza Firmware Updater";

// The not-found screen's status line when a supported device is present but its node cannot be
// opened: the product was found, and that is what keeps it from being upgraded.
inline constexpr char16_t kNoAccessStatusText[] = u"KORVEX 6.0\r\n\r\nFound, but cannot be opened";

// The same status line when the cause is known: the first two lines, then the case (one of the
// texts below, %1 standing for the group's name).
inline constexpr char16_t kNoAccessCaseStatusText[] = u"KORVEX 6.0\r\nFound, but cannot be opened:\r\n";
inline constexpr char16_t kRuleMissingStatusText[] = u"no udev rule installed";
inline constexpr char16_t kRuleNotAppliedStatusText[] = u"udev rule not applied yet";
inline constexpr char16_t kNoLogindStatusText[] = u"no logind to grant access";
inline constexpr char16_t kNoSeatStatusText[] = u"this session has no seat";
inline constexpr char16_t kNotInGroupStatusText[] = u"you are not in group %1";
inline constexpr char16_t kGrantedStatusText[] = u"access granted, yet refused";

// The not-found screen's body for that device: %1 stands for the node, %2 for the system's
// reason, %3 for the udev rule that grants access. Only the first two lines may be long: the
// lower ones share the screen's bottom with the EXIT button.
inline constexpr char16_t kNoAccessBodyText[] =
    u"%1 cannot be opened: %2.\nThe udev rule %3\ngives your login access: install\n"
    u"it if it is missing, then unplug\nand reconnect the product.";
