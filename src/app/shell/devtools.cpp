#include "app/shell/devtools.hpp"

#include <cstdlib>
#include <future>
#include <memory>

#include "app/shell/framing.hpp"
#include "engine/core/log.hpp"

namespace kivra::shell {
namespace {

// KIVRA_DEVTOOLS_TRACE=1 logs the start of every message (for finding
// faults in the conversation with a browser; page data shows in it).
bool trace() {
  static const bool on = std::getenv("KIVRA_DEVTOOLS_TRACE") != nullptr;
  return on;
}

}  // namespace

DevTools::DevTools(Pipe& pipe, std::function<void(Event&)> onEvent, std::function<void(const Ended&)> onEnded)
    : pipe_(pipe), onEvent_(std::move(onEvent)), onEnded_(std::move(onEnded)) {}

DevTools::~DevTools() {
  CloseWrite();
  if (!reader_.joinable()) return;
  // The browser is gone by now; its end of the pipe closes with it unless
  // some other process took a copy of it.
  if (!readerDone_.wait_for(std::chrono::seconds(2))) pipe_.CancelRead();
  reader_.join();
}

void DevTools::Start() {
  reader_ = std::jthread([this] {
    readLoop();
    readerDone_.close();
  });
  writer_ = std::jthread([this] { writeLoop(); });
}

bool DevTools::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

void DevTools::Send(std::string_view method, nlohmann::json params, std::string_view sessionId, Reply reply) {
  nlohmann::json message = {{"method", method}, {"params", std::move(params)}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  {
    std::unique_lock lock(mu_);
    if (!ended_ && !writeClosed_) {
      const std::int64_t id = nextId_++;
      message["id"] = id;
      if (reply) replies_.emplace(id, std::move(reply));
      // Text from the page may hold invalid UTF-8; it goes out replaced, not
      // as an exception.
      if (trace()) logf("devtools -> {}", message.dump().substr(0, 300));
      outgoing_.push_back(Frame(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
      lock.unlock();
      wake_.notify_all();
      return;
    }
  }
  if (reply) reply(fail("the browser is not connected"));
}

Result<nlohmann::json> DevTools::Call(std::string_view method, nlohmann::json params, std::string_view sessionId,
                                      std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<Result<nlohmann::json>>>();
  auto answer = promise->get_future();
  Send(method, std::move(params), sessionId, [promise](Result<nlohmann::json> r) { promise->set_value(std::move(r)); });
  if (answer.wait_for(timeout) != std::future_status::ready) {
    return fail(fmt::format("the browser did not answer {}", method));
  }
  return answer.get();
}

Status DevTools::CallAll(std::vector<std::pair<std::string, nlohmann::json>> commands, std::string_view sessionId,
                         std::chrono::milliseconds timeout) {
  std::vector<std::future<Result<nlohmann::json>>> answers;
  answers.reserve(commands.size());
  for (auto& [method, params] : commands) {
    auto promise = std::make_shared<std::promise<Result<nlohmann::json>>>();
    answers.push_back(promise->get_future());
    Send(method, std::move(params), sessionId,
         [promise](Result<nlohmann::json> r) { promise->set_value(std::move(r)); });
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::string& method = commands[i].first;
    if (answers[i].wait_until(deadline) != std::future_status::ready) {
      return fail(fmt::format("{}: the browser did not answer {}", method, method));
    }
    if (auto r = answers[i].get(); !r) return fail(fmt::format("{}: {}", method, r.error().message));
  }
  return {};
}

void DevTools::CloseWrite() {
  {
    std::lock_guard lock(mu_);
    if (writeClosed_) return;
    writeClosed_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  pipe_.CloseWrite();
}

void DevTools::writeLoop() {
  for (;;) {
    std::string next;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return !outgoing_.empty() || writeClosed_; });
      // Whatever was queued before the close still goes out (Browser.close).
      if (outgoing_.empty()) return;
      next = std::move(outgoing_.front());
      outgoing_.pop_front();
    }
    if (auto written = pipe_.Write(next); !written) {
      logf("devtools: writing to the browser failed: {}", written.error().message);
      std::lock_guard lock(mu_);
      outgoing_.clear();
      return;
    }
  }
}

void DevTools::readLoop() {
  Framer framer(kMaxMessage);
  std::string buffer(std::size_t{1} << 16, '\0');
  bool broken = false;
  std::string brokenText;
  for (;;) {
    auto got = pipe_.Read(buffer.data(), buffer.size());
    if (!got) {
      end({false, fmt::format("reading from the browser failed: {}", got.error().message)});
      return;
    }
    if (*got == 0) {
      end({true, "the browser closed the connection"});
      return;
    }
    framer.Feed(
        std::string_view(buffer.data(), *got),
        [&](std::string_view text) {
          if (!broken && !dispatch(text)) {
            broken = true;
            brokenText = std::string(text.substr(0, 80));
          }
        },
        [](std::size_t size) { logf("devtools: skipped a message of {} bytes from the browser", size); });
    if (broken) {
      end({false, fmt::format("the browser sent a malformed message: \"{}\"", brokenText)});
      return;
    }
  }
}

bool DevTools::dispatch(std::string_view text) {
  if (trace()) logf("devtools <- {}", text.substr(0, 3000));
  auto parsed = ParseLimited(text, {kMaxMessage, kMaxDepth});
  if (!parsed || !parsed->is_object()) return false;
  nlohmann::json& message = *parsed;
  if (auto id = message.find("id"); id != message.end()) {
    if (!id->is_number_integer()) return false;
    Reply reply;
    {
      std::lock_guard lock(mu_);
      auto it = replies_.find(id->get<std::int64_t>());
      if (it != replies_.end()) {
        reply = std::move(it->second);
        replies_.erase(it);
      }
    }
    if (!reply) return true;
    if (auto error = message.find("error"); error != message.end()) {
      std::string text = error->is_object() && error->contains("message") && (*error)["message"].is_string()
                             ? (*error)["message"].get<std::string>()
                             : error->dump();
      reply(fail(std::move(text)));
    } else {
      auto result = message.find("result");
      reply(result != message.end() ? std::move(*result) : nlohmann::json::object());
    }
    return true;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return false;
  Event event;
  event.method = method->get<std::string>();
  if (auto params = message.find("params"); params != message.end()) event.params = std::move(*params);
  if (auto session = message.find("sessionId"); session != message.end() && session->is_string()) {
    event.sessionId = session->get<std::string>();
  }
  if (onEvent_) onEvent_(event);
  return true;
}

void DevTools::end(Ended how) {
  std::map<std::int64_t, Reply> orphans;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    orphans.swap(replies_);
  }
  // The calls still waiting fail with the reason, so that whoever waited
  // on one can say what went wrong (a broken message, not only an end).
  const std::string why = how.eof ? "the browser went away" : how.message;
  for (auto& [id, reply] : orphans) reply(fail(why));
  if (onEnded_) onEnded_(how);
}

}  // namespace kivra::shell
