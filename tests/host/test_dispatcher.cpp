/*
 * Drives dispatch_command against a FakeHost and a fresh AppState for each test, checking how
 * names are matched, what argument errors say, what replies carry and what shared state changes.
 * Each Call pairs a request with a recording reply. send dispatches the call, runs the host's
 * queued tasks and then requires exactly one answer, so file and window work that runs as a task
 * has finished before any check. The host log records emits, focus, print and build actions, so a
 * test can prove that a refused call had no effect. Calls made without a label come from main, and
 * new windows are labelled w1, w2 and so on in order.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "expected_texts.h"
#include "fake_host.h"
#include "main/app_state.h"
#include "main/dispatcher.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Call;
using testing::FakeHost;
using testing::json_call;
using testing::raw_call;
using Kind = testing::RecordingReply::Kind;
using Paths = std::vector<std::string>;

// Every association change answers this text on this platform; the argument-error test checks that
// it never appears there, which shows that arguments are checked before the platform refusal.
const std::string kWindowsOnly = testing::WINDOWS_ONLY_TEXT;

class Dispatcher : public ::testing::Test {
 protected:
  // Sends the call and checks that it was handled; synchronous commands
  // must have answered exactly once by then.
  void send(Call& c) {
    // A false return means the name was not recognised; true only means the command was accepted,
    // not that it has answered yet.
    ASSERT_TRUE(dispatch_command(host, state, c.request)) << c.request.name;
    // Commands that do their work as tasks only queue them on the fake host; running them here
    // lets the reply be checked at once.
    host.run_tasks();
    // A handler that answered twice, or not at all, fails here.
    ASSERT_EQ(c.reply->calls(), 1) << c.request.name;
  }
  void expect_json(Call c, const std::string& compact_json) {
    send(c);
    EXPECT_EQ(c.reply->kind(), Kind::json) << c.reply->text();
    EXPECT_EQ(c.reply->text(), compact_json);
  }
  void expect_error(Call c, const std::string& text) {
    send(c);
    EXPECT_EQ(c.reply->kind(), Kind::error);
    EXPECT_EQ(c.reply->text(), text);
  }

  FakeHost host;
  AppState state;
};

TEST_F(Dispatcher, NamesMatchByteForByte) {
  // This state is seeded so that a name matched by mistake would change it: a queued launch file
  // for main, and main marked empty.
  queue_launch_files(state, {"a.pdf"});
  set_window_empty(state, "main", true);
  // These are near misses by case, by length, by whitespace, by a prefix, by an embedded NUL and
  // by a trailing newline, plus a plugin-style name; rejecting all of them shows that names are
  // compared whole.
  const std::string unknown[] = {
      "Take_open_files",
      "take_open_fileS",
      "take_open_filess",
      "take_open_files ",
      " take_open_files",
      "take_open",
      "",
      "SET_WINDOW_EMPTY",
      "read_file\n",
      "plugin:window|title",
      std::string("read_file\0", 10),
  };
  for (const std::string& name : unknown) {
    // These arguments would satisfy read_file and set_window_empty, so only the name can cause the
    // refusal.
    Call c = json_call(name, {{"path", "/etc/hostname"}, {"empty", false}});
    EXPECT_FALSE(dispatch_command(host, state, c.request)) << name;
    host.run_tasks();
    // A rejected name gets no reply at all.
    EXPECT_EQ(c.reply->calls(), 0) << name;
  }
  // Only take_open_files from main sets main_ready, so false here shows it never ran.
  EXPECT_FALSE(state.main_ready.load());
  EXPECT_EQ(state.pending_files.lock()->at("main"), Paths{"a.pdf"});
  EXPECT_EQ(*state.empty_windows.lock(), WindowLabels{"main"});
  EXPECT_TRUE(host.log().empty());
}

TEST_F(Dispatcher, UnknownCommandTextNamesTheCommand) {
  EXPECT_EQ(unknown_command_text("Read_File"), "command Read_File not found");
}

TEST_F(Dispatcher, ArgumentErrorsNameCommandAndKey) {
  // Each case pairs a bad call with the argument key its error must name.
  struct Case {
    Call call;
    const char* key;
  };
  std::vector<Case> cases;
  const auto add = [&](Call c, const char* key) { cases.push_back({std::move(c), key}); };
  // A missing, wrongly typed, null or wrongly cased path, and a body that is not an object, all
  // fail on path; a raw body is not JSON and likewise names the key.
  add(json_call("read_file", json::object()), "path");
  add(json_call("read_file", {{"path", 5}}), "path");
  add(json_call("read_file", {{"path", nullptr}}), "path");
  add(json_call("read_file", {{"Path", "/etc/hostname"}}), "path");
  add(json_call("read_file", json::array({"/etc/hostname"})), "path");  // not an object: no keys
  add(raw_call("read_file", {'/', 'e'}), "path");
  // empty must be a real boolean; neither a string nor a number is accepted.
  add(json_call("set_window_empty", json::object()), "empty");
  add(json_call("set_window_empty", {{"empty", "true"}}), "empty");
  add(json_call("set_window_empty", {{"empty", 1}}), "empty");
  add(raw_call("set_window_empty", {}), "empty");
  // open_new_window accepts a missing or null path, as OpenNewWindowPathForms shows, but refuses
  // any other non-string type.
  add(json_call("open_new_window", {{"path", 5}}), "path");
  add(json_call("open_new_window", {{"path", json::array({"a"})}}), "path");
  add(raw_call("open_new_window", {}), "path");
  // exts must be an array made only of strings; a single non-string element refuses the whole
  // list.
  add(json_call("assoc_register", json::object()), "exts");
  add(json_call("assoc_register", {{"exts", "docx"}}), "exts");
  add(json_call("assoc_register", {{"exts", json::array({"docx", 1})}}), "exts");
  add(raw_call("assoc_register", {}), "exts");
  add(json_call("assoc_pick_default", json::object()), "ext");
  add(json_call("assoc_pick_default", {{"ext", json::array({"docx"})}}), "ext");
  add(raw_call("assoc_pick_default", {}), "ext");

  for (auto& c : cases) {
    const std::string name = c.call.request.name;
    send(c.call);
    EXPECT_EQ(c.call.reply->kind(), Kind::error) << name;
    const std::string text = c.call.reply->text();
    // The error must name both the command and the backquoted key, and must not be the
    // Windows-only text.
    EXPECT_NE(text.find(name), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << text;
    EXPECT_EQ(text.find(kWindowsOnly), std::string::npos) << text;
  }
  EXPECT_TRUE(host.log().empty());  // no window built, nothing printed
  // window_seq staying 0 shows that no refused open_new_window used up a label.
  EXPECT_EQ(state.window_seq.load(), 0u);
  EXPECT_TRUE(state.empty_windows.lock()->empty());
}

TEST_F(Dispatcher, ArgumentErrorWording) {
  expect_error(json_call("read_file", json::object()),
               "invalid args `path` for command `read_file`: missing required key path");
  expect_error(json_call("read_file", {{"path", 5}}), "invalid args `path` for command `read_file`: expected a string");
}

TEST_F(Dispatcher, ReadFileAnswersTheBytes) {
  // mkdtemp replaces the X's with a unique name in place, so each test gets its own folder.
  char tmpl[] = "/tmp/orv-dispatch-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  // The explicit length keeps the leading NUL, which would otherwise end the string; the high
  // bytes and CRLF show that no text conversion takes place.
  const std::string content(
      "\x00\xFF"
      "報告\r\n\x00",
      10);
  // The name has non-ASCII characters and a space, so the path must be used as given.
  std::ofstream(dir / "數據 1.bin", std::ios::binary) << content;

  Call ok = json_call("read_file", {{"path", (dir / "數據 1.bin").string()}});
  send(ok);
  // File contents come back as raw bytes, not as JSON.
  EXPECT_EQ(ok.reply->kind(), Kind::bytes);
  const auto data = ok.reply->data();
  EXPECT_EQ(std::string(data.begin(), data.end()), content);

  // A missing file gives an error reply that names the path, not a JSON null.
  expect_error(json_call("read_file", {{"path", (dir / "missing.docx").string()}}),
               "無法讀取檔案：「" + (dir / "missing.docx").string() + "」不存在（可能已移動、改名或刪除）");
  fs::remove_all(dir);
}

// A window's page reports its documents; another window asking to open one
// of them brings the first up instead; the stamp tells files apart.
TEST_F(Dispatcher, OpenFilesAreReportedShownAndStamped) {
  char tmpl[] = "/tmp/orv-dispatch-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  std::ofstream(dir / "a.docx") << "a";
  const std::string a = (dir / "a.docx").string();

  // main reports the file it shows, and the call answers JSON null.
  expect_json(json_call("set_window_files", {{"paths", json::array({a})}}, "main"), "null");
  // w1 asks for the same file spelled with a "." segment; true means another window already holds
  // it, so paths are matched by file, not by text.
  expect_json(json_call("show_open_file", {{"path", (dir / "." / "a.docx").string()}}, "w1"), "true");
  // The window is sent its own spelling, with the stamp that stat_file gives.
  Call stat = json_call("stat_file", {{"path", a}});
  send(stat);
  // The payload carries main's own spelling of the path together with the stamp that stat_file
  // reports.
  const json payload{{"path", a}, {"stamp", json::parse(stat.reply->text())}};
  // The owning window is sent the file first and then focused.
  EXPECT_EQ(host.log(), (std::vector<std::string>{"emit main open-file " + payload.dump(), "focus main"}));
  expect_json(json_call("show_open_file", {{"path", a}}, "main"), "false");  // the asking window's own
  // After main reports an empty list, the file is no longer shown anywhere, so the next ask
  // answers false as well.
  expect_json(json_call("set_window_files", {{"paths", json::array()}}, "main"), "null");
  expect_json(json_call("show_open_file", {{"path", a}}, "main"), "false");

  Call stamp = json_call("stat_file", {{"path", a}});
  send(stamp);
  const json answer = json::parse(stamp.reply->text());
  // A stamp holds a file identity and a version, both strings; a missing file gets null rather
  // than an error.
  EXPECT_TRUE(answer["file"].is_string());
  EXPECT_TRUE(answer["version"].is_string());
  expect_json(json_call("stat_file", {{"path", (dir / "gone.docx").string()}}), "null");
  // paths must be a list; a single string is refused.
  expect_error(json_call("set_window_files", {{"paths", "a.docx"}}),
               "invalid args `paths` for command `set_window_files`: expected a list of strings");
  fs::remove_all(dir);
}

TEST_F(Dispatcher, WriteFileAnswersNull) {
  char tmpl[] = "/tmp/orv-dispatch-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string target = std::string(tmpl) + "/out.txt";
  // The target comes in the x-path header, percent-encoded: "%2F" followed by the path without its
  // leading slash spells the absolute path, and the raw body holds the bytes.
  expect_json(raw_call("write_file", {'h', 'i'}, {{"x-path", "%2F" + target.substr(1)}}), "null");
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hi");
  // write_file takes its bytes only from a raw body, so a JSON body is refused whatever it holds.
  expect_error(json_call("write_file", {{"path", target}}), "invalid request body");
  fs::remove_all(tmpl);
}

TEST_F(Dispatcher, ReadingAndSavingRunAsTasksOffTheCallingThread) {
  char tmpl[] = "/tmp/orv-dispatch-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string file = std::string(tmpl) + "/a.txt";
  std::ofstream(file) << "old";
  Call read = json_call("read_file", {{"path", file}});
  Call write = raw_call("write_file", {'n', 'e', 'w'}, {{"x-path", "%2F" + file.substr(1)}});
  // These calls are dispatched without send, so both tasks stay queued and the state in between
  // can be inspected.
  ASSERT_TRUE(dispatch_command(host, state, read.request));
  ASSERT_TRUE(dispatch_command(host, state, write.request));
  // Handled, not yet done: the dispatcher returned before any file work.
  EXPECT_EQ(host.pending_tasks(), 2u);
  EXPECT_EQ(read.reply->calls(), 0);
  EXPECT_EQ(write.reply->calls(), 0);
  std::ifstream before(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), "old");
  // Only now do both file operations run and answer.
  host.run_tasks();
  EXPECT_EQ(read.reply->kind(), Kind::bytes);
  EXPECT_EQ(write.reply->text(), "null");
  std::ifstream after(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), "new");
  fs::remove_all(tmpl);
}

TEST_F(Dispatcher, TakeOpenFiles) {
  queue_launch_files(state, {"a.pdf", "文件 b.docx"});
  // Launch files are queued only for main, so w5 gets an empty list.
  expect_json(json_call("take_open_files", json::object(), "w5"), "[]");
  EXPECT_FALSE(state.main_ready.load());  // only main marks itself ready

  // The take answers the queue in launch order, marks main ready and empties the queue, so a
  // second take answers [].
  expect_json(json_call("take_open_files", json::object()), R"(["a.pdf","文件 b.docx"])");
  EXPECT_TRUE(state.main_ready.load());
  EXPECT_TRUE(state.pending_files.lock()->empty());
  expect_json(json_call("take_open_files", json::object()), "[]");

  // Commands without arguments never look at the body.
  expect_json(raw_call("take_open_files", {'x'}), "[]");
}

// Each path with the stamp that stat_file gives at that moment; a file
// that is gone has none. The stamp is taken when the paths are.
TEST_F(Dispatcher, TakeOpenFilesWithStamps) {
  char tmpl[] = "/tmp/orv-dispatch-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const std::string a = (dir / "報告 a.pdf").string();
  const std::string gone = (dir / "gone.docx").string();
  std::ofstream(a) << "first";
  // The missing file is queued anyway; queuing does not check that files exist.
  queue_launch_files(state, {a, gone});

  Call before = json_call("stat_file", {{"path", a}});
  send(before);
  // With stamps set to true, each entry becomes an object holding its path and stamp.
  Call taken = json_call("take_open_files", {{"stamps", true}});
  send(taken);
  // The replies are compared as parsed JSON, so spacing does not matter; the missing file's stamp
  // is null.
  EXPECT_EQ(json::parse(taken.reply->text()),
            json::parse(R"([{"path":)" + json(a).dump() + R"(,"stamp":)" + before.reply->text() + R"(},{"path":)" +
                        json(gone).dump() + R"(,"stamp":null}])"));
  EXPECT_TRUE(state.main_ready.load());

  // Written again after the take: the stamp of the take no longer matches.
  std::ofstream(a) << "second, longer";
  Call after = json_call("stat_file", {{"path", a}});
  send(after);
  EXPECT_NE(json::parse(taken.reply->text())[0]["stamp"], json::parse(after.reply->text()));

  queue_launch_files(state, {a});
  // With stamps set to false, the reply is the plain list of paths.
  expect_json(json_call("take_open_files", {{"stamps", false}}), json(Paths{a}).dump());
  expect_error(json_call("take_open_files", {{"stamps", "yes"}}),
               "invalid args `stamps` for command `take_open_files`: expected a boolean");
  fs::remove_all(dir);
}

TEST_F(Dispatcher, TakeOpenFilesFromWindowOpenedWithoutPath) {
  // A window opened without a path still gets a queue entry under its label, w1, holding nothing.
  expect_json(json_call("open_new_window", json::object()), "null");
  EXPECT_EQ(state.pending_files.lock()->count("w1"), 1u);
  expect_json(json_call("take_open_files", json::object(), "w1"), "[]");
  // The take removes the entry itself, not just its contents.
  EXPECT_EQ(state.pending_files.lock()->count("w1"), 0u);
}

TEST_F(Dispatcher, CommandsThatNeedTheCallingWindowAnswerWhenItIsMissing) {
  queue_launch_files(state, {"a.pdf"});
  // Each of these commands needs the calling window, and these calls carry no label at all.
  for (const char* name : {"take_open_files", "set_window_empty", "print_window"}) {
    // The window is taken first: its error wins over a bad argument.
    Call c = json_call(name, {{"empty", "not a boolean"}}, std::nullopt);
    send(c);
    EXPECT_EQ(c.reply->kind(), Kind::error) << name;
    EXPECT_NE(c.reply->text().find(name), std::string::npos) << c.reply->text();
    // The bad empty argument is never reported, because the missing window is checked first.
    EXPECT_EQ(c.reply->text().find("`empty`"), std::string::npos) << c.reply->text();
  }
  // Nothing changed: main is not ready, its queue is intact and nothing was printed.
  EXPECT_FALSE(state.main_ready.load());
  EXPECT_EQ(state.pending_files.lock()->at("main"), Paths{"a.pdf"});
  EXPECT_TRUE(host.log().empty());
}

TEST_F(Dispatcher, SetWindowEmpty) {
  // Marking the same window empty twice keeps a single entry.
  expect_json(json_call("set_window_empty", {{"empty", true}}, "w2"), "null");
  expect_json(json_call("set_window_empty", {{"empty", true}}, "w2"), "null");
  EXPECT_EQ(*state.empty_windows.lock(), WindowLabels{"w2"});
  // Marking a window not empty when it never was empty leaves the set unchanged.
  expect_json(json_call("set_window_empty", {{"empty", false}}, "w3"), "null");
  EXPECT_EQ(*state.empty_windows.lock(), WindowLabels{"w2"});
  expect_json(json_call("set_window_empty", {{"empty", false}}, "w2"), "null");
  EXPECT_TRUE(state.empty_windows.lock()->empty());
}

TEST_F(Dispatcher, PrintWindow) {
  // The print request goes to the host under the calling window's label.
  expect_json(json_call("print_window", json::object(), "w4"), "null");
  EXPECT_EQ(host.log(), Paths{"print w4"});
  // A print failure from the host is answered as the error text, unchanged.
  host.print_error = "printing is not available";
  expect_error(json_call("print_window", json::object()), "printing is not available");
}

TEST_F(Dispatcher, OpenNewWindowRunsAsATask) {
  Call c = json_call("open_new_window", {{"path", "/docs/報告.docx"}});
  ASSERT_TRUE(dispatch_command(host, state, c.request));
  EXPECT_EQ(c.reply->calls(), 0);  // reported handled before the task ran
  // One queued task builds the window, and the log stays empty until it runs.
  EXPECT_EQ(host.pending_tasks(), 1u);
  EXPECT_TRUE(host.log().empty());
  host.run_tasks();
  EXPECT_EQ(c.reply->calls(), 1);
  EXPECT_EQ(c.reply->text(), "null");
}

TEST_F(Dispatcher, OpenNewWindowPathForms) {
  struct Case {
    json args;
    std::optional<Paths> queued;  // nullopt: argument error, no window
  };
  // An empty object, a null path and a null body each open a window with nothing queued; any
  // string, even an empty one, is queued as given; only a wrong type is an error.
  const Case cases[] = {
      {json::object(), Paths{}},     {{{"path", nullptr}}, Paths{}},
      {{{"path", "x"}}, Paths{"x"}}, {{{"path", ""}}, Paths{""}},  // not checked in any way
      {{{"path", 5}}, std::nullopt}, {json(nullptr), Paths{}},     // a body that is not an object has no keys
  };
  // This counts the windows actually built, to predict the next label and to check that a refused
  // call took no number.
  std::uint32_t windows = 0;
  for (const auto& c : cases) {
    Call call = json_call("open_new_window", c.args);
    send(call);
    if (!c.queued) {
      EXPECT_EQ(call.reply->kind(), Kind::error) << c.args.dump();
      EXPECT_EQ(state.window_seq.load(), windows);
      continue;
    }
    EXPECT_EQ(call.reply->text(), "null") << c.args.dump();
    // The failed fifth case takes no number, so the sixth case builds w5.
    const std::string label = "w" + std::to_string(++windows);
    EXPECT_EQ(host.log().back(), "build " + label);
    // The new label's entry holds exactly the requested path, or nothing.
    EXPECT_EQ(state.pending_files.lock()->at(label), *c.queued);
  }
}

TEST_F(Dispatcher, OpenNewWindowAnswersBuildError) {
  // The host's build failure text is answered as the error.
  host.build_error = "cannot create window";
  expect_error(json_call("open_new_window", {{"path", "a.pdf"}}), "cannot create window");
  EXPECT_EQ(state.pending_files.lock()->at("w1"), Paths{"a.pdf"});  // the entry stays
}

TEST_F(Dispatcher, AssociationCommands) {
  // assoc_status answers the same compact JSON as assoc_status_json.
  expect_json(json_call("assoc_status", json::object()), testing::ASSOC_STATUS_JSON);
  // Every change answers the Windows-only error once its arguments pass; assoc_unregister and
  // assoc_open_settings ignore their bodies, even malformed ones.
  expect_error(json_call("assoc_register", {{"exts", json::array()}}), kWindowsOnly);
  expect_error(json_call("assoc_register", {{"exts", json::array({"foo", "docx"})}}), kWindowsOnly);
  expect_error(json_call("assoc_unregister", json::object()), kWindowsOnly);
  expect_error(json_call("assoc_unregister", {{"exts", 5}}), kWindowsOnly);
  expect_error(raw_call("assoc_unregister", {'x'}), kWindowsOnly);
  expect_error(json_call("assoc_pick_default", {{"ext", "docx"}}), kWindowsOnly);
  expect_error(json_call("assoc_pick_default", {{"ext", ""}}), kWindowsOnly);
  expect_error(json_call("assoc_open_settings", json::object()), kWindowsOnly);
  expect_error(raw_call("assoc_open_settings", {}), kWindowsOnly);
}

}  // namespace
}  // namespace orv
