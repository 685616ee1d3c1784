#include <objbase.h>
#include <shellapi.h>

#include "common/text/utf8.h"
#include "common/windows/windows_api.h"
#include "launcher/browser.h"

namespace launcher {

void open_url_in_browser(const std::string& url) {
  // The shell may hand the address to COM components; this thread needs COM.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring address = damsul::utf8_to_wide(url);
  ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace launcher
