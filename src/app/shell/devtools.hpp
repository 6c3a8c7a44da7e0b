// A client of the DevTools protocol over the browser's pipe: commands with
// ids and their answers, events with their session. A reader thread takes
// messages off the pipe; a writer thread puts them on it, so sending never
// waits for the browser.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <condition_variable>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/json_limits.hpp"
#include "app/shell/pipe.hpp"
#include "engine/core/error.hpp"
#include "engine/core/signal.hpp"

namespace kivra::shell {

class DevTools {
 public:
  struct Event {
    std::string method;
    nlohmann::json params;
    std::string sessionId;
  };
  // How the conversation ended: the browser closed the pipe (eof), or it sent
  // something that is not the protocol, or reading failed.
  struct Ended {
    bool eof = false;
    std::string message;
  };
  using Reply = std::function<void(Result<nlohmann::json>)>;

  // Messages from the browser larger than this are skipped (with a log line);
  // page calls are limited far below it by the bridge.
  static constexpr std::size_t kMaxMessage = std::size_t{256} << 20;
  // The protocol's own nesting; page data travels inside it as strings.
  static constexpr int kMaxDepth = 512;

  // onEvent and replies run on the reader thread and must not wait for
  // another answer; onEnded runs once on the reader thread, last.
  DevTools(Pipe& pipe, std::function<void(Event&)> onEvent, std::function<void(const Ended&)> onEnded);
  ~DevTools();
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;

  void Start();

  // Queues a command; reply (if any) gets its result or its error.
  void Send(std::string_view method, nlohmann::json params, std::string_view sessionId = {}, Reply reply = {});
  // Sends and waits for the answer (never on the reader thread).
  [[nodiscard]] Result<nlohmann::json> Call(std::string_view method, nlohmann::json params,
                                            std::string_view sessionId = {},
                                            std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Sends the commands at once (the browser handles one session's commands
  // in order, so each still sees the earlier ones done) and waits for every
  // answer: one round trip instead of one per command. The first failure
  // reads "METHOD: message".
  [[nodiscard]] Status CallAll(std::vector<std::pair<std::string, nlohmann::json>> commands,
                               std::string_view sessionId = {},
                               std::chrono::milliseconds timeout = std::chrono::seconds(15));

  // Stops writing and closes the shell's writing end; the reader runs on
  // until the browser closes its end. Destruction waits for that.
  void CloseWrite();
  bool ended() const;

 private:
  void readLoop();
  void writeLoop();
  // False when the message broke the protocol.
  bool dispatch(std::string_view text);
  void end(Ended how);

  Pipe& pipe_;
  std::function<void(Event&)> onEvent_;
  std::function<void(const Ended&)> onEnded_;

  mutable std::mutex mu_;
  // The writer ends when writeClosed_ is set. Not a stop-token wait: with
  // MinGW-w64's standard library its stop can hang (a lost semaphore
  // wake-up).
  std::condition_variable wake_;
  std::deque<std::string> outgoing_;
  std::map<std::int64_t, Reply> replies_;
  std::int64_t nextId_ = 1;
  bool ended_ = false;
  bool writeClosed_ = false;

  Signal readerDone_;
  std::jthread reader_;
  std::jthread writer_;
};

}  // namespace kivra::shell
