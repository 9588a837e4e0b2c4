// A signal timed to the moment a program commits its outputs, for the
// end-to-end tests of outputs that appear together: the test watches the
// outputs' directory (inotify) and acts as soon as the program finishes
// its first hidden output or moves the first output to its name.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace ryx_test {

// The moment of the commit that the signal is timed to.
enum class CommitMoment {
  kFirstFinished,  // a hidden output (".<name>.XXXXXX") of the names closed after writing
  kFirstMoved,     // one of the names moved into place
};

// A signal and the moment of the commit it is timed to.
struct CommitSignal {
  CommitMoment moment;
  int signal_number;
};

// The cases every program with several outputs is tried with: the
// requests to stop and a user and a timer signal, as the first output is
// finished and as the first is moved.
inline const std::vector<CommitSignal> kCommitSignals = {
    {CommitMoment::kFirstFinished, SIGTERM}, {CommitMoment::kFirstMoved, SIGTERM},
    {CommitMoment::kFirstMoved, SIGINT},     {CommitMoment::kFirstMoved, SIGHUP},
    {CommitMoment::kFirstFinished, SIGUSR1}, {CommitMoment::kFirstMoved, SIGUSR1},
    {CommitMoment::kFirstMoved, SIGALRM},
};

// Expects the outputs at paths to be all earlier (each holding "earlier "
// and its name from names) or all new (each holding its text of fresh),
// never a mix; all new when the run ended well (status 0).
inline void expect_all_earlier_or_all_new(const std::vector<std::string> &paths, const std::vector<std::string> &names,
                                          const std::vector<std::string> &fresh, int status) {
  const size_t n = paths.size();
  size_t earlier = 0, renewed = 0;
  for (size_t i = 0; i < n; i++) {
    const std::string text = read_file(paths[i]);
    earlier += text == "earlier " + names[i] ? 1 : 0;
    renewed += text == fresh[i] ? 1 : 0;
  }
  EXPECT_TRUE(earlier == n || renewed == n) << earlier << " earlier and " << renewed << " new outputs of " << n;
  if (status == 0) {
    EXPECT_EQ(renewed, n);
  }
}

// True when the inotify event names an output of names at the moment.
inline bool commit_event_matches(const inotify_event &event, const std::vector<std::string> &names,
                                 CommitMoment moment) {
  if (event.len == 0) return false;
  const std::string name = event.name;
  for (const std::string &output : names) {
    if (moment == CommitMoment::kFirstMoved && (event.mask & IN_MOVED_TO) != 0 && name == output) return true;
    if (moment == CommitMoment::kFirstFinished && (event.mask & IN_CLOSE_WRITE) != 0 &&
        name.rfind("." + output + ".", 0) == 0)
      return true;
  }
  return false;
}

// Runs argv[0] (a path) with the arguments and extra_env, its standard
// output on /dev/null and its standard error in err_path. At the moment,
// seen among the files of dir named by names, the program is sent
// signal_number, which meets it at that point of its commit or, when the
// test saw the moment late, after it. Returns the status as run_program does; a program that
// ends before the moment comes is reported as it ended, unsignalled.
inline int run_and_signal_at_commit(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                                    const std::string &dir, const std::vector<std::string> &names, CommitMoment moment,
                                    int signal_number, const std::string &err_path) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) throw std::runtime_error(std::string("inotify_init1: ") + strerror(errno));
  if (inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    close(watch);
    throw std::runtime_error("inotify_add_watch " + dir + ": " + strerror(errno));
  }
  // Waits up to 50 ms a call for the events, so that the program's end is
  // still noticed between them.
  auto at_moment = [&] {
    pollfd ready = {watch, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) return false;
    alignas(inotify_event) char buffer[16384];
    const ssize_t got = read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < got;) {
      const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
      if (commit_event_matches(*event, names, moment)) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return false;
  };
  // The signal alone: a SIGCONT after a SIGSTOP would also discard the stop
  // that a sanitizer's leak checker sends each thread it suspends, should
  // the program be in its exit handlers by then, and leave it waiting for
  // that stop for good.
  auto signal_there = [signal_number](int pid) { kill(pid, signal_number); };
  ActStreams streams;
  streams.err = err_path;
  const int status = run_and_act(argv, extra_env, at_moment, signal_there, streams);
  close(watch);
  return status;
}

}  // namespace ryx_test
