// What the read mapper does when memory runs out.
//
// Every allocation of the class-based code goes through operator new (the
// shared replacement of common/operator_new.cpp) or the fail-fast
// allocation of the common runtime, and every thread starts through
// OutOfMemory::start_thread. When the system cannot give the memory, the
// run cannot go on: the process prints "Out of memory allocating <n>
// bytes." on standard error and ends with status 69 through ryx_exit,
// which removes the temporary files and the unfinished outputs. A thread
// the system cannot start ends the run alike, with the message of every
// thread start of the suite ("Could not start a thread: <reason>",
// common/thread_group.h). That may happen on any thread; the first one to
// fail decides and the others wait for the end. No exception escapes to
// abort the process instead.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>

#include "common/thread_group.h"

class OutOfMemory {
 public:
  // Prints the message with the size that could not be had and ends the
  // process with status 69 (ryx_out_of_memory).
  [[noreturn]] static void fail(size_t bytes);

  // Starts a thread running f. A thread the system cannot start (no room
  // for its stack, or no thread left under the process's limits) ends the
  // process through thread_group_start_failed with the system's reason
  // (status 69).
  template <typename F>
  static std::thread start_thread(F &&f) {
    try {
      return std::thread(std::forward<F>(f));
    } catch (const std::system_error &e) {
      thread_group_start_failed(e.code().value());
    }
  }
};
