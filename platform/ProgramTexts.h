#pragma once

#include <string>
#include <string_view>

// The program's own texts in the user's language: messages on standard error, the terminal's
// prompts, progress and waiting lines, the result line for people, the access advice, the
// outputs of --check, --list and --history for people, and --help. (The dialogs' texts come from
// the translation tables instead, and JSON stays English.)
//
// Every such text is written in English in the source, inside _("...") where it is used, or
// N_("...") where it is only declared and _() is applied later; platform::Warn looks its format
// up itself. scripts/update-po.sh collects them into po/, and a test fails while po/zh_CN.po
// lacks a translation for one. The catalogue is gettext's: the .mo files of the domain
// "rirud-uvariza" under LOCALE_DIR/LANG/LC_MESSAGES/.
#define _(english) ::platform::ProgramText(english)
#define N_(english) english

namespace platform {

// The catalogue domain, and the name of the .mo files.
inline constexpr char kTextDomain[] = "rirud-uvariza";

// Makes the program's texts speak `language` ("zh_CN"; empty: the English of the source) from the
// catalogues under `localeDir`. The language is the program's own choice, made as for the
// dialogs' tables; it holds whether or not the machine has a locale of that name generated. Call
// it at start-up, before other threads start.
void SelectProgramTexts(std::string_view language, const std::string& localeDir);

// The language SelectProgramTexts chose; empty for English.
std::string_view ProgramTextLanguage();

// `english` in the chosen language, or `english` itself when the catalogue has no translation.
// The result lives as long as the process.
const char* ProgramText(const char* english) __attribute__((format_arg(1)));

// Where the catalogues are: share/locale beside the folder of the running program (so
// /usr/bin/rirud-uvariza finds /usr/share/locale, and a program in a build folder the catalogues
// built next to it), else `installedDir`.
std::string LocaleDirBeside(const std::string& installedDir);

}  // namespace platform
