#include "platform/sim/scenario_ops.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>

#include "engine/core/base64.hpp"
#include "engine/img/image_file.hpp"
#include "engine/scene/settings.hpp"
#include "platform/sim/scenario_expect.hpp"

namespace kivra::sim::scenario {

namespace {

// An argument: a text ("$D" expanded), or {"key_of": NAME}.
std::string textArg(CallSite& site, const json& args, std::size_t i, const char* what) {
  if (!args.is_array() || args.size() <= i) badScript(fmt::format("{} needs argument {}", what, i + 1));
  const json& a = args[i];
  if (a.is_object() && a.contains("key_of")) return site.keyOf(text(a["key_of"], "key_of"));
  return site.expand(text(a, what));
}

// The settled engine and {"call": NAME, "ok": true}.
void done(CallSite& site, const CallLine& c) {
  site.settle();
  site.print({{"call", c.name}, {"ok", true}});
}

// {"call": NAME, "ok": true} or {"call": NAME, "error": MESSAGE}, checked
// against the line's "want" when it has one.
void printResult(CallSite& site, const std::string& name, const Status& s, const json& line) {
  json r = {{"call", name}};
  if (s)
    r["ok"] = true;
  else
    r["error"] = s.error().message;
  site.print(site.relabel(r));
  if (!line.contains("want")) return;
  const json& want = line["want"];
  json got = s ? json{{"ok", true}} : json{{"error", site.relabel(s.error().message)}};
  if (!same(got, want)) failed(fmt::format("{}: got {}, want {}", name, got.dump(), want.dump()));
}

// A preview prints its picture's size, whether it is one colour ("uniform":
// "#rrggbb" or null) and the first 16 hex digits of the SHA-256 of its
// pixels, so a run can check it without the whole data URL. "want" may
// hold any of "width", "height", "uniform" and "digest".
void printPreview(CallSite& site, const std::string& name, const Result<std::string>& url, const json& line) {
  if (!url) return printResult(site, name, fail(url.error()), line);
  static constexpr std::string_view prefix = "data:image/png;base64,";
  if (url->rfind(prefix, 0) != 0) failed(name + ": not a PNG data URL");
  auto png = DecodeBase64(std::string_view(*url).substr(prefix.size()));
  if (!png) failed("bad Base64 in a data URL");
  auto image = img::DecodePNG(*png);
  if (!image) failed(name + ": " + image.error().message);
  json got = imageFacts(img::ToRGB(*image));
  json r = {{"call", name}, {"ok", true}};
  for (auto& [k, v] : got.items()) r[k] = v;
  site.print(r);
  if (!line.contains("want")) return;
  for (auto& [k, v] : line["want"].items()) {
    // "KEY_not": the value must differ.
    const bool negate = k.size() > 4 && k.ends_with("_not");
    const std::string key = negate ? k.substr(0, k.size() - 4) : k;
    if (!got.contains(key)) badScript(fmt::format("{}: no {:?} to check", name, key));
    if (same(got[key], v) == negate)
      failed(
          fmt::format("{}: {} is {}, want {}{}", name, key, got[key].dump(), negate ? "anything but " : "", v.dump()));
  }
}

void preview(CallSite& site, const CallLine& c) {
  const json& args = c.args;
  if (args.size() != 2) badScript(fmt::format("{} takes [width, height]", c.name));
  std::int64_t w = integer(args[0], c.name.c_str()), h = integer(args[1], c.name.c_str());
  controller::Controller& e = site.engine();
  Result<std::string> url = c.name == "EffectsPreview" ? e.EffectsPreview(w, h)
                            : c.name == "ScenePreview" ? e.ScenePreview(w, h)
                                                       : e.PicturePreview(w, h);
  site.settle();
  printPreview(site, c.name, url, c.line);
}

void setScene(CallSite& site, const CallLine& c) {
  json scene;
  if (c.line.contains("patch")) {
    scene = site.snapshotJSON()["scene"];
    scene.merge_patch(c.line["patch"]);
  } else if (!c.args.empty()) {
    scene = c.args[0];
  } else {
    badScript("SetScene needs a scene, or a \"patch\" for the current one");
  }
  auto parsed = scene::SceneFromJSON(scene);
  if (!parsed) badScript(parsed.error().message);
  site.engine().SetScene(*parsed);
  done(site, c);
}

// An operation without arguments and without a result.
template <void (controller::Controller::*Op)()>
void plain(CallSite& site, const CallLine& c) {
  (site.engine().*Op)();
  done(site, c);
}

// An operation with one text argument and without a result.
template <void (controller::Controller::*Op)(const std::string&)>
void withText(CallSite& site, const CallLine& c) {
  (site.engine().*Op)(textArg(site, c.args, 0, c.name.c_str()));
  done(site, c);
}

// An operation with one text argument and a status, settled before it is
// printed.
template <Status (controller::Controller::*Op)(const std::string&)>
void statusOfText(CallSite& site, const CallLine& c) {
  Status s = (site.engine().*Op)(textArg(site, c.args, 0, c.name.c_str()));
  site.settle();
  printResult(site, c.name, s, c.line);
}

// An operation without arguments that returns a status at once.
template <Status (controller::Controller::*Op)()>
void status(CallSite& site, const CallLine& c) {
  Status s = (site.engine().*Op)();
  printResult(site, c.name, s, c.line);
}

void snapshot(CallSite& site, const CallLine& c) { site.print({{"call", c.name}, {"result", site.snapshotJSON()}}); }

void reset(CallSite& site, const CallLine& c) {
  site.engine().Reset(c.args.empty() ? true : boolean(c.args[0], "Reset"));
  done(site, c);
}

void setStrength(CallSite& site, const CallLine& c) {
  if (c.args.empty()) badScript("SetStrength needs a percentage");
  site.engine().SetStrength(integer(c.args[0], "SetStrength"));
  done(site, c);
}

void pictureAt(CallSite& site, const CallLine& c) {
  const json& a = c.args;
  if (a.size() != 4) badScript("PictureAt takes [x, y, width, height]");
  site.engine().PictureAt(number(a[0], "PictureAt"), number(a[1], "PictureAt"), integer(a[2], "PictureAt"),
                          integer(a[3], "PictureAt"));
  done(site, c);
}

void setPicture(CallSite& site, const CallLine& c) {
  Status s = site.engine().SetPicture(site.expand(textArg(site, c.args, 0, "SetPicture")));
  site.settle();
  printResult(site, c.name, s, c.line);
}

void setAlreadyGraded(CallSite& site, const CallLine& c) {
  if (c.args.empty()) badScript("SetAlreadyGraded needs true or false");
  site.engine().SetAlreadyGraded(boolean(c.args[0], "SetAlreadyGraded"));
  done(site, c);
}

using C = controller::Controller;

// clang-format off
constexpr auto table = std::to_array<Operation>({
    {"Snapshot",          snapshot},
    {"Toggle",            plain<&C::Toggle>},
    {"Reset",             reset},
    {"ChooseLevel",       withText<&C::ChooseLevel>},
    {"SetStrength",       setStrength},
    {"SelectPreset",      withText<&C::SelectPreset>},
    {"ReloadPresets",     plain<&C::ReloadPresets>},
    {"ImportPreset",      statusOfText<&C::ImportPreset>},
    {"SetScene",          setScene},
    {"Action",            withText<&C::Action>},
    {"SetPerformance",    withText<&C::SetPerformance>},
    {"ExportLUT",         statusOfText<&C::ExportLUT>},
    {"OpenPresetFolder",  status<&C::OpenPresetFolder>},
    {"OpenCaptureFolder", status<&C::OpenCaptureFolder>},
    {"PictureAt",         pictureAt},
    {"SetPicture",        setPicture},
    {"EffectsPreview",    preview},
    {"ScenePreview",      preview},
    {"PicturePreview",    preview},
    {"QueueCapture",      withText<&C::QueueCapture>},
    {"StopCapture",       plain<&C::StopCapture>},
    {"EnableMini",        plain<&C::EnableMini>},
    {"BackToGame",        plain<&C::BackToGame>},
    {"TogglePanel",       plain<&C::TogglePanel>},
    {"SetAlreadyGraded",  setAlreadyGraded},
    {"Stop",              plain<&C::Stop>},
});
// clang-format on

}  // namespace

std::span<const Operation> operations() { return table; }

const Operation* findOperation(std::string_view name) {
  auto it = std::find_if(table.begin(), table.end(), [&](const Operation& o) { return o.name == name; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace kivra::sim::scenario
