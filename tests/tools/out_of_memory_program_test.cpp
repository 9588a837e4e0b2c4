// Every program under an address-space limit (RLIMIT_AS, ulimit -v): when
// memory runs out, at whatever stage and on whatever thread, the run ends
// with status 69 and one line on standard error, "Out of memory allocating
// <n> bytes." (or, when what could not be had is a thread's stack, "Could
// not start a thread: Resource temporarily unavailable"), removes its hidden
// outputs and temporary files, and leaves an earlier file under each
// output's name as it was. Never an abort, never status 1.
//
// The limit at which a stage fails depends on the machine (the size of the
// system's libraries, the number of processors and so of threads), so the
// limits are found, not fixed: a bisection finds the lowest limit (to the
// program's step) at which the run succeeds, then the run is repeated at
// the limits below it, step by step, each of which must fail and fail
// right. Each program's step and count of limits below the lowest make its
// table; the run must meet the allocation failure (not only thread starts)
// at least once, and at as many sizes as it has stages the limits reach.
//
// The programs run on one processor (the test pins itself to the one it
// is on, and they inherit that), so that their thread counts do not depend
// on the machine, and with one heap for all their threads (the C library's
// per-thread heaps each reserve 64 MiB of address space, in whatever order
// the threads first allocate, which would move the failing limit from one
// run to the next). Address-space limits and the sanitizers' shadow memory
// do not mix: the test is skipped in those builds.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "program_inputs.h"
#include "test_support.h"

namespace {

using ryx_test::dir_names;
using ryx_test::program_path;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::ScratchDir;
using ryx_test::write_file;

// Pins this process to the processor it runs on while the object lives;
// the programs it starts inherit the mask.
class OneProcessor {
 public:
  OneProcessor() {
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) throw std::runtime_error("sched_getaffinity failed");
    int processor = sched_getcpu();
    if (processor < 0 || processor >= CPU_SETSIZE || !CPU_ISSET(processor, &saved_)) {
      processor = 0;
      while (processor < CPU_SETSIZE && !CPU_ISSET(processor, &saved_)) processor++;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("sched_setaffinity failed");
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof saved_, &saved_); }
  OneProcessor(const OneProcessor &) = delete;
  OneProcessor &operator=(const OneProcessor &) = delete;

 private:
  cpu_set_t saved_;
};

// One program's row of the table.
struct Program {
  const char *name;
  // The words after the program's path; "{out}/" stands for the folder of
  // the outputs, "{in}/" for that of the inputs.
  std::vector<std::string> words;
  std::vector<std::string> outputs;  // the output names in the folder of the outputs
  long long step_kb;                 // the bisection's resolution and the step below the lowest limit
  int limits_below;                  // runs at the limits below the lowest that succeeds
  size_t stages;                     // distinct failed allocation sizes the runs must meet
};

void PrintTo(const Program &program, std::ostream *os) { *os << program.name; }

// What the runs of one program met.
struct Outcome {
  int failures = 0;             // runs that ended at an allocation that failed
  std::set<std::string> sizes;  // the sizes those allocations asked for
};

const long long kFloorKb = 4096;       // no program loads in 4 MiB
// Steps below the lowest limit found where a run may still succeed.
const int kSlackSteps = 2;
const long long kCeilingKb = 1 << 20;  // every program runs in 1 GiB

class LimitedRuns {
 public:
  LimitedRuns(const Program &program, const program_inputs::Inputs &in) : program_(program) {
    for (const std::string &word : program.words) {
      if (word.rfind("{out}/", 0) == 0)
        words_.push_back(out_.file(word.substr(6)));
      else if (word.rfind("{in}/", 0) == 0)
        words_.push_back(in.dir.file(word.substr(5)));
      else
        words_.push_back(word);
    }
    words_.insert(words_.begin(), program_path(program.name));
    expected_names_ = program.outputs;
    std::sort(expected_names_.begin(), expected_names_.end());
  }

  // Runs the program under limit_kb and checks the run; returns its status
  // (127 when it could not even load its libraries).
  int run(long long limit_kb) {
    SCOPED_TRACE(std::string(program_.name) + " under " + std::to_string(limit_kb) + " KiB");
    for (const std::string &name : program_.outputs) write_file(out_.file(name), "earlier " + name);
    const RunResult r = ryx_test::run_program_with_memory_limit(
        words_, limit_kb, {"TMPDIR=" + tmp_.path(), "MALLOC_ARENA_MAX=1"});
    // The system's loader could not map the program's libraries or its
    // first thread's data: the program never ran (none of it uses 127).
    if (r.status == 127) return 127;
    EXPECT_TRUE(dir_names(tmp_.path()).empty());
    EXPECT_EQ(dir_names(out_.path()), expected_names_);
    if (r.status == 0) {
      for (const std::string &name : program_.outputs) EXPECT_NE(read_file(out_.file(name)), "earlier " + name);
      return 0;
    }
    EXPECT_EQ(r.status, 69) << r.err;
    static const std::regex message(
        "^(Out of memory allocating ([0-9]+) bytes\\.|Could not start a thread: Resource temporarily unavailable)\n$");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(r.err, match, message)) << r.err;
    if (match.size() == 3 && match[2].matched) {
      outcome_.failures++;
      outcome_.sizes.insert(match[2].str());
    }
    for (const std::string &name : program_.outputs) EXPECT_EQ(read_file(out_.file(name)), "earlier " + name);
    return r.status;
  }

  // The bisection, then the limits below the lowest that succeeds.
  Outcome run_table() {
    long long low = kFloorKb, high = kCeilingKb;
    if (run(high) != 0) {
      ADD_FAILURE() << program_.name << " does not run in " << high << " KiB";
      return outcome_;
    }
    while (high - low > program_.step_kb) {
      const long long middle = low + (high - low) / 2 / program_.step_kb * program_.step_kb;
      if (run(middle == low ? low + program_.step_kb : middle) == 0)
        high = middle == low ? low + program_.step_kb : middle;
      else
        low = middle == low ? low + program_.step_kb : middle;
    }
    long long limit = high - program_.step_kb;
    for (int i = 0; i < program_.limits_below && limit > kFloorKb; i++, limit -= program_.step_kb) {
      const int status = run(limit);
      // Below this the program's own libraries no longer fit.
      if (status == 127) break;
      // A program's peak moves by a few hundred KiB from run to run with
      // the order its threads allocate in, so a run just below the lowest
      // limit found may still succeed (whole, as run checks); further
      // below, every run must fail.
      if (i < kSlackSteps && status == 0) continue;
      EXPECT_NE(status, 0) << program_.name << " ran under " << limit << " KiB, below the lowest limit found, "
                           << high << " KiB";
    }
    return outcome_;
  }

 private:
  const Program &program_;
  ScratchDir out_, tmp_;
  std::vector<std::string> words_;
  std::vector<std::string> expected_names_;
  Outcome outcome_;
};

class OutOfMemoryProgram : public testing::TestWithParam<Program> {};

// The shared inputs, and two whose memory grows past the thread stacks of
// a run on one processor: one record of 2 Mbp, which the reader holds
// whole, and 100000 tags of 30 bases, mostly distinct, for the counter.
struct LargerInputs : program_inputs::Inputs {
  LargerInputs() {
    program_inputs::Bases bases{11};
    write_file(dir.file("long.fa"), program_inputs::fasta("long", bases.take(2000000)));
    std::string tags;
    for (int i = 0; i < 100000; i++) tags += ">t\n" + bases.take(30) + "\n";
    write_file(dir.file("tags.fa"), tags);
  }
};

TEST_P(OutOfMemoryProgram, EndsWithStatus69AndLeavesTheEarlierOutputs) {
  if (ryx_test::kSanitized) GTEST_SKIP() << "address-space limits do not apply under the sanitizers";
  const Program &program = GetParam();
  const LargerInputs in;
  OneProcessor pinned;
  LimitedRuns runs(program, in);
  const Outcome outcome = runs.run_table();
  EXPECT_GE(outcome.failures, 1) << "no allocation failed";
  EXPECT_GE(outcome.sizes.size(), program.stages);
}

const Program kPrograms[] = {
    {"ryx_denovo",
     {"-o", "{out}/contigs.fa", "-f", "{out}/contigs.gff", "-e", "{out}/estimates.txt", "-p", "fb", "ss", "200",
      "300", "-q", "-i", "{in}/mates1.fq", "{in}/mates2.fq", "-q", "{in}/reads.fq"},
     {"contigs.fa", "contigs.gff", "estimates.txt"},
     512,
     24,
     2},
    {"ryx_refmap",
     {"-o", "{out}/out.nyr", "-d", "{in}/genome.fa", "-q", "{in}/reads.fq", "--no-progress"},
     {"out.nyr"},
     512,
     24,
     2},
    {"ryx_readalign",
     {"-d", "{in}/genome.idx", "-q", "{in}/reads.fq", "-o", "{out}/out.nyr", "--noprogress"},
     {"out.nyr"},
     512,
     24,
     1},
    {"ryx_merge", {"-o", "{out}/merged.nyr", "{in}/mapped.nyr", "{in}/mapped.nyr"}, {"merged.nyr"}, 256, 24, 2},
    {"ryx_pick", {"-f", "0.5", "-r", "3", "-o", "{out}/picked.fa", "{in}/long.fa"}, {"picked.fa"}, 256, 24, 2},
    {"ryx_tally", {"{in}/tags.fa"}, {}, 512, 24, 2},
    {"ryx_runstat", {"-l", "{out}/run.log", "-c", "/bin/true"}, {"run.log"}, 8, 32, 1},
};

INSTANTIATE_TEST_SUITE_P(EveryProgram, OutOfMemoryProgram, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program> &info) {
                           std::string name = info.param.name;
                           return name.substr(4);
                         });

}  // namespace
