#pragma once

// Texts this program shows beyond those of the translation tables (which stay exactly as they
// are), looked up by their English text. The languages are those the program carries tables for.
//
// The English text when the selected table is not one this table has a text for.
const char16_t* TranslatePortText(const char16_t* english);

// The same for the table with this "TEXTFILE" id (for tests).
const char16_t* TranslatePortText(const char16_t* english, int tableId);

// The not-found screen's body when a supported device is present but its node cannot be opened:
// %1 stands for the node, %2 for the system's reason.
inline constexpr char16_t kNoAccessBodyText[] =
    u"A supported product is connected, but\n%1 cannot be opened: %2.\n"
    u"Install the rirud-uvariza package, or copy\n70-rirud-uvariza.rules to /etc/udev/rules.d/ and run\n"
    u"sudo udevadm control --reload-rules\nsudo udevadm trigger --subsystem-match=hidraw\n"
    u"then reconnect it. Press Exit button to exit.";
