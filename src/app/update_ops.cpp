// The App's part of self-update: the update watcher on the store client, the
// "update" page event, and the two page operations UpdateInfo and
// RestartToUpdate.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "app/app.hpp"
#include "app/store_error.hpp"
#include "app/update/stage.hpp"
#include "engine/core/file.hpp"

namespace kivra::app {

void App::makeUpdater(AppOptions& options) {
  sys_ = options.system ? *options.system : update::SystemNow({});
  sys_.version = build_.version;
  std::shared_ptr<HttpClient> download = options.downloadHttp;
  if (!download) {
    // No overall limit (a 300 MiB file on a slow line takes long), but a
    // server that stops sending for a minute ends the download.
    HttpLimits limits;
    limits.timeout = std::chrono::milliseconds(0);
    limits.maxBody = update::MaxDownloadBytes;
    limits.stall = std::chrono::seconds(60);
    download = NewHttpClient(limits);
  }
  update::Store store;
  store.token = [this] { return token(); };
  store.get = [this](const std::string& path) -> Result<std::string> {
    StoreResult r = client_->call("GET", path, nullptr);
    if (!r) return fail(r.error().Message);
    return *r;
  };
  store.download = [this, download](const std::string& path) -> Result<update::DownloadAnswer> {
    HttpRequest req{"GET", client_->baseURL() + path, {}, std::nullopt};
    if (std::string t = token(); !t.empty()) req.headers.emplace_back("Authorization", "Bearer " + t);
    auto res = download->Send(req);
    if (!res) return fail(res.error());
    if (res->capped && res->status < 400) return fail("update file is larger than 300 MiB");
    return update::DownloadAnswer{res->status, std::move(res->body), res->header("X-Entry"), res->header("X-Sha256")};
  };
  store.failureText = [](int status, const std::string& body) { return decodeError(status, body).Message; };
  updater_ = std::make_unique<update::Updater>(sys_, dir_, std::move(store),
                                               [this](const update::UpdateInfo& u) { setUpdate(u); });
}

void App::setUpdate(const update::UpdateInfo& info) {
  if (shell::Window* w = window())
    w->Emit("update", nlohmann::json{{"version", info.Version}, {"ready", info.Ready}}.dump());
}

std::optional<update::UpdateInfo> App::UpdateInfo() { return updater_->ready(); }

Status App::RestartToUpdate() {
  eng_->Stop();  // the screen colours go back to normal first
  auto path = update::applyStaged(sys_, dir_);
  if (!path) return fail(fmt::format("อัปเดตไม่สำเร็จ: {}", path.error().message));
  if (path->empty()) return fail("ยังไม่มีเวอร์ชันใหม่ที่โหลดไว้");
  closing_ = true;  // a later shutdown does nothing
  std::error_code ec;
  std::filesystem::remove(toPath(fromPath(toPath(dir_) / "app.pid")), ec);
  if (Status s = update::relaunch(sys_, *path); !s)
    return fail(fmt::format("อัปเดตแล้ว แต่เปิดใหม่เองไม่ได้ ปิดแล้วเปิด KIVRA SERVICE อีกครั้ง ({})", s.error().message));
  if (shell::Window* w = window()) w->Quit();
  return {};
}

}  // namespace kivra::app
