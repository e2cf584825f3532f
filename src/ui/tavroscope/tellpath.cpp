// Messages that name a file or folder (see tellpath.h).
#include "tellpath.h"

#include "msgbox.h"
#include "tavrolang.h"

void TellPath(const char *key, const std::filesystem::path &path, const std::vector<wxString> &further) {
  std::error_code ec;
  // The error_code overload reports failure without throwing; the path is then shown as it was
  // given.
  std::filesystem::path named = std::filesystem::absolute(path, ec);
  if (ec) named = path;
  // The path must stay first in the list, because values fill the %s places in order.
  std::vector<wxString> values{wxString::FromUTF8(named.lexically_normal().string())};
  values.insert(values.end(), further.begin(), further.end());
  tavro::msgbox::Show(LangFormatTexts(LangText(key), values).utf8_string(),
                      LangText("Base_AppName").utf8_string(), tavro::msgbox::kOk);
}
