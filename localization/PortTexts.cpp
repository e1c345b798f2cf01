#include "localization/PortTexts.h"

#include <string_view>

#include "localization/TranslationSettings.h"

namespace {

constexpr int kChineseTableId = 4008;

struct PortText {
  const char16_t* english;
  const char16_t* chinese;
};

constexpr PortText kPortTexts[] = {
    {kWindowTitle, u"Rirud Uvariza 固件升级"},
    {kNoAccessStatusText, u"已找到 KORVEX 6.0\r\n\r\n但无法打开"},
    {kNoAccessCaseStatusText, u"已找到 KORVEX 6.0\r\n但无法打开：\r\n"},
    {kRuleMissingStatusText, u"未安装 udev 规则"},
    {kRuleNotAppliedStatusText, u"udev 规则尚未生效"},
    {kNoLogindStatusText, u"没有 logind 授予访问权限"},
    {kNoSeatStatusText, u"此会话不在本机座席上"},
    {kNotInGroupStatusText, u"您不在 %1 组中"},
    {kGrantedStatusText, u"已授权，但仍被拒绝"},
    {kNoAccessBodyText,
     u"无法打开 %1：%2。\nudev 规则 %3\n为您的登录授予访问权限：如缺少，\n"
     u"请先安装，然后拔下并重新连接\n该产品。"},
};

}  // namespace

const char16_t* TranslatePortText(const char16_t* english, int tableId) {
  if (english == nullptr || tableId != kChineseTableId) return english;
  const std::u16string_view wanted = english;
  for (const PortText& text : kPortTexts) {
    if (wanted == text.english) return text.chinese;
  }
  return english;
}

const char16_t* TranslatePortText(const char16_t* english) {
  if (!TranslationSettings.EmbeddedTableSelected) return english;
  return TranslatePortText(english, TranslationSettings.SelectedTableId);
}
