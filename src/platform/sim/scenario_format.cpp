#include "platform/sim/scenario.hpp"

namespace kivra::sim {

const std::string_view ScenarioFormat = R"(A script is a text of JSON lines: one object a line, each holding one command
key. Empty lines and lines starting with # are skipped. Lines run in order; the
engine (a controller on the simulated platform, with a fake application host)
is made and started by "start", or by the first line that needs it. Until then
"platform" and "host" lines set what the engine finds when it is made.

The virtual clock starts at 0 and moves only with "advance". The engine steps
once for every posted command (each "call", and each read of the snapshot by
"snapshot", "expect" or a "key_of" argument) and for every batch of events, at
the current virtual time; and every 15 ms of virtual time while the clock
advances. A capture runs on its own thread on the same clock: after each step
that started or stopped it, and before the clock moves, it does what it would
at that time (grab, write, close), so a run gives the same output every time,
recordings included. A snapshot read is a step whose snapshot is taken before
the step's polls: a capture's result shows from the step after it ended.

The run's folder D (--dir, else a temporary folder removed at the end) holds
  D/appdata                          LOCALAPPDATA: presets in appdata/KIVRATonelab/Presets
  D/home                             USERPROFILE: captures in "home/KIVRA SERVICE Captures"
  D/home/Downloads                   the downloads folder
Paths in "write", "delete", "expect_files" and "downloads" are relative to D;
"$D" at the start of a text argument stands for D, and printed texts show D's
path as "$D" (with "/" between the names after it), so output does not depend
on the folder or the system.

Setting state
  {"platform": {...}}     any of: "available", "front" (game in front),
                          "minimised", "overlay_available", "overlay_excluded",
                          "mini_available" (true/false); "target" ({"hwnd","l",
                          "t","r","b"}, the game's client area, default 1 0 0
                          1920 1080); "apply_error", "restore_error",
                          "overlay_error", "grab_error", "open_error",
                          "video_error", "video_write_error",
                          "video_close_error", "hotkey_error" (a text: that
                          operation fails with it; null: it works);
                          "grab_error_from" (grab_error only from the N-th
                          next grab on); "grab_seconds" (each screen copy
                          takes that long on the virtual clock);
                          "move_after_grab", "lose_after_grab" (after the N-th
                          next grab the game window moves 10 pixels right, or
                          leaves the front; null: never); "video" (where
                          videos are written: "fake", the recording fake, or
                          a writer the program names); "grab_colour"
                          ([r, g, b] of every grabbed pixel), "grab_gradient"
                          (grabs fade to black left to right), "grab_feedback"
                          (grabs see the overlay's own last picture); "hotkeys" (the event
                          names that register, null: all six); "downloads".
                          Changes are seen from the engine's next step.
  {"host": {...}}         "hidden": true/false (the window hidden or shown);
                          "store": [preset records], the store's presets. A
                          record has "name", "description", "look" ({"brightness",
                          "contrast","saturation","warmth"}), optional "effects"
                          and "graphics" (members over the defaults), optional
                          "key" (default: the preset key of the content) and
                          "source" (default "KIVRA SERVICE").
  {"write": "PATH", "text": "..."} or {"write": "PATH", "json": VALUE}
                          writes a file (folders made as needed).
  {"delete": "PATH"}      deletes a file or folder.
  {"write_image": "PATH", "w": W, "h": H, "rgba": [R, G, B, A]}
                          writes a PNG of one colour (an overlay picture).

Driving the engine
  {"start": true}         makes and starts the engine now.
  {"event": "toggle"}     posts one event name and lets the engine step.
  {"events": ["level", "toggle"]}  posts several, handled in one step.
  {"step": true}          one step at the current time.
  {"advance": SECONDS}    moves the clock, stepping every 15 ms.
  {"call": "OPERATION", "args": [...]}  calls a public operation and prints
                          {"call", "ok"} or {"call", "error"}; "want":
                          {"ok": true} or {"error": "..."} checks the result.
                          Operations: Snapshot, Toggle, Reset [full, default
                          true], ChooseLevel [name], SetStrength [percent],
                          SelectPreset [key], ReloadPresets, ImportPreset
                          [path], SetScene [scene] (or "patch": {...} merged
                          into the current scene), Action [name],
                          SetPerformance [name], ExportLUT [path],
                          OpenPresetFolder, OpenCaptureFolder, Stop,
                          QueueCapture [mode], StopCapture, EnableMini,
                          BackToGame, TogglePanel, SetAlreadyGraded [on],
                          SetPicture [path], PictureAt [x, y, width, height],
                          EffectsPreview, ScenePreview, PicturePreview
                          [width, height]. A preview prints its picture's
                          "width", "height", "uniform" ("#rrggbb" when it is
                          one colour, else null) and "digest" (16 hex digits
                          of the SHA-256 of its pixels); its "want" may check
                          any of them, or with "_not" after the name
                          ("digest_not") that it differs. A key
                          argument may be {"key_of": NAME}: the key of the first
                          library preset of that name.

Printing (one JSON object a line on standard output, with its "line" number)
  {"snapshot": true}      the current Snapshot(); or {"snapshot": [KEYS]} for
                          chosen keys. Keys may be dotted paths into the
                          snapshot ("scene.effects.width", "presets.0.name");
                          "preset_names" and "selected_name" give the library's
                          names and the selected preset's name.
  {"emits": true}         the snapshots handed to Host.Emit since the last
                          "emits" or "expect_emits"; or {"emits": [KEYS]}.
  {"calls": true}         platform and host calls since the last "calls" or
                          "expect_calls", without the pure queries
                          (ForegroundIsRoblox, CaptureTarget, PanelHidden ...)
                          and the mini bar calls that changed nothing; "all"
                          for every call, or a list of operation names.
                          A call prints as its name and arguments:
                          "ApplyColor 3 13 5 2", "RestoreColor", "Beep",
                          "HidePanel true", "ShowPanel", "OpenFolder PATH" ...
  {"files": "DIR"}        the files in a folder below D: "name", "size", and for
                          a PNG "width", "height", "uniform" ("#rrggbb" when
                          one colour, else null) and "digest" (16 hex digits
                          of the SHA-256 of its RGB pixels).
  {"videos": true}        every video writer NewVideo opened: "path", "w", "h",
                          "fps", "images" (Writes), "slots" (their counts
                          added up), "held" (slots beyond one an image),
                          "duration" (slots / fps), "first_at" and "last_at"
                          (virtual times of the first and last Write),
                          "closed", "aborted", "counts" (up to 64 Writes); or
                          {"videos": [KEYS]}.

Expecting (a mismatch prints what differed on standard error and ends the run
with exit status 1). An expected text may be {"match": REGEX}: the whole text
must match the regular expression (ECMAScript), for texts with dates or random
digits ("บันทึกแล้ว: KIVRA_[0-9]{8}_[0-9]{6}_[0-9a-f]{6}\\.png").
  {"expect": {KEY: VALUE, ...}}     snapshot keys (dotted paths, and the two
                          runner keys above); a VALUE {"key_of": NAME} stands
                          for that preset's key.
  {"expect_emits": N} or {"expect_emits": [{KEY: VALUE}, ...]}  the snapshots
                          emitted since the last request: their count, or one
                          object of keys per snapshot.
  {"expect_calls": ["ApplyColor 3 13 5 2", ...], "only": [NAMES]}  the calls
                          since the last request, exactly ("*" in an expected
                          call stands for any text); without "only" the
                          queries are left out, "only": [NAMES] keeps those
                          operations (queries still left out), "only": "all"
                          keeps everything.
  {"expect_platform": {...}}  "screen" (the look on the screen as [b, c, s, w],
                          or null), "overlay", "mini" (shown), "hotkeys"
                          (registered now), "running" (inside Run),
                          "panel_hidden", "mini_recording", "mini_stopping"
                          (the bar's look), "grabs" (screen copies so far).
  {"expect_files": {"PATH": true|false}}  whether files exist; a "*" in the
                          path's last name stands for any text (true: exactly
                          one fits). {"PATH": {CHECKS}}: "count" of the files
                          that fit, and for each of them "size", "min_size",
                          "max_size", and any key "files" prints.
  {"expect_videos": [{KEY: VALUE}, ...]}  one object per video opened so far,
                          keys as "videos" prints them.

Exit status: 0 when every line ran and every expectation held, 1 when an
expectation failed or a line could not be carried out, 2 for a malformed
script.
)";

}  // namespace kivra::sim
