// The scenario runner: the run's folder, the table of line commands and
// the engine, platform and host they drive. Values are read in
// scenario_values, the platform and store records in scenario_records, the
// controller's operations in scenario_ops and expectations matched in
// scenario_expect.
#include "platform/sim/scenario.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <regex>
#include <set>

#include "engine/controller/controller.hpp"
#include "engine/core/file.hpp"
#include "engine/core/json_limits.hpp"
#include "engine/core/numeric.hpp"
#include "engine/core/process.hpp"
#include "engine/core/user_dirs.hpp"
#include "engine/img/image_file.hpp"
#include "platform/sim/fake_host.hpp"
#include "platform/sim/scenario_expect.hpp"
#include "platform/sim/scenario_ops.hpp"
#include "platform/sim/scenario_records.hpp"
#include "platform/sim/scenario_values.hpp"
#include "platform/sim/sim_platform.hpp"

namespace kivra::sim {

namespace {

using namespace scenario;
namespace fs = std::filesystem;

// Temporary run folders are named after the process that made them, so a
// later run can remove those whose process has ended without cleaning up
// (killed, or crashed).
constexpr std::string_view TemporaryPrefix = "kivra-simulate-";

void removeStaleFolders(const fs::path& tmp) {
  std::error_code ec;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = fromPath(it->path().filename());
    if (!name.starts_with(TemporaryPrefix)) continue;
    std::int64_t pid = 0;
    const char* first = name.data() + TemporaryPrefix.size();
    auto [rest, bad] = std::from_chars(first, name.data() + name.size(), pid);
    if (bad != std::errc() || rest == first || *rest != '-' || ProcessAlive(pid)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// The folder a run works in: given, or a fresh temporary one removed at the
// end.
class WorkDir {
 public:
  explicit WorkDir(const std::string& given) {
    std::error_code ec;
    fs::path p;
    if (given.empty()) {
      std::random_device rd;
      fs::path tmp = fs::temp_directory_path(ec);
      removeStaleFolders(tmp);
      p = tmp / toPath(fmt::format("{}{}-{:08x}{:08x}", TemporaryPrefix, CurrentProcessId(), rd(), rd()));
      temporary_ = true;
    } else {
      p = toPath(given);
    }
    fs::create_directories(p, ec);
    if (ec) failed(fmt::format("create {}: {}", fromPath(p), ec.message()));
    path_ = fromPath(fs::absolute(p, ec).lexically_normal());
    while (path_.size() > 1 && (path_.back() == '/' || path_.back() == '\\')) path_.pop_back();
  }
  ~WorkDir() {
    if (!temporary_) return;
    std::error_code ec;
    fs::remove_all(toPath(path_), ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool temporary_ = false;
};

class Runner : public CallSite {
 public:
  Runner(const std::string& dir, std::ostream& out, std::ostream& err, const VideoFactories& videos)
      : videos_(videos),
        work_(dir),
        out_(out),
        err_(err),
        clock_(std::make_shared<ManualClock>(0)),
        log_(std::make_shared<CallLog>()),
        simOwned_(std::make_unique<SimPlatform>(clock_, log_)),
        sim_(simOwned_.get()),
        host_(log_) {
    std::string downloads = fromPath(toPath(work_.path()) / "home" / "Downloads");
    sim_->Update([&](SimState& s) { s.downloads = downloads; });
  }

  ~Runner() {
    if (ctrl_) ctrl_->Stop();
  }

  void line(int number, const json& j) {
    number_ = number;
    if (!j.is_object()) badScript("a line must be a JSON object");
    const LineCommand* command = nullptr;
    for (const auto& [key, value] : j.items()) {
      const LineCommand* c = lineCommand(key);
      if (!c) continue;
      if (command) badScript(fmt::format("one command a line, not {:?} and {:?}", command->key, key));
      command = c;
    }
    if (!command) badScript("no command in the line");
    command->run(*this, j.at(command->key), j);
  }

 private:
  // A command of the line, by the key that names it: its value and the whole
  // line.
  struct LineCommand {
    std::string_view key;
    void (*run)(Runner& runner, const json& v, const json& line);
  };
  static const LineCommand* lineCommand(std::string_view key);

  // "$D" at the start of a text stands for the run's folder.
  std::string expand(const std::string& s) const override {
    if (s.rfind("$D", 0) == 0) return work_.path() + s.substr(2);
    return s;
  }

  // The run's folder written as "$D" wherever a text of the value names it,
  // with "/" between the names after it, so output is the same on every
  // system and in every folder.
  json relabel(json v) const override {
    if (v.is_string()) {
      std::string s = v.get<std::string>();
      const std::string& d = work_.path();
      for (std::size_t at = s.find(d); at != std::string::npos; at = s.find(d, at + 2)) {
        std::size_t end = at + d.size();
        if (end < s.size() && s[end] != '/' && s[end] != '\\') continue;
        s.replace(at, d.size(), "$D");
        for (std::size_t i = at + 2; i < s.size(); ++i)
          if (s[i] == '\\') s[i] = '/';
      }
      return s;
    }
    if (v.is_array() || v.is_object())
      for (auto& e : v) e = relabel(e);
    return v;
  }

  // A path below the run's folder, from a relative path of the script.
  std::string below(const json& v, const char* what) const {
    std::string rel = text(v, what);
    fs::path p = toPath(rel);
    if (rel.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory())
      badScript(fmt::format("{:?} takes a path relative to the run's folder", what));
    for (const fs::path& part : p)
      if (part == "..") badScript(fmt::format("{:?}: the path must stay inside the run's folder", what));
    return fromPath(toPath(work_.path()) / p);
  }

  void print(json j) override {
    json line = json::object();
    line["line"] = number_;
    for (auto& [k, v] : j.items()) line[k] = v;
    out_ << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    out_.flush();
  }

  // --- the engine

  controller::Controller& engine() override {
    if (!ctrl_) start();
    return *ctrl_;
  }

  void start() {
    if (ctrl_) badScript("the engine is already started");
    controller::Options options;
    options.clock = clock_;
    // The user's folders below the run's folder, as on Windows.
    options.env = MapEnvironment(FolderRules::Windows, {{"LOCALAPPDATA", fromPath(toPath(work_.path()) / "appdata")},
                                                        {"USERPROFILE", fromPath(toPath(work_.path()) / "home")}});
    ctrl_ = controller::Controller::New(host_, std::move(simOwned_), std::move(options));
    ctrl_->Start();
    sim_->WaitStarted();
    sim_->WaitIdle();
  }

  void settle() override {
    if (ctrl_) sim_->WaitIdle();
  }

  json snapshotJSON() override {
    controller::Snapshot s = engine().Snapshot();
    settle();
    return relabel(json::parse(controller::ToJSON(s).dump(-1, ' ', false, json::error_handler_t::replace)));
  }

  // --- commands

  void setPlatform(const json& v) {
    if (!v.is_object()) badScript("\"platform\" takes an object");
    SimState s = sim_->State();
    PlatformContext context{
        .grabs = [this] { return sim_->View().grabs; },
        .videos = videos_,
        .below = [this](const json& value, const char* what) { return below(value, what); },
    };
    readPlatformState(v, s, context);
    sim_->Update([&](SimState& state) { state = s; });
  }

  void setHost(const json& v) {
    if (!v.is_object()) badScript("\"host\" takes an object");
    for (const auto& [key, value] : v.items()) {
      if (key == "hidden") {
        host_.SetHidden(boolean(value, "hidden"));
      } else if (key == "store") {
        if (!value.is_array()) badScript("\"store\" takes a list of preset records");
        std::vector<presets::Preset> store;
        for (const json& r : value)
          store.push_back(presetRecord(r, [this](const std::string& t) { return expand(t); }));
        host_.SetStore(std::move(store));
      } else {
        badScript(fmt::format("unknown host state {:?}", key));
      }
    }
  }

  void sendEvents(const std::vector<std::string>& names) {
    engine();
    sim_->SendEvents(names);
    settle();
  }

  void step() {
    engine();
    sim_->Wake();
    settle();
  }

  void advance(const json& v) {
    if (!v.is_number() || !(v.get<double>() > 0) || v.get<double>() > 86400)
      badScript("\"advance\" takes a number of seconds above 0 (at most a day)");
    engine();
    sim_->Advance(v.get<double>());
    settle();
  }

  // The key of the first library preset with that name.
  std::string keyOf(const std::string& name) override {
    json snap = snapshotJSON();
    for (const json& p : snap["presets"])
      if (p["name"] == name) return p["key"].get<std::string>();
    failed(fmt::format("no preset named {:?} in the library", name));
  }

  void call(const json& v, const json& line) {
    const std::string name = text(v, "call");
    const json args = line.contains("args") ? line["args"] : json::array();
    if (!args.is_array()) badScript("\"args\" takes a list");
    engine();
    const Operation* op = findOperation(name);
    if (!op) badScript(fmt::format("unknown operation {:?}", name));
    op->run(*this, {name, args, line});
  }

  void writeFile(const json& v, const json& line) {
    std::string path = below(v, "write");
    std::string data;
    if (line.contains("text")) {
      data = text(line["text"], "text");
    } else if (line.contains("json")) {
      data = line["json"].dump(2);
    } else {
      badScript("\"write\" needs \"text\" or \"json\"");
    }
    std::error_code ec;
    fs::create_directories(toPath(path).parent_path(), ec);
    if (Status s = WriteFileAtomic(path, data); !s) failed(s.error().message);
  }

  // {"write_image": PATH, "w": W, "h": H, "rgba": [r, g, b, a]}: a PNG file
  // of one colour, for overlay pictures.
  void writeImage(const json& v, const json& line) {
    std::string path = below(v, "write_image");
    std::int64_t w = integer(line.value("w", json(0)), "w"), h = integer(line.value("h", json(0)), "h");
    if (w < 1 || h < 1 || w > 8192 || h > 8192) badScript("\"write_image\" needs \"w\" and \"h\" in 1..8192");
    json c = line.value("rgba", json::array({255, 255, 255, 255}));
    if (!c.is_array() || c.size() != 4) badScript("\"rgba\" takes four integers");
    img::RGBA colour{};
    std::uint8_t* parts[] = {&colour.R, &colour.G, &colour.B, &colour.A};
    for (int i = 0; i < 4; ++i) *parts[i] = static_cast<std::uint8_t>(clampI(integer(c[i], "rgba"), 0, 255));
    img::Layer image = img::NewLayer(static_cast<int>(w), static_cast<int>(h));
    image.Fill(colour);
    std::error_code ec;
    fs::create_directories(toPath(path).parent_path(), ec);
    if (Status s = img::WritePNGFile(path, image); !s) failed(s.error().message);
  }

  void deleteFile(const json& v) {
    std::string path = below(v, "delete");
    std::error_code ec;
    fs::remove_all(toPath(path), ec);
    if (ec) failed(fmt::format("delete {}: {}", path, ec.message()));
  }

  void printSnapshot(const json& v) { print({{"snapshot", pick(withDerived(snapshotJSON()), v)}}); }

  std::vector<json> takeEmits() {
    settle();
    std::vector<json> out;
    for (const std::string& e : host_.TakeEmits()) out.push_back(relabel(withDerived(json::parse(e))));
    return out;
  }

  void printEmits(const json& v) {
    json list = json::array();
    for (const json& e : takeEmits()) list.push_back(pick(e, v));
    print({{"emits", list}});
  }

  // Calls since the last request; without a filter the queries are left out.
  std::vector<std::string> takeCalls(const json& filter) {
    settle();
    std::optional<std::set<std::string>> only;
    bool all = false;
    if (filter.is_string() && filter == "all") {
      all = true;
    } else if (filter.is_array()) {
      auto names = texts(filter, "calls");
      only.emplace(names.begin(), names.end());
    } else if (!filter.is_boolean() && !filter.is_null()) {
      badScript("\"calls\" takes true, \"all\" or a list of operation names");
    }
    std::vector<std::string> out;
    for (const Call& c : log_->take()) {
      if ((only && only->count(c.name()) == 0) || (!all && c.query)) continue;
      out.push_back(relabel(c.text).get<std::string>());
    }
    return out;
  }

  void printCalls(const json& v) { print({{"calls", takeCalls(v)}}); }

  void mismatch(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) err_ << fmt::format("line {}: {}\n", number_, l);
    throw LineError{ScenarioFailed, ""};
  }

  KeyOf keyOfFn() {
    return [this](const std::string& name) { return keyOf(name); };
  }

  void compare(const json& got, const json& wants, const std::string& where, std::vector<std::string>& diffs) {
    scenario::compare(got, wants, where, diffs, keyOfFn());
  }

  void expectSnapshot(const json& v) {
    if (!v.is_object()) badScript("\"expect\" takes an object of snapshot keys and values");
    std::vector<std::string> diffs;
    compare(withDerived(snapshotJSON()), v, "", diffs);
    if (!diffs.empty()) mismatch(diffs);
  }

  void expectEmits(const json& v) {
    std::vector<json> emits = takeEmits();
    std::vector<std::string> diffs;
    if (v.is_number_integer()) {
      if (static_cast<std::int64_t>(emits.size()) != v.get<std::int64_t>())
        diffs.push_back(fmt::format("emitted {} snapshots, want {}", emits.size(), v.get<std::int64_t>()));
    } else if (v.is_array()) {
      if (emits.size() != v.size())
        diffs.push_back(fmt::format("emitted {} snapshots, want {}", emits.size(), v.size()));
      for (std::size_t i = 0; i < std::min(emits.size(), v.size()); ++i) {
        if (!v[i].is_object()) badScript("\"expect_emits\" takes a count or a list of objects");
        compare(emits[i], v[i], fmt::format("emit {}: ", i + 1), diffs);
      }
    } else {
      badScript("\"expect_emits\" takes a count or a list of objects");
    }
    if (!diffs.empty()) mismatch(diffs);
  }

  // A "*" in an expected call stands for any text (a name with a date or
  // random digits in it).
  void expectCalls(const json& v, const json& line) {
    std::vector<std::string> want = texts(v, "expect_calls");
    std::vector<std::string> got = takeCalls(line.contains("only") ? line["only"] : json());
    if (!callsMatch(got, want)) mismatch({fmt::format("calls: got {}, want {}", json(got).dump(), json(want).dump())});
  }

  void expectPlatform(const json& v) {
    if (!v.is_object()) badScript("\"expect_platform\" takes an object");
    settle();
    SimView view = sim_->View();
    json screen;
    if (view.screen)
      screen =
          json::array({view.screen->Brightness, view.screen->Contrast, view.screen->Saturation, view.screen->Warmth});
    json got = {{"screen", screen},
                {"overlay", view.overlayShown},
                {"mini", view.miniShown},
                {"mini_recording", view.miniShown && view.miniRecording},
                {"mini_stopping", view.miniShown && view.miniStopping},
                {"hotkeys", view.hotkeys},
                {"running", view.running},
                {"panel_hidden", host_.Hidden()},
                {"grabs", view.grabs}};
    for (const auto& [k, unused] : v.items())
      if (!got.contains(k)) badScript(fmt::format("unknown platform key {:?}", k));
    std::vector<std::string> diffs;
    compare(got, v, "platform ", diffs);
    if (!diffs.empty()) mismatch(diffs);
  }

  // The files a path of the script names: itself, or with "*" in its last
  // name, every file of that folder whose name fits ("*" stands for any
  // text), in name order.
  std::vector<std::string> filesOf(const std::string& rel) {
    std::string path = below(json(rel), "expect_files");
    fs::path p = toPath(path);
    std::string pattern = fromPath(p.filename());
    if (pattern.find('*') == std::string::npos) {
      std::error_code ec;
      if (fs::exists(p, ec)) return {path};
      return {};
    }
    std::regex fits = glob(pattern);
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(p.parent_path(), ec)) {
      std::string name = fromPath(e.path().filename());
      if (std::regex_match(name, fits)) out.push_back(fromPath(e.path()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // What a file holds, as far as checks go: "size" in bytes, and for a PNG
  // its "width", "height", "uniform" ("#rrggbb" when it is one colour, else
  // null) and "digest" (16 hex digits of the SHA-256 of its RGB pixels,
  // alpha dropped).
  json describeFile(const std::string& path) {
    json d = {{"name", fromPath(toPath(path).filename())}};
    std::error_code ec;
    d["size"] = static_cast<std::int64_t>(fs::file_size(toPath(path), ec));
    if (path.ends_with(".png")) {
      auto image = img::ReadImageFile(path);
      if (!image) failed(fmt::format("{}: {}", relabel(path).get<std::string>(), image.error().message));
      const json facts = imageFacts(img::ToRGB(*image));
      for (const auto& [k, v] : facts.items()) d[k] = v;
    }
    return d;
  }

  // {"PATH": true|false}: whether the file exists (for a "*" path: exactly
  // one fits, or none). {"PATH": {...}}: "count" of the files that fit, and
  // for each of them "size", "min_size", "max_size", "width", "height",
  // "uniform", "digest" (as "files" prints them; "name" may be a {"match": ...}).
  void expectFiles(const json& v) {
    if (!v.is_object()) badScript("\"expect_files\" takes an object of paths and checks");
    settle();
    std::vector<std::string> diffs;
    for (const auto& [k, want] : v.items()) {
      std::vector<std::string> found = filesOf(k);
      if (want.is_boolean()) {
        const bool wanted = want.get<bool>();
        if (k.find('*') != std::string::npos ? found.size() != (wanted ? 1u : 0u) : found.empty() == wanted)
          diffs.push_back(fmt::format("file {:?}: {} found", k, found.size()));
        continue;
      }
      if (!want.is_object()) badScript("\"expect_files\" takes true, false or an object of checks for each path");
      json checks = want;
      std::int64_t count = k.find('*') != std::string::npos ? -1 : 1;
      if (checks.contains("count")) {
        count = integer(checks["count"], "count");
        checks.erase("count");
      }
      if (count >= 0 && static_cast<std::int64_t>(found.size()) != count)
        diffs.push_back(fmt::format("file {:?}: {} found, want {}", k, found.size(), count));
      for (const std::string& f : found) {
        json d = describeFile(f);
        const std::string where = fmt::format("file {:?} {:?}: ", k, d["name"].get<std::string>());
        checkFile(d, checks, where, diffs, keyOfFn());
      }
    }
    if (!diffs.empty()) mismatch(diffs);
  }

  // {"files": "DIR"}: the files in a folder of the run, with what
  // describeFile tells of each.
  void printFiles(const json& v) {
    std::string dir = below(v, "files");
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(toPath(dir), ec)) names.push_back(fromPath(e.path()));
    std::sort(names.begin(), names.end());
    json list = json::array();
    for (const std::string& n : names) list.push_back(describeFile(n));
    print({{"files", list}});
  }

  // The videos the platform opened: path, size, rate, what was written and
  // how it ended. "seconds" is the virtual time from the first write to the
  // last one plus its slots, "duration" the file's length in slots / fps.
  json videosJSON() {
    settle();
    json list = json::array();
    for (const VideoRecord& r : sim_->Videos()) {
      json counts = json::array();
      for (const auto& w : r.writes) counts.push_back(w.count);
      const double fps = static_cast<double>(r.fps);
      json e = {{"path", relabel(r.path)},
                {"w", r.w},
                {"h", r.h},
                {"fps", r.fps},
                {"images", r.writes.size()},
                {"slots", r.slots()},
                {"held", r.held()},
                {"duration", static_cast<double>(r.slots()) / fps},
                {"first_at", r.writes.empty() ? json() : json(r.writes.front().at)},
                {"last_at", r.writes.empty() ? json() : json(r.writes.back().at)},
                {"closed", r.closed},
                {"aborted", r.aborted}};
      if (r.writes.size() <= 64) e["counts"] = counts;
      list.push_back(e);
    }
    return list;
  }

  void printVideos(const json& v) {
    json list = videosJSON();
    if (!v.is_boolean()) {
      json picked = json::array();
      for (const json& e : list) picked.push_back(pick(e, v));
      list = picked;
    }
    print({{"videos", list}});
  }

  // {"expect_videos": [{KEY: VALUE}, ...]}: one object of keys per video
  // opened so far, as "videos" prints them.
  void expectVideos(const json& v) {
    if (!v.is_array()) badScript("\"expect_videos\" takes a list of objects");
    json list = videosJSON();
    std::vector<std::string> diffs;
    if (list.size() != v.size()) diffs.push_back(fmt::format("{} videos, want {}", list.size(), v.size()));
    for (std::size_t i = 0; i < std::min(list.size(), v.size()); ++i) {
      if (!v[i].is_object()) badScript("\"expect_videos\" takes a list of objects");
      compare(list[i], v[i], fmt::format("video {}: ", i + 1), diffs);
    }
    if (!diffs.empty()) mismatch(diffs);
  }

  const VideoFactories& videos_;
  WorkDir work_;
  std::ostream& out_;
  std::ostream& err_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<CallLog> log_;
  std::unique_ptr<SimPlatform> simOwned_;
  SimPlatform* sim_;
  FakeHost host_;
  std::unique_ptr<controller::Controller> ctrl_;
  int number_ = 0;
};

const Runner::LineCommand* Runner::lineCommand(std::string_view key) {
  static constexpr auto commands = std::to_array<LineCommand>({
      {"platform", [](Runner& r, const json& v, const json&) { r.setPlatform(v); }},
      {"host", [](Runner& r, const json& v, const json&) { r.setHost(v); }},
      {"start", [](Runner& r, const json&, const json&) { r.start(); }},
      {"event", [](Runner& r, const json& v, const json&) { r.sendEvents({text(v, "event")}); }},
      {"events", [](Runner& r, const json& v, const json&) { r.sendEvents(texts(v, "events")); }},
      {"step", [](Runner& r, const json&, const json&) { r.step(); }},
      {"advance", [](Runner& r, const json& v, const json&) { r.advance(v); }},
      {"call", [](Runner& r, const json& v, const json& line) { r.call(v, line); }},
      {"write", [](Runner& r, const json& v, const json& line) { r.writeFile(v, line); }},
      {"delete", [](Runner& r, const json& v, const json&) { r.deleteFile(v); }},
      {"write_image", [](Runner& r, const json& v, const json& line) { r.writeImage(v, line); }},
      {"snapshot", [](Runner& r, const json& v, const json&) { r.printSnapshot(v); }},
      {"emits", [](Runner& r, const json& v, const json&) { r.printEmits(v); }},
      {"calls", [](Runner& r, const json& v, const json&) { r.printCalls(v); }},
      {"expect", [](Runner& r, const json& v, const json&) { r.expectSnapshot(v); }},
      {"expect_emits", [](Runner& r, const json& v, const json&) { r.expectEmits(v); }},
      {"expect_calls", [](Runner& r, const json& v, const json& line) { r.expectCalls(v, line); }},
      {"expect_platform", [](Runner& r, const json& v, const json&) { r.expectPlatform(v); }},
      {"expect_files", [](Runner& r, const json& v, const json&) { r.expectFiles(v); }},
      {"files", [](Runner& r, const json& v, const json&) { r.printFiles(v); }},
      {"videos", [](Runner& r, const json& v, const json&) { r.printVideos(v); }},
      {"expect_videos", [](Runner& r, const json& v, const json&) { r.expectVideos(v); }},
  });
  for (const LineCommand& c : commands)
    if (c.key == key) return &c;
  return nullptr;
}

}  // namespace

int RunScenario(std::istream& script, const std::string& dir, std::ostream& out, std::ostream& err) {
  return RunScenario(script, dir, out, err, VideoFactories{});
}

int RunScenario(std::istream& script, const std::string& dir, std::ostream& out, std::ostream& err,
                const VideoFactories& videos) {
  int number = 0;
  try {
    Runner runner(dir, out, err, videos);
    std::string raw;
    while (std::getline(script, raw)) {
      ++number;
      std::string l = trim(raw);
      if (l.empty() || l[0] == '#') continue;
      // Values are read and compared recursively: the nesting is bounded first.
      if (JSONDepth(l) > MaxJSONDepth) badScript(fmt::format("nested deeper than {} levels", MaxJSONDepth));
      json j = json::parse(l, nullptr, false);
      if (j.is_discarded()) badScript("not a JSON object");
      runner.line(number, j);
    }
    return ScenarioOK;
  } catch (const LineError& e) {
    if (!e.message.empty()) err << fmt::format("line {}: {}\n", number, e.message);
    return e.code;
  } catch (const json::exception& e) {
    err << fmt::format("line {}: {}\n", number, e.what());
    return ScenarioBadScript;
  }
}

}  // namespace kivra::sim
