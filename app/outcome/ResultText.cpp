#include "app/outcome/ResultText.h"

#include <string_view>

#include "platform/text/ProgramTexts.h"

namespace {

struct Row {
  RunResult result;
  const char* text;
};

constexpr Row kTexts[] = {
    {RunResult::kUpgraded, N_("upgraded")},
    {RunResult::kFailed, N_("failed")},
    {RunResult::kUnverified, N_("firmware sent, new version not read back")},
    {RunResult::kUpToDate, N_("already up to date")},
    {RunResult::kNotFound, N_("no supported device")},
    {RunResult::kNoAccess, N_("the device cannot be opened")},
    {RunResult::kBusy, N_("another updater is running")},
    {RunResult::kDeclined, N_("upgrade not taken")},
};

}  // namespace

const char* ResultText(RunResult result) {
  for (const Row& row : kTexts) {
    if (row.result == result) return _(row.text);
  }
  return ResultName(result);
}

const char* ResultText(const char* name) {
  for (const Row& row : kTexts) {
    if (std::string_view(ResultName(row.result)) == name) return _(row.text);
  }
  return name;
}
