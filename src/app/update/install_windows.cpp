// The install step's system on Windows: the program file "KIVRA SERVICE.exe",
// shortcuts "KIVRA SERVICE.lnk" written through the WScript.Shell automation
// object, known folders from the shell, processes from CreateProcessW.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>

#include <fmt/format.h>

#include <thread>

#include "app/update/install.hpp"
#include "app/update/install_native.hpp"
#include "engine/core/file.hpp"
#include "engine/core/process.hpp"
#include "engine/core/utf16.hpp"

namespace kivra::update {

std::string ExeName() { return "KIVRA SERVICE.exe"; }
std::string ShortcutName() { return "KIVRA SERVICE.lnk"; }

namespace {

std::string hresult(const char* what, HRESULT hr) {
  return fmt::format("{} (0x{:08X})", what, static_cast<unsigned>(hr));
}

}  // namespace

Result<std::string> native::runningExe() {
  std::wstring buf(1024, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(fmt::format("GetModuleFileNameW: error {}", GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    if (buf.size() >= 32768) return fail("GetModuleFileNameW: path too long");
    buf.resize(buf.size() * 2);
  }
}

namespace {

// One argument quoted as CommandLineToArgvW reads it back: backslashes
// before a quote (and before the closing quote) doubled, quotes escaped.
void appendArgument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  line += L'"';
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    line.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(2 * slashes, L'\\');
  line += L'"';
}

}  // namespace

Status native::start(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
  std::wstring line;
  appendArgument(line, Wide(program));
  for (const std::string& a : args) appendArgument(line, Wide(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const std::wstring exe = Wide(program), folder = Wide(dir);
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi))
    return fail(fmt::format("CreateProcess: error {}", GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

Result<std::string> native::shortcutFolder(const UserEnvironment&, ShortcutPlace place) {
  const KNOWNFOLDERID& id = place == ShortcutPlace::Programs ? FOLDERID_Programs : FOLDERID_Desktop;
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
  if (FAILED(hr)) {
    CoTaskMemFree(path);
    return fail(hresult("SHGetKnownFolderPath", hr));
  }
  std::string out = Narrow(path);
  CoTaskMemFree(path);
  return out;
}

namespace {

// Owned COM and automation values, released on every way out.
struct Dispatch {
  IDispatch* p = nullptr;
  ~Dispatch() {
    if (p) p->Release();
  }
};
struct Bstr {
  BSTR s;
  explicit Bstr(const std::wstring& w) : s(SysAllocString(w.c_str())) {}
  ~Bstr() { SysFreeString(s); }
};

Result<DISPID> member(IDispatch* obj, const wchar_t* name) {
  DISPID id = 0;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  HRESULT hr = obj->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return fail(hresult(fmt::format("{}", Narrow(name)).c_str(), hr));
  return id;
}

Status putText(IDispatch* obj, const wchar_t* name, const std::wstring& value) {
  auto id = member(obj, name);
  if (!id) return fail(id.error());
  Bstr text(value);
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = text.s;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&arg, &named, 1, 1};
  HRESULT hr = obj->Invoke(*id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  if (FAILED(hr)) return fail(hresult(Narrow(name).c_str(), hr));
  return {};
}

Status writeShortcut(const std::string& path, const std::string& target) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(L"WScript.Shell", &clsid);
  if (FAILED(hr)) return fail(hresult("WScript.Shell", hr));
  Dispatch shell;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(&shell.p));
  if (FAILED(hr)) return fail(hresult("WScript.Shell", hr));
  auto create = member(shell.p, L"CreateShortcut");
  if (!create) return fail(create.error());
  Bstr where(Wide(path));
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = where.s;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  hr = shell.p->Invoke(*create, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  if (FAILED(hr)) return fail(hresult("CreateShortcut", hr));
  if (result.vt != VT_DISPATCH || result.pdispVal == nullptr) {
    VariantClear(&result);
    return fail("CreateShortcut gave no object");
  }
  Dispatch link;
  link.p = result.pdispVal;  // owned now; result is not cleared
  const std::wstring exe = Wide(target);
  const std::wstring folder = toPath(target).parent_path().wstring();
  for (auto [name, value] : {std::pair{L"TargetPath", exe}, std::pair{L"WorkingDirectory", folder},
                             std::pair{L"IconLocation", exe + L",0"}, std::pair{L"Description", std::wstring(L"KIVRA SERVICE")}})
    if (Status s = putText(link.p, name, value); !s) return s;
  auto save = member(link.p, L"Save");
  if (!save) return fail(save.error());
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  hr = link.p->Invoke(*save, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
  if (FAILED(hr)) return fail(hresult("Save", hr));
  return {};
}

}  // namespace

// The automation object wants a single-threaded apartment from start to
// end: the work runs on a thread of its own that initialises COM so.
Status native::makeShortcut(const std::string& path, const std::string& target) {
  Status out;
  std::thread worker([&] {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
      out = fail(hresult("CoInitializeEx", hr));
      return;
    }
    out = writeShortcut(path, target);
    CoUninitialize();
  });
  worker.join();
  return out;
}

}  // namespace kivra::update
