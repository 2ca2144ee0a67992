#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "main/app_state.h"
#include "main/launch_files.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class LaunchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orv-launch-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    touch("a.pdf");
    touch("b.docx");
    fs::create_directory(dir_ / "somefolder");
    touch("somefolder/c.pdf");
    fs::create_symlink(dir_ / "a.pdf", dir_ / "link-to-file.pdf");
    fs::create_symlink(dir_ / "somefolder", dir_ / "link-to-folder");
    fs::create_symlink(dir_ / "gone.pdf", dir_ / "broken-link.pdf");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(LaunchFiles, KeepsExistingRegularFilesInOrderFromTheRoot) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // args[0] is the program
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"no arguments", {"/usr/bin/orvantile"}, {}},
      {"document, folder, missing, document",
       {"orvantile", at("a.pdf"), at("somefolder"), at("missing.docx"), at("b.docx")},
       {at("a.pdf"), at("b.docx")}},
      {"same file twice is queued twice", {"orvantile", at("a.pdf"), at("a.pdf")}, {at("a.pdf"), at("a.pdf")}},
      {"link to a file kept under its own path", {"orvantile", at("link-to-file.pdf")}, {at("link-to-file.pdf")}},
      {"link to a folder and broken link skipped", {"orvantile", at("link-to-folder"), at("broken-link.pdf")}, {}},
      {"doubled slash and dot step normalised", {"orvantile", dir_.string() + "//./a.pdf"}, {at("a.pdf")}},
      {"a parent step resolved", {"orvantile", at("somefolder/../a.pdf")}, {at("a.pdf")}},
      {"a linked folder resolved, the file's name kept",
       {"orvantile", at("link-to-folder/c.pdf"), at("link-to-folder/../b.docx")},
       {at("somefolder/c.pdf"), at("b.docx")}},
      {"the program's own path is never queued, even when it is a regular file", {at("a.pdf")}, {}},
      {"a path through a regular file is a miss", {"orvantile", at("a.pdf") + "/x"}, {}},
      {"a path with a NUL byte is a miss", {"orvantile", std::string("a.pdf\0x", 7)}, {}},
      {"a special file is skipped", {"orvantile", "/dev/null"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_launch_files(c.args), c.kept) << c.what;
}

TEST_F(LaunchFiles, RelativePathsBecomeAbsolute) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_ / "somefolder");
  const auto kept =
      collect_launch_files({"orvantile", "../a.pdf", "..", "missing.docx", "c.pdf", "./../somefolder/c.pdf"});
  fs::current_path(before);
  EXPECT_EQ(kept, (std::vector<std::string>{at("a.pdf"), at("somefolder/c.pdf"), at("somefolder/c.pdf")}));
}

TEST_F(LaunchFiles, InvalidUtf8NameIsQueuedWithReplacementCharacter) {
  const std::string raw_name = "bad\xFF\xFEname.docx";
  std::ofstream(dir_ / raw_name) << "x";
  const auto kept = collect_launch_files({"orvantile", at(raw_name)});
  EXPECT_EQ(kept, std::vector<std::string>{at("bad\xEF\xBF\xBD\xEF\xBF\xBDname.docx")});
  // The shown name leads back to the file.
  EXPECT_TRUE(names_regular_file(kept[0]));
}

TEST_F(LaunchFiles, ArgvFormMatchesVectorForm) {
  std::string prog = "orvantile", a = at("a.pdf"), folder = at("somefolder");
  char* argv[] = {prog.data(), a.data(), folder.data(), nullptr};
  EXPECT_EQ(collect_launch_files(3, argv), std::vector<std::string>{a});
}

TEST(QueueLaunchFiles, InsertsMainOnlyWhenFilesWereKept) {
  AppState empty;
  queue_launch_files(empty, {});
  EXPECT_TRUE(empty.pending_files.lock()->empty());

  AppState state;
  queue_launch_files(state, {"a.pdf", "b.docx"});
  auto pending = state.pending_files.lock();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->at("main"), (std::vector<std::string>{"a.pdf", "b.docx"}));
}

}  // namespace
}  // namespace orv
