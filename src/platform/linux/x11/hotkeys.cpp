#include "platform/linux/x11/hotkeys.hpp"

#include "platform/linux/x11/x_headers.hpp"

#include "platform/linux/x11/x_conn.hpp"

namespace kivra::x11 {

std::string HotkeyLabel(std::string_view key, bool windowsKey) {
  return (windowsKey ? std::string("Ctrl+Alt+") : std::string("Ctrl+Alt+Shift+")) + std::string(key);
}

Hotkeys::Hotkeys(Display* d) : d_(d), root_(DefaultRootWindow(d)) {
  Bool supported = False;
  // One KeyPress per press: repeats of a held key come without the
  // KeyRelease between them.
  detectable_ = XkbSetDetectableAutoRepeat(d, True, &supported) && supported;
}

Hotkeys::~Hotkeys() { Unregister(); }

void Hotkeys::readModifiers() {
  alt_ = Mod1Mask;
  unsigned int numLock = 0, scrollLock = 0;
  XModifierKeymap* map = XGetModifierMapping(d_);
  if (map != nullptr) {
    const KeyCode altCode = XKeysymToKeycode(d_, XK_Alt_L);
    const KeyCode numCode = XKeysymToKeycode(d_, XK_Num_Lock);
    const KeyCode scrollCode = XKeysymToKeycode(d_, XK_Scroll_Lock);
    for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod)
      for (int k = 0; k < map->max_keypermod; ++k) {
        KeyCode c = map->modifiermap[mod * map->max_keypermod + k];
        if (c == 0) continue;
        if (c == altCode) alt_ = 1u << mod;
        if (c == numCode) numLock = 1u << mod;
        if (c == scrollCode) scrollLock = 1u << mod;
      }
    XFreeModifiermap(map);
  }
  lockBits_ = LockMask | numLock | scrollLock;
  locks_.clear();
  // Every subset of the lock modifiers present.
  std::vector<unsigned int> bits = {LockMask};
  if (numLock != 0 && numLock != alt_) bits.push_back(numLock);
  if (scrollLock != 0 && scrollLock != alt_ && scrollLock != numLock) bits.push_back(scrollLock);
  for (unsigned int set = 0; set < (1u << bits.size()); ++set) {
    unsigned int m = 0;
    for (std::size_t b = 0; b < bits.size(); ++b)
      if ((set & (1u << b)) != 0) m |= bits[b];
    locks_.push_back(m);
  }
}

bool Hotkeys::grab(Grab& g) {
  if (g.code == 0) return false;
  ErrorTrap trap(d_);
  for (unsigned int lock : locks_) XGrabKey(d_, g.code, g.mods | lock, root_, True, GrabModeAsync, GrabModeAsync);
  if (trap.ok()) {
    g.held = true;
    return true;
  }
  // Another client holds the key (with some lock state): none of it is ours.
  for (unsigned int lock : locks_) XUngrabKey(d_, g.code, g.mods | lock, root_);
  return false;
}

void Hotkeys::ungrab(Grab& g) {
  if (!g.held) return;
  ErrorTrap trap(d_);
  for (unsigned int lock : locks_) XUngrabKey(d_, g.code, g.mods | lock, root_);
  g.held = false;
}

std::vector<std::string> Hotkeys::Register() {
  Unregister();
  readModifiers();
  XkbDescPtr xkb = XkbGetMap(d_, XkbAllClientInfoMask, XkbUseCoreKbd);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < HotkeyTable.size(); ++i) {
    Row& row = rows_[i];
    row = Row{};
    const KeySym sym = XStringToKeysym(HotkeyTable[i].Key);
    const KeyCode code = XKeysymToKeycode(d_, sym);
    if (code == 0) continue;
    row.linuxKey = Grab{code, ControlMask | ShiftMask | alt_, false};
    // The Windows key only where Ctrl+Alt leaves the key an F-key (not the
    // server's terminal switch).
    bool windowsDelivered = false;
    if (xkb != nullptr) {
      unsigned int modsOut = 0;
      KeySym out = NoSymbol;
      windowsDelivered = XkbTranslateKeyCode(xkb, code, ControlMask | alt_, &modsOut, &out) && out == sym;
    }
    if (windowsDelivered) row.windowsKey = Grab{code, ControlMask | alt_, false};
    bool any = grab(row.linuxKey);
    if (windowsDelivered && grab(row.windowsKey)) any = true;
    if (any) names.emplace_back(HotkeyTable[i].Event);
  }
  if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
  registered_ = true;
  return names;
}

void Hotkeys::Unregister() {
  if (!registered_) return;
  for (Row& row : rows_) {
    ungrab(row.linuxKey);
    ungrab(row.windowsKey);
    row.down = false;
  }
  XFlush(d_);
  registered_ = false;
}

void Hotkeys::Remap() {
  if (!registered_) return;
  Register();
}

std::string_view Hotkeys::Handle(const XEvent& e) {
  if (e.type != KeyPress && e.type != KeyRelease) return {};
  const XKeyEvent& k = e.xkey;
  const unsigned int mods =
      k.state & ~lockBits_ & (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    Row& row = rows_[i];
    const bool linuxKey = row.linuxKey.held && k.keycode == row.linuxKey.code;
    const bool windowsKey = row.windowsKey.held && k.keycode == row.windowsKey.code;
    if (!linuxKey && !windowsKey) continue;
    if (e.type == KeyRelease) {
      // Without detectable repeat a held key sends release and press pairs
      // with one time stamp: such a release is no release.
      if (!detectable_ && XEventsQueued(d_, QueuedAfterReading) > 0) {
        XEvent next;
        XPeekEvent(d_, &next);
        if (next.type == KeyPress && next.xkey.keycode == k.keycode && next.xkey.time == k.time) return {};
      }
      row.down = false;
      return {};
    }
    const bool match = (linuxKey && mods == row.linuxKey.mods) || (windowsKey && mods == row.windowsKey.mods);
    if (!match) continue;
    if (row.down) return {};
    row.down = true;
    return HotkeyTable[i].Event;
  }
  return {};
}

std::string Hotkeys::Label(std::string_view event) const {
  for (std::size_t i = 0; i < HotkeyTable.size(); ++i) {
    if (HotkeyTable[i].Event != event) continue;
    return HotkeyLabel(HotkeyTable[i].Key, rows_[i].windowsKey.held);
  }
  return {};
}

}  // namespace kivra::x11
