#include "app/shell/bridge.hpp"

#include <fmt/format.h>

#include <random>

namespace kivra::shell {
namespace {

// {binding}, {hook}, {limit} are filled in. The page's copies of JSON and
// Promise may be changed by its scripts later; the bridge keeps its own.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  const g = globalThis;
  if (Object.prototype.hasOwnProperty.call(g, 'kivra')) return;
  // The browser may add its binding to the new document after this script
  // ran: it is taken (and removed from the page's globals) on first use.
  let binding = null;
  const take = () => {
    if (typeof g[{binding}] !== 'function') return false;
    binding = g[{binding}];
    try { delete g[{binding}]; } catch (e) {}
    return true;
  };
  take();
  const send = (message) => {
    if (!binding && !take()) throw new Error('the program is not connected');
    binding(message);
  };
  const stringify = JSON.stringify, parse = JSON.parse, limit = {limit};
  const pending = new Map(), subscribers = new Map();
  let next = 0;
  const text = (e) => (e && typeof e.message === 'string') ? e.message : String(e);
  const web = (url) => {
    try {
      const u = new URL(String(url), g.location.href);
      return ((u.protocol === 'https:' || u.protocol === 'http:') && u.origin !== g.location.origin) ? u.href : '';
    } catch (e) { return ''; }
  };
  const call = (name, ...args) => new Promise((resolve, reject) => {
    if (typeof name !== 'string') { reject('the method name must be a text'); return; }
    const id = ++next;
    let message;
    try { message = stringify({ id, name, args }); } catch (e) { reject(text(e)); return; }
    if (message.length > limit) { reject('the call is too large'); return; }
    pending.set(id, [resolve, reject]);
    try { send(message); } catch (e) { pending.delete(id); reject(text(e)); }
  });
  const on = (event, fn) => {
    if (typeof fn !== 'function') throw new TypeError('kivra.on needs a function');
    const name = String(event);
    if (!subscribers.has(name)) subscribers.set(name, new Set());
    subscribers.get(name).add(fn);
    return () => { subscribers.get(name).delete(fn); };
  };
  const hook = Object.freeze({
    answer(id, ok, value) {
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (!ok) { entry[1](value); return; }
      let data;
      try { data = parse(value); } catch (e) { entry[1](text(e)); return; }
      entry[0](data);
    },
    event(name, value) {
      const list = subscribers.get(name);
      if (!list || list.size === 0) return;
      const data = parse(value);
      for (const fn of [...list]) {
        try { fn(data); } catch (e) { console.error(e); }
      }
    },
  });
  const fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(g, {hook}, { ...fixed, value: hook });
  Object.defineProperty(g, 'kivra', { ...fixed, value: Object.freeze({ call, on }) });
  const open = g.open;
  g.open = function (url, ...rest) {
    const outside = web(url);
    if (outside) { send(stringify({ open: outside })); return null; }
    return open.call(this, url, ...rest);
  };
  g.addEventListener('click', (e) => {
    const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!a || e.defaultPrevented) return;
    const outside = web(a.href);
    if (!outside) return;
    e.preventDefault();
    send(stringify({ open: outside }));
  }, true);
})();
)JS";

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// The id of a message that starts {"id":N, — 0 when it does not.
std::int64_t leadingId(std::string_view text) {
  constexpr std::string_view prefix = R"({"id":)";
  if (!text.starts_with(prefix)) return 0;
  std::int64_t id = 0;
  std::size_t i = prefix.size();
  for (; i < text.size() && i < prefix.size() + 15 && text[i] >= '0' && text[i] <= '9'; ++i) {
    id = id * 10 + (text[i] - '0');
  }
  if (i == prefix.size() || i >= text.size() || text[i] != ',') return 0;
  return id;
}

}  // namespace

BridgeNames MakeBridgeNames() {
  std::random_device random;
  const auto part = fmt::format("{:08x}{:08x}", random(), random());
  return {"__kivraSend_" + part, "__kivraHook_" + part};
}

std::string BridgeScript(const BridgeNames& names, const JsonLimits& limits) {
  std::string script(kScript);
  replaceAll(script, "{binding}", JsString(names.binding));
  replaceAll(script, "{hook}", JsString(names.hook));
  replaceAll(script, "{limit}", std::to_string(limits.maxBytes));
  return script;
}

std::string JsString(std::string_view text) {
  // A JSON string is a JavaScript string literal. "</" is broken up as well
  // so that the literal stays harmless even inside an HTML script element.
  std::string out = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  replaceAll(out, "</", "<\\/");
  return out;
}

PageMessage ReadPagePayload(std::string_view payload, const JsonLimits& limits) {
  // The bridge's own check (UTF-16 length) runs first; this one counts bytes,
  // which the size of a call's text in the program is.
  auto parsed = ParseLimited(payload, limits);
  if (!parsed) {
    // The bridge writes the id first: take it from there to reject the call
    // without trusting the rest of the text.
    if (const std::int64_t id = leadingId(payload); id > 0) return PageReject{id, parsed.error().message};
    return PageDrop{parsed.error().message};
  }
  const nlohmann::json& message = *parsed;
  if (!message.is_object()) return PageDrop{"the message is not an object"};
  if (auto open = message.find("open"); open != message.end()) {
    if (!open->is_string()) return PageDrop{"the address to open is not a text"};
    return PageOpen{open->get<std::string>()};
  }
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer() || id->get<std::int64_t>() <= 0) {
    return PageDrop{"the call has no id"};
  }
  const std::int64_t callId = id->get<std::int64_t>();
  auto name = message.find("name");
  if (name == message.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return PageReject{callId, "the call names no method"};
  }
  auto args = message.find("args");
  if (args == message.end()) return PageCall{callId, name->get<std::string>(), nlohmann::json::array()};
  if (!args->is_array()) return PageReject{callId, "the arguments are not a list"};
  return PageCall{callId, name->get<std::string>(), *args};
}

std::string AnswerScript(const BridgeNames& names, std::int64_t id, const CallResult& result) {
  return fmt::format("globalThis[{}].answer({}, {}, {})", JsString(names.hook), id, result ? "true" : "false",
                     JsString(result ? *result : result.error()));
}

std::string EventScript(const BridgeNames& names, std::string_view name, std::string_view json) {
  return fmt::format("globalThis[{}].event({}, {})", JsString(names.hook), JsString(name), JsString(json));
}

}  // namespace kivra::shell
