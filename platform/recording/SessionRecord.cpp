#include "platform/recording/SessionRecord.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "platform/recording/HidCallText.h"
#include "platform/text/JsonLine.h"

namespace platform {
namespace {

constexpr char kFormatName[] = "rirud-uvariza HID session";

constexpr HidCallKind kKinds[] = {HidCallKind::List, HidCallKind::Open,    HidCallKind::Close,  HidCallKind::Set,
                                  HidCallKind::Get,  HidCallKind::Arrival, HidCallKind::Removal};

std::string Hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

std::string FormatInterface(const HidInterfaceInfo& info) {
  JsonObjectWriter out;
  if (info.path.empty()) {
    out.Add("vid", Hex16(info.vendorId)).Add("pid", Hex16(info.productId));
    return out.Text();
  }
  out.Add("path", info.path)
      .Add("vid", Hex16(info.vendorId))
      .Add("pid", Hex16(info.productId))
      .Add("mi", info.interfaceNumber)
      .Add("input", static_cast<int>(info.inputReportLength))
      .Add("output", static_cast<int>(info.outputReportLength))
      .Add("feature", static_cast<int>(info.featureReportLength));
  // Only a device that has one: it decides which device a verdict is about.
  if (!info.serial.empty()) out.Add("serial", info.serial);
  return out.Text();
}

// Reads the members of one line, remembering the first that is missing or of the wrong type.
class Members {
 public:
  explicit Members(const JsonValue& object) : object_(object) {}

  std::string String(std::string_view key, bool required = true) {
    const JsonValue* v = Get(key, JsonValue::Type::String, required);
    return v ? v->string : std::string();
  }
  std::int64_t Integer(std::string_view key, std::int64_t low, std::int64_t high, bool required = true) {
    const JsonValue* v = Get(key, JsonValue::Type::Integer, required);
    if (!v) return 0;
    if (v->integer < low || v->integer > high) Fail(key, "out of range");
    return v->integer;
  }
  bool Bool(std::string_view key) {
    const JsonValue* v = Get(key, JsonValue::Type::Bool, true);
    return v && v->boolean;
  }
  std::uint16_t Id(std::string_view key) {
    const std::string text = String(key);
    std::uint16_t value = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || problem != std::errc() || end != text.data() + text.size()) Fail(key, "not a 16-bit hex id");
    return value;
  }
  const JsonValue* Get(std::string_view key, JsonValue::Type type, bool required) {
    const JsonValue* v = object_.Find(key);
    if (!v) {
      if (required) Fail(key, "missing");
      return nullptr;
    }
    if (v->type != type) {
      Fail(key, "of the wrong type");
      return nullptr;
    }
    return v;
  }
  void Fail(std::string_view key, const char* what) {
    if (error.empty()) error = "\"" + std::string(key) + "\" " + what;
  }

  std::string error;

 private:
  const JsonValue& object_;
};

HidInterfaceInfo ParseInterface(const JsonValue& value, Members& line) {
  HidInterfaceInfo info;
  if (value.type != JsonValue::Type::Object) {
    line.Fail("interfaces", "holds something that is not an object");
    return info;
  }
  Members m(value);
  info.vendorId = m.Id("vid");
  info.productId = m.Id("pid");
  info.path = m.String("path", false);
  if (!info.path.empty()) {
    info.interfaceNumber = static_cast<int>(m.Integer("mi", -1, 255));
    info.inputReportLength = static_cast<std::uint16_t>(m.Integer("input", 0, 0xFFFF));
    info.outputReportLength = static_cast<std::uint16_t>(m.Integer("output", 0, 0xFFFF));
    info.featureReportLength = static_cast<std::uint16_t>(m.Integer("feature", 0, 0xFFFF));
    info.serial = m.String("serial", false);
  }
  if (!m.error.empty()) line.Fail("interfaces", ("has an interface whose " + m.error).c_str());
  return info;
}

}  // namespace

const char* CallName(HidCallKind kind) {
  switch (kind) {
    case HidCallKind::List: return "list";
    case HidCallKind::Open: return "open";
    case HidCallKind::Close: return "close";
    case HidCallKind::Set: return "set";
    case HidCallKind::Get: return "get";
    case HidCallKind::Arrival: return "arrival";
    case HidCallKind::Removal: return "removal";
  }
  return "?";
}

std::string SessionHeaderLine() {
  return JsonObjectWriter().Add("recording", kFormatName).Add("version", kSessionFormatVersion).Text();
}

std::string FormatHidCall(const HidCall& call) {
  JsonObjectWriter out;
  out.Add("t", static_cast<std::int64_t>(call.time)).Add("thread", call.thread).Add("call", CallName(call.kind));
  switch (call.kind) {
    case HidCallKind::List: {
      std::vector<std::string> interfaces;
      for (const HidInterfaceInfo& info : call.interfaces) interfaces.push_back(FormatInterface(info));
      out.AddArray("interfaces", interfaces);
      break;
    }
    case HidCallKind::Open:
      out.Add("path", call.path).Add("read", call.read).Add("write", call.write);
      if (call.error == 0) out.Add("device", call.device);
      out.Add("errno", call.error).Add("result", ErrorText(call.error));
      break;
    case HidCallKind::Close: out.Add("path", call.path).Add("device", call.device); break;
    case HidCallKind::Set:
    case HidCallKind::Get:
      out.Add("path", call.path).Add("device", call.device).Add("report", HexBytes(call.report));
      out.Add("errno", call.error).Add("result", ErrorText(call.error));
      break;
    case HidCallKind::Arrival:
    case HidCallKind::Removal:
      if (call.path.empty()) {
        out.Add("vid", Hex16(call.vendorId)).Add("pid", Hex16(call.productId));
      } else {
        out.Add("path", call.path);
      }
      break;
  }
  return out.Text();
}

bool ParseSessionHeader(std::string_view line, std::string& error) {
  std::optional<JsonValue> value = ParseJson(line, error);
  if (!value) return false;
  const JsonValue* format = value->Find("recording");
  const JsonValue* version = value->Find("version");
  if (!format || format->type != JsonValue::Type::String || format->string != kFormatName || !version ||
      version->type != JsonValue::Type::Integer) {
    error = "not a session recording (its first line has no \"recording\" and \"version\")";
    return false;
  }
  if (version->integer != kSessionFormatVersion) {
    error = "recording version " + std::to_string(version->integer) + ", this program reads version " +
            std::to_string(kSessionFormatVersion);
    return false;
  }
  return true;
}

std::optional<HidCall> ParseHidCall(std::string_view line, std::string& error) {
  std::optional<JsonValue> value = ParseJson(line, error);
  if (!value) return std::nullopt;
  if (value->type != JsonValue::Type::Object) {
    error = "not an object";
    return std::nullopt;
  }
  Members m(*value);
  HidCall call;
  const std::string name = m.String("call");
  bool known = false;
  for (HidCallKind kind : kKinds) {
    if (name == CallName(kind)) {
      call.kind = kind;
      known = true;
    }
  }
  if (!known && m.error.empty()) m.error = "unknown call \"" + name + "\"";
  call.time = m.Integer("t", 0, INT64_MAX);
  call.thread = static_cast<int>(m.Integer("thread", 0, 1 << 20));
  switch (call.kind) {
    case HidCallKind::List:
      if (const JsonValue* list = m.Get("interfaces", JsonValue::Type::Array, true)) {
        if (list->array.size() > kMaxListedInterfaces) {
          m.Fail("interfaces", ("holds more than " + std::to_string(kMaxListedInterfaces)).c_str());
          break;
        }
        for (const JsonValue& info : list->array) call.interfaces.push_back(ParseInterface(info, m));
      }
      break;
    case HidCallKind::Open:
      call.path = m.String("path");
      call.read = m.Bool("read");
      call.write = m.Bool("write");
      call.error = static_cast<int>(m.Integer("errno", 0, 4095));
      if (call.error == 0) call.device = static_cast<int>(m.Integer("device", 1, INT32_MAX));
      break;
    case HidCallKind::Close:
      call.path = m.String("path");
      call.device = static_cast<int>(m.Integer("device", 1, INT32_MAX));
      break;
    case HidCallKind::Set:
    case HidCallKind::Get:
      call.path = m.String("path");
      call.device = static_cast<int>(m.Integer("device", 1, INT32_MAX));
      call.error = static_cast<int>(m.Integer("errno", 0, 4095));
      if (!ParseHexBytes(m.String("report"), call.report) && m.error.empty()) {
        m.error = "\"report\" is not 65 bytes in hex";
      }
      break;
    case HidCallKind::Arrival:
    case HidCallKind::Removal:
      call.path = m.String("path", false);
      if (call.path.empty()) {
        call.vendorId = m.Id("vid");
        call.productId = m.Id("pid");
      }
      break;
  }
  if (!m.error.empty()) {
    error = m.error;
    return std::nullopt;
  }
  return call;
}

}  // namespace platform
