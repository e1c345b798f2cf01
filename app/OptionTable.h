#pragma once

#include <span>
#include <string>
#include <string_view>

struct ProgramOptions;

// One command-line option, declared once: its names, its value, its help text and what it sets.
// The parser and the usage text both read the program's table of these, so an option cannot be
// accepted without being described, or described without being accepted.
//
// One rule holds for every value: it is the next argument, or follows '=' in the same argument,
// and it never starts with '-'. Such a value is almost always an option typed where the value was
// forgotten ("--device --yes"), so it is refused rather than taken; a file or folder whose name
// starts with '-' is written "./-name".
struct OptionSpec {
  enum class Value {
    kNone,      // a flag: "--yes"
    kRequired,  // "--device DEVICE" or "--device=DEVICE"
    kAttached,  // optional, and only as "--simulate=VALUE"
  };

  std::string_view name;       // "--device"
  char shortName = 0;          // 'y' for "-y"; 0 for none
  Value value = Value::kNone;  //
  std::string_view valueName;  // in the usage: "DEVICE", or "[=KIND[,KEY=VALUE...]]" for kAttached
  const char* needs = "";      // what a missing value should have been: "a file"
  const char* help = "";       // English; paragraphs separated by '\n'
  // Sets what the option stands for; returns why the value is refused, or an empty string.
  using Setter = std::string (*)(ProgramOptions& options, std::string_view value);
  Setter set = nullptr;

  static constexpr OptionSpec Flag(std::string_view name, char shortName, const char* help, Setter set) {
    return {name, shortName, Value::kNone, {}, "", help, set};
  }
  static constexpr OptionSpec Valued(std::string_view name, std::string_view valueName, const char* needs,
                                     const char* help, Setter set) {
    return {name, 0, Value::kRequired, valueName, needs, help, set};
  }
  static constexpr OptionSpec Attached(std::string_view name, std::string_view valueName, const char* help,
                                       Setter set) {
    return {name, 0, Value::kAttached, valueName, "", help, set};
  }
};

// Reads `args` (without the program's name) into `options` through `table`. Returns the first
// problem as one line, or an empty string.
std::string ParseWithTable(std::span<const OptionSpec> table, std::span<const std::string_view> args,
                           ProgramOptions& options);

// The options' part of the usage text: each option with its value and its help, wrapped to fit
// `width` columns.
std::string DescribeOptions(std::span<const OptionSpec> table, std::size_t width);
