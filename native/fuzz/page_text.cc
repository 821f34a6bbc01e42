// Serialisation of what leaves for a page, from arbitrary bytes: answers
// (values and error texts) and event payloads must always come out as valid
// UTF-8 JSON, whatever the texts inside them hold, and valid texts must come
// back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "asr/download.h"
#include "asr/pipeline.h"
#include "framework/bridge.h"
#include "framework/json.h"
#include "framework/testing/fake_app.h"

namespace {

// The answer a page would receive; aborts unless it is one JSON document.
struct Answer {
  bool ok = false;
  std::string json;
  bool received = false;
};

qv::fw::Resolver capture(Answer& out) {
  return qv::fw::Resolver([&out](bool ok, std::string json) {
    out.ok = ok;
    out.json = std::move(json);
    out.received = true;
  });
}

qv::Json checked(const std::string& json) {
  // nlohmann's parser refuses invalid UTF-8 inside strings.
  qv::Json parsed = qv::Json::parse(json, nullptr, false);
  if (parsed.is_discarded()) std::abort();
  return parsed;
}

// nlohmann's strict serialisation throws on invalid UTF-8, and only then.
bool valid_utf8(const std::string& text) {
  try {
    (void)qv::Json(text).dump();
    return true;
  } catch (const qv::Json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A second text for keys: the input's second half.
  const std::string key = text.substr(size / 2);

  {  // an error text
    Answer a;
    capture(a).reject(text);
    if (!a.received || a.ok) std::abort();
    qv::Json got = checked(a.json);
    if (!got.is_string()) std::abort();
    if (valid_utf8(text) && got.get<std::string>() != text) std::abort();
  }
  {  // a value holding the text as a string, an object key and inside an array
    Answer a;
    qv::Json value = qv::Json::object();
    value["text"] = text;
    value[key] = qv::Json::array({text, 1, nullptr});
    capture(a).resolve(value);
    if (!a.received || !a.ok) std::abort();
    qv::Json got = checked(a.json);
    if (!got.is_object()) std::abort();
  }
  {  // the one serialiser of texts for pages
    qv::Json got = checked(qv::page_json(qv::Json(text)));
    if (valid_utf8(text) && got.get<std::string>() != text) std::abort();
  }
  {  // the bridge's own texts built from a page's command name and a window label
    Answer a;
    capture(a).reject(qv::fw::not_allowed_text(text, key));
    checked(a.json);
    Answer b;
    capture(b).reject(qv::fw::not_found_text(text));
    checked(b.json);
  }
  {  // events: a recognised text (the speech library's bytes) and download progress
    qv::Json got = checked(qv::page_json(qv::asr::transcript_payload(key, text)));
    if (!got.is_object() || !got["text"].is_string()) std::abort();
    if (valid_utf8(text) && got["text"].get<std::string>() != text) std::abort();

    static qv::fw::testing::FakeApp app;
    app.clear_events();
    qv::asr::emit_download_progress(app, key, size, size, "error", text);
    auto events = app.events("asr-download-progress");
    if (events.size() != 1) std::abort();
    got = checked(events[0].payload_json);
    if (valid_utf8(text) && got["message"].get<std::string>() != text) std::abort();

    // Any event: a payload built from the text, and the text as a payload
    // its caller claims is serialised JSON already (refused unless it is).
    app.clear_events();
    if (!app.emit(key, qv::Json{{"text", text}, {key, text}}).ok()) std::abort();
    const bool sent = app.emit("raw", text).ok();
    if (sent != qv::Json::accept(text)) std::abort();
    events = app.events();
    if (events.size() != (sent ? 2u : 1u)) std::abort();
    for (const auto& e : events) checked(e.payload_json);
  }
  return 0;
}
