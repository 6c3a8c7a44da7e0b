// Cairo's Xlib header brings X headers that need Xlib's own Status: it comes
// before ours (x_headers.hpp removes that name).
#include <cairo-xlib.h>
#include <pango/pangocairo.h>

#include "platform/linux/x11/mini_bar.hpp"

#include "platform/linux/x11/x_headers.hpp"

#include <limits>

#include "platform/linux/x11/x_conn.hpp"

namespace kivra::x11 {

namespace {
// Thai-capable faces from Debian's fonts (fonts-noto-core, fonts-thai-tlwg),
// then whatever the system offers.
constexpr const char* FontFamilies = "Noto Sans Thai UI,Noto Sans Thai,Loma,Garuda,sans-serif";
}  // namespace

MiniRect MonitorOf(Display* d, MiniRect r) {
  const int screen = DefaultScreen(d);
  MiniRect best{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)};
  int count = 0;
  ErrorTrap trap(d);
  XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
  if (monitors == nullptr) return best;
  const std::int64_t cx = (r.L + r.R) / 2, cy = (r.T + r.B) / 2;
  std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
  for (int i = 0; i < count; ++i) {
    const MiniRect m{monitors[i].x, monitors[i].y, monitors[i].x + monitors[i].width,
                     monitors[i].y + monitors[i].height};
    const std::int64_t dx = cx < m.L ? m.L - cx : cx >= m.R ? cx - m.R + 1 : 0;
    const std::int64_t dy = cy < m.T ? m.T - cy : cy >= m.B ? cy - m.B + 1 : 0;
    const std::int64_t distance = dx * dx + dy * dy;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = m;
    }
  }
  XRRFreeMonitors(monitors);
  return best;
}

MiniBar::MiniBar(Display* d, double scale) : d_(d), layout_(MiniLayoutFor(scale)) {
  ErrorTrap trap(d);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = BlackPixel(d, DefaultScreen(d));
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
  cursor_ = XCreateFontCursor(d, XC_hand2);
  a.cursor = cursor_;
  window_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(layout_.W),
                          static_cast<unsigned>(layout_.H), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel | CWEventMask | CWCursor, &a);
  if (!trap.ok() || window_ == None) {
    window_ = None;
    return;
  }
  XStoreName(d, window_, "KIVRA Capture");
  XClassHint hint{const_cast<char*>("kivra-capture-bar"), const_cast<char*>("KIVRA_Capture_Bar")};
  XSetClassHint(d, window_, &hint);
  // Never the focus: the bar takes no keyboard input.
  XWMHints wm{};
  wm.flags = InputHint;
  wm.input = False;
  XSetWMHints(d, window_, &wm);
  Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom toolbar = XInternAtom(d, "_NET_WM_WINDOW_TYPE_TOOLBAR", False);
  XChangeProperty(d, window_, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&toolbar), 1);
}

MiniBar::~MiniBar() {
  Hide();
  if (window_ != None) XDestroyWindow(d_, window_);
  if (cursor_ != None) XFreeCursor(d_, cursor_);
  XFlush(d_);
}

bool MiniBar::Show(const Target& t, bool recording, bool stopping) {
  if (window_ == None) return false;
  const MiniRect game{t.L, t.T, t.R, t.B};
  const MiniRect monitor = MonitorOf(d_, game);
  std::optional<std::pair<std::int64_t, std::int64_t>> at = MiniPlacement(layout_.W, layout_.H, game, monitor);
  if (!at) {
    Hide();
    return false;
  }
  const bool modeChanged = recording != recording_ || stopping != stopping_;
  recording_ = recording;
  stopping_ = stopping;
  const MiniRect pos{at->first, at->second, layout_.W, layout_.H};
  if (visible_ && pos.L == pos_.L && pos.T == pos_.T && pos.R == pos_.R && pos.B == pos_.B) {
    // Kept over the game, which the window manager raises when it is clicked.
    XRaiseWindow(d_, window_);
    if (modeChanged) paint();
    return true;
  }
  ErrorTrap trap(d_);
  XMoveResizeWindow(d_, window_, static_cast<int>(pos.L), static_cast<int>(pos.T), static_cast<unsigned>(layout_.W),
                    static_cast<unsigned>(layout_.H));
  XMapRaised(d_, window_);
  if (!trap.ok()) {
    Hide();
    return false;
  }
  visible_ = true;
  pos_ = pos;
  paint();
  return true;
}

void MiniBar::Hide() {
  if (window_ != None && visible_) {
    XUnmapWindow(d_, window_);
    XFlush(d_);
  }
  visible_ = false;
}

void MiniBar::paint() {
  if (!visible_) return;
  const int screen = DefaultScreen(d_);
  cairo_surface_t* surface = cairo_xlib_surface_create(d_, window_, DefaultVisual(d_, screen), layout_.W, layout_.H);
  cairo_t* cr = cairo_create(surface);
  auto colour = [cr](const std::array<std::uint8_t, 3>& c) {
    cairo_set_source_rgb(cr, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
  };
  colour(MiniBackground);
  cairo_paint(cr);
  PangoLayout* text = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string(FontFamilies);
  pango_font_description_set_weight(font, PANGO_WEIGHT_SEMIBOLD);
  pango_font_description_set_absolute_size(font, layout_.Font * PANGO_SCALE);
  pango_layout_set_font_description(text, font);
  const int m = layout_.Inset;
  for (const MiniButton& b : MiniButtons(layout_, recording_, stopping_)) {
    colour(b.Colour);
    cairo_rectangle(cr, b.Left + m, m, b.Right - b.Left - 2 * m, layout_.H - 2 * m);
    cairo_fill(cr);
    pango_layout_set_text(text, b.Label.data(), static_cast<int>(b.Label.size()));
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(text, &tw, &th);
    colour(MiniLabelColour);
    cairo_move_to(cr, (b.Left + b.Right - tw) / 2.0, (layout_.H - th) / 2.0);
    pango_cairo_show_layout(cr, text);
  }
  pango_font_description_free(font);
  g_object_unref(text);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  XFlush(d_);
}

void MiniBar::Handle(const XEvent& e, Queue<std::string>* events) {
  if (e.xany.window != window_) return;
  if (e.type == Expose && e.xexpose.count == 0) {
    paint();
    return;
  }
  if (e.type != ButtonRelease || e.xbutton.button != Button1) return;
  const int x = e.xbutton.x, y = e.xbutton.y;
  if (x < 0 || y < 0 || x >= layout_.W || y >= layout_.H) return;
  std::string_view name = MiniAction(x, layout_, recording_, stopping_);
  if (!name.empty() && events != nullptr) (void)events->try_push(std::string(name));
}

}  // namespace kivra::x11
