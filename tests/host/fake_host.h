// A stand-in for the platform layer: records what the host code asks of it,
// in order, and answers as a test tells it to.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host.h"

namespace orv::testing {

// Records the one answer of a request.
class RecordingReply : public platform::Reply {
 public:
  // none until the first answer arrives; after that, the kind of the latest one.
  enum class Kind { none, json, bytes, error };

  // Each answer replaces the text and data of the one before, so json and error fill text() while
  // bytes leaves it empty.
  void json(std::string compact_json) override { record(Kind::json, std::move(compact_json), {}); }
  void bytes(platform::Bytes data) override { record(Kind::bytes, {}, std::move(data)); }
  void error(std::string text) override { record(Kind::error, std::move(text), {}); }

  Kind kind() const {
    std::lock_guard lock(mutex_);
    return kind_;
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  platform::Bytes data() const {
    std::lock_guard lock(mutex_);
    return data_;
  }

 private:
  // Counts every call instead of refusing a second one, so a test checks calls() to see that a
  // reply answered exactly once.
  void record(Kind kind, std::string text, platform::Bytes data) {
    std::lock_guard lock(mutex_);
    ++calls_;
    kind_ = kind;
    text_ = std::move(text);
    data_ = std::move(data);
  }

  // mutable so the const getters can lock it, since replies may arrive from worker threads.
  mutable std::mutex mutex_;
  Kind kind_ = Kind::none;
  int calls_ = 0;
  std::string text_;
  platform::Bytes data_;
};

// Logs in call order as strings such as "build main" or "emit main ready {}", all behind one mutex
// so spawned tasks on other threads may call in.
class FakeHost : public platform::Host {
 public:
  // Runs any tasks still queued, so their threads are joined before the members go away.
  ~FakeHost() override { run_tasks(); }

  // The spec is logged and recorded even when build_error makes the build fail; only a successful
  // build adds the label to the known windows.
  std::optional<std::string> build_window(const platform::WindowSpec& spec) override {
    std::lock_guard lock(mutex_);
    log_.push_back("build " + spec.label);
    specs_.push_back(spec);
    if (build_error) return build_error;
    windows_.insert(spec.label);
    return std::nullopt;
  }

  // Logged whether or not it is delivered; delivery needs emit_succeeds and a known label.
  bool emit_to(const std::string& label, const std::string& name, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    log_.push_back("emit " + label + " " + name + " " + payload_json);
    return emit_succeeds && windows_.count(label) > 0;
  }

  // An unknown label leaves no log entry. A known one also ends any waiting show_window_later.
  bool focus_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    if (!windows_.count(label)) return false;
    waiting_.erase(label);
    log_.push_back("focus " + label);
    return true;
  }

  // The wait is left to the test: a window stays waiting until shown.
  bool show_window_later(const std::string& label, std::chrono::milliseconds wait) override {
    std::lock_guard lock(mutex_);
    if (!windows_.count(label)) return false;
    waiting_.insert(label);
    log_.push_back("show " + label + " within " + std::to_string(wait.count()) + " ms");
    return true;
  }

  // Logs "focus" only for a window that was waiting and still exists, as focus_window would; a
  // second call finds nothing waiting and logs nothing.
  void show_waiting_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    if (waiting_.erase(label) && windows_.count(label)) log_.push_back("focus " + label);
  }

  // Always logged; returns print_error, nullopt by default, even for an unknown label.
  std::optional<std::string> print_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    log_.push_back("print " + label);
    return print_error;
  }

  // Tasks wait until the test runs them, so a test can see that the
  // dispatcher returned before the task did anything.
  void spawn(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }

  // Runs the spawned tasks, each on a thread of its own, and waits for them.
  void run_tasks() {
    // Swapped out under the lock and run without it, so tasks may call into the host; any task
    // they spawn stays queued for the next run.
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    std::vector<std::thread> threads;
    for (auto& t : tasks) threads.emplace_back(std::move(t));
    for (auto& t : threads) t.join();
  }

  std::size_t pending_tasks() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

  // Lets a test add or drop a window without build_window, for example to make emit_to fail for a
  // closed window.
  void add_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.insert(label);
  }
  void remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }

  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<platform::WindowSpec> specs() {
    std::lock_guard lock(mutex_);
    return specs_;
  }

  // Read without the lock: set them before the calls they should affect.
  std::optional<std::string> build_error;
  std::optional<std::string> print_error;
  bool emit_succeeds = true;

 private:
  std::mutex mutex_;
  // main is known from the start, so calls for it succeed without a build_window first.
  std::set<std::string> windows_{"main"};
  std::set<std::string> waiting_;  // show_window_later's, not shown yet
  std::vector<std::string> log_;
  std::vector<platform::WindowSpec> specs_;
  std::vector<std::function<void()>> tasks_;
};

// A request as the channel would hand it over.
struct Call {
  platform::CommandRequest request;
  std::shared_ptr<RecordingReply> reply;
};

// Setting args marks the request as JSON. Pass nullopt as window for a call whose window the
// channel could not tell.
inline Call json_call(std::string name, nlohmann::json args, std::optional<std::string> window = "main") {
  Call c;
  c.reply = std::make_shared<RecordingReply>();
  c.request.name = std::move(name);
  c.request.args = std::move(args);
  c.request.window_label = std::move(window);
  c.request.reply = c.reply;
  return c;
}

// args stays nullopt, which marks the request as raw; the body becomes a RawBody owning the bytes
// through its implicit constructor.
inline Call raw_call(std::string name, platform::Bytes body, std::map<std::string, std::string> headers = {},
                     std::optional<std::string> window = "main") {
  Call c;
  c.reply = std::make_shared<RecordingReply>();
  c.request.name = std::move(name);
  c.request.raw = std::move(body);
  c.request.headers = std::move(headers);
  c.request.window_label = std::move(window);
  c.request.reply = c.reply;
  return c;
}

}  // namespace orv::testing
