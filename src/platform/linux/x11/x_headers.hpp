// Every X header this platform uses. Xlib defines
// Status as a macro, which would hide kivra::Status: it is removed here,
// after the last X header (their functions then simply return int).
#pragma once

// X headers read after another file removed the name again need it back.
#define Status int

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <xcb/shm.h>

#undef Status
