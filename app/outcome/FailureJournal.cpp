#include "app/outcome/FailureJournal.h"

#include <string>

#include "platform/io/Warning.h"

namespace {

constexpr char kErrorPriority[] = "3";  // syslog's "err"

}  // namespace

std::vector<platform::JournalField> FailureJournalEntry(const UpgradeFailure& failure) {
  std::vector<platform::JournalField> fields = {
      {"MESSAGE", failure.text},
      {"PRIORITY", kErrorPriority},
      {"SYSLOG_IDENTIFIER", std::string(platform::kProgramName)},
      {"RIRUD_UVARIZA_STEP", failure.step},
  };
  if (!failure.devicePath.empty()) fields.push_back({"RIRUD_UVARIZA_DEVICE", failure.devicePath});
  if (failure.block) fields.push_back({"RIRUD_UVARIZA_BLOCK", std::to_string(*failure.block)});
  if (failure.blockCount) fields.push_back({"RIRUD_UVARIZA_BLOCK_COUNT", std::to_string(*failure.blockCount)});
  // ERRNO is the journal's own field for it: journalctl shows it with its name.
  if (failure.error != 0) fields.push_back({"ERRNO", std::to_string(failure.error)});
  if (!failure.verdict.empty()) fields.push_back({"RIRUD_UVARIZA_VERDICT", failure.verdict});
  return fields;
}
