#include "framework/gtk/scripts.h"

#include "framework/json.h"

namespace qv::fw::gtk {

std::string internals_script(const std::string& label, const std::string& key) {
  return R"JS((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qv;
  var KEY = )JS" +
         page_json(Json(key)) + R"JS(;
  if (!handler) return;
  function invoke(cmd, args) {
    // The key first: a message whose arguments cannot be read is still known
    // to come from this document.
    var message = JSON.stringify({ key: KEY, cmd: cmd, args: args == null ? {} : args });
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

const char* const kLinkOpeningScript = R"JS((function () {
  function onClick(e) {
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

const char* const kDragRegionScript = R"JS((function () {
  function inRegion(el) {
    while (el && el.nodeType === 1) {
      if (el.hasAttribute("data-qv-drag-region")) return true;
      if (/^(BUTTON|A|INPUT|TEXTAREA|SELECT)$/.test(el.tagName)) return false;
      el = el.parentElement;
    }
    return false;
  }
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || !inRegion(e.target)) return;
    e.preventDefault();
    var cmd = e.detail === 2 ? "internal_toggle_maximize" : "start_dragging";
    window.__QV_INTERNALS__.invoke("plugin:window|" + cmd, {}).catch(function () {});
  });
})();)JS";

}  // namespace qv::fw::gtk
