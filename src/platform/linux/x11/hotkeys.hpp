// The global keys on X11.
//
// The Windows program's keys are Ctrl+Alt+F6…F11. On an Xorg desktop the
// default keymap turns Ctrl+Alt+F1…F12 into "switch to virtual terminal N":
// the server acts on them itself and no client ever sees them. The Linux
// keys are therefore Ctrl+Alt+Shift with the same F-keys (Ctrl+Alt+Shift+F9
// turns the look on), chosen because none of the main desktops binds them:
//   - GNOME binds Super+…, Alt+F1…F10 (window menu, move, resize, maximise),
//     Ctrl+Alt+arrows/T/Delete; nothing on Ctrl+Alt+Shift+F-keys;
//   - KDE Plasma binds Ctrl+F1…F12 (virtual desktops), Alt+F1…F4, Meta+…,
//     Ctrl+Alt+Shift+Delete/PageUp/PageDown (log out, reboot, shut down); no
//     F-key with Ctrl+Alt+Shift;
//   - Xfce binds Ctrl+F1…F12 (workspaces), Alt+F1…F12 (window operations),
//     Ctrl+Alt+Delete/Escape/arrows; no F-key with Ctrl+Alt+Shift.
// Plain Ctrl+Shift+F-keys were not taken because programs (IDEs, the game's
// own statistics panels) use them, and a global grab would take them away.
// The Windows keys are grabbed too where the keymap delivers them (the
// server's terminal keys switched off, XKB option srvrkeys:none, or a
// server without terminals): either key then sends the event.
#pragma once

#include "platform/linux/x11/x_headers.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform.hpp"

namespace kivra::x11 {

struct HotkeyRow {
  std::string_view Event;  // the name sent to the controller (HotkeyEvents order)
  const char* Key;         // the X keysym name of the F-key
};

// In the order of HotkeyEvents.
inline constexpr std::array<HotkeyRow, 6> HotkeyTable = {{
    {"panel", "F8"},
    {"toggle", "F9"},
    {"level", "F10"},
    {"reset", "F11"},
    {"photo", "F6"},
    {"video", "F7"},
}};

// What a key is shown as: "Ctrl+Alt+F9" (the Windows key) or
// "Ctrl+Alt+Shift+F9" (the Linux key).
std::string HotkeyLabel(std::string_view key, bool windowsKey);

// The grabs of one connection's root window. Made, used and released on the
// loop thread.
class Hotkeys {
 public:
  explicit Hotkeys(Display* d);
  ~Hotkeys();
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  // Grabs every row's keys (each with every combination of the lock
  // modifiers) and returns the events of the rows that have at least one
  // key, in table order. A key that another client holds is left out.
  std::vector<std::string> Register();
  // Releases every grab.
  void Unregister();
  // A key event of the root window: the event name for a first press of a
  // registered key, empty otherwise (repeats of a held key, releases, other
  // keys).
  std::string_view Handle(const XEvent& e);
  // The label of the key that sends the event: the Windows key when it is
  // registered, else the Linux key (also when neither could be registered).
  std::string Label(std::string_view event) const;
  // The keymap changed: grabs again with the new key codes.
  void Remap();

 private:
  struct Grab {
    KeyCode code = 0;
    unsigned int mods = 0;
    bool held = false;  // grabbed by us
  };
  struct Row {
    Grab linuxKey, windowsKey;
    bool down = false;  // pressed and not yet released
  };
  bool grab(Grab& g);
  void ungrab(Grab& g);
  void readModifiers();

  Display* d_;
  Window root_;
  std::array<Row, HotkeyTable.size()> rows_{};
  unsigned int alt_ = Mod1Mask;
  std::vector<unsigned int> locks_;  // every combination of the lock modifiers
  unsigned int lockBits_ = LockMask;
  bool detectable_ = false;
  bool registered_ = false;
};

}  // namespace kivra::x11
