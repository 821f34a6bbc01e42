// Scripts the framework runs in every page of its own.
#pragma once

#include <string>

namespace qv::fw::gtk {

// Defines `window.__QV_INTERNALS__`: the window's label and `invoke`, which
// posts one call to the native bridge and settles with its answer. Calls carry
// the key of the document they were injected into (see the window's loads).
std::string internals_script(const std::string& label, const std::string& key);

// Opens external links (target "_blank", http/https/mailto/tel) in the
// system's handler instead of navigating the page.
extern const char* const kLinkOpeningScript;

// A press on an element carrying data-qv-drag-region moves the window; a
// double press toggles maximisation. What the region holds never starts a drag
// where it is marked app-region: no-drag, and on an engine that cannot report
// that mark (WebKitGTK), never at all.
extern const char* const kDragRegionScript;

}  // namespace qv::fw::gtk
