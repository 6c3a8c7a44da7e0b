#include "app/bindings.hpp"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <type_traits>

#include "app/app.hpp"
#include "engine/scene/settings.hpp"

namespace kivra::app {

namespace {

using nlohmann::json;
using shell::CallResult;
using Args = const json&;

std::unexpected<std::string> reject(std::string text) { return std::unexpected(std::move(text)); }

// --- arguments: each reader names the operation and the argument's place

struct ArgError {
  std::string text;
};

template <class T>
using Arg = std::expected<T, ArgError>;

ArgError argError(std::string_view op, std::size_t i, std::string_view want) {
  return ArgError{fmt::format("{}: argument {} must be {}", op, i + 1, want)};
}

Arg<std::string> text(std::string_view op, Args a, std::size_t i) {
  if (!a[i].is_string()) return std::unexpected(argError(op, i, "a text"));
  return a[i].get<std::string>();
}

Arg<bool> boolean(std::string_view op, Args a, std::size_t i) {
  if (!a[i].is_boolean()) return std::unexpected(argError(op, i, "true or false"));
  return a[i].get<bool>();
}

// A whole number; the page's numbers may arrive as 60 or 60.0.
Arg<std::int64_t> integer(std::string_view op, Args a, std::size_t i) {
  const json& v = a[i];
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
  }
  return std::unexpected(argError(op, i, "a whole number"));
}

Arg<double> number(std::string_view op, Args a, std::size_t i) {
  if (!a[i].is_number() || !std::isfinite(a[i].get<double>())) return std::unexpected(argError(op, i, "a number"));
  return a[i].get<double>();
}

// --- results

CallResult none() { return std::string("null"); }

CallResult status(const Status& st) {
  if (!st) return reject(st.error().message);
  return none();
}

CallResult jsonText(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

[[maybe_unused]] CallResult textResult(const Result<std::string>& r) {
  if (!r) return reject(r.error().message);
  return jsonText(json(*r));
}

CallResult store(const StoreResult& r) {
  if (!r) return reject(r.error().Message);
  return *r;
}

// --- the table

struct Binding {
  std::size_t arity;
  std::function<CallResult(App&, Args)> run;
};
using Table = std::map<std::string, Binding, std::less<>>;

#define KIVRA_ARG(var, expr)                           \
  auto var##_ = (expr);                                \
  if (!var##_) return reject(var##_.error().text);     \
  auto var = std::move(*var##_)

// One dialog, then the engine operation with the chosen path: the path as
// the answer, or the engine's error.
template <class Engine>
CallResult dialog(App& app, bool save, shell::DialogOptions options, bool cubeRule, Engine&& engineOp) {
  shell::Window* w = app.windowForDialogs();
  if (!w) return reject("the window is not open");
  Result<std::string> chosen = save ? w->SaveFileDialog(options) : w->OpenFileDialog(options);
  if (!chosen) return reject(chosen.error().message);
  std::string path = std::move(*chosen);
  if (path.empty()) return jsonText(json(""));  // cancelled: nothing else happens
  if (cubeRule) path = WithCubeExtension(std::move(path));
  if (Status st = engineOp(path); !st) return reject(st.error().message);
  return jsonText(json(path));
}

json optionLists() {
  json o = json::object();
  auto names = [](const auto& table) {
    json list = json::array();
    for (std::string_view n : table) list.push_back(std::string(n));
    return list;
  };
  o["layouts"] = names(scene::Layouts);
  o["frames"] = names(scene::Frames);
  o["tints"] = names(scene::Tints);
  json levels = json::array();
  for (const auto& l : controller::Levels) levels.push_back({{"Name", std::string(l.Name)}, {"Value", l.Value}});
  o["levels"] = std::move(levels);
  json profiles = json::array();
  for (const auto& p : controller::Profiles) profiles.push_back(json::parse(controller::ToJSON(p).dump()));
  o["profiles"] = std::move(profiles);
  return o;
}

// The capture controls.
void addCaptureBindings(Table& t) {
  t["PrismoCapture"] = {1, [](App& a, Args x) -> CallResult {
                          KIVRA_ARG(mode, text("PrismoCapture", x, 0));
                          if (mode != "photo" && mode != "video")
                            return reject("PrismoCapture: argument 1 must be \"photo\" or \"video\"");
                          a.engine().QueueCapture(mode);
                          return none();
                        }};
  t["PrismoStopCapture"] = {0, [](App& a, Args) {
                              a.engine().StopCapture();
                              return none();
                            }};
  t["PrismoMini"] = {0, [](App& a, Args) {
                       a.engine().EnableMini();
                       return none();
                     }};
  t["PrismoBackToGame"] = {0, [](App& a, Args) {
                             a.engine().BackToGame();
                             return none();
                           }};
  t["PrismoAlreadyGraded"] = {1, [](App& a, Args x) -> CallResult {
                                KIVRA_ARG(on, boolean("PrismoAlreadyGraded", x, 0));
                                a.engine().SetAlreadyGraded(on);
                                return none();
                              }};
}

// Operations that draw or load pictures, bound where the engine has image
// files.
template <class C>
void addPictureBindings(Table& t) {
  if constexpr (requires(C& c) { c.EffectsPreview(1, 1); }) {
    auto preview = [](const char* op, Result<std::string> (C::*f)(std::int64_t, std::int64_t)) {
      return Binding{2, [op, f](App& a, Args x) -> CallResult {
                       KIVRA_ARG(w, integer(op, x, 0));
                       KIVRA_ARG(h, integer(op, x, 1));
                       return textResult((static_cast<C&>(a.engine()).*f)(w, h));
                     }};
    };
    t["PrismoEffectsPreview"] = preview("PrismoEffectsPreview", &C::EffectsPreview);
    t["PrismoScenePreview"] = preview("PrismoScenePreview", &C::ScenePreview);
    t["PrismoPicturePreview"] = preview("PrismoPicturePreview", &C::PicturePreview);
  }
  if constexpr (requires(C& c) { c.SetPicture(std::string()); })
    t["PrismoPickPicture"] = {0, [](App& a, Args) {
                                return dialog(a, false, {"เลือกรูปซ้อนบนเกม", {"รูปภาพ", "*.png;*.jpg;*.jpeg;*.webp"}, ""},
                                              false, [&](const std::string& p) {
                                                return static_cast<C&>(a.engine()).SetPicture(p);
                                              });
                              }};
}

Table makeTable() {
  Table t;
  // Application and store.
  t["Info"] = {0, [](App& a, Args) { return jsonText(json(a.Info())); }};
  t["Request"] = {3, [](App& a, Args x) -> CallResult {
                    KIVRA_ARG(method, text("Request", x, 0));
                    KIVRA_ARG(path, text("Request", x, 1));
                    if (!x[2].is_null() && !x[2].is_object()) return reject("Request: argument 3 must be an object or null");
                    return store(a.Request(method, path, x[2].is_null() ? nullptr : &x[2]));
                  }};
  t["Me"] = {0, [](App& a, Args) { return store(a.Me()); }};
  t["Login"] = {2, [](App& a, Args x) -> CallResult {
                  KIVRA_ARG(email, text("Login", x, 0));
                  KIVRA_ARG(password, text("Login", x, 1));
                  return store(a.Login(email, password));
                }};
  t["Register"] = {3, [](App& a, Args x) -> CallResult {
                     KIVRA_ARG(email, text("Register", x, 0));
                     KIVRA_ARG(name, text("Register", x, 1));
                     KIVRA_ARG(password, text("Register", x, 2));
                     return store(a.Register(email, name, password));
                   }};
  t["UpdateInfo"] = {0, [](App& a, Args) -> CallResult {
                       auto u = a.UpdateInfo();
                       if (!u) return jsonText(json(nullptr));
                       return jsonText(json{{"version", u->Version}, {"ready", u->Ready}});
                     }};
  t["RestartToUpdate"] = {0, [](App& a, Args) -> CallResult {
                            if (Status s = a.RestartToUpdate(); !s) return reject(s.error().message);
                            return none();
                          }};
  t["Logout"] = {0, [](App& a, Args) {
                   a.Logout();
                   return none();
                 }};
  t["GoogleLogin"] = {0, [](App& a, Args) { return store(a.GoogleLogin()); }};
  t["CancelGoogleLogin"] = {0, [](App& a, Args) {
                              a.CancelGoogleLogin();
                              return none();
                            }};
  t["OpenURL"] = {1, [](App& a, Args x) -> CallResult {
                    KIVRA_ARG(url, text("OpenURL", x, 0));
                    a.OpenURL(url);
                    return none();
                  }};

  // The Prismo page.
  t["PrismoOptions"] = {0, [](App&, Args) {
                          static const json lists = optionLists();
                          return jsonText(lists);
                        }};
  t["PrismoState"] = {0, [](App& a, Args) -> CallResult {
                        auto s = controller::SnapshotJSON(a.engine().Snapshot());
                        if (!s) return reject(s.error().message);
                        return *s;
                      }};
  t["PrismoToggle"] = {0, [](App& a, Args) {
                         a.engine().Toggle();
                         return none();
                       }};
  t["PrismoReset"] = {1, [](App& a, Args x) -> CallResult {
                        KIVRA_ARG(full, boolean("PrismoReset", x, 0));
                        a.engine().Reset(full);
                        return none();
                      }};
  t["PrismoLevel"] = {1, [](App& a, Args x) -> CallResult {
                        KIVRA_ARG(name, text("PrismoLevel", x, 0));
                        a.engine().ChooseLevel(name);
                        return none();
                      }};
  t["PrismoStrength"] = {1, [](App& a, Args x) -> CallResult {
                           KIVRA_ARG(percent, integer("PrismoStrength", x, 0));
                           a.engine().SetStrength(percent);
                           return none();
                         }};
  t["PrismoSelect"] = {1, [](App& a, Args x) -> CallResult {
                         KIVRA_ARG(key, text("PrismoSelect", x, 0));
                         a.engine().SelectPreset(key);
                         return none();
                       }};
  t["PrismoScene"] = {1, [](App& a, Args x) -> CallResult {
                        if (!x[0].is_object()) return reject("PrismoScene: argument 1 must be a scene object");
                        auto s = scene::SceneFromJSON(x[0]);
                        if (!s) return reject("PrismoScene: " + s.error().message);
                        a.engine().SetScene(*s);
                        return none();
                      }};
  t["PrismoAction"] = {1, [](App& a, Args x) -> CallResult {
                         KIVRA_ARG(name, text("PrismoAction", x, 0));
                         a.engine().Action(name);
                         return none();
                       }};
  t["PrismoReload"] = {0, [](App& a, Args) {
                         a.engine().ReloadPresets();
                         return none();
                       }};
  t["PrismoPictureAt"] = {4, [](App& a, Args x) -> CallResult {
                            KIVRA_ARG(px, number("PrismoPictureAt", x, 0));
                            KIVRA_ARG(py, number("PrismoPictureAt", x, 1));
                            KIVRA_ARG(w, integer("PrismoPictureAt", x, 2));
                            KIVRA_ARG(h, integer("PrismoPictureAt", x, 3));
                            a.engine().PictureAt(px, py, w, h);
                            return none();
                          }};
  t["PrismoOpenPresetFolder"] = {0, [](App& a, Args) { return status(a.engine().OpenPresetFolder()); }};
  t["PrismoOpenCaptureFolder"] = {0, [](App& a, Args) { return status(a.engine().OpenCaptureFolder()); }};
  t["PrismoPerformance"] = {1, [](App& a, Args x) -> CallResult {
                              KIVRA_ARG(name, text("PrismoPerformance", x, 0));
                              a.SetPerformance(name);
                              return none();
                            }};
  t["PrismoImportPreset"] = {0, [](App& a, Args) {
                               return dialog(a, false, {"นำเข้า Prismo", {"KIVRA Prismo", "*.kivrashade.json;*.json"}, ""},
                                             false, [&](const std::string& p) { return a.engine().ImportPreset(p); });
                             }};
  t["PrismoExportLUT"] = {0, [](App& a, Args) {
                            return dialog(a, true, {"ส่งออก LUT", {"3D LUT", "*.cube"}, "KIVRA-SERVICE.cube"}, true,
                                          [&](const std::string& p) { return a.engine().ExportLUT(p); });
                          }};
  addCaptureBindings(t);
  addPictureBindings<controller::Controller>(t);
  return t;
}

const Table& table() {
  static const Table t = makeTable();
  return t;
}

}  // namespace

std::string WithCubeExtension(std::string path) {
  for (std::size_t i = path.size(); i-- > 0;) {
    if (path[i] == '.') return path;
    if (path[i] == '/' || path[i] == '\\') break;
  }
  return path + ".cube";
}

std::vector<std::string> BindingNames() {
  std::vector<std::string> names;
  for (const auto& [name, b] : table()) names.push_back(name);
  return names;
}

CallResult CallBinding(App& app, const std::string& name, const nlohmann::json& args) {
  const Table& t = table();
  auto it = t.find(name);
  if (it == t.end()) return reject(fmt::format("unknown operation {:?}", name.substr(0, 64)));
  if (!args.is_array()) return reject(fmt::format("{}: the arguments must be a list", name));
  if (args.size() != it->second.arity)
    return reject(fmt::format("{}: takes {} argument{}, got {}", name, it->second.arity,
                              it->second.arity == 1 ? "" : "s", args.size()));
  return it->second.run(app, args);
}

}  // namespace kivra::app
