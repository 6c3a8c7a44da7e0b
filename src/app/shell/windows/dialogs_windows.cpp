// File dialogs on Windows: the system's open and save dialogs, one filter.
// Each runs on its caller's thread; a hook keeps the open ones so that the
// shell can close them when the window goes.
#include <windows.h>
#include <commdlg.h>

#include <mutex>
#include <set>

#include "app/shell/system.hpp"
#include "app/shell/windows/wide.hpp"

namespace kivra::shell::sys {
namespace {

std::mutex openMu;
std::set<HWND> openDialogs;

UINT_PTR CALLBACK hook(HWND child, UINT message, WPARAM, LPARAM lparam) {
  // With OFN_EXPLORER the hook gets a child of the dialog itself.
  if (message == WM_INITDIALOG) {
    std::lock_guard lock(openMu);
    openDialogs.insert(GetParent(child));
  } else if (message == WM_DESTROY) {
    std::lock_guard lock(openMu);
    openDialogs.erase(GetParent(child));
  }
  (void)lparam;
  return 0;
}

class WinDialogs final : public Dialogs {
 public:
  Result<std::string> Open(const DialogOptions& options) override { return show(options, false); }
  Result<std::string> Save(const DialogOptions& options) override { return show(options, true); }

  void CancelAll() override {
    std::lock_guard lock(openMu);
    for (HWND d : openDialogs) PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
  }

 private:
  static Result<std::string> show(const DialogOptions& options, bool save) {
    // "name\0pattern\0\0"
    std::wstring filter = win::Wide(options.filter.name);
    filter.push_back(L'\0');
    filter += win::Wide(options.filter.pattern);
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    std::wstring title = win::Wide(options.title);
    std::wstring file(32768, L'\0');
    const std::wstring name = win::Wide(options.defaultName);
    name.copy(file.data(), std::min(name.size(), file.size() - 1));

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = options.filter.pattern.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = title.c_str();
    ofn.lpfnHook = hook;
    ofn.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLESIZING | OFN_NOCHANGEDIR | OFN_HIDEREADONLY |
                (save ? OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST : OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
    const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    if (chosen) return win::Narrow(file.c_str());
    const DWORD err = CommDlgExtendedError();
    if (err == 0) return std::string();  // cancelled
    return fail("ไม่สามารถเปิดหน้าต่างเลือกไฟล์ได้ (error " + std::to_string(err) + ")");
  }
};

}  // namespace

std::unique_ptr<Dialogs> MakeDialogs() { return std::make_unique<WinDialogs>(); }

}  // namespace kivra::shell::sys
