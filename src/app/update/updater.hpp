// The update watcher: while a user is signed in, asks the store every four
// hours which version it offers, downloads a newer one, checks and stages it
// (stage.hpp) and tells the page. The store and the waits come in from
// outside, so the watcher's whole behaviour runs in tests against a fake
// store without waiting.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/update/install.hpp"
#include "app/update/stage.hpp"
#include "engine/core/error.hpp"

namespace kivra::update {

// The answer of the download request.
struct DownloadAnswer {
  int status = 0;
  std::string body;    // at most MaxDownloadBytes (a failure's at most MaxFailureBodyBytes)
  std::string entry;   // header X-Entry
  std::string sha256;  // header X-Sha256
};

struct Store {
  // The bearer token; empty when signed out (no request is made then).
  std::function<std::string()> token;
  // GET path through the store's one request routine; the answer's bytes,
  // or the error the store client gives (its Thai message).
  std::function<Result<std::string>(const std::string& path)> get;
  // GET path on the download client (no overall time limit, the body read
  // up to MaxDownloadBytes). An error only when no answer came.
  std::function<Result<DownloadAnswer>(const std::string& path)> download;
  // The text of a failure answer (the store's decodeError).
  std::function<std::string(int status, const std::string& body)> failureText;
};

// A ready update, as the page receives it ({"version": ..., "ready": true}).
struct UpdateInfo {
  std::string Version;
  bool Ready = true;
};

class Updater {
 public:
  // onReady runs (on the watcher's thread) each time a check finds the
  // store's newer version staged.
  Updater(System sys, std::string dataDir, Store store, std::function<void(const UpdateInfo&)> onReady);

  // One check: nothing without a token; the store's version for this
  // system's build; a download unless "ready.json" already names it.
  [[nodiscard]] Status fetchUpdate();
  [[nodiscard]] Status downloadUpdate(const std::string& version);

  // The background task: 15 s after the start, then every 4 hours after
  // the end of a check; never for a "dev" build. wait(seconds) pauses and
  // gives false when the program is ending, which ends the task. Failures
  // are logged as "update: %v".
  void watchUpdates(const std::function<bool(double seconds)>& wait);

  // The ready update, if one was found.
  std::optional<UpdateInfo> ready() const;

 private:
  System sys_;
  std::string dataDir_;
  Store store_;
  std::function<void(const UpdateInfo&)> onReady_;
  mutable std::mutex mu_;
  std::optional<UpdateInfo> ready_;
};

}  // namespace kivra::update
