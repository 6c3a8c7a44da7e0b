// The shell's protocol pieces without a browser: the pipe's framing, JSON
// limits, the bridge's messages and scripts, the page server, the DevTools
// client against a fake browser end on a socket pair, the worker pool and
// the single-instance lock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/shell/bridge.hpp"
#include "app/shell/devtools.hpp"
#include "app/shell/framing.hpp"
#include "app/shell/hand_over.hpp"
#include "app/shell/json_limits.hpp"
#include "app/shell/page_server.hpp"
#include "app/shell/worker_pool.hpp"
#include "embedded/ShellTestPages.hpp"
#include "engine/core/file.hpp"
#include "support/scratch_dir.hpp"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/shell/posix/instance_posix.hpp"
#endif

namespace kivra::shell {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// ---- framing

TEST(Framing, CutsTheStreamAtNulBytesAndSkipsOversizeMessages) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
    std::vector<std::size_t> skipped;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"one message", {"{\"id\":1}\0"s}, {"{\"id\":1}"}, {}},
      {"split over reads", {"{\"i", "d\":", "2}\0"s}, {"{\"id\":2}"}, {}},
      {"several in one read", {"a\0bb\0ccc\0"s}, {"a", "bb", "ccc"}, {}},
      {"an empty message", {"\0x\0"s}, {"", "x"}, {}},
      {"unfinished stays pending", {"abc"}, {}, {}},
      {"oversize skipped, stream stays in step", {"0123456789", "ABCDEF\0ok\0"s}, {"ok"}, {16}},
      {"oversize in one read", {"0123456789ABCDEFGHIJ\0tail\0"s}, {"tail"}, {20}},
      {"exactly the limit", {"0123456789AB\0"s}, {"0123456789AB"}, {}},
  };
  for (const auto& c : cases) {
    Framer framer(12);
    std::vector<std::string> messages;
    std::vector<std::size_t> skipped;
    for (const auto& chunk : c.chunks) {
      framer.Feed(
          chunk, [&](std::string_view m) { messages.emplace_back(m); }, [&](std::size_t n) { skipped.push_back(n); });
    }
    EXPECT_EQ(messages, c.messages) << c.what;
    EXPECT_EQ(skipped, c.skipped) << c.what;
  }
}

// ---- JSON limits

TEST(JsonLimits, DepthIsCheckedBeforeParsing) {
  struct Case {
    std::string text;
    int depth;
  };
  const std::vector<Case> cases = {
      {"1", 0},
      {"[]", 1},
      {"[[{}],[[[]]]]", 4},
      {R"(["[[[[", "]]"])", 1},
      {R"({"a":"\"[[[\\"})", 1},
      {R"({"a":"\\"}, [[]])", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(NestingDepth(c.text, 100), c.depth) << c.text;

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto parsed = ParseLimited(deep, {});
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().message.find("nested"), std::string::npos);
  EXPECT_TRUE(ParseLimited(std::string(256, '[') + std::string(256, ']'), {}));
  EXPECT_FALSE(ParseLimited(std::string(257, '[') + std::string(257, ']'), {}));

  auto big = ParseLimited("\"" + std::string(100, 'x') + "\"", {50, 8});
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message.find("too large"), std::string::npos);
  EXPECT_FALSE(ParseLimited("{\"a\":", {}));
  EXPECT_FALSE(ParseLimited("\"\xff\xfe\"", {})) << "invalid UTF-8";
}

// ---- hand-over message

TEST(HandOver, WrittenMessagesReadBackAndMalformedOnesAreRefused) {
  const std::vector<std::string> args = {"--open", "C:\\ผู้ใช้\\a \"b\".kivrashade.json", ""};
  auto back = ReadHandOver(WriteHandOver(args, "/home/ผู้ใช้"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, args);
  EXPECT_EQ(back->cwd, "/home/ผู้ใช้");
  // Bytes that are not UTF-8 are replaced, so the message is still sent.
  auto replaced = ReadHandOver(WriteHandOver({"a\xff"}, "/"));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->args, std::vector<std::string>{"a\xef\xbf\xbd"});

  auto mixed = ReadHandOver(R"({"args":["a",1,null,"b"],"cwd":"/"})");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->args, (std::vector<std::string>{"a", "b"})) << "arguments that are not texts are left out";

  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> refused = {
      {"not JSON", "args"},
      {"not an object", R"([["a"],"/"])"},
      {"no args", R"({"cwd":"/"})"},
      {"args not a list", R"({"args":"a","cwd":"/"})"},
      {"no cwd", R"({"args":[]})"},
      {"cwd not a text", R"({"args":[],"cwd":7})"},
      {"nested too deeply", R"({"args":[[[[[[[[["a"]]]]]]]]],"cwd":"/"})"},
      {"too large", R"({"args":[")" + std::string(MaxHandOverBytes, 'x') + R"("],"cwd":"/"})"},
  };
  for (const Case& c : refused) EXPECT_FALSE(ReadHandOver(c.text)) << c.what;
}

// ---- bridge

TEST(Bridge, PayloadsAreReadWithinTheRules) {
  const JsonLimits limits{1000, 16};
  struct Case {
    const char* what;
    std::string payload;
    int kind;  // 0 call, 1 open, 2 reject, 3 drop
    std::int64_t id;
    std::string detail;  // name, url or text fragment
  };
  const std::vector<Case> cases = {
      {"a call", R"({"id":3,"name":"Info","args":[1,"a"]})", 0, 3, "Info"},
      {"no args is none", R"({"id":4,"name":"Me"})", 0, 4, "Me"},
      {"args not a list", R"({"id":5,"name":"Me","args":{}})", 2, 5, "not a list"},
      {"no method name", R"({"id":6,"args":[]})", 2, 6, "no method"},
      {"a number as name", R"({"id":7,"name":42,"args":[]})", 2, 7, "no method"},
      {"an empty name", R"({"id":8,"name":"","args":[]})", 2, 8, "no method"},
      {"malformed after the id", R"({"id":9,"name":"x","args":[)", 2, 9, "malformed"},
      {"too deep after the id", R"({"id":10,"name":"x","args":)" + std::string(40, '[') + std::string(40, ']') + "}",
       2, 10, "nested"},
      {"too large", R"({"id":11,"name":"x","args":[")" + std::string(2000, 'x') + "\"]}", 2, 11, "too large"},
      {"no id", R"({"name":"x","args":[]})", 3, 0, "no id"},
      {"negative id", R"({"id":-1,"name":"x","args":[]})", 3, 0, "no id"},
      {"not an object", R"([1,2])", 3, 0, "not an object"},
      {"garbage", "}{", 3, 0, "malformed"},
      {"an address to open", R"({"open":"https://example.org/"})", 1, 0, "https://example.org/"},
  };
  for (const auto& c : cases) {
    PageMessage m = ReadPagePayload(c.payload, limits);
    ASSERT_EQ(static_cast<int>(m.index()), c.kind) << c.what;
    if (auto* call = std::get_if<PageCall>(&m)) {
      EXPECT_EQ(call->id, c.id) << c.what;
      EXPECT_EQ(call->name, c.detail) << c.what;
      EXPECT_TRUE(call->args.is_array()) << c.what;
    } else if (auto* open = std::get_if<PageOpen>(&m)) {
      EXPECT_EQ(open->url, c.detail) << c.what;
    } else if (auto* reject = std::get_if<PageReject>(&m)) {
      EXPECT_EQ(reject->id, c.id) << c.what;
      EXPECT_NE(reject->text.find(c.detail), std::string::npos) << c.what << ": " << reject->text;
    } else {
      EXPECT_NE(std::get<PageDrop>(m).why.find(c.detail), std::string::npos) << c.what;
    }
  }
}

// The argument text of hook.answer(id, ok, "…") or hook.event("…", "…").
std::vector<std::string> literals(const std::string& script) {
  std::vector<std::string> out;
  std::size_t at = script.find('(', script.find("]."));
  for (;;) {
    at = script.find('"', at);
    if (at == std::string::npos) return out;
    // A JSON string ends at the first quote not preceded by a backslash
    // escape.
    std::size_t end = at + 1;
    while (script[end] != '"') end += script[end] == '\\' ? 2 : 1;
    out.push_back(json::parse(script.substr(at, end - at + 1)).get<std::string>());
    at = end + 1;
  }
}

TEST(Bridge, DataReachesScriptsOnlyAsStringLiterals) {
  const BridgeNames names{"__send_x", "__hook_x"};
  const std::vector<std::string> texts = {
      "plain",
      "\"); alert(1); (\"",
      "</script><script>alert(1)</script>",
      "line\nbreak \u2028 \u2029 tab\t back\\slash",
      "ไทย",
  };
  for (const auto& text : texts) {
    const std::string answer = AnswerScript(names, 12, CallResult(text));
    EXPECT_TRUE(answer.starts_with(R"(globalThis["__hook_x"].answer(12, true, ")")) << answer;
    EXPECT_EQ(answer.find("</"), std::string::npos) << answer;
    EXPECT_EQ(literals(answer), (std::vector<std::string>{text})) << answer;

    const std::string rejected = AnswerScript(names, 13, CallResult(std::unexpected(text)));
    EXPECT_TRUE(rejected.starts_with(R"(globalThis["__hook_x"].answer(13, false, ")")) << rejected;
    EXPECT_EQ(literals(rejected), (std::vector<std::string>{text}));

    const std::string event = EventScript(names, text, "{\"a\":" + json(text).dump() + "}");
    EXPECT_EQ(literals(event), (std::vector<std::string>{text, "{\"a\":" + json(text).dump() + "}"}));
  }
  // Invalid UTF-8 from a handler is replaced, not thrown.
  EXPECT_NO_THROW((void)AnswerScript(names, 1, CallResult(std::string("\xff"))));
}

TEST(Bridge, ScriptNamesItsBindingAndHookAndFreshNamesDiffer) {
  const BridgeNames a = MakeBridgeNames();
  const BridgeNames b = MakeBridgeNames();
  EXPECT_NE(a.binding, b.binding);
  EXPECT_NE(a.hook, a.binding);
  const std::string script = BridgeScript(a, {1234, 8});
  EXPECT_NE(script.find(json(a.binding).dump()), std::string::npos);
  EXPECT_NE(script.find(json(a.hook).dump()), std::string::npos);
  EXPECT_NE(script.find("limit = 1234"), std::string::npos);
  EXPECT_EQ(script.find("{binding}"), std::string::npos);
}

// ---- page server

TEST(PageServer, ServesOwnFilesAndRefusesTheRest) {
  const PageFiles files = {{"index.html", "<html>"}, {"js/app.js", "app"}, {"fonts/Mitr Bold.ttf", "font"}};
  const PageServer server(files, "index.html", "");
  struct Case {
    const char* what;
    PageRequest request;
    int status;  // 0: refused
    std::string detail;  // body, or refusal reason
    std::string type;    // content type, or the address opened outside
  };
  const std::string o = std::string(kPageOrigin);
  const std::vector<Case> cases = {
      {"the index", {o + "/index.html", "GET", "Document", true}, 200, "<html>", "text/html; charset=utf-8"},
      {"the root is the index", {o + "/", "GET", "Document", true}, 200, "<html>", "text/html; charset=utf-8"},
      {"a script, query dropped", {o + "/js/app.js?v=2#x", "GET", "Script"}, 200, "app",
       "text/javascript; charset=utf-8"},
      {"percent-encoded name", {o + "/fonts/Mitr%20Bold.ttf", "GET", "Font"}, 200, "font", "font/ttf"},
      {"a missing file", {o + "/js/none.js", "GET", "Script"}, 404, "not found", "text/plain; charset=utf-8"},
      {"a way out of the folder is just a name", {o + "/../index.html", "GET", "Script"}, 404, "not found",
       "text/plain; charset=utf-8"},
      {"broken encoding", {o + "/js/app%2", "GET", "Script"}, 400, "bad address", "text/plain; charset=utf-8"},
      {"no posting", {o + "/index.html", "POST", "XHR"}, 405, "method not allowed", "text/plain; charset=utf-8"},
      {"a look-alike origin", {o + ".evil.example/index.html", "GET", "Script"}, 0, "BlockedByClient", ""},
      {"a web resource", {"https://example.com/a.png", "GET", "Image"}, 0, "BlockedByClient", ""},
      {"a web page in a frame", {"https://example.com/", "GET", "Document", false}, 0, "BlockedByClient", ""},
      {"the window going to the web", {"https://example.com/x", "GET", "Document", true}, 0, "Aborted",
       "https://example.com/x"},
      {"the window going to a file", {"file:///etc/passwd", "GET", "Document", true}, 0, "Aborted", ""},
  };
  for (const auto& c : cases) {
    PageAnswer answer = server.Answer(c.request);
    if (c.status == 0) {
      auto* refuse = std::get_if<PageRefuse>(&answer);
      ASSERT_NE(refuse, nullptr) << c.what;
      EXPECT_EQ(refuse->reason, c.detail) << c.what;
      EXPECT_EQ(refuse->openOutside, c.type) << c.what;
      continue;
    }
    auto* fulfil = std::get_if<PageFulfil>(&answer);
    ASSERT_NE(fulfil, nullptr) << c.what;
    EXPECT_EQ(fulfil->status, c.status) << c.what;
    EXPECT_EQ(fulfil->body, c.detail) << c.what;
    std::map<std::string, std::string> headers(fulfil->headers.begin(), fulfil->headers.end());
    EXPECT_EQ(headers["Content-Type"], c.type) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(headers["Content-Security-Policy"], std::string(kDefaultPolicy)) << c.what;
      EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff") << c.what;
    }
  }
  const PageServer custom(files, "index.html", "default-src 'none'");
  auto answer = custom.Answer({o + "/index.html", "GET", "Document", true});
  std::map<std::string, std::string> headers(std::get<PageFulfil>(answer).headers.begin(),
                                             std::get<PageFulfil>(answer).headers.end());
  EXPECT_EQ(headers["Content-Security-Policy"], "default-src 'none'");
}

TEST(PageServer, ContentTypesAndWebAddresses) {
  const std::vector<std::pair<std::string, std::string>> types = {
      {"a.css", "text/css; charset=utf-8"}, {"img/logo.PNG", "image/png"}, {"x.woff2", "font/woff2"},
      {"data.json", "application/json; charset=utf-8"}, {"noext", "application/octet-stream"},
      {"dir.v2/file", "application/octet-stream"}, {"pic.webp", "image/webp"}, {"a.svg", "image/svg+xml"}};
  for (const auto& [path, type] : types) EXPECT_EQ(PageServer::ContentType(path), type) << path;
  for (const char* yes : {"https://a.example/", "http://a", "HTTPS://A.EXAMPLE/"}) EXPECT_TRUE(IsWebAddress(yes));
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "", "ftp://a", "/usr/bin/xterm", "https:/a"}) {
    EXPECT_FALSE(IsWebAddress(no)) << no;
  }
}

#if !defined(_WIN32)

// ---- DevTools client against a fake browser end

class FakeBrowser {
 public:
  FakeBrowser() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours_ = fds[0];
    theirs_ = fds[1];
    pipe_ = FdPipe(::dup(ours_), ours_);
  }
  ~FakeBrowser() { CloseTheirs(); }

  Pipe& pipe() { return *pipe_; }
  void Write(std::string_view bytes) { ASSERT_EQ(::send(theirs_, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()); }
  void Send(const json& message) { Write(Frame(message.dump())); }
  // The next message the client sent.
  json Next() {
    std::string text;
    char c;
    while (::read(theirs_, &c, 1) == 1 && c != '\0') text += c;
    return json::parse(text);
  }
  void CloseTheirs() {
    if (theirs_ >= 0) ::close(theirs_);
    theirs_ = -1;
  }

 private:
  int ours_ = -1;
  int theirs_ = -1;
  std::unique_ptr<Pipe> pipe_;
};

struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<DevTools::Event> events;
  std::optional<DevTools::Ended> ended;

  void event(DevTools::Event& e) {
    std::lock_guard lock(mu);
    events.push_back(e);
    cv.notify_all();
  }
  void end(const DevTools::Ended& e) {
    std::lock_guard lock(mu);
    ended = e;
    cv.notify_all();
  }
  bool waitEnded() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return ended.has_value(); });
  }
};

TEST(DevToolsClient, MatchesAnswersToCommandsAndDeliversEvents) {
  FakeBrowser browser;
  Recorder rec;
  DevTools client(browser.pipe(), [&](DevTools::Event& e) { rec.event(e); }, [&](const DevTools::Ended& e) { rec.end(e); });
  client.Start();

  auto first = std::async(std::launch::async, [&] { return client.Call("Target.getTargets", json::object()); });
  auto second = std::async(std::launch::async, [&] { return client.Call("Page.navigate", {{"url", "x"}}, "S1"); });
  json a = browser.Next();
  json b = browser.Next();
  if (a["method"] != "Target.getTargets") std::swap(a, b);
  EXPECT_EQ(a["method"], "Target.getTargets");
  EXPECT_FALSE(a.contains("sessionId"));
  EXPECT_EQ(b["sessionId"], "S1");
  EXPECT_EQ(b["params"]["url"], "x");
  EXPECT_NE(a["id"], b["id"]);
  // Answered out of order, with an event in between.
  browser.Send({{"id", b["id"]}, {"error", {{"code", -32000}, {"message", "Cannot navigate"}}}});
  browser.Send({{"method", "Fetch.requestPaused"}, {"params", {{"requestId", "r1"}}}, {"sessionId", "S1"}});
  browser.Send({{"id", a["id"]}, {"result", {{"targetInfos", json::array()}}}});
  auto r1 = first.get();
  ASSERT_TRUE(r1);
  EXPECT_TRUE((*r1)["targetInfos"].is_array());
  auto r2 = second.get();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message, "Cannot navigate");
  {
    std::unique_lock lock(rec.mu);
    ASSERT_TRUE(rec.cv.wait_for(lock, 10s, [&] { return !rec.events.empty(); }));
    EXPECT_EQ(rec.events[0].method, "Fetch.requestPaused");
    EXPECT_EQ(rec.events[0].sessionId, "S1");
    EXPECT_EQ(rec.events[0].params["requestId"], "r1");
  }
  // Text from the page with invalid UTF-8 goes out replaced.
  client.Send("Runtime.evaluate", {{"expression", std::string("x\xff")}});
  EXPECT_EQ(browser.Next()["params"]["expression"], "x\xEF\xBF\xBD");

  // The browser going away fails the calls still waiting and ends once.
  auto orphan = std::async(std::launch::async, [&] { return client.Call("Browser.getVersion", json::object()); });
  (void)browser.Next();
  browser.CloseTheirs();
  EXPECT_FALSE(orphan.get());
  ASSERT_TRUE(rec.waitEnded());
  EXPECT_TRUE(rec.ended->eof);
}

TEST(DevToolsClient, CallAllSendsEveryCommandBeforeTheFirstAnswer) {
  FakeBrowser browser;
  Recorder rec;
  DevTools client(browser.pipe(), [&](DevTools::Event& e) { rec.event(e); }, [&](const DevTools::Ended& e) { rec.end(e); });
  client.Start();
  auto all = [&](std::vector<std::pair<std::string, json>> commands) {
    return std::async(std::launch::async,
                      [&client, c = std::move(commands)]() mutable { return client.CallAll(std::move(c), "S1"); });
  };

  // All three are on the pipe, in order, while none has been answered.
  auto done = all({{"Fetch.enable", json::object()}, {"Page.enable", json::object()}, {"Runtime.enable", json::object()}});
  std::vector<json> sent;
  for (int i = 0; i < 3; ++i) sent.push_back(browser.Next());
  EXPECT_EQ(sent[0]["method"], "Fetch.enable");
  EXPECT_EQ(sent[1]["method"], "Page.enable");
  EXPECT_EQ(sent[2]["method"], "Runtime.enable");
  for (const json& m : sent) EXPECT_EQ(m["sessionId"], "S1");
  for (int i = 2; i >= 0; --i) browser.Send({{"id", sent[i]["id"]}, {"result", json::object()}});
  EXPECT_TRUE(done.get());

  // A refused command fails the whole, naming it.
  auto refused = all({{"Page.enable", json::object()}, {"Emulation.setEmulatedMedia", json::object()}});
  json a = browser.Next();
  json b = browser.Next();
  browser.Send({{"id", a["id"]}, {"result", json::object()}});
  browser.Send({{"id", b["id"]}, {"error", {{"code", -32602}, {"message", "Invalid parameters"}}}});
  Status r = refused.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Emulation.setEmulatedMedia: Invalid parameters");
  browser.CloseTheirs();
  ASSERT_TRUE(rec.waitEnded());
}

TEST(DevToolsClient, GarbageFromTheBrowserEndsTheConversation) {
  using namespace std::string_literals;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "this is not json\0"s},
      {"not an object", "[1,2,3]\0"s},
      {"a method that is not a text", "{\"method\":5}\0"s},
      {"nested without end", std::string(100000, '[') + "\0"s},
  };
  for (const auto& [what, bytes] : cases) {
    FakeBrowser browser;
    Recorder rec;
    DevTools client(browser.pipe(), [&](DevTools::Event& e) { rec.event(e); },
                    [&](const DevTools::Ended& e) { rec.end(e); });
    client.Start();
    // A call on its way when the garbage comes fails with the reason.
    auto waiting = std::async(std::launch::async, [&] { return client.Call("Browser.getVersion", json::object()); });
    (void)browser.Next();
    browser.Write(bytes);
    ASSERT_TRUE(rec.waitEnded()) << what;
    EXPECT_FALSE(rec.ended->eof) << what;
    EXPECT_NE(rec.ended->message.find("malformed"), std::string::npos) << what;
    auto failed = waiting.get();
    ASSERT_FALSE(failed) << what;
    EXPECT_EQ(failed.error().message, rec.ended->message) << what;
    EXPECT_TRUE(client.ended());
    EXPECT_FALSE(client.Call("Browser.getVersion", json::object(), {}, 1s)) << what;
    browser.CloseTheirs();
  }
}

#endif

// ---- embedded files

TEST(EmbeddedFiles, CarryEveryFileOfTheFolderByteForByte) {
  const PageFiles& files = embedded::ShellTestPages();
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) {
    names.push_back(name);
    auto onDisk = ReadFile(std::string(KIVRA_TEST_DATA) + "/pages/" + name);
    ASSERT_TRUE(onDisk) << name;
    EXPECT_EQ(bytes, *onDisk) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "js/test.js", "style.css"}));
  EXPECT_EQ(&files, &embedded::ShellTestPages()) << "built once";
}

// ---- worker pool

TEST(WorkerPool, ABlockedCallDoesNotHoldTheOthers) {
  WorkerPool pool(1, 4);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> othersDone;
  std::atomic<int> left{3};
  pool.Submit([released] { released.wait(); });
  for (int i = 0; i < 3; ++i) {
    pool.Submit([&] {
      if (--left == 0) othersDone.set_value();
    });
  }
  // With one thread blocked, the pool grows and the others run; a pool that
  // did not would leave them queued behind it.
  const bool ran = othersDone.get_future().wait_for(10s) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(ran) << "the others waited for the blocked call";
}

TEST(WorkerPool, JobsQueuedBeforeTheEndStillRun) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(1, 1);
    for (int i = 0; i < 50; ++i) pool.Submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

#if !defined(_WIN32)

// ---- single-instance lock

TEST(InstanceLock, SecondCopyHandsOverArgumentsAndFolder) {
  test_support::ScratchDir dir("kivra-lock");
  ::chmod(dir.path().c_str(), 0700);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> got;
  auto first = AcquireLockIn(dir.path().string(), "gsnlt-qtcklbs-5d8a5v", {"one"}, "/first",
                             [&](std::vector<std::string> args, std::string cwd) {
                               std::lock_guard lock(mu);
                               got.emplace_back(std::move(args), std::move(cwd));
                               cv.notify_all();
                             });
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->lock);
  EXPECT_FALSE(first->handedOver);

  const std::vector<std::string> args = {"kivra-service", "--after-update=12", "ไฟล์ \"x\".json", ""};
  auto second = AcquireLockIn(dir.path().string(), "gsnlt-qtcklbs-5d8a5v", args, "/home/ผู้ใช้", {});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(second->handedOver);
  EXPECT_FALSE(second->lock);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !got.empty(); }));
    EXPECT_EQ(got[0].first, args);
    EXPECT_EQ(got[0].second, "/home/ผู้ใช้");
  }
  // Another id is another lock.
  auto other = AcquireLockIn(dir.path().string(), "other-id", {}, "/", {});
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->lock);

  // Once the first copy ends, the next start is the first again.
  first->lock.reset();
  auto third = AcquireLockIn(dir.path().string(), "gsnlt-qtcklbs-5d8a5v", {}, "/", {});
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->lock);
}

TEST(InstanceLock, RefusesAFolderOthersCanReachAndBadIds) {
  test_support::ScratchDir dir("kivra-lock");
  ::chmod(dir.path().c_str(), 0777);
  auto open = AcquireLockIn(dir.path().string(), "id", {}, "/", {});
  EXPECT_FALSE(open);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_FALSE(AcquireLockIn(dir.path().string(), "../escape", {}, "/", {}));
  EXPECT_TRUE(AcquireLockIn(dir.path().string(), "id", {}, "/", {}));
}

#endif

}  // namespace
}  // namespace kivra::shell
