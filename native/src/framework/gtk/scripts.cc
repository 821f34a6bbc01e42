/*
 * Builds the scripts that the window injects at document start into the application's own pages.
 * internals_script splices the allowed origins, the per-document key, the message size limit and
 * the window label into a JavaScript template, producing the `invoke` bridge that posts JSON text
 * to the native message handler. The link-opening and drag-region scripts are fixed strings that
 * reach native commands only through `window.__QV_INTERNALS__.invoke`, and only from event
 * handlers, after the bridge script has run.
 */
#include "framework/gtk/scripts.h"

#include "framework/json.h"
#include "framework/message.h"
#include "framework/origin.h"

namespace qv::fw::gtk {

// The page check is a prefix test of location.href against each origin, so with the application
// origin alone the array holds one string and any document whose address does not start with it
// returns before the handler or the key are touched.
std::string internals_script(const std::string& label, const std::string& key) {
  // The application origin is always allowed; the development server's origin is added only when
  // it is non-empty.
  Json origins = Json::array({std::string(kAppOrigin)});
  if (!dev_server_origin().empty()) origins.push_back(std::string(dev_server_origin()));
  // The length test counts UTF-16 code units of the message, each at least one byte once encoded,
  // so a message over kMaxMessageBytes units is surely over the byte limit and is rejected in the
  // page; a shorter one still goes to the native side.
  return R"JS((function () {
  var here = String(location.href);
  if (!)JS" +
         page_json(origins) +
         R"JS(.some(function (o) { return here.indexOf(o) === 0; })) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qv;
  var KEY = )JS" +
         page_json(Json(key)) + R"JS(;
  if (!handler) return;
  function invoke(cmd, args) {
    // The key first: a message whose arguments cannot be read is still known
    // to come from this document.
    var message = JSON.stringify({ key: KEY, cmd: cmd, args: args == null ? {} : args });
    // Each character is a byte or more: a message this long is refused
    // without sending it.
    if (message.length > )JS" +
         std::to_string(kMaxMessageBytes) + R"JS() return Promise.reject()JS" +
         page_json(Json(message_too_long_text())) + R"JS();
    return handler.postMessage(message).then(function (reply) {
      var answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }
  Object.defineProperty(window, "__QV_INTERNALS__", {
    value: Object.freeze({ label: )JS" +
         page_json(Json(label)) + R"JS(, invoke: invoke }),
    configurable: false,
    writable: false,
  });
})();)JS";
}

// Walks up from the click target to the nearest A element, so a click on an icon inside a link
// counts as a click on the link. Links without target "_blank" or with another scheme are left to
// navigate as usual, and a failed shell open is swallowed in the page.
const char* const kLinkOpeningScript = R"JS((function () {
  function onClick(e) {
    // Only the user's own click: a script's click() is left to the window's
    // navigation policy, which refuses what the user did not start.
    if (!e.isTrusted) return;
    var el = e.target;
    while (el && el.tagName !== "A") el = el.parentElement;
    if (!el || el.target !== "_blank") return;
    var href = el.href || "";
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    e.preventDefault();
    window.__QV_INTERNALS__.invoke("plugin:shell|open", { path: href }).catch(function () {});
  }
  function attach() { document.body.addEventListener("click", onClick); }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", attach);
  else attach();
})();)JS";

// On a left press, walks up from the target until it meets an element with the drag attribute; any
// element on the way judged no-drag stops the walk. With app-region support, buttons, links and
// form fields count as no-drag even without the CSS rule. A press whose detail is 2, the second of
// a double click, toggles maximisation instead of dragging.
const char* const kDragRegionScript = R"JS((function () {
  var ATTR = "data-qv-drag-region";
  // Pages mark what must not drag with the CSS rule app-region: no-drag. An
  // engine that knows the property reports it on the element; WebKitGTK drops
  // the declaration, so there only a press on a drag region's own surface
  // counts: everything a drag region holds is taken as marked no-drag.
  var readsAppRegion = !!(window.CSS && CSS.supports &&
    (CSS.supports("app-region", "no-drag") || CSS.supports("-webkit-app-region", "no-drag")));
  function noDrag(el) {
    if (!readsAppRegion) return true;
    var style = getComputedStyle(el);
    var region = style.getPropertyValue("app-region") || style.getPropertyValue("-webkit-app-region");
    return region === "no-drag" || /^(BUTTON|A|INPUT|TEXTAREA|SELECT)$/.test(el.tagName);
  }
  // Whether a press on `el` moves the window: it lies in a drag region, and
  // neither it nor anything between it and the region is marked no-drag.
  function startsDrag(el) {
    for (; el && el.nodeType === 1; el = el.parentElement) {
      if (el.hasAttribute(ATTR)) return true;
      if (noDrag(el)) return false;
    }
    return false;
  }
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || !startsDrag(e.target)) return;
    e.preventDefault();
    var cmd = e.detail === 2 ? "internal_toggle_maximize" : "start_dragging";
    window.__QV_INTERNALS__.invoke("plugin:window|" + cmd, {}).catch(function () {});
  });
})();)JS";

}  // namespace qv::fw::gtk
