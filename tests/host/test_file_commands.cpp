#include <gtest/gtest.h>

#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_host.h"
#include "main/file_commands.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using platform::Bytes;
using testing::raw_call;

const std::string kNoSuchFile = "No such file or directory (os error 2)";
const std::string kDenied = "Permission denied (os error 13)";

// What a failed save answers: the file and why, in the page's language.
std::string save_failed(const std::filesystem::path& path, const std::string& cause) {
  return "儲存失敗：「" + path.string() + "」" + cause;
}
const std::string kMayNotWrite = "沒有寫入權限";
const std::string kNoFolder = "所在的資料夾不存在（可能已移動、改名或刪除）";
const std::string kTempTaken = "旁的暫存檔名已被其他項目佔用";
const std::string kNulName = "的名稱含有系統不接受的字元（NUL）";
const std::string kDiskFull = "所在的磁碟空間不足";

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

ino_t inode_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

mode_t current_umask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Root passes every permission check through its capabilities. Without
// them, uid 0 is just the owner of the files the test made, and their
// permission bits apply as they would for any user. Dropping capabilities
// needs no other user id, so it works in a user namespace too.
bool drop_privileges() {
  if (::geteuid() != 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs `save` in a child process without root's privileges, so that
// permission bits stop writes as they would for a user (the tests run as
// root, whom they do not stop). The answer comes back through a pipe.
std::optional<std::string> as_unprivileged_user(const std::function<std::optional<std::string>()>& save,
                                                std::optional<uid_t> user = std::nullopt) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(*user, *user, *user) != 0 ||
                 ::setresuid(*user, *user, *user) != 0)) {
      ::_exit(5);
    }
    if (!drop_privileges()) ::_exit(3);
    const auto answer = save();
    const std::string msg = answer ? "E" + *answer : "N";
    if (::write(fds[1], msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) ::_exit(4);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string msg;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || msg.empty()) {
    throw std::runtime_error("unprivileged child failed");
  }
  if (msg == "N") return std::nullopt;
  return msg.substr(1);
}

// The same as another, ordinary user (uid and gid 65534): files of uid
// 4242 are not its own.
std::optional<std::string> as_other_user(const std::function<std::optional<std::string>()>& save) {
  return as_unprivileged_user(save, 65534);
}

class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orv-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::permissions(dir_, fs::perms::all);  // reachable for the unprivileged child
  }
  void TearDown() override {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir_)) out.push_back(e.path().lexically_relative(dir_).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

// --- read_file

TEST_F(FileCommands, ReadAnswersTheWholeFileUnchanged) {
  const std::string binary("\x00\x01\xFF\xFE 報告 \r\n\x00", 14);
  put(dir_ / "bin.dat", binary);
  put(dir_ / "empty", "");
  std::string big(6 * 1024 * 1024 + 13, '\0');
  std::mt19937 rng(7);
  for (char& ch : big) ch = static_cast<char>(rng());
  put(dir_ / "big.bin", big);

  for (const auto& [name, content] : {std::pair{"bin.dat", binary}, {"empty", std::string()}, {"big.bin", big}}) {
    const FileRead r = read_file((dir_ / name).string());
    ASSERT_FALSE(r.error) << *r.error;
    ASSERT_TRUE(r.bytes);
    EXPECT_EQ(std::string(r.bytes->begin(), r.bytes->end()), content) << name;
    // Sealed, so that the page's process can map the same memory.
    EXPECT_TRUE(r.bytes->sealed());
    EXPECT_GE(r.bytes->fd(), 0);
  }
}

TEST_F(FileCommands, ReadTakesAFileWhoseSizeTheSystemDoesNotKnow) {
  // Files of /proc say they are empty and are not.
  const FileRead r = read_file("/proc/self/status");
  ASSERT_FALSE(r.error) << *r.error;
  ASSERT_TRUE(r.bytes);
  EXPECT_NE(std::string(r.bytes->begin(), r.bytes->end()).find("Pid:"), std::string::npos);
}

TEST_F(FileCommands, ReadRefusesAnythingButARegularFileWithoutBlocking) {
  const fs::path fifo = dir_ / "pipe.docx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // nobody writes to it: a blocking open would hang
  fs::create_symlink("/dev/zero", dir_ / "zero.docx");
  const std::pair<std::string, std::string> cases[] = {
      {fifo.string(), "無法讀取檔案：「" + fifo.string() + "」不是一般檔案，無法開啟"},
      {"/dev/zero", "無法讀取檔案：「/dev/zero」不是一般檔案，無法開啟"},
      {(dir_ / "zero.docx").string(), "無法讀取檔案：「" + (dir_ / "zero.docx").string() + "」不是一般檔案，無法開啟"},
  };
  for (const auto& [path, text] : cases) {
    const FileRead r = read_file(path);
    EXPECT_EQ(r.error, text);
    EXPECT_FALSE(r.bytes);
  }
}

TEST_F(FileCommands, ReadRefusesAFileLargerThanThePageCanHoldBeforeReadingIt) {
  put(dir_ / "large.pdf", std::string(3000, 'x'));
  put(dir_ / "fits.pdf", std::string(2048, 'x'));
  EXPECT_EQ(read_file((dir_ / "large.pdf").string(), 2048).error,
            "無法讀取檔案：「" + (dir_ / "large.pdf").string() + "」有 2.9 KB，超過可開啟的上限 2.0 KB");
  EXPECT_FALSE(read_file((dir_ / "fits.pdf").string(), 2048).error);
  // The real limit is the page engine's, 4 GB; a sparse file that large
  // is refused at once, with nothing read.
  const fs::path huge = dir_ / "huge.pdf";
  put(huge, "");
  fs::resize_file(huge, MAX_DOCUMENT_BYTES + 1);
  EXPECT_EQ(read_file(huge.string()).error,
            "無法讀取檔案：「" + huge.string() + "」有 4.0 GB，超過可開啟的上限 4.0 GB");
}

TEST_F(FileCommands, ReadFailuresNameTheFileAndTheCause) {
  fs::create_directory(dir_ / "folder");
  put(dir_ / "file", "x");
  const std::string nul = (dir_ / "a").string() + std::string("\0b", 2);
  const std::pair<std::string, std::string> cases[] = {
      {(dir_ / "missing.docx").string(),
       "無法讀取檔案：「" + (dir_ / "missing.docx").string() + "」不存在（可能已移動、改名或刪除）"},
      {(dir_ / "folder").string(), "無法讀取檔案：「" + (dir_ / "folder").string() + "」是資料夾，不是檔案"},
      {(dir_ / "file" / "below").string(),
       "無法讀取檔案：「" + (dir_ / "file" / "below").string() + "」的路徑中有一段不是資料夾"},
      {nul, "無法讀取檔案：「" + nul + "」" + kNulName},
  };
  for (const auto& [path, text] : cases) {
    const FileRead r = read_file(path);
    ASSERT_TRUE(r.error) << path;
    EXPECT_EQ(*r.error, text);
    EXPECT_FALSE(r.bytes);
  }
}

// --- write_file: the request

TEST(WriteFileRequest, HeaderRulesAndUtf8Texts) {
  struct Case {
    std::optional<std::string> header;  // nullopt: no x-path header
    std::optional<std::string> path;    // the decoded target, or
    std::string error;                  // the answer
  };
  const Case cases[] = {
      {"%2Fa%2F%E5%A0%B1%E5%91%8A.docx", "/a/報告.docx", ""},
      {"%2fa%2fb", "/a/b", ""},
      {"a b\tc+d%", "a b\tc+d%", ""},
      {"", "", ""},
      {std::nullopt, std::nullopt, "missing path"},
      {"/a/\xE5\xA0\xB1.docx", std::nullopt, "missing path"},  // a raw non-ASCII byte
      {"/a/\x7F", std::nullopt, "missing path"},
      {"/a/\nb", std::nullopt, "missing path"},
      {"%FF", std::nullopt, "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a%E5%A0", std::nullopt, "incomplete utf-8 byte sequence from index 1"},
      {"ab%C3%28", std::nullopt, "invalid utf-8 sequence of 1 bytes from index 2"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers;
    if (c.header) headers["x-path"] = *c.header;
    const DecodedPath d = decode_x_path(headers);
    if (c.path) {
      EXPECT_FALSE(d.error) << *c.header << " -> " << *d.error;
      EXPECT_EQ(d.path, *c.path);
    } else {
      ASSERT_TRUE(d.error) << c.header.value_or("(none)");
      EXPECT_EQ(*d.error, c.error);
    }
  }
}

TEST_F(FileCommands, JsonBodyIsInvalidEvenWithARightHeader) {
  auto call = testing::json_call("write_file", nlohmann::json::object());
  call.request.headers["x-path"] = "%2Ftmp%2Fx";
  EXPECT_EQ(write_file(call.request), "invalid request body");
  call.request.args = nlohmann::json::array();
  EXPECT_EQ(write_file(call.request), "invalid request body");
}

TEST(TemporarySibling, NamesTheFileBesideTheTarget) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a/報告.docx", "/a/.~報告.docx.orvantile-tmp"},
      {"report.docx", ".~report.docx.orvantile-tmp"},
      {"sub/report.docx", "sub/.~report.docx.orvantile-tmp"},
      {"/report.docx", "/.~report.docx.orvantile-tmp"},
      {"/a/b/", "/a/.~b.orvantile-tmp"},
      {"/a//b", "/a/.~b.orvantile-tmp"},
      {"", ".~document.orvantile-tmp"},
      {"/", "/.~document.orvantile-tmp"},
      {".", "./.~document.orvantile-tmp"},
      {"/a/..", "/a/../.~document.orvantile-tmp"},
      {"..", "../.~document.orvantile-tmp"},
  };
  for (const auto& [target, tmp] : cases) EXPECT_EQ(temporary_sibling(target), tmp) << target;
}

// --- write_file: saving

TEST_F(FileCommands, SavesThroughTheTemporarySiblingAndLeavesNoTemporary) {
  fs::create_directory(dir_ / "a");
  const fs::path target = dir_ / "a" / "報告.docx";
  put(target, "old contents");
  fs::create_hard_link(target, dir_ / "a" / "old-link");  // still shows the old inode afterwards

  const std::string header = "%2F" + (dir_ / "a").string().substr(1) + "%2F%E5%A0%B1%E5%91%8A.docx";
  auto call = raw_call("write_file", bytes_of("new contents"), {{"x-path", header}});
  EXPECT_EQ(write_file(call.request), std::nullopt);

  EXPECT_EQ(slurp(target), "new contents");
  EXPECT_EQ(slurp(dir_ / "a" / "old-link"), "old contents");  // replaced by a rename, not rewritten
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "a/old-link", "a/報告.docx"}));
  EXPECT_EQ(mode_of(target), 0666 & ~current_umask());
}

TEST_F(FileCommands, ATemporaryNameThatCannotBeClearedFailsTheSaveAndKeepsTheTarget) {
  // A folder in the temporary file's place is never removed, and the
  // target is not written in place instead.
  const fs::path target = dir_ / "報告.docx";
  put(target, "old");
  fs::create_directory(dir_ / ".~報告.docx.orvantile-tmp");
  EXPECT_EQ(save_file(target.string(), bytes_of("new")), save_failed(target, kTempTaken));
  EXPECT_EQ(slurp(target), "old");
  EXPECT_TRUE(fs::is_directory(dir_ / ".~報告.docx.orvantile-tmp"));
}

TEST_F(FileCommands, EmptyBodyCreatesOrEmptiesTheTarget) {
  put(dir_ / "full.txt", "something");
  EXPECT_EQ(save_file((dir_ / "full.txt").string(), {}), std::nullopt);
  EXPECT_EQ(save_file((dir_ / "new.txt").string(), {}), std::nullopt);
  EXPECT_EQ(fs::file_size(dir_ / "full.txt"), 0u);
  EXPECT_EQ(fs::file_size(dir_ / "new.txt"), 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{"full.txt", "new.txt"}));
}

// A file the user may not write is never replaced, though the folder would
// let a rename put a new file in its place: neither a read-only document
// nor another user's file in the user's own folder.
TEST_F(FileCommands, AFileTheUserMayNotWriteIsRefusedUntouched) {
  struct Case {
    const char* what;
    const char* name;
    mode_t mode;
    uid_t owner;
    std::function<std::optional<std::string>(const std::function<std::optional<std::string>()>&)> as_user;
  };
  const Case cases[] = {
      {"read-only document of the user's own", "locked.txt", 0444, 0,
       [](const auto& save) { return as_unprivileged_user(save); }},
      {"another user's file in the user's folder", "theirs.txt", 0644, 4242, as_other_user},
  };
  for (const auto& c : cases) {
    const fs::path target = dir_ / c.name;
    put(target, "old");
    ASSERT_EQ(::chown(target.c_str(), c.owner, c.owner), 0);
    ::chmod(target.c_str(), c.mode);
    const ino_t before = inode_of(target);
    const auto answer = c.as_user([&] { return save_file(target.string(), bytes_of("new")); });
    EXPECT_EQ(answer, save_failed(target, kMayNotWrite)) << c.what;
    EXPECT_EQ(slurp(target), "old") << c.what;
    EXPECT_EQ(inode_of(target), before) << c.what;
    EXPECT_EQ(mode_of(target), c.mode) << c.what;
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"locked.txt", "theirs.txt"}));
}

TEST_F(FileCommands, ReadOnlyFolderWithWritableFileIsWrittenDirectly) {
  fs::create_directory(dir_ / "ro");
  const fs::path target = dir_ / "ro" / "open.txt";
  put(target, "old contents, longer than the new");
  ::chmod(target.c_str(), 0666);
  const ino_t before = inode_of(target);
  ::chmod((dir_ / "ro").c_str(), 0555);
  const auto answer = as_unprivileged_user([&] { return save_file(target.string(), bytes_of("new")); });
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(inode_of(target), before);
}

TEST_F(FileCommands, MissingFolderIsNamedOnce) {
  const fs::path target = dir_ / "no-such-folder" / "a.docx";
  EXPECT_EQ(save_file(target.string(), bytes_of("x")), save_failed(target, kNoFolder));
  EXPECT_TRUE(names().empty());
}

TEST_F(FileCommands, EmptyHeaderIsTheEmptyPathAndFails) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);  // the temporary file of the empty path is relative
  auto call = raw_call("write_file", bytes_of("x"), {{"x-path", ""}});
  const auto answer = write_file(call.request);
  fs::current_path(before);
  EXPECT_EQ(answer, save_failed("", kNoFolder));  // the rename's failure
  EXPECT_TRUE(names().empty());                   // ".~document.orvantile-tmp" was removed
}

TEST_F(FileCommands, NulInPathFailsBothRoutes) {
  const std::string path = (dir_ / "a").string() + std::string("\0b", 2);
  EXPECT_EQ(save_file(path, bytes_of("x")), save_failed(path, kNulName));
  auto call = raw_call("write_file", bytes_of("x"), {{"x-path", "a%00b"}});
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const auto answer = write_file(call.request);
  fs::current_path(before);
  EXPECT_EQ(answer, save_failed(std::string("a\0b", 3), kNulName));
  EXPECT_TRUE(names().empty());
}

// Failed saves leave the original untouched. Root passes permission
// checks, so the save runs as an unprivileged user; a folder in the
// temporary file's place is a failure that root cannot get past either.
TEST_F(FileCommands, FailedSavesLeaveTheOriginalIntact) {
  struct Case {
    const char* what;
    bool folder_read_only;
    bool temp_is_folder;
    std::string answer;  // the cause
  };
  const Case cases[] = {
      {"read-only file in a read-only folder", true, false, kMayNotWrite},
      {"writable file, temporary name taken by a folder", false, true, kTempTaken},
  };
  for (const auto& c : cases) {
    const fs::path folder = dir_ / (c.temp_is_folder ? "taken" : "ro");
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    const fs::path target = folder / "keep.docx";
    put(target, "precious original");
    ::chmod(target.c_str(), c.temp_is_folder ? 0644 : 0444);
    if (c.temp_is_folder) fs::create_directory(folder / ".~keep.docx.orvantile-tmp");
    if (c.folder_read_only) ::chmod(folder.c_str(), 0555);

    const auto answer = as_unprivileged_user([&] { return save_file(target.string(), bytes_of("new bytes")); });
    EXPECT_EQ(answer, save_failed(target, c.answer)) << c.what;
    EXPECT_EQ(slurp(target), "precious original") << c.what;
    EXPECT_EQ(fs::exists(folder / ".~keep.docx.orvantile-tmp"), c.temp_is_folder) << c.what;
  }
}

// --- write_file: what a save must never do

TEST_F(FileCommands, APlantedLinkAtTheTemporaryNameIsNotFollowed) {
  // Another user links the temporary name to a file of the victim's.
  const fs::path victim = dir_ / "victim.txt";
  put(victim, "the victim's file");
  const fs::path target = dir_ / "report.docx";
  put(target, "old report");
  fs::create_symlink(victim, dir_ / ".~report.docx.orvantile-tmp");

  EXPECT_EQ(save_file(target.string(), bytes_of("new report")), std::nullopt);
  EXPECT_EQ(slurp(victim), "the victim's file");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(slurp(target), "new report");
  EXPECT_EQ(names(), (std::vector<std::string>{"report.docx", "victim.txt"}));
}

TEST_F(FileCommands, AStaleTemporaryFileOfAKilledSaveIsRemoved) {
  const fs::path target = dir_ / "a.docx";
  put(target, "old");
  put(dir_ / ".~a.docx.orvantile-tmp", "half of an earlier save");
  ::chmod((dir_ / ".~a.docx.orvantile-tmp").c_str(), 0444);
  EXPECT_EQ(save_file(target.string(), bytes_of("new")), std::nullopt);
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"a.docx"});
}

TEST_F(FileCommands, TheSavedFileKeepsModeOwnerAndGroup) {
  const std::pair<mode_t, std::pair<uid_t, gid_t>> cases[] = {
      {0600, {::geteuid(), ::getegid()}},
      {0640, {4242, 4343}},  // another user's file, saved by root
      {0755, {::geteuid(), 4343}},
  };
  for (const auto& [mode, owner] : cases) {
    const fs::path target = dir_ / ("kept-" + std::to_string(mode) + ".docx");
    put(target, "old");
    ASSERT_EQ(::chown(target.c_str(), owner.first, owner.second), 0);
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    EXPECT_EQ(save_file(target.string(), bytes_of("new")), std::nullopt);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, owner.first);
    EXPECT_EQ(st.st_gid, owner.second);
    EXPECT_EQ(slurp(target), "new");
  }
  // A file the save creates gets the permissions of a new file.
  EXPECT_EQ(save_file((dir_ / "fresh.docx").string(), bytes_of("x")), std::nullopt);
  EXPECT_EQ(mode_of(dir_ / "fresh.docx"), 0666 & ~current_umask());
}

TEST_F(FileCommands, ASymlinkedDocumentIsSavedToTheFileItNames) {
  fs::create_directory(dir_ / "real");
  fs::create_directory(dir_ / "links");
  const fs::path real = dir_ / "real" / "doc.docx";
  put(real, "old");
  ::chmod(real.c_str(), 0600);
  fs::create_symlink("../real/doc.docx", dir_ / "links" / "relative.docx");
  fs::create_symlink(dir_ / "links" / "relative.docx", dir_ / "links" / "chain.docx");
  fs::create_symlink("../real/new.docx", dir_ / "links" / "dangling.docx");

  const std::pair<std::string, std::string> cases[] = {
      {"links/relative.docx", "through a relative link"},
      {"links/chain.docx", "through a chain of links"},
  };
  for (const auto& [link, body] : cases) {
    EXPECT_EQ(save_file((dir_ / link).string(), bytes_of(body)), std::nullopt) << link;
    EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
    EXPECT_EQ(slurp(real), body) << link;
    EXPECT_EQ(mode_of(real), 0600u) << link;
  }
  // A link to a file that does not exist yet creates that file.
  EXPECT_EQ(save_file((dir_ / "links" / "dangling.docx").string(), bytes_of("created")), std::nullopt);
  EXPECT_EQ(slurp(dir_ / "real" / "new.docx"), "created");
  EXPECT_EQ(names(), (std::vector<std::string>{"links", "links/chain.docx", "links/dangling.docx",
                                               "links/relative.docx", "real", "real/doc.docx", "real/new.docx"}));
}

TEST_F(FileCommands, ASharedStickyFolderGetsTheOtherUsersFileWrittenInPlace) {
  // In a sticky folder a user may add files but not replace another's: the
  // rename is refused, and the file, writable for everybody, is written.
  fs::create_directory(dir_ / "shared");
  ::chmod((dir_ / "shared").c_str(), 01777);
  ASSERT_EQ(::chown((dir_ / "shared").c_str(), 4343, 4343), 0);
  const fs::path target = dir_ / "shared" / "team.docx";
  put(target, "the team's old text, longer than the new");
  ASSERT_EQ(::chown(target.c_str(), 4242, 4242), 0);
  ::chmod(target.c_str(), 0666);
  const ino_t before = inode_of(target);
  const auto answer = as_unprivileged_user([&] { return save_file(target.string(), bytes_of("new text")); });
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_EQ(slurp(target), "new text");
  EXPECT_EQ(inode_of(target), before);
  EXPECT_EQ(names(), (std::vector<std::string>{"shared", "shared/team.docx"}));
}

TEST_F(FileCommands, SavesToOneFileFromManyThreadsNeverMix) {
  const fs::path target = dir_ / "busy.docx";
  put(target, "old");
  std::vector<std::string> bodies;
  for (int i = 0; i < 8; ++i) bodies.push_back(std::string(200'000 + i, static_cast<char>('a' + i)));
  std::vector<std::optional<std::string>> answers(bodies.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] { answers[i] = save_file(target.string(), bytes_of(bodies[i])); });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, std::nullopt);
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), slurp(target)), bodies.end());
  EXPECT_EQ(names(), std::vector<std::string>{"busy.docx"});
}

TEST_F(FileCommands, AKilledSaveLeavesTheOldOrTheNewFile) {
  const fs::path target = dir_ / "killed.docx";
  const std::string old_body(3 << 20, 'o');
  const std::string new_body(5 << 20, 'n');
  for (int delay_us : {0, 200, 1000, 3000, 10000, 30000}) {
    put(target, old_body);
    const pid_t pid = ::fork();
    if (pid == 0) {
      save_file(target.string(), bytes_of(new_body));
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(delay_us));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::string now = slurp(target);
    EXPECT_TRUE(now == old_body || now == new_body) << "killed after " << delay_us << " us: " << now.size() << " bytes";
    // The next save clears what the killed one left.
    EXPECT_EQ(save_file(target.string(), bytes_of("after")), std::nullopt);
    EXPECT_EQ(names(), std::vector<std::string>{"killed.docx"});
  }
}

// A full file system: a small tmpfs of its own, mounted in a mount
// namespace of a child process (so nothing outside sees it).
class FullDisk : public FileCommands {
 protected:
  // Runs `check` in a child with the tmpfs mounted on dir_ / "disk";
  // answers what `check` answers, or nullopt when no tmpfs can be mounted.
  std::optional<std::string> on_small_tmpfs(const std::function<std::string(const fs::path&)>& check) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const fs::path disk = dir_ / "disk";
    fs::create_directory(disk);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string msg;
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0777") != 0) {
        msg = "S";
      } else {
        msg = "R" + check(disk);
      }
      if (::write(fds[1], msg.data(), msg.size()) != static_cast<ssize_t>(msg.size())) ::_exit(4);
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string msg;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || msg.empty()) throw std::runtime_error("tmpfs child failed");
    if (msg == "S") return std::nullopt;
    return msg.substr(1);
  }

  // Fills the disk until `room` bytes are left.
  static void leave_room(const fs::path& disk, std::size_t room) {
    struct statvfs vfs;
    ::statvfs(disk.c_str(), &vfs);
    const std::size_t free_bytes = static_cast<std::size_t>(vfs.f_bavail) * vfs.f_frsize;
    if (free_bytes > room) put(disk / "filler", std::string(free_bytes - room, 'f'));
  }

  static std::string listing(const fs::path& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    std::string text;
    for (const auto& n : out) text += n + ";";
    return text;
  }
};

TEST_F(FullDisk, NeitherRouteDestroysTheOriginal) {
  const std::string original(200'000, 'o');
  const std::string bigger(400'000, 'n');
  const auto report = on_small_tmpfs([&](const fs::path& disk) {
    std::string out;
    // The temporary route runs out of room: no direct write follows.
    fs::create_directory(disk / "open");
    put(disk / "open" / "doc.docx", original);
    leave_room(disk, 100'000);
    out += "temporary: " + save_file((disk / "open" / "doc.docx").string(), bytes_of(bigger)).value_or("saved") + "\n";
    out += "intact: " + std::to_string(slurp(disk / "open" / "doc.docx") == original) + "\n";
    out += "left: " + listing(disk / "open") + "\n";
    // A folder that takes no new file: the room is claimed before the
    // file is touched, and there is none.
    ::chmod((disk / "open").c_str(), 0555);
    const auto direct =
        as_unprivileged_user([&] { return save_file((disk / "open" / "doc.docx").string(), bytes_of(bigger)); });
    out += "direct: " + direct.value_or("saved") + "\n";
    out += "intact: " + std::to_string(slurp(disk / "open" / "doc.docx") == original) + "\n";
    // With room enough, the direct write goes through.
    fs::remove(disk / "filler");
    const auto roomy =
        as_unprivileged_user([&] { return save_file((disk / "open" / "doc.docx").string(), bytes_of(bigger)); });
    out +=
        "roomy: " + roomy.value_or("saved") + " " + std::to_string(slurp(disk / "open" / "doc.docx") == bigger) + "\n";
    return out;
  });
  if (!report) GTEST_SKIP() << "no tmpfs can be mounted here";
  const fs::path doc = dir_ / "disk" / "open" / "doc.docx";
  EXPECT_EQ(*report, "temporary: " + save_failed(doc, kDiskFull) + "\n" +
                         "intact: 1\n"
                         "left: doc.docx;\n"
                         "direct: " +
                         save_failed(doc, kDiskFull) + "；資料夾中也無法建立暫存檔（" + kMayNotWrite + "）\n" +
                         "intact: 1\n"
                         "roomy: saved 1\n");
}

// A name that is not UTF-8 reaches the page with U+FFFD for its bad bytes;
// that form leads back to the file for reading, saving and its stamp.
TEST_F(FileCommands, ANameThatIsNotUtf8IsReachedByItsShownForm) {
  fs::create_directory(dir_ / "d\xE9p\xF4t");
  const fs::path raw = dir_ / "d\xE9p\xF4t" / "caf\xE9.pdf";
  put(raw, "latin-1 named");
  const std::string shown = (dir_ / "d\xEF\xBF\xBDp\xEF\xBF\xBDt" / "caf\xEF\xBF\xBD.pdf").string();
  EXPECT_EQ(system_path(shown), raw.string());
  const FileRead r = read_file(shown);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(std::string(r.bytes->begin(), r.bytes->end()), "latin-1 named");
  EXPECT_EQ(save_file(shown, bytes_of("saved back")), std::nullopt);
  EXPECT_EQ(slurp(raw), "saved back");
  ASSERT_TRUE(file_stamp(shown));
  EXPECT_EQ(file_stamp(shown)->file, file_stamp(raw.string())->file);
  // Two names that show alike: neither is guessed.
  put(dir_ / "d\xE9p\xF4t" / "caf\xE8.pdf", "another");
  EXPECT_EQ(system_path(shown), (dir_ / "d\xE9p\xF4t" / "caf\xEF\xBF\xBD.pdf").string());
  EXPECT_TRUE(read_file(shown).error);
}

TEST_F(FileCommands, TheStampTellsFilesApartAndNoticesAChange) {
  const fs::path doc = dir_ / "doc.docx";
  put(doc, "first");
  fs::create_symlink(doc, dir_ / "link.docx");
  const auto first = file_stamp(doc.string());
  ASSERT_TRUE(first);
  EXPECT_EQ(file_stamp((dir_ / "link.docx").string())->file, first->file);
  EXPECT_EQ(file_stamp((dir_ / "." / "doc.docx").string())->version, first->version);
  put(doc, "second, longer");
  EXPECT_NE(file_stamp(doc.string())->version, first->version);
  put(dir_ / "other.docx", "first");
  EXPECT_NE(file_stamp((dir_ / "other.docx").string())->file, first->file);
  EXPECT_FALSE(file_stamp((dir_ / "missing.docx").string()));
}

TEST(SystemErrorText, UsesTheSystemMessageAndNumber) {
  EXPECT_EQ(system_error_text(ENOENT), kNoSuchFile);
  EXPECT_EQ(system_error_text(EACCES), kDenied);
  EXPECT_EQ(system_error_text(ENOSPC), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace orv
