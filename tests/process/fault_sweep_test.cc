// The broad net over every command: a representative run of each, then the same run once per
// call of every failable platform function, failing that one call, and once with a standard
// output that cannot be written; for the commands that read attributes, once per attribute read
// and per type of value it could have instead. Every outcome must be one that the command
// specifies, and every run must release what it made.
//
// The calls to fail are found by running: call numbers go up from 1 until three runs in a row
// are the clean run again (same streams, status, prompts and calls), so functions that the
// report does not list (the Core Foundation ones) are swept as well as those it does. More than
// one such run is needed: a failed call can leave no trace (an unreadable number of a window
// that is skipped anyway) while later calls of the same function still matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ax_scenarios.h"
#include "display_scenarios.h"
#include "harness.h"
#include "sim/desktop/failable_functions.h"
#include "watcher_fixture.h"

namespace kivo_test {
namespace {

using kivo_sim::FAILABLE_FUNCTIONS;
using nlohmann::json;

// A run whose fault had nothing left to hit: after this many of them in a row, the sweep of
// that function ends.
constexpr int UNHIT_RUNS_TO_STOP = 3;
// More calls of one function than any of these runs makes: the sweep did not converge.
constexpr int MAX_CALL_NUMBER = 64;

// Empty when the outcome is one that the command specifies; otherwise what is wrong with it.
using OutcomeCheck = std::function<std::string(const Outcome& outcome, const Outcome& clean)>;

// How a command's run writes to standard output.
enum class Output {
  REPLY,        // one reply line, whose failed write fails the run (UnwritableReply)
  EVENT_LINES,  // the watcher's lines, which keep a rule of their own
};

struct SweptCommand {
  std::string name;  // of the case; the command word is the invocation's first argument
  Invocation invocation;
  std::string clean_out;  // the reply of the run without faults
  OutcomeCheck check;
  // Calls whose presence depends on how the threads met (a stop can come before the run loop
  // runs); left out when runs are compared.
  std::vector<std::string> racing_calls = {};
  // For the watcher: its input stream, and the last event, after which "quit" is written.
  std::string input_script = "";
  std::string last_event = "";
  // More of the input stream, sent only once every line of the clean reply has been read: events
  // that must come after what those lines report, however late a busy machine runs the watcher.
  std::string input_once_replied = "";
  Output output = Output::REPLY;
  // Set for a command whose run reads no attribute, which ValueTypeSweep then has nothing to
  // vary in; a command that reads none without saying so fails there.
  bool reads_no_attributes = false;
};

// Names the case in the test's output.
void PrintTo(const SweptCommand& command, std::ostream* out) { *out << command.name; }

std::string one_of(const std::string& value, const std::set<std::string>& allowed,
                   const std::string& what) {
  return allowed.contains(value) ? "" : "unspecified " + what + ": " + value;
}

// A reply on standard output with exit status 0 and nothing on standard error.
std::string replied(const Outcome& outcome, const std::set<std::string>& replies) {
  if (outcome.status != 0) return "exit status " + std::to_string(outcome.status);
  if (!outcome.err.empty()) return "standard error: " + outcome.err;
  return one_of(outcome.out, replies, "reply");
}

// A failed run: nothing on standard output, one of the texts on standard error, status 1.
std::string refused(const Outcome& outcome, const std::set<std::string>& texts) {
  if (outcome.status != 1) return "exit status " + std::to_string(outcome.status);
  if (!outcome.out.empty()) return "standard output: " + outcome.out;
  return one_of(outcome.err, texts, "error");
}

std::set<std::string> with_line_feeds(std::initializer_list<std::string> texts) {
  std::set<std::string> lines;
  for (const std::string& text : texts) lines.insert(text + "\n");
  return lines;
}

// The texts that a failure to find the focused element or to read or write its text can give.
const std::initializer_list<std::string> FIELD_REASONS = {
    NO_VALUE,     READ_FAILED,      WRITE_REJECTED, NOT_TEXT,           TOO_LONG,
    BAD_ENCODING, NO_FRONTMOST_APP, FOCUS_CHANGED,  NO_FOCUSED_ELEMENT,
};

SweptCommand permissions_command() {
  const json scenario = {{"permissions", {{"accessibility", false}, {"inputMonitoring", true}}},
                         {"frontmost", {"notes"}},
                         {"apps", {{"notes", {{"pid", 4242}}}}}};
  const std::string reply = R"({"accessibility":false,"inputMonitoring":true})"
                            "\n";
  // The command has no failure: without its options dictionary the request is not made, and
  // the statuses are reported all the same.
  return {.name = "permissions",
          .invocation = {.args = {"permissions", "--request=accessibility"}, .scenario = scenario},
          .clean_out = reply,
          .check = [reply](const Outcome& outcome,
                           const Outcome&) { return replied(outcome, {reply}); },
          .reads_no_attributes = true};
}

SweptCommand capture_command() {
  std::set<std::string> replies = {captured("selection", "world"),
                                   captured("full-text", "Hello, world")};
  for (const std::string& reason : FIELD_REASONS) replies.insert(failure_with_bundle(reason));
  for (const char* reason : {"selection is read-only", "field is read-only"}) {
    replies.insert(failure_with_bundle(reason));
  }
  return {"ax-capture",
          {.args = {"ax-capture"}, .scenario = hello_world_selected()},
          captured("selection", "world"),
          [replies](const Outcome& outcome, const Outcome&) { return replied(outcome, replies); }};
}

SweptCommand replace_command() {
  const json before = hello_world_selected()["elements"]["field"]["text"];
  std::set<std::string> replies = {replaced("Hello, there"), replaced("")};
  std::set<std::string> failures;
  for (const std::string& reason : FIELD_REASONS) failures.insert(failure(reason));
  replies.insert(failures.begin(), failures.end());
  return {"ax-replace",
          {.args = {"ax-replace", "--kind=selection"},
           .scenario = hello_world_selected(),
           .input = std::string("world\0there", 11)},
          replaced("Hello, there"),
          [replies, failures, before](const Outcome& outcome, const Outcome&) {
            if (std::string wrong = replied(outcome, replies); !wrong.empty()) return wrong;
            // A failed replacement never touches the field.
            if (failures.contains(outcome.out) && field_after(outcome) != before) {
              return std::string("the field changed although the reply is a failure");
            }
            return std::string();
          }};
}

// The focused window, the main window and the listed window all have the same bounds, so that
// whichever route answers, the reply is the same. The list starts with another application's
// window, which is skipped.
nlohmann::json display_desktop(bool accessibility_answers) {
  json scenario = display_scenario(
      {{"windowList",
        json::array({{{"ownerPid", 5151}, {"layer", 0}, {"bounds", rect(0, 0, 500, 500)}},
                     listed(rect(80, 60, 1024, 768))})}});
  if (accessibility_answers) {
    scenario["apps"]["notes"]["attributes"] = {{"AXFocusedWindow", {{"element", "focused"}}},
                                               {"AXMainWindow", {{"element", "main"}}}};
    scenario["elements"] = {{"focused", window_element(80, 60, 1024, 768)},
                            {"main", window_element(80, 60, 1024, 768)}};
  }
  return scenario;
}

SweptCommand display_command(const std::string& name, bool accessibility_answers) {
  const std::string reply = display_reply("80", "60", "1024", "768");
  const std::set<std::string> errors =
      with_line_feeds({NO_FRONTMOST_APP, NO_VALUE, NOT_LISTED, FRONTMOST_CHANGED});
  return {name,
          {.args = {"foreground-display"}, .scenario = display_desktop(accessibility_answers)},
          reply,
          [reply, errors](const Outcome& outcome, const Outcome&) {
            return outcome.status == 0 ? replied(outcome, {reply}) : refused(outcome, errors);
          }};
}

// What the application received of each key (every event the tap passed or posted at its place,
// tags left out), or what is wrong with it: a key-up without its key-down, or a key-down without
// its key-up.
std::map<int, std::vector<std::string>> received_keys(const std::string& log, std::string& wrong) {
  std::map<int, std::vector<std::string>> keys;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string ms, verdict, type, flags, more;
    int code = 0;
    words >> ms >> verdict >> type >> code >> flags;
    if ((verdict != "pass" && verdict != "tap-post") || !type.starts_with("key")) continue;
    std::vector<std::string>& events = keys[code];
    const bool repeat = (words >> more) && more == "repeat";
    const bool down_before = !events.empty() && events.back().starts_with("keydown");
    if (type == "keyup" && !down_before) wrong = "a key-up without its key-down: " + line;
    if (type == "keydown" && !repeat && down_before) wrong = "a key-down twice: " + line;
    events.push_back(type + " " + flags + (repeat ? " repeat" : ""));
  }
  for (const auto& [code, events] : keys) {
    if (events.back().starts_with("keydown")) {
      wrong = "key " + std::to_string(code) + " stays down in the application";
    }
  }
  return keys;
}

// The watcher, stopped by "quit" at once or, with an input script, once its last event came.
// Whatever fails, the application receives no key-down without its key-up, and every key that
// no gesture names reaches it as in the run without faults.
SweptCommand watcher_command(const std::string& name, std::vector<std::string> gestures = {},
                             const std::string& input_script = "",
                             const std::string& last_event = "",
                             const std::set<int>& chord_keys = {}, const std::string& lines = "",
                             const std::string& input_once_replied = "") {
  const std::string ready = R"({"event":"ready","protocol":1,"editorHistory":false})"
                            "\n";
  const std::set<std::string> errors = with_line_feeds(
      {"failed to create the macOS event tap", "Input Monitoring permission is required",
       "failed to create the macOS run-loop source", "failed to create the macOS event source"});
  if (gestures.empty()) gestures = {"--invoke=double:Control+KeyK", "--modes=hold:Space"};
  gestures.insert(gestures.begin(), "watch-shortcut");
  const std::string reply = ready + lines;
  return {name,
          {.args = gestures,
           .scenario = json{{"frontmost", {"notes"}}, {"apps", {{"notes", {{"pid", 4242}}}}}},
           .input = "quit\n"},
          reply,
          [reply, errors, chord_keys](const Outcome& outcome, const Outcome& clean) {
            if (outcome.status != 0) return refused(outcome, errors);
            if (std::string wrong = replied(outcome, {reply}); !wrong.empty()) return wrong;
            std::string wrong;
            auto keys = received_keys(outcome.events, wrong);
            if (!wrong.empty()) return wrong;
            auto clean_keys = received_keys(clean.events, wrong);
            for (int code : chord_keys) {
              keys.erase(code);
              clean_keys.erase(code);
            }
            return keys == clean_keys ? std::string() : std::string("a key was lost");
          },
          // The tap is turned on for the loop only when the loop is to run. The permission is
          // read at times, and with it the keyboard for the keys held then, however long the run.
          {"CFRunLoopRun", "CFRunLoopStop", "CGEventTapEnable", "AXIsProcessTrusted",
           "CGEventSourceKeyState"},
          input_script,
          last_event,
          input_once_replied,
          Output::EVENT_LINES};
}

// Each ends with a key that another program marked, which passes once everything before it has
// happened; the run is stopped when its key-up is in the log.
const std::string OTHERS_KEY = "keydown 37 flags=0x0 tag=0xf100d\n";
const std::string OTHERS_KEY_UP = "keyup 37 flags=0x0 tag=0xf100d";

// The script's clock starts when the watcher makes its tap, a moment before it turns the tap on
// for its loop; keys due in between go on unseen. A busy machine can stretch that moment in one
// run and not the next, so the scripts' first keys come 300 ms after it.
// A tap of Control+K held back, then given back as a keystroke at the tap when J goes down; J
// goes on behind it.
const std::string GIVEN_BACK_SCRIPT =
    "@300 keydown 40 flags=0x40000\n"
    "@300 keyup 40 flags=0x40000\n"
    "@300 keydown 38\n"
    "@300 keyup 38\n"
    "@400 " +
    OTHERS_KEY + "@400 " + OTHERS_KEY_UP + "\n";

// A tap of Control+K that the timer thread gives back.
const std::string TIMER_TAP_SCRIPT =
    "@300 keydown 40 flags=0x40000\n"
    "@350 keyup 40 flags=0x40000\n"
    "@800 " +
    OTHERS_KEY + "@800 " + OTHERS_KEY_UP + "\n";

// A hold of Control+J released at once (given back at its release: both wait together, so no
// delay of the machine lets the hold come due between them), then one that the timer thread
// fires, released only once its line has been read.
const std::string HOLD_SCRIPT =
    "@0 keydown 38 flags=0x40000\n"
    "@0 keyup 38 flags=0x40000\n"
    "@100 keydown 38 flags=0x40000\n";
const std::string HOLD_RELEASE_SCRIPT =
    "@0 keyup 38 flags=0x40000\n@0 " + OTHERS_KEY + "@0 " + OTHERS_KEY_UP + "\n";

// Runs the watcher with its input script until the last event is in its log (or it ended), then
// writes "quit". Input to send once replied goes through a FIFO, after the clean reply's lines.
Outcome run_watcher(const SweptCommand& command, const Invocation& invocation) {
  const bool fed = !command.input_once_replied.empty();
  Watcher watcher({.gestures = {invocation.args.begin() + 1, invocation.args.end()},
                   .scenario = invocation.scenario,
                   .script = fed ? std::nullopt : std::optional(command.input_script)});
  std::string out;
  const auto read_line = [&] {
    const auto line = watcher.read_line(std::chrono::seconds(20));
    if (line) out += *line + "\n";
    return line.has_value();
  };
  if (read_line()) {
    bool replied = true;
    if (fed) {
      watcher.send(command.input_script);
      const auto lines = std::count(command.clean_out.begin(), command.clean_out.end(), '\n');
      for (auto i = 1; i < lines && replied; ++i) replied = read_line();
      if (replied) watcher.send(command.input_once_replied);
    }
    if (replied) {
      const std::string last = " " + command.last_event;
      static_cast<void>(watcher.wait_for_log(
          [&](const std::vector<LogLine>& log) {
            return std::any_of(log.begin(), log.end(),
                               [&](const LogLine& line) { return line.what.ends_with(last); });
          },
          std::chrono::seconds(20)));
    }
  }
  Outcome outcome = watcher.finish(invocation.input);
  outcome.out = out + outcome.out;
  for (const LogLine& line : watcher.log()) {
    outcome.events += std::to_string(line.ms) + " " + line.what + "\n";
  }
  return outcome;
}

Outcome run_swept(const SweptCommand& command, const Invocation& invocation) {
  return command.input_script.empty() ? run(invocation) : run_watcher(command, invocation);
}

// The calls of a run in an order that does not depend on how its threads interleaved.
std::vector<std::string> sorted_calls(const Outcome& outcome,
                                      const std::vector<std::string>& racing) {
  std::vector<std::string> calls;
  if (outcome.report.is_object()) {
    for (const json& call : outcome.report["calls"]) {
      std::string text = call.get<std::string>();
      // Which process posted an event: the watcher's own posts name a new pid in every run.
      for (const std::string poster :
           {"CGEventGetIntegerValueField 41 -> ", "CGEventSetIntegerValueField 41 "}) {
        if (text.starts_with(poster)) text = poster + "pid";
      }
      const bool races = std::any_of(racing.begin(), racing.end(), [&](const std::string& name) {
        return text == name || text.starts_with(name + " ");
      });
      if (!races) calls.push_back(text);
    }
  }
  std::sort(calls.begin(), calls.end());
  return calls;
}

bool same_run(const Outcome& a, const Outcome& b, const std::vector<std::string>& racing) {
  return a.out == b.out && a.err == b.err && a.status == b.status &&
         a.report.value("prompts", json()) == b.report.value("prompts", json()) &&
         sorted_calls(a, racing) == sorted_calls(b, racing);
}

// Sweeps one command; gives, by function, how many runs failed a call that the command made.
std::map<std::string, int> sweep(const SweptCommand& command) {
  const Outcome clean = run_swept(command, command.invocation);
  EXPECT_EQ(clean.out, command.clean_out) << command.name << " without faults: " << clean.err;
  EXPECT_TRUE(released_everything(clean.report)) << command.name << " without faults";
  EXPECT_EQ(command.check(clean, clean), "") << command.name << " without faults";
  std::map<std::string, int> hits;
  for (const std::string_view name : FAILABLE_FUNCTIONS) {
    const std::string function(name);
    int unhit_in_a_row = 0;
    int call = 1;
    for (; call <= MAX_CALL_NUMBER && unhit_in_a_row < UNHIT_RUNS_TO_STOP; ++call) {
      Invocation faulty = command.invocation;
      (*faulty.scenario)["faults"] = {{function, {call}}};
      const Outcome outcome = run_swept(command, faulty);
      const std::string shown = command.name + ", " + function + " call " + std::to_string(call);
      EXPECT_EQ(command.check(outcome, clean), "") << shown << "\nerr: " << outcome.err;
      EXPECT_TRUE(released_everything(outcome.report)) << shown;
      if (same_run(outcome, clean, command.racing_calls)) {
        ++unhit_in_a_row;
      } else {
        unhit_in_a_row = 0;
        ++hits[function];
      }
    }
    EXPECT_LE(call, MAX_CALL_NUMBER) << command.name << ": " << function << " never ran out";
  }
  return hits;
}

class FaultSweep : public testing::TestWithParam<SweptCommand> {};

TEST_P(FaultSweep, EveryFailedCallGivesASpecifiedOutcomeAndReleasesEverything) {
  const std::map<std::string, int> hits = sweep(GetParam());
  // A representative run makes several failable calls; none found means the sweep saw nothing.
  EXPECT_FALSE(hits.empty());
  int total = 0;
  std::string shown;
  for (const auto& [function, count] : hits) {
    total += count;
    shown += " " + function + "=" + std::to_string(count);
  }
  RecordProperty("faults_swept", total);
  std::printf("%s: %d faulty runs:%s\n", GetParam().name.c_str(), total, shown.c_str());
}

std::string test_name(const testing::TestParamInfo<SweptCommand>& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// Every command that writes lines, once or more: each sweep of this file runs those of them it
// applies to. A command the schema describes lines of is here or in NOT_SWEPT.
const std::vector<SweptCommand>& swept_commands() {
  static const std::vector<SweptCommand> commands = {
      permissions_command(),
      capture_command(),
      replace_command(),
      display_command("foreground_display", true),
      display_command("foreground_display_listed", false),
      watcher_command("watch_shortcut"),
      watcher_command("watch_shortcut_given_back", {}, GIVEN_BACK_SCRIPT, OTHERS_KEY_UP, {40, 49}),
      watcher_command("watch_shortcut_timer_tap", {}, TIMER_TAP_SCRIPT, OTHERS_KEY_UP, {40, 49}),
      watcher_command("watch_shortcut_hold", {"--invoke=hold:Control+KeyJ"}, HOLD_SCRIPT,
                      OTHERS_KEY_UP, {38}, "{\"event\":\"invoke\"}\n", HOLD_RELEASE_SCRIPT),
  };
  return commands;
}

// Commands that write lines but that no sweep runs, and why.
const std::map<std::string, std::string> NOT_SWEPT = {
    {"health",
     "it makes no failable call and reads nothing; its unwritable reply is tested with the other "
     "streams (reply_output_test.cc)"},
};

std::vector<SweptCommand> replying_commands() {
  std::vector<SweptCommand> replying;
  for (const SweptCommand& command : swept_commands()) {
    if (command.output == Output::REPLY) replying.push_back(command);
  }
  return replying;
}

INSTANTIATE_TEST_SUITE_P(Commands, FaultSweep, testing::ValuesIn(swept_commands()), test_name);

// The sweeps know which commands write lines from the schema, where each command's lines are one
// definition that names it (x-kivo-command).
TEST(FaultSweepCoverage, EveryCommandWithLinesIsSweptOrSaysWhyNot) {
  const json schema = json::parse(read_file(KIVO_PROTOCOL_SCHEMA));
  std::set<std::string> with_lines;
  for (const auto& [name, definition] : schema["$defs"].items()) {
    if (definition.contains("x-kivo-command")) with_lines.insert(definition["x-kivo-command"]);
  }
  ASSERT_FALSE(with_lines.empty()) << "the schema names no command";
  std::set<std::string> swept;
  for (const SweptCommand& command : swept_commands()) swept.insert(command.invocation.args[0]);
  for (const std::string& word : with_lines) {
    EXPECT_TRUE(swept.contains(word) || NOT_SWEPT.contains(word))
        << "`" << word << "` writes lines (the schema names it) but no sweep runs it: add it to "
        << "swept_commands() in fault_sweep_test.cc, or to NOT_SWEPT with the reason";
  }
  for (const std::string& word : swept) {
    EXPECT_TRUE(with_lines.contains(word))
        << "the sweeps run `" << word << "`, whose lines the schema does not describe";
    EXPECT_FALSE(NOT_SWEPT.contains(word)) << "`" << word << "` is swept and in NOT_SWEPT";
  }
  for (const auto& [word, why] : NOT_SWEPT) {
    EXPECT_TRUE(with_lines.contains(word))
        << "NOT_SWEPT names `" << word << "`, whose lines the schema does not describe";
  }
}

}  // namespace
}  // namespace kivo_test

namespace kivo_test {
namespace {

// The same commands with every attribute that their run reads given a value of each other type
// in turn: an application may answer anything. Every outcome must still be one that the command
// specifies, and every run must release what it made.
// The commands that write one reply, with standard output on a full device: the run fails with
// the system's text. (The watcher's lines keep a rule of their own.)
class UnwritableReply : public testing::TestWithParam<SweptCommand> {};

TEST_P(UnwritableReply, FailsTheRunAndReleasesEverything) {
  const SweptCommand& command = GetParam();
  Invocation full = command.invocation;
  full.setup.stdout_file = "/dev/full";
  const Outcome outcome = run(full);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, os_error_line(ENOSPC));
  EXPECT_TRUE(released_everything(outcome.report));
}

INSTANTIATE_TEST_SUITE_P(Commands, UnwritableReply, testing::ValuesIn(replying_commands()),
                         test_name);

class ValueTypeSweep : public testing::TestWithParam<SweptCommand> {};

// One value of each type an attribute can hold; the element is one with no attributes at all.
const std::pair<std::string, json> VALUES_OF_EVERY_TYPE[] = {
    {"string", {{"string", "x"}}},    {"number", {{"number", 3}}},
    {"boolean", {{"boolean", true}}}, {"element", {{"element", "stray"}}},
    {"point", {{"point", {1, 2}}}},   {"size", {{"size", {3, 4}}}},
    {"null", {{"null", true}}},
};

struct ReadAttribute {
  std::string owner;  // an application or element key
  std::string name;
  bool operator<(const ReadAttribute& other) const {
    return std::tie(owner, name) < std::tie(other.owner, other.name);
  }
};

// Every attribute the run asked an application or element for, answered or not.
std::set<ReadAttribute> read_attributes(const Outcome& outcome) {
  constexpr std::string_view COPY = "AXUIElementCopyAttributeValue ";
  std::set<ReadAttribute> read;
  for (const json& call : outcome.report["calls"]) {
    const std::string text = call.get<std::string>();
    if (!text.starts_with(COPY)) continue;
    std::istringstream words(text.substr(COPY.size()));
    ReadAttribute attribute;
    words >> attribute.owner >> attribute.name;
    read.insert(attribute);
  }
  return read;
}

// The type the attribute's value has in the scenario, so that only other types are tried: a
// value of its own type is another content, with another legitimate reply. Empty when it has
// none.
std::string own_type(const json& scenario, const ReadAttribute& attribute) {
  const bool is_app = scenario["apps"].contains(attribute.owner);
  const json& owner = scenario[is_app ? "apps" : "elements"][attribute.owner];
  if (owner.contains("attributes") && owner["attributes"].contains(attribute.name)) {
    for (const auto& [member, value] : owner["attributes"][attribute.name].items()) {
      if (member != "settable" && member != "rejectWrite") return member;
    }
  }
  if (is_app && attribute.name == "AXFocusedUIElement" && owner.contains("focusedElement")) {
    return "element";
  }
  if (owner.contains("text") &&
      (attribute.name == "AXValue" || attribute.name == "AXSelectedText")) {
    return "string";
  }
  return "";
}

json with_attribute(json scenario, const ReadAttribute& attribute, const json& value) {
  const bool is_app = scenario["apps"].contains(attribute.owner);
  scenario[is_app ? "apps" : "elements"][attribute.owner]["attributes"][attribute.name] = value;
  scenario["elements"]["stray"] = json::object();
  return scenario;
}

TEST_P(ValueTypeSweep, EveryReadValueOfAnotherTypeGivesASpecifiedOutcome) {
  const SweptCommand& command = GetParam();
  const Outcome clean = run_swept(command, command.invocation);
  ASSERT_EQ(clean.out, command.clean_out) << clean.err;
  const std::set<ReadAttribute> read = read_attributes(clean);
  if (command.reads_no_attributes) {
    EXPECT_TRUE(read.empty()) << "it reads attributes after all";
    return;
  }
  ASSERT_FALSE(read.empty()) << "it reads no attribute: set reads_no_attributes if that is right";
  int runs = 0;
  for (const ReadAttribute& attribute : read) {
    const std::string own = own_type(*command.invocation.scenario, attribute);
    for (const auto& [type, value] : VALUES_OF_EVERY_TYPE) {
      if (type == own) continue;
      Invocation changed = command.invocation;
      changed.scenario = with_attribute(*changed.scenario, attribute, value);
      const Outcome outcome = run_swept(command, changed);
      const std::string shown =
          command.name + ", " + attribute.owner + " " + attribute.name + " as a " + type;
      EXPECT_EQ(command.check(outcome, clean), "") << shown << "\nerr: " << outcome.err;
      EXPECT_TRUE(released_everything(outcome.report)) << shown;
      ++runs;
    }
  }
  RecordProperty("values_swept", runs);
  std::printf("%s: %zu attributes, %d runs\n", command.name.c_str(), read.size(), runs);
}

INSTANTIATE_TEST_SUITE_P(Commands, ValueTypeSweep, testing::ValuesIn(replying_commands()),
                         test_name);

}  // namespace
}  // namespace kivo_test
