/*
 * Builds groups of threads that share one start routine and one argument block, wires them to
 * thread queues, and runs them. A group is made (thread_group_new or thread_group_new_multi), then
 * registered so its queues count its producers, consumers and threads, then started, joined and
 * freed in that order. thread_group_run and thread_group_run_pipeline go through this whole
 * sequence. Every thread of a group receives the same thread_args_t, so state kept per thread must
 * live elsewhere. The pipeline links one source thread, a set of workers and one sink thread
 * through two queues under one arbiter.
 */
#include "common/thread_group.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/memory.h"
#include "common/ryx_exit.h"

namespace {

thread_group_t *group_new(int32_t n, thread_start_fn start, thread_queue_t *input, int32_t input_count,
                          thread_queue_t **inputs, thread_queue_t *output, void *context) {
  auto *group = static_cast<thread_group_t *>(ryx_calloc(sizeof(thread_group_t)));
  group->thread_count = n;
  // A negative count gives an empty array, and start and join then loop zero times.
  group->threads = static_cast<pthread_t *>(ryx_calloc(sizeof(pthread_t) * static_cast<size_t>(n > 0 ? n : 0)));
  group->start = start;
  auto *args = static_cast<thread_args_t *>(ryx_calloc(sizeof(thread_args_t)));
  args->input = input;
  args->output = output;
  // The queue pointers are copied, so the caller's array (a local one in thread_group_new) need
  // not outlive the call.
  if (input_count > 0 && inputs != nullptr) {
    args->input_count = input_count;
    args->inputs = static_cast<thread_queue_t **>(ryx_malloc(sizeof(thread_queue_t *) * static_cast<size_t>(input_count)));
    for (int32_t i = 0; i < input_count; i++) args->inputs[i] = inputs[i];
  }
  args->context = context;
  group->args = args;
  return group;
}

// Every pipeline thread starts here: it tells the queue operations its role,
// then runs the group's start routine.
void *group_thread_main(void *p) {
  auto *group = static_cast<thread_group_t *>(p);
  thread_queue_set_thread_role(group->args->input_count, group->args->output != nullptr);
  return group->start(group->args);
}

}  // namespace

thread_group_t *thread_group_new(int32_t n, thread_start_fn start, thread_queue_t *input,
                                 thread_queue_t *output, void *context) {
  thread_queue_t *inputs[1] = {input};
  // args->input also keeps the single queue. A null input gives input_count 0, so such a group is
  // registered as a consumer of nothing.
  return group_new(n, start, input, input != nullptr ? 1 : 0, inputs, output, context);
}

thread_group_t *thread_group_new_multi(int32_t n, thread_start_fn start, int32_t input_count,
                                       thread_queue_t **inputs, thread_queue_t *output, void *context) {
  return group_new(n, start, nullptr, input_count, inputs, output, context);
}

void thread_group_register(thread_group_t *group) {
  thread_args_t *args = group->args;
  int32_t n = group->thread_count;
  // Each thread is counted once, on its output queue when it has one, else on its first input.
  // With workers = 4 in the pipeline, queues[0] gets 1 producer, 4 consumers and 1 thread, and
  // queues[1] gets 4 producers, 1 consumer and 5 threads.
  if (args->output != nullptr) {
    thread_queue_add_producers(args->output, n);
    thread_queue_add_threads(args->output, n);
  }
  for (int32_t i = 0; i < args->input_count; i++) thread_queue_add_consumers(args->inputs[i], n);
  if (args->input_count > 0 && args->output == nullptr) thread_queue_add_threads(args->inputs[0], n);
}

void thread_group_start(thread_group_t *group) {
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err != 0) {
    fprintf(stderr, "pthread_attr_init %d\n", err);
    ryx_exit(1);
  }
  err = pthread_attr_setstacksize(&attr, kThreadGroupStackSize);
  if (err != 0) {
    fprintf(stderr, "pthread_setstacksize %d\n", err);
    ryx_exit(1);
  }
  for (int32_t i = 0; i < group->thread_count; i++) {
    err = pthread_create(&group->threads[i], &attr, group_thread_main, group);
    // No room for the thread's stack, or no thread left under the
    // process's limits (both come back as EAGAIN).
    if (err == EAGAIN || err == ENOMEM) thread_group_start_failed(err);
    if (err != 0) {
      fprintf(stderr, "pthread_create %d\n", err);
      ryx_exit(1);
    }
  }
  // Reached only when every thread was created, since each failure above exits.
  pthread_attr_destroy(&attr);
}

void thread_group_start_failed(int error) {
  ryx_exit_claim();
  fprintf(stderr, "Could not start a thread: %s\n", strerror(error));
  ryx_exit(69);
}

void thread_group_join(thread_group_t *group) {
  // The threads' return values are discarded.
  for (int32_t i = 0; i < group->thread_count; i++) pthread_join(group->threads[i], nullptr);
}

thread_group_t *thread_group_free(thread_group_t *group) {
  if (group == nullptr) return nullptr;
  ryx_free(group->threads);
  if (group->args != nullptr) ryx_free(group->args->inputs);
  ryx_free(group->args);
  ryx_free(group);
  // Returns null so that a caller can clear its pointer in the same assignment.
  return nullptr;
}

void thread_group_run(int32_t n, thread_start_fn start, void *context) {
  // This group has no queues: registration adds nothing, and the threads share only context.
  thread_group_t *group = thread_group_new(n, start, nullptr, nullptr, context);
  thread_group_register(group);
  thread_group_start(group);
  thread_group_join(group);
  thread_group_free(group);
}

void thread_group_run_pipeline(int32_t workers, int32_t queue_capacity, thread_start_fn source,
                               thread_start_fn worker, thread_start_fn sink, void *context,
                               thread_arbiter_t **arbiter_slot) {
  thread_queue_t *queues[2] = {thread_queue_new(queue_capacity), thread_queue_new(queue_capacity)};
  *arbiter_slot = thread_arbiter_new(queues, 2, workers, 0);
  thread_group_t *sources = thread_group_new(1, source, nullptr, queues[0], context);
  thread_group_t *middle = thread_group_new(workers, worker, queues[0], queues[1], context);
  thread_group_t *sinks = thread_group_new(1, sink, queues[1], nullptr, context);
  thread_queue_reset(queues[0]);
  thread_queue_reset(queues[1]);
  // All three groups are registered, and the arbiter counts the threads, before any thread starts,
  // so no thread runs while the queue counts are still partial.
  thread_group_register(sources);
  thread_group_register(middle);
  thread_group_register(sinks);
  thread_arbiter_count_threads(*arbiter_slot);
  thread_group_start(sources);
  thread_group_start(middle);
  thread_group_start(sinks);
  // Joined from the sink back to the source. Every group is joined before any group or queue is
  // freed.
  thread_group_join(sinks);
  thread_group_join(middle);
  thread_group_join(sources);
  thread_group_free(sources);
  thread_group_free(middle);
  thread_group_free(sinks);
  thread_queue_free(queues[0]);
  thread_queue_free(queues[1]);
  *arbiter_slot = thread_arbiter_free(*arbiter_slot);
}
