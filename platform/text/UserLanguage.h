#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

// Language identifiers in the Windows form the localization tables are keyed by: primary
// language in the low byte, region above it (0x0804 Chinese (PRC), 0x0409 English (US)).
using LanguageId = std::uint16_t;

inline constexpr LanguageId kEnglishUnitedStates = 0x0409;

// The identifier for a POSIX locale name such as "zh_CN.UTF-8" or "de_DE@euro". Codeset and
// modifier are ignored; a known language with an unknown region gets the language's main
// region; "C", "POSIX", empty and unknown languages count as English (United States).
LanguageId LanguageIdFromLocaleName(std::string_view name);

// The locale variables the user's language is read from; null or empty: not set.
struct LocaleVariables {
  const char* language = nullptr;    // LANGUAGE: a colon-separated list, most wanted first
  const char* lcAll = nullptr;       // LC_ALL
  const char* lcMessages = nullptr;  // LC_MESSAGES
  const char* lang = nullptr;        // LANG
};

// Whether the program carries texts in a language; empty: it carries every language.
using CarriedLanguage = std::function<bool(LanguageId)>;

// The language for these variables, chosen as message catalogs choose theirs: the locale is the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty. When it is set and is not C
// or POSIX, a LANGUAGE list with entries decides instead: its first entry in a carried language,
// or English (the untranslated texts) when none is carried.
LanguageId LanguageIdFromVariables(const LocaleVariables& variables, const CarriedLanguage& carried = {});

// The user's language, from the process's environment (see LanguageIdFromVariables).
LanguageId UserDefaultLanguageId(const CarriedLanguage& carried = {});

}  // namespace platform
