#include "app/update/updater.hpp"

#include <fmt/format.h>

#include <cctype>

#include "app/update/version.hpp"
#include "engine/core/file.hpp"
#include "engine/core/json_limits.hpp"
#include "engine/core/log.hpp"

namespace kivra::update {

namespace {

constexpr double FirstCheck = 15;         // seconds after the start
constexpr double BetweenChecks = 14'400;  // 4 hours, from the end of a check

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The store's version of this program for this system's build: the last
// game "kivra-service" whose builds name it.
Result<std::string> storeVersion(const std::string& answer) {
  auto j = ParseJSON(answer);
  if (!j) return fail(j.error());
  if (!j->is_object()) return fail("games: not a JSON object");
  const auto games = j->find("games");
  if (games == j->end() || !games->is_array()) return fail("games: no list of games");
  std::string version;
  for (const auto& game : *games) {
    if (!game.is_object()) continue;
    auto id = game.find("id");
    auto builds = game.find("builds");
    if (id == game.end() || !id->is_string() || *id != "kivra-service") continue;
    if (builds == game.end() || !builds->is_object()) continue;
    auto build = builds->find(std::string(BuildEntry()));
    if (build == builds->end() || !build->is_object()) continue;
    auto v = build->find("version");
    if (v != build->end() && v->is_string()) version = v->get<std::string>();
  }
  return version;
}

}  // namespace

Updater::Updater(System sys, std::string dataDir, Store store, std::function<void(const UpdateInfo&)> onReady)
    : sys_(std::move(sys)), dataDir_(std::move(dataDir)), store_(std::move(store)), onReady_(std::move(onReady)) {}

Status Updater::fetchUpdate() {
  if (store_.token().empty()) return {};
  auto answer = store_.get("/api/games?app=kivra");
  if (!answer) return fail(answer.error());
  auto offered = storeVersion(*answer);
  if (!offered) return fail(offered.error());
  if (offered->empty() || !newer(*offered, sys_.version)) return {};
  auto staged = ReadFileUpTo(stagedInfo(dataDir_), 256);
  if (trimmed(staged ? *staged : std::string()) != *offered) {
    if (Status s = downloadUpdate(*offered); !s) return s;
  }
  UpdateInfo info{*offered, true};
  {
    std::lock_guard lock(mu_);
    ready_ = info;
  }
  if (onReady_) onReady_(info);
  return {};
}

Status Updater::downloadUpdate(const std::string& version) {
  auto answer = store_.download(fmt::format("/api/download/kivra-service/{}", BuildEntry()));
  if (!answer) return fail(answer.error());
  if (answer->status >= 400) {
    const std::string body = answer->body.substr(0, MaxFailureBodyBytes);
    return fail(store_.failureText(answer->status, body));
  }
  return stageUpdate(sys_, dataDir_, Download{answer->body, answer->entry, answer->sha256, version});
}

void Updater::watchUpdates(const std::function<bool(double seconds)>& wait) {
  if (sys_.version == "dev") return;
  if (!wait(FirstCheck)) return;
  do {
    if (Status s = fetchUpdate(); !s) logf("update: {}", s.error().message);
  } while (wait(BetweenChecks));
}

std::optional<UpdateInfo> Updater::ready() const {
  std::lock_guard lock(mu_);
  return ready_;
}

}  // namespace kivra::update
