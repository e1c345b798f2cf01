#pragma once

#include <string>
#include <string_view>

// The program's own texts in the user's language: messages on standard error, the terminal's
// prompts, progress and waiting lines, the result line for people, the access advice, the
// outputs of --check, --list and --history for people, and --help. (The dialogs' texts come from
// the translation tables instead.)
//
// Every such text is written in English in the source, inside _("...") where it is used, or
// N_("...") where it is only declared and _() is applied later; platform::Warn looks its format
// up itself. scripts/update-po.sh collects them into po/, and a test fails while po/zh_CN.po
// lacks a translation for one. The catalogue is gettext's: the .mo files of the domain
// "rirud-uvariza" under LOCALE_DIR/LANG/LC_MESSAGES/.
//
// Who reads a text decides its language. A person reads the chosen language. A machine reads
// English whatever the language: JSON lines (the result line, --check, --list), the history
// file, a recording, the --debug trace, and any text a script or a log search takes apart. A
// text stored or printed for a machine never passes through _(). Where one description serves
// both (why an upgrade failed: on standard error for the person, in the result line and the
// history for scripts), one function makes it and takes the reader, so the stored text can only
// be the English one:
//   std::string Describe(const Failure& f, platform::Reader reader) {
//     return platform::Format(platform::TextFor(reader, N_("write block %u of %u")), ...) + ": " +
//            platform::ErrorTextFor(reader, f.error);
//   }
// and the record keeps Describe(f, Reader::kMachine) while the message shows kPerson's.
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

// `english` in the chosen language, or `english` itself when the catalogue has no translation.
// The result lives as long as the process.
const char* ProgramText(const char* english) __attribute__((format_arg(1)));

enum class Reader {
  kPerson,   // the chosen language
  kMachine,  // English, always
};

// `english` for `reader`: _(english) for a person, `english` itself for a machine.
const char* TextFor(Reader reader, const char* english) __attribute__((format_arg(2)));

// The text of the errno value `error` for `reader`: the C library's own, in the person's
// language, or in English for a machine.
std::string ErrorTextFor(Reader reader, int error);

// Where the catalogues are: share/locale beside the folder of the running program (so
// /usr/bin/rirud-uvariza finds /usr/share/locale, and a program in a build folder the catalogues
// built next to it), else `installedDir`.
std::string LocaleDirBeside(const std::string& installedDir);

}  // namespace platform
