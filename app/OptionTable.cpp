#include "app/OptionTable.h"

#include "platform/text/Format.h"
#include "platform/text/ProgramTexts.h"
#include "platform/text/TextColumns.h"

namespace {

// Where the help texts start in the usage: after "  -y, --screenshots DIR  ".
constexpr std::size_t kHelpColumn = 25;

// The option an argument names, and the value given after '=' in the same argument.
struct Named {
  const OptionSpec* spec = nullptr;
  bool attached = false;
  std::string_view value;
};

Named Find(std::span<const OptionSpec> table, std::string_view arg) {
  for (const OptionSpec& spec : table) {
    if (spec.shortName != 0 && arg.size() == 2 && arg[0] == '-' && arg[1] == spec.shortName) return {&spec, false, {}};
    if (!arg.starts_with(spec.name)) continue;
    if (arg.size() == spec.name.size()) return {&spec, false, {}};
    if (arg[spec.name.size()] == '=') return {&spec, true, arg.substr(spec.name.size() + 1)};
  }
  return {};
}

std::string RefusedValue(const OptionSpec& spec, std::string_view value) {
  const std::string text(value);
  return platform::Format(_("%s needs %s, and '%s' starts with '-' (a file or folder named so is written ./%s)"),
                          std::string(spec.name).c_str(), _(spec.needs), text.c_str(), text.c_str());
}

}  // namespace

std::string ParseWithTable(std::span<const OptionSpec> table, std::span<const std::string_view> args,
                           ProgramOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const Named named = Find(table, arg);
    if (named.spec == nullptr) {
      return platform::Format(arg.starts_with('-') ? _("unknown option '%s'") : _("unexpected argument '%s'"),
                              std::string(arg).c_str());
    }
    const OptionSpec& spec = *named.spec;
    std::string_view value = named.value;
    switch (spec.value) {
      case OptionSpec::Value::kNone:
        if (named.attached) return platform::Format(_("%s takes no value"), std::string(spec.name).c_str());
        break;
      case OptionSpec::Value::kAttached:
        if (value.starts_with('-')) return RefusedValue(spec, value);
        break;
      case OptionSpec::Value::kRequired:
        if (!named.attached && i + 1 < args.size()) value = args[++i];
        if (value.starts_with('-')) return RefusedValue(spec, value);
        if (value.empty()) return platform::Format(_("%s needs %s"), std::string(spec.name).c_str(), _(spec.needs));
        break;
    }
    if (std::string error = spec.set(options, value); !error.empty()) return error;
  }
  return {};
}

std::string DescribeOptions(std::span<const OptionSpec> table, std::size_t width) {
  std::string text;
  for (const OptionSpec& spec : table) {
    std::string names = spec.shortName != 0 ? std::string("  -") + spec.shortName + ", " : std::string(6, ' ');
    names += spec.name;
    if (spec.value == OptionSpec::Value::kRequired) names += " ";
    names += spec.valueName;
    text += platform::TermAndText(names, _(spec.help), kHelpColumn, width);
  }
  return text;
}
