#include "platform/linux/x11/screen_colour.hpp"

#include <fmt/format.h>
#include "platform/linux/x11/x_headers.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "engine/core/file.hpp"
#include "engine/core/log.hpp"
#include "platform/linux/x11/colour_plan.hpp"
#include "platform/linux/x11/x_conn.hpp"

namespace kivra::x11 {

namespace {

constexpr const char* Header = "kivra-screen-colour 1";

template <class T>
void words(std::ostringstream& out, const char* tag, const T& values) {
  out << tag;
  for (auto v : values) out << ' ' << std::hex << static_cast<std::uint64_t>(v) << std::dec;
  out << '\n';
}

template <class T>
bool readWords(std::istringstream& line, std::size_t count, std::vector<T>& out) {
  out.clear();
  std::string w;
  while (line >> w) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(w.c_str(), &end, 16);
    if (end == w.c_str() || *end != '\0' || v > static_cast<unsigned long long>(static_cast<T>(~T{}))) return false;
    out.push_back(static_cast<T>(v));
  }
  return out.size() == count;
}

struct ScreenResources {
  XRRScreenResources* r = nullptr;
  ~ScreenResources() {
    if (r != nullptr) XRRFreeScreenResources(r);
  }
};

}  // namespace

std::string SavedText(const std::vector<SavedCrtc>& saved) {
  std::ostringstream out;
  out << Header << '\n';
  for (const SavedCrtc& c : saved) {
    out << "crtc " << c.Crtc << ' ' << c.Red.size() << '\n';
    words(out, "r", c.Red);
    words(out, "g", c.Green);
    words(out, "b", c.Blue);
    for (const auto& [output, value] : c.Ctm) {
      out << "ctm " << output;
      words(out, "", value);
    }
  }
  out << "end\n";
  return out.str();
}

std::optional<std::vector<SavedCrtc>> ParseSaved(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != Header) return std::nullopt;
  std::vector<SavedCrtc> saved;
  bool ended = false;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (ended) return std::nullopt;
    std::istringstream l(line);
    std::string tag;
    l >> tag;
    if (tag == "end") {
      ended = true;
    } else if (tag == "crtc") {
      SavedCrtc c;
      std::size_t n = 0;
      if (!(l >> c.Crtc >> n) || n > 65536) return std::nullopt;
      std::string rows[3];
      for (std::string& r : rows)
        if (!std::getline(in, r)) return std::nullopt;
      std::vector<std::uint16_t>* ramps[3] = {&c.Red, &c.Green, &c.Blue};
      const char* tags[3] = {"r", "g", "b"};
      for (int k = 0; k < 3; ++k) {
        std::istringstream rl(rows[k]);
        std::string t;
        rl >> t;
        if (t != tags[k] || !readWords(rl, n, *ramps[k])) return std::nullopt;
      }
      saved.push_back(std::move(c));
    } else if (tag == "ctm") {
      std::uint64_t output = 0;
      std::vector<std::uint32_t> v;
      if (saved.empty() || !(l >> output) || !readWords(l, 18, v)) return std::nullopt;
      std::array<std::uint32_t, 18> a{};
      std::copy(v.begin(), v.end(), a.begin());
      saved.back().Ctm.emplace_back(output, a);
    } else {
      return std::nullopt;
    }
  }
  // A file cut short lacks its last line.
  if (!ended) return std::nullopt;
  return saved;
}

std::string SavedColourPath(const std::string& displayName) {
  std::string name = displayName.empty() ? std::string("_") : displayName;
  for (char& c : name)
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.') c = '_';
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  if (runtime != nullptr && runtime[0] == '/') {
    dir = std::string(runtime) + "/kivra-service";
  } else {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache != nullptr && cache[0] == '/')
      dir = std::string(cache) + "/kivra-service";
    else
      dir = std::string(home != nullptr ? home : "/tmp") + "/.cache/kivra-service";
  }
  return fmt::format("{}/screen-colour-{}", dir, name);
}

ScreenColour::ScreenColour(Display* d, std::string savePath, bool trustRamps)
    : d_(d), path_(std::move(savePath)), trustRamps_(trustRamps) {
  ctmAtom_ = XInternAtom(d, "CTM", False);
  support_ = probe();
}

ScreenColour::~ScreenColour() { Stop(); }

std::vector<std::uint64_t> ScreenColour::ActiveCrtcs() {
  std::vector<std::uint64_t> crtcs;
  ScreenResources res;
  ErrorTrap trap(d_);
  res.r = XRRGetScreenResourcesCurrent(d_, DefaultRootWindow(d_));
  if (res.r == nullptr) return crtcs;
  for (int i = 0; i < res.r->ncrtc; ++i) {
    XRRCrtcInfo* info = XRRGetCrtcInfo(d_, res.r, res.r->crtcs[i]);
    if (info == nullptr) continue;
    if (info->mode != None && info->noutput > 0) crtcs.push_back(res.r->crtcs[i]);
    XRRFreeCrtcInfo(info);
  }
  return crtcs;
}

ColourSupport ScreenColour::probe() {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(d_, &event, &error) || !XRRQueryVersion(d_, &major, &minor)) return ColourSupport::Unsupported;
  if (major < 1 || (major == 1 && minor < 2)) return ColourSupport::Unsupported;
  std::vector<std::uint64_t> crtcs = ActiveCrtcs();
  if (crtcs.empty()) return ColourSupport::Unsupported;
  bool ramps = true, matrix = true;
  for (std::uint64_t crtc : crtcs) {
    std::optional<SavedCrtc> now = Read(crtc);
    if (!now || now->Red.empty()) ramps = false;
    if (!now || now->Ctm.empty()) matrix = false;
  }
  // A server without display hardware (a virtual frame buffer) keeps ramps
  // that never reach a screen; RandR lists no provider for it.
  if (!trustRamps_ && (major > 1 || minor >= 4)) {
    ErrorTrap trap(d_);
    XRRProviderResources* providers = XRRGetProviderResources(d_, DefaultRootWindow(d_));
    const int count = providers != nullptr ? providers->nproviders : 0;
    if (providers != nullptr) XRRFreeProviderResources(providers);
    if (count == 0) ramps = matrix = false;
  }
  if (ramps && matrix) return ColourSupport::Matrix;
  return ramps ? ColourSupport::RampsOnly : ColourSupport::Unsupported;
}

std::optional<SavedCrtc> ScreenColour::Read(std::uint64_t crtc) {
  ErrorTrap trap(d_);
  SavedCrtc c;
  c.Crtc = crtc;
  const int size = XRRGetCrtcGammaSize(d_, crtc);
  if (size > 0) {
    XRRCrtcGamma* g = XRRGetCrtcGamma(d_, crtc);
    if (g == nullptr || g->size != size) {
      if (g != nullptr) XRRFreeGamma(g);
      return std::nullopt;
    }
    c.Red.assign(g->red, g->red + size);
    c.Green.assign(g->green, g->green + size);
    c.Blue.assign(g->blue, g->blue + size);
    XRRFreeGamma(g);
  }
  ScreenResources res;
  res.r = XRRGetScreenResourcesCurrent(d_, DefaultRootWindow(d_));
  XRRCrtcInfo* info = res.r != nullptr ? XRRGetCrtcInfo(d_, res.r, crtc) : nullptr;
  if (info == nullptr) return std::nullopt;
  for (int i = 0; i < info->noutput; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XRRGetOutputProperty(d_, info->outputs[i], ctmAtom_, 0, 18, False, False, AnyPropertyType, &type, &format,
                             &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 18) {
      std::array<std::uint32_t, 18> v{};
      const long* longs = reinterpret_cast<const long*>(data);
      for (int k = 0; k < 18; ++k) v[k] = static_cast<std::uint32_t>(longs[k]);
      c.Ctm.emplace_back(info->outputs[i], v);
    }
    if (data != nullptr) XFree(data);
  }
  XRRFreeCrtcInfo(info);
  if (!trap.ok()) return std::nullopt;
  return c;
}

Status ScreenColour::save() {
  if (saved_) return {};
  std::vector<SavedCrtc> saved;
  for (std::uint64_t crtc : ActiveCrtcs()) {
    std::optional<SavedCrtc> c = Read(crtc);
    if (!c) return fail(ReadColourText);
    saved.push_back(std::move(*c));
  }
  if (saved.empty()) return fail(ReadColourText);
  // On disk before the screen changes, so a killed run can be undone.
  std::error_code ec;
  std::filesystem::create_directories(toPath(path_).parent_path(), ec);
  if (Status s = WriteFileAtomic(path_, SavedText(saved)); !s)
    logf("screen colour: keep {}: {}", path_, s.error().message);
  saved_ = std::move(saved);
  return {};
}

Status ScreenColour::put(const std::vector<SavedCrtc>& saved) {
  ErrorTrap trap(d_);
  for (const SavedCrtc& c : saved) {
    for (const auto& [output, value] : c.Ctm) {
      long data[18];
      for (int k = 0; k < 18; ++k) data[k] = static_cast<long>(value[k]);
      XRRChangeOutputProperty(d_, output, ctmAtom_, XA_INTEGER, 32, PropModeReplace,
                              reinterpret_cast<unsigned char*>(data), 18);
    }
    const int size = static_cast<int>(c.Red.size());
    if (size == 0 || XRRGetCrtcGammaSize(d_, c.Crtc) != size) continue;
    XRRCrtcGamma* g = XRRAllocGamma(size);
    if (g == nullptr) return fail("memory");
    std::copy(c.Red.begin(), c.Red.end(), g->red);
    std::copy(c.Green.begin(), c.Green.end(), g->green);
    std::copy(c.Blue.begin(), c.Blue.end(), g->blue);
    XRRSetCrtcGamma(d_, c.Crtc, g);
    XRRFreeGamma(g);
  }
  if (!trap.ok()) return fail("x");
  return {};
}

Status ScreenColour::Apply(const look::ColorMatrix& m) {
  if (support_ == ColourSupport::Unsupported) return fail(NoColourText);
  std::optional<ColourPlan> plan;
  if (support_ == ColourSupport::Matrix)
    plan = PlanWithCtm(m);
  else
    plan = PlanRampsOnly(m);
  if (!plan) return fail(NoSaturationText);
  if (Status s = save(); !s) return s;
  std::vector<SavedCrtc> target;
  for (const SavedCrtc& base : *saved_) {
    SavedCrtc c;
    c.Crtc = base.Crtc;
    c.Red = BuildRamp(base.Red, plan->Gain[0], plan->Offset[0]);
    c.Green = BuildRamp(base.Green, plan->Gain[1], plan->Offset[1]);
    c.Blue = BuildRamp(base.Blue, plan->Gain[2], plan->Offset[2]);
    if (support_ == ColourSupport::Matrix)
      for (const auto& [output, value] : base.Ctm) c.Ctm.emplace_back(output, CtmWords(plan->Ctm));
    target.push_back(std::move(c));
  }
  if (!put(target)) return fail(SetColourText);
  return {};
}

Status ScreenColour::Restore() {
  if (!saved_) return {};
  if (!put(*saved_)) return fail(RestoreColourText);
  return {};
}

void ScreenColour::Stop() {
  if (!saved_) return;
  if (Status s = Restore(); !s) {
    // The file stays: the next start tries again.
    logf("screen colour: restore at the end failed");
    saved_.reset();
    return;
  }
  saved_.reset();
  std::error_code ec;
  std::filesystem::remove(toPath(path_), ec);
}

void ScreenColour::RecoverLeftover() {
  Result<std::string> text = ReadFile(path_);
  if (!text) return;
  std::optional<std::vector<SavedCrtc>> saved = ParseSaved(*text);
  std::error_code ec;
  if (!saved) {
    logf("screen colour: {} is damaged; removed", path_);
    std::filesystem::remove(toPath(path_), ec);
    return;
  }
  // Only CRTCs that still exist with the same ramp size take part.
  std::vector<std::uint64_t> active = ActiveCrtcs();
  std::vector<SavedCrtc> usable;
  for (SavedCrtc& c : *saved)
    if (std::find(active.begin(), active.end(), c.Crtc) != active.end()) usable.push_back(std::move(c));
  if (Status s = put(usable); !s) {
    logf("screen colour: could not put back the colours of the last run");
    return;
  }
  logf("screen colour: put back the colours a previous run left on the screen");
  std::filesystem::remove(toPath(path_), ec);
}

}  // namespace kivra::x11
