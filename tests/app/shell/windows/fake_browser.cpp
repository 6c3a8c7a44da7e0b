// A stand-in for a Chromium-family browser on Windows: it takes the DevTools
// pipe as its C runtime's descriptors 3 and 4 (as Edge and Chrome do),
// speaks enough of the protocol for the shell to serve and call the page,
// and shows a top-level window of its own for the window operations. The
// "page" is simulated: once index.html is served it makes the calls a page
// would make through the bridge and reports what came back. With
// KIVRA_FAKE_PRESS_UPDATE set it presses the update notice when the
// program announces an update.
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

HWND window = nullptr;
std::mutex writeMu;
std::string binding;

void send(const json& message) {
  const std::string text = message.dump() + std::string(1, '\0');
  std::lock_guard lock(writeMu);
  std::size_t done = 0;
  while (done < text.size()) {
    const int n = _write(4, text.data() + done, static_cast<unsigned>(text.size() - done));
    if (n <= 0) std::exit(5);
    done += static_cast<std::size_t>(n);
  }
}

void reply(const json& command, json result = json::object()) {
  json out = {{"id", command["id"]}, {"result", std::move(result)}};
  if (command.contains("sessionId")) out["sessionId"] = command["sessionId"];
  send(out);
}

// What the page would send through the bridge.
void pageCall(int id, const std::string& name, json args) {
  send({{"method", "Runtime.bindingCalled"},
        {"sessionId", "S1"},
        {"params",
         {{"name", binding},
          {"executionContextId", 1},
          {"payload", json{{"id", id}, {"name", name}, {"args", std::move(args)}}.dump()}}}});
}

void handle(const json& m) {
  const std::string method = m.value("method", "");
  const json params = m.value("params", json::object());
  if (method == "Target.setDiscoverTargets") {
    reply(m);
    send({{"method", "Target.targetCreated"},
          {"params", {{"targetInfo", {{"targetId", "T1"}, {"type", "page"}, {"url", "about:blank"}}}}}});
  } else if (method == "Target.getTargets") {
    reply(m, {{"targetInfos", json::array({{{"targetId", "T1"}, {"type", "page"}, {"url", "about:blank"}}})}});
  } else if (method == "Target.attachToTarget") {
    reply(m, {{"sessionId", "S1"}});
  } else if (method == "Runtime.addBinding") {
    binding = params.value("name", "");
    reply(m);
  } else if (method == "Page.navigate") {
    reply(m, {{"frameId", "T1"}});
    send({{"method", "Fetch.requestPaused"},
          {"sessionId", "S1"},
          {"params",
           {{"requestId", "R1"},
            {"frameId", "T1"},
            {"resourceType", "Document"},
            {"request", {{"url", params.value("url", "")}, {"method", "GET"}}}}}});
  } else if (method == "Fetch.fulfillRequest") {
    reply(m);
    std::string csp;
    for (const auto& h : params.value("responseHeaders", json::array())) {
      if (h.value("name", "") == "Content-Security-Policy") csp = h.value("value", "");
    }
    pageCall(1, "report", {"loaded",
                           {{"status", params.value("responseCode", 0)},
                            {"body", params.value("body", "")},
                            {"policy", csp},
                            {"pid", static_cast<long>(GetCurrentProcessId())}}});
    pageCall(2, "echo", {"ไทย \"x\""});
  } else if (method == "Runtime.evaluate") {
    reply(m, {{"result", {{"type", "undefined"}}}});
    const std::string expression = params.value("expression", "");
    if (expression.find(".answer(2,") != std::string::npos) pageCall(3, "report", {"answered", expression});
    if (expression.find(".event(") != std::string::npos) pageCall(4, "report", {"event", expression});
    // The user's press on the update notice, for the install flows' tests.
    if (expression.find(".event(\"update\"") != std::string::npos && std::getenv("KIVRA_FAKE_PRESS_UPDATE"))
      pageCall(5, "RestartToUpdate", json::array());
  } else if (method == "Browser.close") {
    reply(m);
    PostMessageW(window, WM_CLOSE, 0, 0);
  } else if (m.contains("id")) {
    reply(m);
  }
}

void readLoop() {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const int n = _read(3, chunk, sizeof chunk);
    if (n <= 0) {
      // The shell closed the pipe: a browser ends then.
      PostMessageW(window, WM_CLOSE, 0, 0);
      return;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = buffer.find('\0')) != std::string::npos;) {
      handle(json::parse(buffer.substr(0, end)));
      buffer.erase(0, end + 1);
    }
  }
}

LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

int main() {
  // The descriptors must come from the C runtime's inheritance block.
  if (_get_osfhandle(3) == -1 || _get_osfhandle(4) == -1) return 3;
  _setmode(3, 0x8000 /* _O_BINARY */);
  _setmode(4, 0x8000);
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KivraFakeBrowser";
  RegisterClassW(&wc);
  window = CreateWindowExW(0, wc.lpszClassName, L"KIVRA SERVICE", WS_OVERLAPPEDWINDOW, 40, 40, 1180, 780, nullptr,
                           nullptr, wc.hInstance, nullptr);
  if (!window) return 4;
  ShowWindow(window, SW_SHOWNORMAL);
  std::thread(readLoop).detach();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::fflush(nullptr);
  _exit(0);
}
