#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The small part of JSON that session recordings use: one object per line, holding strings,
// integers, booleans and arrays of such objects.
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

// `text` (UTF-8) as a JSON string, quotes included; control characters are escaped.
std::string JsonQuoted(std::string_view text);

// Builds one JSON object, member by member, in the order given.
class JsonObjectWriter {
 public:
  JsonObjectWriter& Add(std::string_view key, std::string_view value);
  JsonObjectWriter& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
  JsonObjectWriter& Add(std::string_view key, std::int64_t value);
  JsonObjectWriter& Add(std::string_view key, int value) { return Add(key, static_cast<std::int64_t>(value)); }
  JsonObjectWriter& Add(std::string_view key, bool value);
  // `objects`: texts made by other writers.
  JsonObjectWriter& AddArray(std::string_view key, const std::vector<std::string>& objects);
  std::string Text() const { return text_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string text_ = "{";
};

}  // namespace platform
