// A shortcut file as the shell reads it (IShellLink), independent of the
// automation object that wrote it. The caller has initialised COM.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

namespace kivra::test_support {

struct LinkRead {
  bool loaded = false;
  std::wstring target, folder, icon, description;
  int iconIndex = -1;
};

inline LinkRead readLink(const std::wstring& path) {
  LinkRead out;
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return out;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
      out.loaded = true;
      wchar_t buf[MAX_PATH + 1] = {};
      if (SUCCEEDED(link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH))) out.target = buf;
      if (SUCCEEDED(link->GetWorkingDirectory(buf, MAX_PATH))) out.folder = buf;
      if (SUCCEEDED(link->GetIconLocation(buf, MAX_PATH, &out.iconIndex))) out.icon = buf;
      if (SUCCEEDED(link->GetDescription(buf, MAX_PATH))) out.description = buf;
    }
    file->Release();
  }
  link->Release();
  return out;
}

// Paths compared as Windows does: without letter case, either separator.
inline bool samePathText(std::wstring a, std::wstring b) {
  for (auto* s : {&a, &b})
    for (wchar_t& c : *s) c = c == L'/' ? L'\\' : static_cast<wchar_t>(towlower(c));
  return a == b;
}

}  // namespace kivra::test_support
