/*
 * Reads and writes the program's one-object-per-line JSON. Writing goes through JsonQuoted and
 * JsonObjectWriter. JsonQuoted turns any bytes into a quoted string of well-formed UTF-8 with
 * control characters escaped. JsonObjectWriter appends members to a text that opens with "{" and
 * gets its closing brace only from Text. Reading goes through ParseJson, which hands the text to a
 * fresh Reader: a recursive-descent parser that moves one cursor over the view and keeps only the
 * first failure with its byte position. IsCleanJsonLine tests a line for the two properties
 * JsonQuoted's strings have.
 */
#include "platform/text/JsonLine.h"

#include <charconv>
#include <cstdio>
#include <tuple>

#include "platform/text/TextEncoding.h"

namespace platform {
namespace {

// Nesting deeper than recordings ever use is refused, so a hostile file cannot exhaust the stack.
constexpr int kMaxDepth = 8;

}  // namespace

// Decodes the line one UTF-8 sequence at a time; a length of zero from DecodeUtf8Sequence is taken
// as a malformed sequence and ends the check. An empty line passes, and JSON syntax is not
// checked.
bool IsCleanJsonLine(std::string_view line) {
  while (!line.empty()) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8Sequence(line, c);
    // These are the ranges JsonQuoted escapes, tab included, so text it writes never holds them
    // raw.
    if (length == 0 || c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
    line.remove_prefix(length);
  }
  return true;
}

namespace {

void AppendUnicodeEscape(std::string& out, char32_t codePoint) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(codePoint));
  out += escaped;
}

}  // namespace

std::string JsonQuoted(std::string_view text) {
  std::string out;
  // Room for the text and its two quotes; escapes and replacement characters can still make the
  // result longer.
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    char32_t c = 0;
    const std::size_t length = DecodeUtf8Sequence(text, c);
    // A malformed byte becomes the three bytes of U+FFFD and only that byte is skipped, so
    // decoding resumes at the next byte: "a\xFFb" is written as a, U+FFFD, b.
    if (length == 0) {
      out += kReplacementCharacter;
      text.remove_prefix(1);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
          AppendUnicodeEscape(out, c);
        } else {
          // Any other character is copied as its original bytes.
          out.append(text.substr(0, length));
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

namespace {

// Parses one JSON value from a view that must outlive the reader. at_ is the byte cursor all
// methods share; each method starts on the character that chose it and leaves at_ just past what
// it consumed. Fail keeps only the first message and position, so after a nested failure the
// callers just pass nullopt up and the innermost reason is reported.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Whitespace after the value is allowed, anything else fails; the column is the 1-based byte
  // offset of the failure, so "{} x" gives "unexpected text after the value at column 4".
  std::optional<JsonValue> Document(std::string& error) {
    std::optional<JsonValue> value = Value(0);
    SkipSpace();
    if (value && at_ != text_.size()) Fail("unexpected text after the value");
    if (!error_.empty()) {
      error = error_ + " at column " + std::to_string(failedAt_ + 1);
      return std::nullopt;
    }
    return value;
  }

 private:
  std::optional<JsonValue> Value(int depth) {
    SkipSpace();
    if (depth > kMaxDepth) return Fail("nested too deeply");
    if (at_ >= text_.size()) return Fail("unexpected end of line");
    const char c = text_[at_];
    if (c == '{') return Object(depth);
    if (c == '[') return Array(depth);
    if (c == '"') {
      JsonValue value;
      value.type = JsonValue::Type::String;
      if (!String(value.string)) return std::nullopt;
      return value;
    }
    // A number starts with '-' or a digit; a leading '+' or '.' falls through to "unexpected
    // character".
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    for (const auto& [word, type, flag] :
         {std::tuple{"true", JsonValue::Type::Bool, true}, std::tuple{"false", JsonValue::Type::Bool, false},
          std::tuple{"null", JsonValue::Type::Null, false}}) {
      // Literals match as prefixes: "nullx" takes null and leaves x, which the caller then refuses
      // ("unexpected text after the value" at the top level).
      if (text_.substr(at_).starts_with(word)) {
        at_ += std::string_view(word).size();
        JsonValue value;
        value.type = type;
        value.boolean = flag;
        return value;
      }
    }
    return Fail("unexpected character");
  }

  // Members go into a std::map, so their order is not kept and a repeated name keeps its last
  // value: {"a":1,"a":2} reads as a = 2. An empty object is accepted; a trailing comma is not,
  // since the loop then demands a member name.
  std::optional<JsonValue> Object(int depth) {
    JsonValue value;
    value.type = JsonValue::Type::Object;
    ++at_;
    SkipSpace();
    if (Take('}')) return value;
    while (true) {
      SkipSpace();
      std::string key;
      if (at_ >= text_.size() || text_[at_] != '"') return Fail("expected a member name");
      if (!String(key)) return std::nullopt;
      SkipSpace();
      if (!Take(':')) return Fail("expected ':'");
      std::optional<JsonValue> member = Value(depth + 1);
      if (!member) return std::nullopt;
      value.object.insert_or_assign(std::move(key), std::move(*member));
      SkipSpace();
      if (Take('}')) return value;
      if (!Take(',')) return Fail("expected ',' or '}'");
    }
  }

  // "[]" is accepted; in "[1,]" the element after the comma starts at ']', which Value refuses as
  // an unexpected character.
  std::optional<JsonValue> Array(int depth) {
    JsonValue value;
    value.type = JsonValue::Type::Array;
    ++at_;
    SkipSpace();
    if (Take(']')) return value;
    while (true) {
      std::optional<JsonValue> element = Value(depth + 1);
      if (!element) return std::nullopt;
      value.array.push_back(std::move(*element));
      SkipSpace();
      if (Take(']')) return value;
      if (!Take(',')) return Fail("expected ',' or ']'");
    }
  }

  // Reads a signed 64-bit integer; from_chars takes a leading '-' but not '+', and a value out of
  // range fails as "expected an integer".
  std::optional<JsonValue> Number() {
    JsonValue value;
    value.type = JsonValue::Type::Integer;
    const char* begin = text_.data() + at_;
    const auto [end, error] = std::from_chars(begin, text_.data() + text_.size(), value.integer);
    if (error != std::errc()) return Fail("expected an integer");
    at_ += static_cast<std::size_t>(end - begin);
    // from_chars stops at a fraction or exponent: "1.5" reads 1 and stops at '.', and this check
    // refuses it there instead of leaving ".5" to the caller.
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
      return Fail("expected an integer");
    }
    return value;
  }

  // \u escapes are read for the control characters the writer escapes (C0, DEL and C1); a raw
  // control character is refused, as JSON has it.
  bool String(std::string& out) {
    // Skips the opening quote; String is only called while at_ is on one.
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) {
        // Steps back so the reported column is that of the control character itself.
        --at_;
        Fail("raw control character in a string");
        return false;
      }
      if (c != '\\') {
        // Bytes other than the quote and backslash are copied as they are, without checking that
        // they form UTF-8.
        out += c;
        continue;
      }
      // A backslash as the last byte leaves the loop and fails as an unterminated string.
      if (at_ >= text_.size()) break;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/': out += e; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned code = 0;
          if (at_ + 4 > text_.size()) break;
          const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
          if (error != std::errc() || end != text_.data() + at_ + 4 || code > 0x9F) {
            Fail("unsupported \\u escape");
            return false;
          }
          at_ += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: Fail("bad escape"); return false;
      }
    }
    Fail("unterminated string");
    return false;
  }

  // Skips spaces, tabs and carriage returns but not '\n', so a text with a newline between tokens
  // fails to parse.
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
  }
  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Returns nullopt_t so the optional-returning methods can return Fail(...) directly; only the
  // first call records its message and position.
  std::nullopt_t Fail(const char* what) {
    if (error_.empty()) {
      error_ = what;
      failedAt_ = at_;
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
  std::size_t failedAt_ = 0;
};

}  // namespace

// The map's std::less<> comparator lets find take the string_view without building a std::string.
const JsonValue* JsonValue::Find(std::string_view key) const {
  if (type != Type::Object) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

// A fresh Reader per call, so no cursor or error carries over from one line to the next.
std::optional<JsonValue> ParseJson(std::string_view text, std::string& error) { return Reader(text).Document(error); }

void JsonObjectWriter::Key(std::string_view key) {
  // text_ holds only "{" until the first member, so a comma goes before every member but the
  // first. Repeated keys are written as given.
  if (text_.size() > 1) text_ += ',';
  text_ += JsonQuoted(key);
  text_ += ':';
}

JsonObjectWriter& JsonObjectWriter::Add(std::string_view key, std::string_view value) {
  Key(key);
  text_ += JsonQuoted(value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::Add(std::string_view key, std::u16string_view value) {
  // The UTF-16 text is converted to UTF-8 and then quoted like any byte string.
  return Add(key, std::string_view(ToUtf8(value)));
}

JsonObjectWriter& JsonObjectWriter::Add(std::string_view key, std::int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::Add(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonObjectWriter& JsonObjectWriter::Add(std::string_view key, const FirmwareVersion& value) {
  return Add(key, std::string_view(VersionText(value)));
}

JsonObjectWriter& JsonObjectWriter::Add(std::string_view key, const JsonObjectWriter& object) {
  Key(key);
  // Text() gives the other writer's members with its closing brace added; the other writer itself
  // is left as it was.
  text_ += object.Text();
  return *this;
}

JsonObjectWriter& JsonObjectWriter::AddNull(std::string_view key) {
  Key(key);
  text_ += "null";
  return *this;
}

JsonObjectWriter& JsonObjectWriter::AddStrings(std::string_view key, const std::vector<std::u16string>& strings) {
  std::vector<std::string> quoted;
  quoted.reserve(strings.size());
  // Each string is converted and quoted here, because AddArray inserts its elements verbatim.
  for (const std::u16string& text : strings) quoted.push_back(JsonQuoted(ToUtf8(text)));
  return AddArray(key, quoted);
}

JsonObjectWriter& JsonObjectWriter::AddArray(std::string_view key, const std::vector<std::string>& elements) {
  Key(key);
  text_ += '[';
  // Elements are inserted as given, with no check that they are JSON; an empty vector gives [].
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) text_ += ',';
    text_ += elements[i];
  }
  text_ += ']';
  return *this;
}

}  // namespace platform
