#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_host.h"
#include "main/app_state.h"
#include "main/dispatcher.h"
#include "main/file_commands.h"
#include "main/handover.h"

namespace orv {
namespace {

using testing::FakeHost;
using Paths = std::vector<std::string>;
namespace fs = std::filesystem;

TEST(FileUrlToPath, AcceptsOnlyLocalFileUrls) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///tmp/a.pdf", "/tmp/a.pdf"},
      {"file://localhost/tmp/a.pdf", "/tmp/a.pdf"},
      {"FILE://LocalHost/tmp/a.pdf", "/tmp/a.pdf"},
      {"file:/tmp/a.pdf", "/tmp/a.pdf"},
      {"file:///tmp/My%20Doc%20%E5%A0%B1%E5%91%8A.docx", "/tmp/My Doc 報告.docx"},
      {"file:///tmp/bad%FFname.docx", "/tmp/bad\xEF\xBF\xBDname.docx"},
      {"file:///tmp/100%25.pdf", "/tmp/100%.pdf"},
      {"file:///tmp/a.pdf?x=1#frag", "/tmp/a.pdf"},
      {"file://server/share/a.pdf", std::nullopt},
      {"file://localhost.example/a.pdf", std::nullopt},
      {"file://user@localhost/a.pdf", std::nullopt},
      {"file://localhost", std::nullopt},
      {"file:relative/a.pdf", std::nullopt},
      {"http://localhost/a.pdf", std::nullopt},
      {"/tmp/a.pdf", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url_to_path(c.url), c.path) << c.url;
}

TEST(JsonAscii, EscapesEveryNonAsciiCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp/報告.docx", R"("/tmp/\u5831\u544a.docx")"},
      {"line\xE2\x80\xA8sep", R"("line\u2028sep")"},
      {"</script><b>", R"("</script><b>")"},
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
      {"quote\" back\\ nl\n", R"("quote\" back\\ nl\n")"},
  };
  for (const auto& [text, json] : cases) {
    const std::string out = json_ascii(text);
    EXPECT_EQ(out, json);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char ch) { return ch < 0x80; }));
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), text);
  }
}

// The main page has started: it took its files and may report itself empty.
void main_page_started(AppState& state, bool empty) {
  take_open_files(state, "main");
  if (empty) set_window_empty(state, "main", true);
}

// Documents for the hand-over, which takes only existing regular files:
// made on demand in a folder of the test's own.
class Docs {
 public:
  Docs() {
    char tmpl[] = "/tmp/orv-handover-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    root_ = tmpl;
  }
  ~Docs() { fs::remove_all(root_); }
  // The path of document `name` (made if missing).
  std::string path(const std::string& name) {
    const fs::path p = root_ + "/" + name;
    fs::create_directories(p.parent_path());
    if (!fs::exists(p)) std::ofstream(p) << name;
    return p.string();
  }
  // Its file URL; `encoded` is how the URL spells the name.
  std::string url(const std::string& name, const std::string& encoded = "") {
    path(name);
    return "file://" + root_ + "/" + (encoded.empty() ? name : encoded);
  }
  std::string localhost_url(const std::string& name) { return "file://localhost" + path(name); }
  // The event that hands document `name` to window `label`: its path, with
  // the stamp that stat_file gives.
  std::string emitted(const std::string& label, const std::string& name) {
    const auto stamp = file_stamp(path(name));
    const nlohmann::json payload{{"path", path(name)}, {"stamp", {{"file", stamp->file}, {"version", stamp->version}}}};
    return "emit " + label + " open-file " + json_ascii(payload);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

TEST(DeliverOpenedFiles, EarlyOpensQueueBehindCommandLineFiles) {
  FakeHost host;
  AppState state;
  Docs docs;
  queue_launch_files(state, {"a.pdf", "b.docx"});
  deliver_opened_files(host, state, {docs.url("c.xlsx"), docs.localhost_url("d.pdf")});
  deliver_opened_files(host, state, {docs.url("e.pptx")});

  EXPECT_TRUE(host.log().empty());  // no window, no event while main is not ready
  EXPECT_EQ(take_open_files(state, "main"),
            (Paths{"a.pdf", "b.docx", docs.path("c.xlsx"), docs.path("d.pdf"), docs.path("e.pptx")}));
  EXPECT_TRUE(take_open_files(state, "main").empty());
}

TEST(DeliverOpenedFiles, EarlyOpenWithoutCommandLineFilesCreatesMainEntry) {
  FakeHost host;
  AppState state;
  Docs docs;
  deliver_opened_files(host, state, {docs.url("x.pdf")});
  EXPECT_EQ(take_open_files(state, "main"), Paths{docs.path("x.pdf")});
}

TEST(DeliverOpenedFiles, OnlyRegularFilesAreTakenAsOnTheCommandLine) {
  FakeHost host;
  AppState state;
  Docs docs;
  const std::string fifo = docs.root() + "/pipe.docx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(docs.root() + "/folder.docx");
  fs::create_symlink(docs.path("real.pdf"), docs.root() + "/link.pdf");
  main_page_started(state, false);
  deliver_opened_files(host, state,
                       {"file:///dev/zero", "file://" + fifo, "file://" + docs.root() + "/folder.docx",
                        "file://" + docs.root() + "/missing.pdf", "file://" + docs.root() + "/link.pdf"});
  EXPECT_EQ(host.log(), Paths{"build w1"});
  EXPECT_EQ(take_open_files(state, "w1"), Paths{docs.root() + "/link.pdf"});
  // Nothing at all when no path is left.
  deliver_opened_files(host, state, {"file:///dev/zero", "file://" + fifo});
  EXPECT_EQ(host.log(), Paths{"build w1"});
  EXPECT_EQ(state.window_seq.load(), 1u);
}

TEST(DeliverOpenedFiles, ThreePathsOneEmptyWindow) {
  FakeHost host;
  AppState state;
  Docs docs;
  main_page_started(state, true);
  deliver_opened_files(host, state, {docs.url("one.pdf"), docs.url("two.pdf"), docs.url("three.pdf")});

  EXPECT_EQ(host.log(), (Paths{docs.emitted("main", "one.pdf"), "focus main", "build w1", "build w2"}));
  EXPECT_EQ(take_open_files(state, "w1"), Paths{docs.path("two.pdf")});
  EXPECT_EQ(take_open_files(state, "w2"), Paths{docs.path("three.pdf")});
  EXPECT_TRUE(state.empty_windows.lock()->empty());  // the hand-over took main out

  const auto specs = host.specs();
  ASSERT_EQ(specs.size(), 2u);
  // Each page's address names the document queued for it.
  EXPECT_EQ(specs[0].page, "index.html?launch=two.pdf");
  EXPECT_EQ(specs[1].page, "index.html?launch=three.pdf");
  for (const auto& s : specs) {
    EXPECT_EQ(s.title, "Orvantile");
    EXPECT_EQ(std::tie(s.width, s.height, s.min_width, s.min_height), std::make_tuple(1200, 820, 640, 420));
  }
}

TEST(DeliverOpenedFiles, AHundredDocumentsOpenAtMostEightWindows) {
  FakeHost host;
  AppState state;
  Docs docs;
  main_page_started(state, true);
  set_window_empty(state, "w90", true);  // an empty window of earlier takes the first
  host.add_window("w90");
  state.window_seq = 90;
  std::vector<std::string> urls;
  Paths paths;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "doc" + std::to_string(i) + ".pdf";
    urls.push_back(docs.url(name));
    paths.push_back(docs.path(name));
  }
  deliver_opened_files(host, state, urls);

  const auto log = host.log();
  ASSERT_EQ(log.size(), 2u + 2 + MAX_NEW_WINDOWS_PER_HANDOVER);
  // The first two go to the two empty windows, one each.
  const bool main_first = log[0] == docs.emitted("main", "doc0.pdf");
  EXPECT_TRUE(main_first || log[0] == docs.emitted("w90", "doc0.pdf")) << log[0];
  EXPECT_EQ(log[2], docs.emitted(main_first ? "w90" : "main", "doc1.pdf"));
  EXPECT_EQ(log[4], "build w91");
  EXPECT_EQ(log.back(), "build w98");
  // One each to w91…w97, and all the rest, in their order, to w98.
  Paths last(paths.begin() + 2 + 7, paths.end());
  for (int w = 91; w <= 97; ++w) EXPECT_EQ(take_open_files(state, "w" + std::to_string(w)), Paths{paths[w - 91 + 2]});
  EXPECT_EQ(take_open_files(state, "w98"), last);
  EXPECT_EQ(last.size(), 91u);

  // The next hand-over may open new windows again.
  deliver_opened_files(host, state, {docs.url("later.pdf")});
  EXPECT_EQ(host.log().back(), "build w99");
}

// A document that a window shows already, in whatever spelling: that
// window comes up with it, and no other window opens it a second time.
TEST(DeliverOpenedFiles, AFileAnyWindowShowsBringsThatWindowUp) {
  FakeHost host;
  AppState state;
  Docs docs;
  main_page_started(state, true);
  ASSERT_EQ(open_document_window(host, state, {}), std::nullopt);  // w1
  set_window_files(state, "w1", {docs.path("shown.pdf"), docs.path("other.docx")});
  fs::create_directory(docs.root() + "/sub");
  fs::create_symlink(docs.path("shown.pdf"), docs.root() + "/alias.pdf");
  deliver_opened_files(host, state,
                       {docs.url("shown.pdf"), "file://" + docs.root() + "/sub/../alias.pdf", docs.url("new.pdf")});
  EXPECT_EQ(host.log(), (Paths{"build w1", docs.emitted("w1", "shown.pdf"), "focus w1", docs.emitted("w1", "shown.pdf"),
                               "focus w1", docs.emitted("main", "new.pdf"), "focus main"}));
  // A closed window shows nothing any more.
  forget_closed_window(state, "w1");
  EXPECT_FALSE(window_showing(state, docs.path("shown.pdf")));
  // The asking window itself is not counted.
  set_window_files(state, "w4", {docs.path("other.docx")});
  EXPECT_FALSE(window_showing(state, docs.path("other.docx"), "w4"));
  EXPECT_EQ(window_showing(state, docs.path("other.docx"), "main")->label, "w4");
}

TEST(DeliverOpenedFiles, TwoEmptyWindowsOnePathExactlyOneGetsIt) {
  FakeHost host;
  AppState state;
  Docs docs;
  host.add_window("w1");
  main_page_started(state, true);
  set_window_empty(state, "w1", true);
  deliver_opened_files(host, state, {docs.url("one.pdf")});

  const auto log = host.log();
  ASSERT_EQ(log.size(), 2u);
  const std::string chosen = log[0] == docs.emitted("main", "one.pdf") ? "main" : "w1";
  EXPECT_EQ(log[0], docs.emitted(chosen, "one.pdf"));
  EXPECT_EQ(log[1], "focus " + chosen);
  const auto left = *state.empty_windows.lock();
  EXPECT_EQ(left, (WindowLabels{chosen == "main" ? "w1" : "main"}));
}

TEST(DeliverOpenedFiles, ForeignHostIsSkippedLocalhostIsTaken) {
  FakeHost host;
  AppState state;
  Docs docs;
  main_page_started(state, true);
  deliver_opened_files(host, state, {"file://fileserver" + docs.path("a.pdf")});
  EXPECT_TRUE(host.log().empty());
  EXPECT_EQ(state.window_seq.load(), 0u);
  EXPECT_EQ(*state.empty_windows.lock(), WindowLabels{"main"});

  deliver_opened_files(host, state, {"file://fileserver" + docs.path("a.pdf"), docs.localhost_url("b.pdf")});
  EXPECT_EQ(host.log(), (Paths{docs.emitted("main", "b.pdf"), "focus main"}));
}

TEST(DeliverOpenedFiles, BlanksAndChineseArriveDecoded) {
  FakeHost host;
  AppState state;
  Docs docs;
  main_page_started(state, true);
  const std::string url = docs.url("My Doc 報告.docx", "My%20Doc%20%E5%A0%B1%E5%91%8A.docx");
  deliver_opened_files(host, state, {url});
  const auto log = host.log();
  ASSERT_FALSE(log.empty());
  const std::string prefix = "emit main open-file ";
  ASSERT_EQ(log[0].rfind(prefix, 0), 0u);
  EXPECT_EQ(nlohmann::json::parse(log[0].substr(prefix.size()))["path"].get<std::string>(),
            docs.path("My Doc 報告.docx"));

  // The same path to a new window, through its queue.
  deliver_opened_files(host, state, {url});
  EXPECT_EQ(take_open_files(state, "w1"), Paths{docs.path("My Doc 報告.docx")});
}

TEST(DeliverOpenedFiles, FailedEventStillFocusesAndIsNotOfferedElsewhere) {
  FakeHost host;
  AppState state;
  Docs docs;
  host.emit_succeeds = false;
  main_page_started(state, true);
  deliver_opened_files(host, state, {docs.url("a.pdf")});
  EXPECT_EQ(host.log(), (Paths{docs.emitted("main", "a.pdf"), "focus main"}));
  EXPECT_EQ(state.window_seq.load(), 0u);
}

TEST(DeliverOpenedFiles, ChosenWindowGoneSkipsFocus) {
  FakeHost host;
  AppState state;
  Docs docs;
  host.add_window("w7");
  main_page_started(state, false);
  set_window_empty(state, "w7", true);
  host.remove_window("w7");  // destroyed, but its event has not arrived yet
  deliver_opened_files(host, state, {docs.url("a.pdf")});
  EXPECT_EQ(host.log(), Paths{docs.emitted("w7", "a.pdf")});
}

TEST(DeliverOpenedFiles, FailedBuildIsDroppedAndItsEntryStays) {
  FakeHost host;
  AppState state;
  Docs docs;
  host.build_error = "no display";
  main_page_started(state, false);
  deliver_opened_files(host, state, {docs.url("a.pdf"), docs.url("b.pdf")});
  EXPECT_EQ(host.log(), (Paths{"build w1", "build w2"}));
  auto pending = state.pending_files.lock();
  EXPECT_EQ(pending->at("w1"), Paths{docs.path("a.pdf")});
  EXPECT_EQ(pending->at("w2"), Paths{docs.path("b.pdf")});
}

TEST(ForgetClosedWindow, ClosedWhileEmptyNeverGetsDocuments) {
  FakeHost host;
  AppState state;
  Docs docs;
  main_page_started(state, true);
  forget_closed_window(state, "main");
  forget_closed_window(state, "w9");  // not in the set: nothing happens
  deliver_opened_files(host, state, {docs.url("a.pdf")});
  EXPECT_EQ(host.log(), Paths{"build w1"});
}

TEST(OpenDocumentWindow, LabelsAreNeverReused) {
  FakeHost host;
  AppState state;
  EXPECT_EQ(open_document_window(host, state, {}), std::nullopt);
  EXPECT_EQ(open_document_window(host, state, {"/x.pdf"}), std::nullopt);
  forget_closed_window(state, "w1");
  EXPECT_EQ(open_document_window(host, state, {}), std::nullopt);
  EXPECT_EQ(host.log(), (Paths{"build w1", "build w2", "build w3"}));
  EXPECT_EQ(take_open_files(state, "w1"), Paths{});
  EXPECT_EQ(take_open_files(state, "w2"), Paths{"/x.pdf"});
  EXPECT_EQ(state.pending_files.lock()->count("w3"), 1u);  // queued before the build, empty list
}

TEST(OpenDocumentWindow, AnswersTheBuildError) {
  FakeHost host;
  AppState state;
  host.build_error = "cannot create window";
  EXPECT_EQ(open_document_window(host, state, {"/a.pdf"}), "cannot create window");
  EXPECT_EQ(state.pending_files.lock()->at("w1"), Paths{"/a.pdf"});
}

TEST(OpenDocumentWindow, ConcurrentOpensGetDistinctLabels) {
  FakeHost host;
  AppState state;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) open_document_window(host, state, {});
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> labels;
  for (const auto& s : host.specs()) labels.insert(s.label);
  EXPECT_EQ(labels.size(), 200u);
  EXPECT_TRUE(labels.count("w1") && labels.count("w200"));
}

// A page taking its files while documents keep arriving from the desktop:
// every path ends up exactly once, either in main's answer (in arrival
// order) or in a window of its own.
TEST(DeliverOpenedFiles, RacingTakeOpenFilesLosesNoPath) {
  for (int round = 0; round < 20; ++round) {
    FakeHost host;
    AppState state;
    static Docs docs;  // the same documents for every round
    queue_launch_files(state, {"cli.pdf"});
    constexpr int kPerThread = 200;
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 2; ++t) {
      senders.emplace_back([&, t] {
        while (!go.load()) {
        }
        for (int i = 0; i < kPerThread; ++i) {
          deliver_opened_files(host, state, {docs.url("t" + std::to_string(t) + "/" + std::to_string(i))});
        }
      });
    }
    if (round == 0) {
      for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < kPerThread; ++i) docs.path("t" + std::to_string(t) + "/" + std::to_string(i));
      }
    }
    go.store(true);
    std::this_thread::yield();
    const Paths taken = take_open_files(state, "main");
    for (auto& t : senders) t.join();

    std::multiset<std::string> seen(taken.begin(), taken.end());
    {
      auto pending = state.pending_files.lock();
      EXPECT_EQ(pending->count("main"), 0u);
      for (const auto& [label, paths] : *pending) seen.insert(paths.begin(), paths.end());
    }
    ASSERT_EQ(seen.size(), 1u + 2 * kPerThread);
    EXPECT_EQ(seen.count("cli.pdf"), 1u);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.front(), "cli.pdf");
    for (int t = 0; t < 2; ++t) {
      int last = -1;
      for (int i = 0; i < kPerThread; ++i)
        EXPECT_EQ(seen.count(docs.path("t" + std::to_string(t) + "/" + std::to_string(i))), 1u);
      for (const auto& p : taken) {  // each sender's paths keep their order in main's answer
        const std::string prefix = docs.root() + "/t" + std::to_string(t) + "/";
        if (p.rfind(prefix, 0) != 0) continue;
        const int i = std::stoi(p.substr(prefix.size()));
        EXPECT_GT(i, last);
        last = i;
      }
    }
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

TEST(DocumentPage, NamesEachQueuedDocumentByItsFileNameEncoded) {
  struct Case {
    Paths paths;
    std::string page;
  };
  const std::vector<Case> cases{
      {{}, "index.html?launch"},
      {{"/home/u/a.pdf"}, "index.html?launch=a.pdf"},
      {{"/d/My Doc 報告.docx", "/x/b.XLSX"}, "index.html?launch=My%20Doc%20%E5%A0%B1%E5%91%8A.docx&launch=b.XLSX"},
      // What would end the value or the address, or read as an escape, is escaped itself.
      {{"/d/a&launch=b.pdf"}, "index.html?launch=a%26launch%3Db.pdf"},
      {{"/d/50%+#1?.pdf"}, "index.html?launch=50%25%2B%231%3F.pdf"},
      // A name that is not UTF-8 goes byte for byte; no folder shows.
      {{std::string("/d/e/caf\xE9.pdf")}, "index.html?launch=caf%E9.pdf"},
      {{"plain.pdf"}, "index.html?launch=plain.pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(document_page(c.paths), c.page);

  // A hint for the first eight, whatever the command line holds.
  Paths many;
  std::string first_eight = "index.html?launch=0.pdf";
  for (int i = 0; i < 1000; ++i) many.push_back("/d/" + std::to_string(i) + ".pdf");
  for (int i = 1; i < 8; ++i) first_eight += "&launch=" + std::to_string(i) + ".pdf";
  EXPECT_EQ(document_page(many), first_eight);
}

// A spare window prepared as the program does: built hidden after a report.
void prepare_spare(FakeHost& host, AppState& state) {
  keep_spare_window(host, state);
  host.run_tasks();
}

// The spare w1, built and its page started (no files, empty), beside a
// main window that is empty or not.
void spare_waiting(FakeHost& host, AppState& state, bool main_empty) {
  state.spare.lock()->enabled = true;
  main_page_started(state, main_empty);
  prepare_spare(host, state);
  take_open_files(state, "w1");
  set_window_empty(state, "w1", true);
}

// A taken spare shows once its page has drawn the document, or after the wait.
std::string shown_later(const std::string& label) {
  return "show " + label + " within " + std::to_string(SPARE_SHOW_WAIT.count()) + " ms";
}

// The next spare, w2, built; taken for no document, it shows at once.
void next_spare_shows_at_once(FakeHost& host, AppState& state) {
  ASSERT_EQ(host.log().back(), "build w2");
  take_open_files(state, "w2");
  ASSERT_EQ(open_document_window(host, state, {}), std::nullopt);
  EXPECT_EQ(host.log().back(), "focus w2");
}

TEST(SpareWindow, BuiltHiddenOnceAfterAReportAndOnlyWhenEnabled) {
  FakeHost host;
  AppState state;
  main_page_started(state, false);
  keep_spare_window(host, state);
  EXPECT_EQ(host.pending_tasks(), 0u);  // not enabled: nothing

  state.spare.lock()->enabled = true;
  keep_spare_window(host, state);
  keep_spare_window(host, state);  // one at a time
  EXPECT_EQ(host.pending_tasks(), 1u);
  host.run_tasks();
  keep_spare_window(host, state);  // there is one already
  EXPECT_EQ(host.pending_tasks(), 0u);
  EXPECT_EQ(host.log(), Paths{"build w1"});
  ASSERT_EQ(host.specs().size(), 1u);
  EXPECT_FALSE(host.specs()[0].visible);
  EXPECT_EQ(host.specs()[0].page, "index.html?launch&spare");
  EXPECT_TRUE(take_open_files(state, "w1").empty());
}

// Whether the spare's page has taken its (no) files yet decides how a
// document reaches it; either way the window shows once its page has drawn it.
TEST(SpareWindow, TheNextDocumentGoesToItAndShowsIt) {
  struct Case {
    bool page_started;
    Paths log_after_build;
  };
  Docs docs;
  const std::string doc = docs.path("next.pdf");
  const std::string later = shown_later("w1");
  for (const Case& c : {Case{true, {docs.emitted("w1", "next.pdf"), later}}, Case{false, {later}}}) {
    FakeHost host;
    AppState state;
    state.spare.lock()->enabled = true;
    main_page_started(state, false);
    prepare_spare(host, state);
    if (c.page_started) {
      EXPECT_TRUE(take_open_files(state, "w1").empty());
      set_window_empty(state, "w1", true);
    }
    deliver_opened_files(host, state, {docs.url("next.pdf")});
    Paths expected{"build w1"};
    expected.insert(expected.end(), c.log_after_build.begin(), c.log_after_build.end());
    EXPECT_EQ(host.log(), expected) << c.page_started;
    EXPECT_EQ(take_open_files(state, "w1"), c.page_started ? Paths{} : Paths{doc});
    EXPECT_FALSE(state.empty_windows.lock()->count("w1"));
    // Taken: the document after it gets a window of its own, w2.
    deliver_opened_files(host, state, {docs.url("after.pdf")});
    EXPECT_EQ(host.log().back(), "build w2");
  }
}

TEST(SpareWindow, AnEmptyWindowTheUserSeesComesFirst) {
  FakeHost host;
  AppState state;
  Docs docs;
  spare_waiting(host, state, true);
  deliver_opened_files(host, state, {docs.url("one.pdf"), docs.url("two.pdf")});
  EXPECT_EQ(host.log(), (Paths{"build w1", docs.emitted("main", "one.pdf"), "focus main", docs.emitted("w1", "two.pdf"),
                               shown_later("w1")}));
}

// Its page's report of a document brings the taken spare up, once; other
// windows' reports bring up nothing. Taken for no document, it shows at once.
TEST(SpareWindow, ShowsWhenItsPageReportsADocument) {
  FakeHost host;
  AppState state;
  Docs docs;
  spare_waiting(host, state, false);
  const auto report = [&](const std::string& label, bool empty) {
    testing::Call c = testing::json_call("set_window_empty", {{"empty", empty}}, label);
    ASSERT_TRUE(dispatch_command(host, state, c.request));
    EXPECT_EQ(c.reply->text(), "null");
  };
  deliver_opened_files(host, state, {docs.url("next.pdf")});
  const std::size_t before = host.log().size();
  report("main", false);
  report("w1", true);
  EXPECT_EQ(host.log().size(), before);
  report("w1", false);
  report("w1", false);
  const Paths log = host.log();
  EXPECT_EQ(Paths(log.begin() + static_cast<long>(before), log.end()), Paths{"focus w1"});

  host.run_tasks();
  next_spare_shows_at_once(host, state);
}

TEST(SpareWindow, AClosedSpareIsNotTaken) {
  FakeHost host;
  AppState state;
  Docs docs;
  state.spare.lock()->enabled = true;
  main_page_started(state, false);
  prepare_spare(host, state);
  host.remove_window("w1");
  forget_closed_window(state, "w1");
  deliver_opened_files(host, state, {docs.url("one.pdf")});
  EXPECT_EQ(host.log(), (Paths{"build w1", "build w2"}));
  EXPECT_EQ(take_open_files(state, "w2"), Paths{docs.path("one.pdf")});
  // A spare that went without telling: the document still gets a window.
  prepare_spare(host, state);
  host.remove_window("w3");
  deliver_opened_files(host, state, {docs.url("two.pdf")});
  EXPECT_EQ(host.log().back(), "build w4");
  EXPECT_EQ(take_open_files(state, "w4"), Paths{docs.path("two.pdf")});
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Separate launches at once: no more windows start together than one
// hand-over may open; the documents wait in them meanwhile, each in the
// one with the fewest (of those the newest).
TEST(DeliverOpenedFiles, LaunchesWhileEightWindowsStartQueueInThem) {
  FakeHost host;
  AppState state;
  Docs docs;
  main_page_started(state, false);
  for (int i = 0; i < 19; ++i) deliver_opened_files(host, state, {docs.url("doc" + std::to_string(i) + ".pdf")});
  Paths builds;
  for (int w = 1; w <= 8; ++w) builds.push_back("build w" + std::to_string(w));
  EXPECT_EQ(host.log(), builds);
  // doc8 to w8, doc9 to w7, …, doc15 to w1; then doc16 to w8 again.
  EXPECT_EQ(take_open_files(state, "w8"),
            (Paths{docs.path("doc7.pdf"), docs.path("doc8.pdf"), docs.path("doc16.pdf")}));
  EXPECT_EQ(take_open_files(state, "w1"), (Paths{docs.path("doc0.pdf"), docs.path("doc15.pdf")}));
  // w8 and w1 took their documents: six start now, and the next launch opens a window again.
  deliver_opened_files(host, state, {docs.url("later.pdf")});
  EXPECT_EQ(host.log().back(), "build w9");
  EXPECT_EQ(take_open_files(state, "w9"), Paths{docs.path("later.pdf")});
  EXPECT_EQ(take_open_files(state, "w7"),
            (Paths{docs.path("doc6.pdf"), docs.path("doc9.pdf"), docs.path("doc17.pdf")}));
  EXPECT_EQ(take_open_files(state, "w6"),
            (Paths{docs.path("doc5.pdf"), docs.path("doc10.pdf"), docs.path("doc18.pdf")}));
}

// The spare window's page has not taken its files either, but it is no window that starts.
TEST(DeliverOpenedFiles, TheSpareIsNotAStartingWindow) {
  FakeHost host;
  AppState state;
  Docs docs;
  state.spare.lock()->enabled = true;
  main_page_started(state, false);
  for (int i = 0; i < 7; ++i) deliver_opened_files(host, state, {docs.url("doc" + std::to_string(i) + ".pdf")});
  keep_spare_window(host, state);
  host.run_tasks();
  EXPECT_EQ(host.log().back(), "build w8");
  deliver_opened_files(host, state, {docs.url("next.pdf")});
  EXPECT_EQ(host.log().back(), shown_later("w8"));
  EXPECT_EQ(take_open_files(state, "w8"), Paths{docs.path("next.pdf")});
}

}  // namespace
}  // namespace orv
