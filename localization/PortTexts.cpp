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
    {kNoAccessBodyText,
     u"已连接受支持的产品，但无法打开\n%1：%2。\n"
     u"请安装 rirud-uvariza 软件包，或以 root 身份\n将 70-rirud-uvariza.rules 复制到\n"
     u"/etc/udev/rules.d/ 并运行\nudevadm control --reload-rules\nudevadm trigger -s hidraw"},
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
