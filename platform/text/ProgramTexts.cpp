#include "platform/text/ProgramTexts.h"

#include <libintl.h>
#include <locale.h>
#include <string.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace platform {
namespace {

std::string& ChosenLanguage() {
  static std::string language;
  return language;
}

bool PlainLocale(const char* name) {
  return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

}  // namespace

void SelectProgramTexts(std::string_view language, const std::string& localeDir) {
  bindtextdomain(kTextDomain, localeDir.c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  ChosenLanguage() = std::string(language);
  if (language.empty()) return;
  // gettext finds the catalogue through LANGUAGE, which it reads only while the messages' locale
  // is not plain C. On a machine that has not generated the user's locale, setlocale leaves it C;
  // C.UTF-8, built into the C library, then stands in for it.
  if (PlainLocale(std::setlocale(LC_MESSAGES, ""))) std::setlocale(LC_MESSAGES, "C.UTF-8");
  setenv("LANGUAGE", ChosenLanguage().c_str(), 1);
  // The C library's own messages (strerror) follow LANGUAGE too; they are converted to the
  // character set of LC_CTYPE, which the program leaves at plain C (ASCII), so a Chinese text
  // would come out as question marks without this.
  bind_textdomain_codeset("libc", "UTF-8");
}

const char* ProgramText(const char* english) {
  if (ChosenLanguage().empty() || english[0] == '\0') return english;
  return dgettext(kTextDomain, english);
}

const char* TextFor(Reader reader, const char* english) {
  return reader == Reader::kPerson ? ProgramText(english) : english;
}

std::string ErrorTextFor(Reader reader, int error) {
  if (reader == Reader::kPerson) return std::strerror(error);
  // The C locale's texts are the C library's English ones, whatever LANGUAGE says.
  static const locale_t english = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (english == locale_t{}) return "errno " + std::to_string(error);
  return strerror_l(error, english);
}

std::string LocaleDirBeside(const std::string& installedDir) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return installedDir;
  const std::filesystem::path beside = program.parent_path().parent_path() / "share" / "locale";
  return std::filesystem::is_directory(beside, error) ? beside.string() : installedDir;
}

}  // namespace platform
