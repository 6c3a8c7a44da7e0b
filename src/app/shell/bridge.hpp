// The page bridge: the script that gives the page window.kivra, the reading
// of what the page sends through its binding, and the scripts that carry
// answers and events back. Every text that goes into a script goes in as a
// JSON string literal, so no data can become code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/shell/json_limits.hpp"
#include "app/shell/window_shell.hpp"

namespace kivra::shell {

// Names the bridge uses in the page: the binding the browser provides (the
// script takes it away from the page's globals) and the hook through which
// answers and events arrive (a fixed, non-replaceable property).
struct BridgeNames {
  std::string binding;
  std::string hook;
};

// Fresh names with a random part, once per run.
BridgeNames MakeBridgeNames();

// The script run in every new document before the page's own scripts.
std::string BridgeScript(const BridgeNames& names, const JsonLimits& limits);

// What one binding payload asked for.
struct PageCall {
  std::int64_t id = 0;
  std::string name;
  nlohmann::json args;  // always an array
};
struct PageOpen {  // a link to the web the page wants opened outside
  std::string url;
};
struct PageReject {  // a call that breaks the rules: answered with text
  std::int64_t id = 0;
  std::string text;
};
struct PageDrop {  // no answer is possible (no id)
  std::string why;
};
using PageMessage = std::variant<PageCall, PageOpen, PageReject, PageDrop>;

PageMessage ReadPagePayload(std::string_view payload, const JsonLimits& limits);

// A JavaScript string literal holding text (invalid UTF-8 replaced).
std::string JsString(std::string_view text);

// The expression that settles call id with result.
std::string AnswerScript(const BridgeNames& names, std::int64_t id, const CallResult& result);
// The expression that delivers event name with its data (JSON text).
std::string EventScript(const BridgeNames& names, std::string_view name, std::string_view json);

}  // namespace kivra::shell
