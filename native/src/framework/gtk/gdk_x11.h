// GDK's X11 interface (and Xlib under it) without the Xlib macros that clash
// with our own names. Include it after every header of ours.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#undef Status
#undef None
#undef Always
#undef Never
