#pragma once
// The overlay panes library: the windows drawn over the running game. What it offers:
//   - the duration clamps of a ghost subtitle (durations.h), used by the settings code;
//   - the overlay window style (overlay_style.h) and the Win32 values it uses (qv::win);
//   - five window classes, made, called and destroyed only on the Tk thread that owns them:
//     the live chat panel, the subtitle toast, the callout menu, the quick-type box and the
//     screen-area selector.
// Loading the library opens no display, makes no interpreter and starts no timer.
#include "hud_panes/callout_menu.h"
#include "hud_panes/durations.h"
#include "hud_panes/live_chat_overlay.h"
#include "hud_panes/overlay_style.h"
#include "hud_panes/quick_type_popup.h"
#include "hud_panes/screen_area_selector.h"
#include "hud_panes/subtitle_toast.h"
