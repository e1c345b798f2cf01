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

// The not-found screen's body when a supported device is present but its node cannot be opened:
// %1 stands for the node, %2 for the system's reason.
// Seven short lines: the lower ones share the screen's bottom with the EXIT button.
inline constexpr char16_t kNoAccessBodyText[] =
    u"A supported product is connected, but\n%1 cannot be opened: %2.\n"
    u"Install the rirud-uvariza package, or as root\ncopy 70-rirud-uvariza.rules to\n"
    u"/etc/udev/rules.d/ and run\nudevadm control --reload-rules\nudevadm trigger -s hidraw";
