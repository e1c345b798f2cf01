#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FirmwareVersion.h"

namespace platform {

// The program's JSON lines: the screens and result line of --headless, --list, --check and the
// history, and the session recordings. One object per line, holding strings, integers, booleans,
// null, arrays and objects.
//
// Written here rather than taken from a JSON library, because these lines need exactly what is
// below and the library costs more than it would save. Measured against Debian 12's
// nlohmann-json 3.11.2 behind this same interface (g++ 12, -O2): this file's unit takes four
// times the compiler's time with it (7 s of CPU against 1.7 s, paid again in every unit that
// would include it, in every build CI makes), the stripped program grows by 76 KB, and writing a
// screen line (1.5 us against 3.8 us) or reading a recording (1.1 ms against 2.7 to 4.4 ms for
// 556 lines) takes 2.5 to 3 times as long even with the library's own objects. Its writer also
// changes the output (\b and \f) or throws (bytes that are not UTF-8, as a device path may hold)
// where these lines must stay byte for byte as scripts know them.

// One value as read from a line.
struct JsonValue {
  enum class Type { Null, Bool, Integer, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::string string;
  std::vector<JsonValue> array;
  std::map<std::string, JsonValue, std::less<>> object;

  // The member `key` of an object, or null when it is missing or this is not an object.
  const JsonValue* Find(std::string_view key) const;
};

// Reads one JSON value that fills the whole text (surrounding white space aside). Numbers must
// be integers. On failure returns nothing and sets `error` to what is wrong and where.
std::optional<JsonValue> ParseJson(std::string_view text, std::string& error);

// `text` as a JSON string, quotes included. The lines are valid UTF-8 whatever they carry, so that
// any JSON reader takes them: every byte that is not part of well-formed UTF-8 (a device path or a
// file name may hold any bytes) is written as U+FFFD, the replacement character, rather than
// escaped, since JSON has no escape for a byte, and an escape of the code point of the same number
// would name another character. Control characters (C0, DEL and C1) are escaped ("\n",
// "\u0085"), so that a line read on a terminal cannot command it. All other text is kept as it is.
std::string JsonQuoted(std::string_view text);

// What JsonQuoted writes for a byte that is not UTF-8: U+FFFD.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Whether `line` holds only well-formed UTF-8 without control characters (C0, DEL, C1), as every
// line the writer makes does: a line of a file that is not may be shown as it is.
bool IsCleanJsonLine(std::string_view line);

// Builds one JSON object, member by member, in the order given. Strings are written as
// JsonQuoted writes them; UTF-16 texts are converted to UTF-8 first.
class JsonObjectWriter {
 public:
  JsonObjectWriter& Add(std::string_view key, std::string_view value);
  JsonObjectWriter& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
  JsonObjectWriter& Add(std::string_view key, const std::string& value) { return Add(key, std::string_view(value)); }
  JsonObjectWriter& Add(std::string_view key, std::u16string_view value);
  JsonObjectWriter& Add(std::string_view key, const std::u16string& value) {
    return Add(key, std::u16string_view(value));
  }
  JsonObjectWriter& Add(std::string_view key, std::int64_t value);
  JsonObjectWriter& Add(std::string_view key, int value) { return Add(key, static_cast<std::int64_t>(value)); }
  JsonObjectWriter& Add(std::string_view key, bool value);
  // A version as a string: "5.2.1".
  JsonObjectWriter& Add(std::string_view key, const FirmwareVersion& value);
  JsonObjectWriter& Add(std::string_view key, const JsonObjectWriter& object);
  // A missing value is written as null.
  template <class T>
  JsonObjectWriter& Add(std::string_view key, const std::optional<T>& value) {
    return value ? Add(key, *value) : AddNull(key);
  }
  JsonObjectWriter& AddNull(std::string_view key);
  JsonObjectWriter& AddStrings(std::string_view key, const std::vector<std::u16string>& strings);
  // `elements`: JSON texts, such as the objects other writers made.
  JsonObjectWriter& AddArray(std::string_view key, const std::vector<std::string>& elements);
  std::string Text() const { return text_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string text_ = "{";
};

}  // namespace platform
