/*
 * Tests for reading the page's raw messages, checking each call is answered exactly once, and for
 * how page-bound texts are cleaned. Most tests are tables of inputs with the exact fault text each
 * must give. The routing test follows the order a real call needs: read_call checks the message
 * and the document key, the command and arguments are copied into an Invoke built by blank_call,
 * and route_call answers through that Invoke's resolver. The resolver writes each answer into an
 * Answer that the test then checks.
 */
#include "framework/message.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "framework/testing/fake_app.h"

namespace qv::fw {
namespace {

using namespace std::string_literals;

// What a resolver reported. `count` lets a test check that a call was answered exactly once, not
// zero or two times.
struct Answer {
  bool ok = false;
  std::string json;
  int count = 0;
};

// A call from the main window, answering into `out`.
Invoke blank_call(Answer& out, std::shared_ptr<AppHandle> app = nullptr) {
  // Captures `out` by reference, so the Answer must outlive the returned Invoke and every copy of
  // its resolver.
  Resolver r([&out](bool ok, std::string json) {
    out.ok = ok;
    out.json = std::move(json);
    ++out.count;
  });
  // The command and arguments start empty and are filled in by each test; "main" is the window
  // that the routing test's grants name and that its refusal text quotes.
  return Invoke{{}, Json::object(), "main", std::move(app), r, 1};
}

// The byte positions are where the parser stood when it failed. For example, the truncated message
// `{"key":"k","cmd":"x"` is 20 characters long, so its fault is reported at byte 21, just past its
// end. A bad string in `cmd` is a malformed call, not an argument error, because the fault is
// outside `args`.
TEST(Message, MalformedMessagesAreAnsweredWithWhatIsWrong) {
  struct Case {
    std::string text;
    std::string fault;
  } cases[] = {
      {"", "malformed call: not valid JSON (at byte 1)"},
      {"nope", "malformed call: not valid JSON (at byte 2)"},
      {R"({"key":"k","cmd":"x")", "malformed call: not valid JSON (at byte 21)"},
      {R"({"key":"k","cmd":"x","args":{"a":1})", "malformed call: not valid JSON (at byte 36)"},
      {"[1,2]", "malformed call: not a JSON object"},
      {"42", "malformed call: not a JSON object"},
      {"null", "malformed call: not a JSON object"},
      {R"("text")", "malformed call: not a JSON object"},
      {R"({"key":5,"cmd":"x"})", "malformed call: `key` is not a string"},
      {R"({"key":null,"cmd":"x"})", "malformed call: `key` is not a string"},
      {R"({"key":["k"],"cmd":"x"})", "malformed call: `key` is not a string"},
      {R"({"key":{"k":1},"cmd":"x"})", "malformed call: `key` is not a string"},
      {R"({"key":"k"})", "malformed call: `cmd` is not a string"},
      {R"({"key":"k","cmd":7})", "malformed call: `cmd` is not a string"},
      {R"({"key":"k","cmd":"x","args":[1]})", "malformed call: `args` is not an object"},
      {R"({"key":"k","cmd":"x","args":"a"})", "malformed call: `args` is not an object"},
      {R"({"key":"k","cmd":"\ud800"})", "malformed call: a string holds a lone surrogate"},
      {"{\"key\":\"k\",\"cmd\":\"\xff\"}", "malformed call: a string is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    DecodedMessage m = decode_message(c.text);
    // ASSERT rather than EXPECT, so a missing fault stops the case before `*m.fault` is read.
    ASSERT_TRUE(m.fault) << c.text;
    EXPECT_EQ(*m.fault, c.fault) << c.text;
  }
}

// A fault inside `args` names the top-level argument whose value holds it, however deep the fault
// lies, so `{"a":{"b":{...}}}` names `a`. A bad key of the args object itself names no argument,
// because no value has been opened at that level yet.
TEST(Message, BadTextsInTheArgumentsAreArgumentErrors) {
  struct Case {
    std::string args;
    std::string fault;
  } cases[] = {
      {R"({"label":"\ud800"})",
       "invalid args `label` for command `set_window_capture_excluded`: a string holds a lone "
       "surrogate"},
      {R"({"label":"ok","excluded":["\udc00"]})",
       "invalid args `excluded` for command `set_window_capture_excluded`: a string holds a lone "
       "surrogate"},
      {R"({"a":{"b":{"\ud83d":1}}})",
       "invalid args `a` for command `set_window_capture_excluded`: a string holds a lone "
       "surrogate"},
      {R"({"\ud800":1})",
       "invalid args for command `set_window_capture_excluded`: a string holds a lone surrogate"},
      // A lone surrogate as a lenient UTF-8 encoder writes it.
      {"{\"label\":\"\xed\xa0\x80\"}",
       "invalid args `label` for command `set_window_capture_excluded`: a string is not valid "
       "UTF-8"},
  };
  for (const auto& c : cases) {
    // `args` comes last, so `key` and `cmd` are already read when the fault ends the parse; that
    // is why the command can be named and the key kept.
    std::string text = R"({"key":"k","cmd":"set_window_capture_excluded","args":)" + c.args + "}";
    DecodedMessage m = decode_message(text);
    ASSERT_TRUE(m.fault) << text;
    EXPECT_EQ(*m.fault, c.fault) << text;
    // The key survives the fault, which lets read_call still tell which document sent the message.
    EXPECT_EQ(m.key, "k");
  }
  // A pair of surrogates is one character.
  DecodedMessage m = decode_message(R"({"key":"k","cmd":"x","args":{"t":"\ud83d\ude00"}})");
  ASSERT_FALSE(m.fault) << *m.fault;
  EXPECT_EQ(m.args["t"], "\xF0\x9F\x98\x80");
}

// `levels` brackets on each side of `inner`; for example, nested(2, "1") is "[[1]]".
std::string nested(std::size_t levels, const std::string& inner) {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(Message, DepthIsBoundedWithoutRecursion) {
  // The message object is level 1 and args level 2: 126 arrays inside reach the bound.
  auto call = [](const std::string& value) {
    return R"({"key":"k","cmd":"x","args":{"deep":)" + value + "}}";
  };
  // The message object is level 1, args is level 2, and the 126 arrays are levels 3 to 128,
  // exactly the bound.
  DecodedMessage at_bound = decode_message(call(nested(kMaxMessageDepth - 2, "1")));
  EXPECT_FALSE(at_bound.fault) << *at_bound.fault;
  // One more array would open level 129 while 128 frames are open, so the reader refuses it and
  // names the argument `deep`.
  DecodedMessage beyond = decode_message(call(nested(kMaxMessageDepth - 1, "1")));
  ASSERT_TRUE(beyond.fault);
  EXPECT_EQ(*beyond.fault, "invalid args `deep` for command `x`: nested deeper than 128 levels");

  // Far deeper than any stack could recurse, within the length bound: refused
  // as soon as the bound is passed.
  std::string huge = call(std::string(500'000, '[') + std::string(500'000, ']'));
  DecodedMessage h = decode_message(huge);
  ASSERT_TRUE(h.fault);
  EXPECT_EQ(*h.fault, "invalid args `deep` for command `x`: nested deeper than 128 levels");
  // The same depth outside any `args` is a fault of the message itself.
  DecodedMessage bare = decode_message(nested(500'000, ""));
  ASSERT_TRUE(bare.fault);
  EXPECT_EQ(*bare.fault, "malformed call: nested deeper than 128 levels");
  // Only checks that some fault comes back, with no crash and no throw.
  DecodedMessage objects = decode_message(std::string(500'000, '{') + "");
  ASSERT_TRUE(objects.fault);
}

// An object of `n` keys k0, k1, ... whose values are their numbers.
std::string object_of(std::size_t n) {
  std::string text = "{";
  for (std::size_t i = 0; i < n; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

// The key bound applies to each object separately, so an object nested in an array of the
// arguments is refused too. The length bound is checked before any parsing, so the over-long case
// is refused even though its `key` comes last.
TEST(Message, ObjectsAndMessagesPastTheirBoundsAreMalformedCalls) {
  auto call = [](const std::string& args) {
    return R"({"key":"k","cmd":"asr_status","args":)" + args + "}";
  };
  const std::string too_many = "malformed call: an object holds more than 10000 keys";
  std::string repeated_a;
  // Ten thousand repeats of "a", then "b" as the 10,001st key read, although the object ends up
  // with only two members.
  for (std::size_t i = 0; i < kMaxObjectKeys; ++i) repeated_a += R"("a":1,)";
  struct Case {
    std::string text;
    std::optional<std::string> fault;
  } cases[] = {
      {call(object_of(kMaxObjectKeys)), std::nullopt},
      {call(object_of(kMaxObjectKeys + 1)), too_many},
      {call(object_of(60'000)), too_many},
      {call(R"({"a":[)" + object_of(kMaxObjectKeys + 1) + "]}"), too_many},
      // Repeated keys count as often as they come.
      {call("{" + repeated_a + R"("b":2})"), too_many},
      {R"({"cmd":"x","pad":")" + std::string(kMaxMessageBytes, 'x') + R"(","key":"k"})",
       "malformed call: longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    DecodedMessage m = decode_message(c.text);
    EXPECT_EQ(m.fault, c.fault) << c.text.substr(0, 80);
  }
  // A message at the length bound is read; one byte more is refused, with no
  // key to tell whose it was, as it is.
  std::string head = R"({"key":"k","cmd":"x","args":{"pad":")", tail = R"("}})";
  std::string at_bound =
      head + std::string(kMaxMessageBytes - head.size() - tail.size(), 'x') + tail;
  // Guards the arithmetic above, so that the next case really sits at the bound.
  ASSERT_EQ(at_bound.size(), kMaxMessageBytes);
  auto read = read_call(at_bound, "k");
  EXPECT_TRUE(read.ok()) << read.error().text();
  // One extra 'x' after `head` makes the text one byte too long. It is refused before any of it is
  // read, so no key is known, and read_call answers with the length fault rather than the
  // foreign-document text.
  auto beyond = read_call(head + "x" + at_bound.substr(head.size()), "k");
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().text(), "malformed call: longer than 1048576 bytes");
}

// The first part checks that keys keep their insertion order at the full key bound. The second
// part checks that a repeated key keeps its first place but takes its last value, at every depth.
// The top-level `key` is repeated too, and its later value "k" is the one kept.
TEST(Message, KeysKeepTheirOrderAndARepeatedKeyItsPlace) {
  DecodedMessage full =
      decode_message(R"({"key":"k","cmd":"x","args":)" + object_of(kMaxObjectKeys) + "}");
  ASSERT_FALSE(full.fault) << *full.fault;
  ASSERT_EQ(full.args.size(), kMaxObjectKeys);
  std::size_t i = 0;
  for (const auto& [k, v] : full.args.items()) {
    ASSERT_EQ(k, "k" + std::to_string(i));
    ASSERT_EQ(v, i);
    ++i;
  }
  DecodedMessage repeated = decode_message(
      R"({"key":"a","cmd":"x","args":{"b":1,"c":{"d":1,"e":2,"d":[3]},"b":{"f":4}},"key":"k"})");
  ASSERT_FALSE(repeated.fault) << *repeated.fault;
  EXPECT_EQ(repeated.key, "k");
  // `b` stays first with the later value {"f":4}, and `d` stays before `e` with the value [3].
  EXPECT_EQ(page_json(repeated.args), R"({"b":{"f":4},"c":{"d":[3],"e":2}})");
}

TEST(Message, WellFormedCallsKeepTheirArguments) {
  DecodedMessage m = decode_message(
      R"({"key":"k","cmd":"asr_set_mode","args":{"mode":"auto","n":[1,{"a":null}]}})");
  ASSERT_FALSE(m.fault);
  EXPECT_EQ(m.key, "k");
  EXPECT_EQ(m.cmd, "asr_set_mode");
  EXPECT_EQ(page_json(m.args), R"({"mode":"auto","n":[1,{"a":null}]})");
  // A null `args` is treated like a missing one: the arguments stay an empty object.
  DecodedMessage no_args = decode_message(R"({"key":"k","cmd":"x","args":null})");
  ASSERT_FALSE(no_args.fault);
  EXPECT_EQ(no_args.args, Json::object());
}

// A call is routed only when its key is a string equal to a non-empty document key, so an empty
// key never matches, even an empty document key. A message without a readable key answers with its
// own fault. A message with another key is refused as foreign even when it is also malformed. The
// expected answers are JSON-quoted because they are compared after page_json.
TEST(Message, OnlyTheCurrentDocumentsKeyMakesACall) {
  const std::string kForeign = "\"calls are only accepted from the application's own pages\"";
  struct Case {
    std::string text;
    std::string document_key;
    bool routed;
    std::string answer;  // when not routed
  } cases[] = {
      {R"({"key":"k1","cmd":"x","args":{"a":1}})", "k1", true, ""},
      {R"({"key":"k0","cmd":"x"})", "k1", false, kForeign},
      {R"({"cmd":"x"})", "k1", false, kForeign},
      {R"({"key":"","cmd":"x"})", "", false, kForeign},
      {R"({"key":5,"cmd":"x"})", "k1", false, R"("malformed call: `key` is not a string")"},
      {"{", "k1", false, R"x("malformed call: not valid JSON (at byte 2)")x"},
      {R"({"key":"k1","cmd":"x","args":[]})", "k1", false,
       R"("malformed call: `args` is not an object")"},
      // A malformed message from another document is still told it is not ours.
      {R"({"key":"k0","cmd":"x","args":[]})", "k1", false, kForeign},
  };
  for (const auto& c : cases) {
    auto call = read_call(c.text, c.document_key);
    EXPECT_EQ(call.ok(), c.routed) << c.text;
    if (call.ok()) {
      EXPECT_EQ(call->cmd, "x");
      EXPECT_EQ(call->args, Json({{"a", 1}}));
    } else {
      EXPECT_EQ(page_json(Json(call.error().text())), c.answer) << c.text;
    }
  }
}

// Built-in commands go through the grant table for window "main", which lacks the window-title
// permission. Other names go to the handler, which takes only "mine". Each case expects exactly
// one answer. The cases include an eventId of 1e300, which is refused as not an integer, while the
// largest unsigned 64-bit value and -4 are accepted.
TEST(Message, RoutesBuiltinsThroughTheGrantsAndTheRestToTheHandler) {
  auto app = std::make_shared<testing::FakeApp>();
  EventRegistry events;
  GrantTable grants = GrantTable::resolve({Capability{
      "default", {"main"}, {"core:app:default", "core:event:default", "shell:allow-open"}}});
  // "1.3.0" is the text that the plugin:app|version case expects back.
  BuiltinContext ctx{&grants, &events, "1.3.0", "Quorvel", "com.example", nullptr};
  CommandHandler handler = [](Invoke& call) {
    if (call.cmd != "mine") return false;
    call.resolver.resolve("handled");
    return true;
  };
  struct Case {
    std::string text;
    bool ok;
    std::string json;
  } cases[] = {
      {R"({"key":"k","cmd":"plugin:app|version"})", true, R"("1.3.0")"},
      {R"({"key":"k","cmd":"mine","args":{}})", true, R"("handled")"},
      {R"({"key":"k","cmd":"theirs"})", false, R"("Command theirs not found")"},
      {R"({"key":"k","cmd":"plugin:shell|open","args":{"path":"file:///etc/passwd"}})", false,
       R"("refusing to open 'file:///etc/passwd': only http, https, mailto and tel")"},
      {R"({"key":"k","cmd":"plugin:shell|open","args":{"path":"https://a.b/"}})", false,
       R"("no system handler to open 'https://a.b/'")"},
      {R"({"key":"k","cmd":"plugin:window|set_title"})", false,
       R"("plugin:window|set_title not allowed on window 'main'")"},
      {R"({"key":"k","cmd":"plugin:event|listen","args":{"event":5}})", false,
       R"("invalid args `event` for command `plugin:event|listen`: expected a string")"},
      {R"({"key":"k","cmd":"plugin:event|unlisten","args":{"event":"e","eventId":1e300}})", false,
       R"("invalid args `eventId` for command `plugin:event|unlisten`: expected an integer")"},
      {R"({"key":"k","cmd":"plugin:event|unlisten","args":{"event":"e","eventId":18446744073709551615}})",
       true, "null"},
      {R"({"key":"k","cmd":"plugin:event|unlisten","args":{"event":"e","eventId":-4}})", true,
       "null"},
      {R"({"key":"k","cmd":"plugin:event|emit","args":{"event":"e","payload":{"t":"\u00e9"}}})",
       true, "null"},
  };
  for (const auto& c : cases) {
    // Every case carries the key "k", so reading must always succeed; only routing differs.
    auto request = read_call(c.text, "k");
    ASSERT_TRUE(request.ok()) << c.text;
    Answer out;
    Invoke call = blank_call(out, app);
    call.cmd = request->cmd;
    call.args = request->args;
    route_call(ctx, handler, call);
    EXPECT_EQ(out.count, 1) << c.text;
    EXPECT_EQ(out.ok, c.ok) << c.text;
    EXPECT_EQ(out.json, c.json) << c.text;
  }
  auto emitted = app->events("e");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].payload_json, "{\"t\":\"\xC3\xA9\"}");
}

// Texts that are not valid UTF-8 (a file name, a system error text in a
// Latin-1 locale) reach pages with the bad bytes replaced, never a throw.
TEST(PageText, InvalidBytesAreReplacedInAnswersAndEvents) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  Answer rejected;
  blank_call(rejected).resolver.reject(
      "SetWindowDisplayAffinity: Die Operation wird nicht unterst\xFCtzt");
  EXPECT_EQ(rejected.json,
            "\"SetWindowDisplayAffinity: Die Operation wird nicht unterst" + fffd + "tzt\"");

  Answer resolved;
  // Each invalid byte becomes its own replacement, so "\xFF\xFE" turns into two of them.
  blank_call(resolved).resolver.resolve(Json{{"path", "/data/\xFF\xFEq/models"}, {"n", 1}});
  EXPECT_EQ(resolved.json, "{\"path\":\"/data/" + fffd + fffd + "q/models\",\"n\":1}");

  testing::FakeApp app;
  // \xE9 before a space and a \xC3 cut off at the end are each one invalid sequence, so each gives
  // one replacement.
  ASSERT_TRUE(app.emit("asr-download-progress", Json{{"message", "caf\xE9 \xC3"}}).ok());
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].payload_json, "{\"message\":\"caf" + fffd + " " + fffd + "\"}");

  // A payload serialised by its caller must be JSON and valid UTF-8, or it is not sent.
  EXPECT_FALSE(app.emit("e", "{\"a\":\"\xFF\"}"s).ok());
  EXPECT_FALSE(app.emit("e", "not json"s).ok());
  EXPECT_TRUE(app.emit("e", R"({"a":[1,2]})"s).ok());
  EXPECT_EQ(app.events().size(), 2u);
}

}  // namespace
}  // namespace qv::fw
