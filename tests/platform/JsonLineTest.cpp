// The JSON lines the program writes and reads: what scripts and recordings rely on byte for byte.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/text/JsonLine.h"

namespace {

using platform::JsonObjectWriter;

TEST(JsonObjectWriter, WritesEveryKindOfMemberInTheOrderGiven) {
  const std::optional<std::u16string> missing;
  const std::string text = JsonObjectWriter()
                               .Add("text", "a")
                               .Add("wide", std::u16string(u"\u5347\u7EA7"))
                               .Add("number", -7)
                               .Add("big", std::int64_t{1} << 40)
                               .Add("yes", true)
                               .Add("version", platform::FirmwareVersion{5, 2, 1})
                               .Add("newer", std::optional<platform::FirmwareVersion>{{6, 0, 0}})
                               .Add("missing", missing)
                               .AddNull("null")
                               .AddStrings("buttons", {u"UPGRADE NOW", u""})
                               .Add("object", JsonObjectWriter().Add("position", 3))
                               .AddArray("objects", {JsonObjectWriter().Text(), "{\"a\":1}"})
                               .Text();
  EXPECT_EQ(
      text,
      "{\"text\":\"a\",\"wide\":\"\xE5\x8D\x87\xE7\xBA\xA7\",\"number\":-7,\"big\":1099511627776,\"yes\":true,"
      "\"version\":\"5.2.1\",\"newer\":\"6.0.0\",\"missing\":null,\"null\":null,\"buttons\":[\"UPGRADE NOW\",\"\"],"
      "\"object\":{\"position\":3},\"objects\":[{},{\"a\":1}]}");
  EXPECT_EQ(JsonObjectWriter().Text(), "{}");
}

TEST(JsonObjectWriter, WritesValidUtf8WithEveryControlCharacterEscaped) {
  const struct {
    std::string value;
    std::string written;
  } cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"line\r\nnext\ttab", R"("line\r\nnext\ttab")"},
      {std::string("\x01\b\f\x1f", 4), R"("\u0001\u0008\u000c\u001f")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      // Not UTF-8, as a path may be: each such byte is the replacement character.
      {"/dev/\xff\xfe", "\"/dev/\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"cut \xE4\xB8", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
      // DEL and the C1 controls (0x9b starts a terminal command) are escaped like C0.
      {"\x7f", R"("\u007f")"},
      {"\xC2\x9B"
       "2J \xC2\x85",
       R"("\u009b2J \u0085")"},
      // Every other character stays as it is.
      {"中文 é \xE2\x80\xAE", "\"中文 é \xE2\x80\xAE\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonObjectWriter().Add("k", c.value).Text(), "{\"k\":" + c.written + "}") << c.written;
  }
  // An unpaired surrogate in a screen text cannot be UTF-8: it is written as U+FFFD.
  EXPECT_EQ(JsonObjectWriter().Add("k", std::u16string(1, char16_t{0xD800})).Text(), "{\"k\":\"\xEF\xBF\xBD\"}");
}

TEST(ParseJson, ReadsBackWhatTheWriterWrote) {
  const std::string text = JsonObjectWriter()
                               .Add("path", std::string("/dev/\"odd\"\\\n\x01", 13))
                               .Add("mi", -1)
                               .Add("ok", false)
                               .AddNull("after")
                               .AddArray("list", {JsonObjectWriter().Add("n", 2).Text()})
                               .Add("controls", "\x7f\xC2\x85\xC2\x9F")
                               .Text();
  std::string error;
  const std::optional<platform::JsonValue> value = platform::ParseJson(text, error);
  ASSERT_TRUE(value) << error;
  EXPECT_EQ(value->Find("path")->string, std::string("/dev/\"odd\"\\\n\x01", 13));
  EXPECT_EQ(value->Find("controls")->string, "\x7f\xC2\x85\xC2\x9F");
  EXPECT_EQ(value->Find("mi")->integer, -1);
  EXPECT_FALSE(value->Find("ok")->boolean);
  EXPECT_EQ(value->Find("after")->type, platform::JsonValue::Type::Null);
  ASSERT_EQ(value->Find("list")->array.size(), 1u);
  EXPECT_EQ(value->Find("list")->array[0].Find("n")->integer, 2);
}

TEST(ParseJson, RefusesWhatTheProgramNeverWritesAndSaysWhere) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"a":1.5})", "expected an integer at column 7"},
      {R"({"a":1} x)", "unexpected text after the value at column 9"},
      {R"({"a":"\u00e9"})", "unsupported \\u escape at column 9"},
      {"{\"a\":\"raw\x1b[2J\"}", "raw control character in a string at column 10"},
      {"{\"a\":\"line\nbreak\"}", "raw control character in a string at column 11"},
      {R"({"a":"open)", "unterminated string at column 11"},
      {R"({"a":[[[[[[[[[1]]]]]]]]]})", "nested too deeply at column 14"},
      {"", "unexpected end of line at column 1"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(platform::ParseJson(c.text, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
