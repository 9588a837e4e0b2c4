// The progress display thread: its lines while the work grows, the final
// line when the work completes, and an early stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/activity.h"
#include "fm/runtime/progress.h"

namespace {

// Output of a display thread, through a pipe that a thread of the test
// reads as the lines come, so that the test can wait for a line the display
// must show before it goes on (the display thread starts when it may).
class Capture {
 public:
  Capture() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_end_ = ends[0];
    file_ = fdopen(ends[1], "w");
    if (file_ == nullptr) throw std::runtime_error("fdopen failed");
    reader_ = std::thread([this] { read_all(); });
  }
  ~Capture() {
    finish();
    close(read_end_);
  }
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;
  FILE *file() { return file_; }

  // Waits until the output so far ends with text; false when it did not
  // within a minute (the display is then stuck or shows something else).
  bool ends_with_within_a_minute(const std::string &text) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
      return text_.size() >= text.size() && text_.compare(text_.size() - text.size(), text.size(), text) == 0;
    });
  }

  // Everything written; call once the display thread has been joined.
  std::string take() {
    finish();
    return text_;
  }

 private:
  void read_all() {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(read_end_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(buffer, static_cast<size_t>(got));
      changed_.notify_all();
    }
  }
  // Closes the write end, so that the reader meets the end, and joins it.
  void finish() {
    if (file_ != nullptr) fclose(file_);
    file_ = nullptr;
    if (reader_.joinable()) reader_.join();
  }

  int read_end_ = -1;
  FILE *file_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

std::vector<std::string> split_lines(std::string const &text) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      lines.push_back(current + c);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

TEST(Progress, RisingToCompletion) {
  Capture capture;
  RootActivity root;
  Activity *work = root.child(1.0, nullptr);
  Progress progress(capture.file(), &root);
  // The first pass sees the work untouched.
  ASSERT_TRUE(capture.ends_with_within_a_minute("Progress:    0.0 %\r"));
  for (int i = 0; i <= 400; i++) {
    work->set_fraction(i / 400.0 * 0.999);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  work->set_done();
  progress.stop();
  std::vector<std::string> lines = split_lines(capture.take());
  ASSERT_GE(lines.size(), 2u);
  ASSERT_LE(lines.size(), 1001u);
  EXPECT_EQ(lines.front(), "Progress:    0.0 %\r");
  EXPECT_EQ(lines.back(), "Progress:  100.0 %\n");
  double previous = -1;
  for (size_t i = 0; i + 1 < lines.size(); i++) {
    double value;
    ASSERT_EQ(sscanf(lines[i].c_str(), "Progress: %lf %%\r", &value), 1) << lines[i];
    ASSERT_EQ(lines[i].size(), 19u) << lines[i];
    ASSERT_EQ(lines[i].back(), '\r');
    // Each line shows at least 0.1 percentage point more than the last.
    EXPECT_GE(value, previous + 0.1 - 1e-9) << lines[i];
    previous = value;
  }
}

TEST(Progress, StoppedEarlyLeavesTheLastPercentage) {
  Capture capture;
  RootActivity root;
  root.fraction.store(0.42);
  Progress progress(capture.file(), &root);
  ASSERT_TRUE(capture.ends_with_within_a_minute("Progress:   42.0 %\r"));
  progress.stop();
  EXPECT_EQ(capture.take(), "Progress:   42.0 %\r");
}

TEST(Progress, AlreadyCompleteShowsOnlyTheFinalLine) {
  Capture capture;
  RootActivity root;
  root.set_done();
  {
    Progress progress(capture.file(), &root);
    // Leaves by itself after the line; the destructor joins.
    ASSERT_TRUE(capture.ends_with_within_a_minute("Progress:  100.0 %\n"));
  }
  EXPECT_EQ(capture.take(), "Progress:  100.0 %\n");
}

}  // namespace
