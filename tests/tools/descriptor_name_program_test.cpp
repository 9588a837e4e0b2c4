// Names of descriptors (/dev/fd/N, /proc/self/fd/N) in every program.
//
// A name of a descriptor that was closed when the program started ("3>&-")
// is refused by name before any work, for every input and output of every
// program: status 1, the name and the descriptor in the message, and every
// file of the folder as it was (an earlier output keeps what it held, and
// nothing hidden is left beside it). By the time such a name is opened the
// program may have put a file of its own on that number (its output's
// temporary file, an input), which the name would otherwise reach.
//
// A descriptor the run was given for writing on a file whose folder has
// since been removed takes the output written in place by every output
// that may be a stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "tests/tools/program_inputs.h"

namespace descriptor_name_program {
namespace {

using ryx_test::dir_names;
using ryx_test::program_path;
using ryx_test::read_file;
using ryx_test::RunResult;
using ryx_test::shell_word;
using ryx_test::write_file;

// The number closed for every run, and the names that lead to it.
constexpr int kClosed = 3;
const char *const kNames[] = {"/dev/fd/3", "/proc/self/fd/3"};

// The inputs of every program, and an earlier output beside them.
struct Folder : program_inputs::FileKinds {
  std::string out;
  Folder() : FileKinds(17, 300) { write_file(out = dir.file("out"), "earlier\n"); }

  // Every name in the folder with the bytes of its file.
  std::vector<std::pair<std::string, std::string>> contents() const {
    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string &name : dir_names(dir.path())) found.emplace_back(name, read_file(dir.file(name)));
    return found;
  }
};

// One file option of a program: its words, with "@" where the name of the
// closed descriptor goes, and the option that name follows ("" for a file
// that follows none).
struct OptionCase {
  std::vector<std::string> words;
  std::string option;
};

std::string refusal(const std::string &name, const std::string &option) {
  return "The file name " + name + (option.empty() ? "" : " after " + option) + " means descriptor " +
         std::to_string(kClosed) + ", which was closed when the program started";
}

// Runs each case, the names of the closed descriptor taken in turn, in the
// folder as its working folder, and checks the refusal and that nothing
// changed.
void expect_refused(const Folder &f, const std::vector<OptionCase> &cases) {
  const auto before = f.contents();
  for (size_t k = 0; k < cases.size(); k++) {
    const OptionCase &c = cases[k];
    const char *name = kNames[k % std::size(kNames)];
    std::string command = "cd " + shell_word(f.dir.path()) + " && exec " + shell_word(program_path(c.words[0]));
    for (size_t i = 1; i < c.words.size(); i++) command += " " + shell_word(c.words[i] == "@" ? name : c.words[i]);
    SCOPED_TRACE(command);
    const RunResult r = ryx_test::run_program({"/bin/sh", "-c", command + " " + std::to_string(kClosed) + ">&-"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(refusal(name, c.option)), std::string::npos) << r.out << r.err;
    EXPECT_EQ(f.contents(), before);
  }
}

TEST(DescriptorNameProgram, DenovoRefusesAClosedDescriptorForEveryFile) {
  Folder f;
  const std::vector<std::string> paired = {"-p", "fb", "ss", "0", "500", "-q", "-i", f.mates1, f.mates2};
  const auto with_reads = [&](std::vector<std::string> words) {
    words.insert(words.begin(), "ryx_denovo");
    words.insert(words.end(), paired.begin(), paired.end());
    return words;
  };
  std::vector<OptionCase> cases = {
      {{"ryx_denovo", "-o", f.out, "-q", "@"}, "-q"},
      {{"ryx_denovo", "-o", f.out, "-q", f.reads, "@"}, "-q"},
      {{"ryx_denovo", "-o", f.out, "-p", "fb", "ss", "0", "500", "-q", "-i", "@", f.mates2}, "-i"},
      {{"ryx_denovo", "-o", f.out, "-p", "fb", "ss", "0", "500", "-q", "-i", f.mates1, "@"}, "-i"},
      {with_reads({"-o", "@"}), "-o"},
      {with_reads({"-o", f.out, "-f", "@"}), "-f"},
      {with_reads({"-o", f.out, "-e", "@"}), "-e"},
      {with_reads({"-o", f.out, "--reference", "@"}), "--reference"},
      {with_reads({"-o", f.out, "--memoryusage", "@"}), "--memoryusage"},
      {with_reads({"-o", f.out, "--savegraph", "@"}), "--savegraph"},
  };
  for (const char *option : {"--savefragments", "--savereads", "--saveinitialgraph", "--savereadgraph",
                             "--savepairedgraph"}) {
    cases.push_back({with_reads({"-o", f.out, option, "@"}), option});
  }
  for (const char *option : {"--loadfragments", "--loadreads", "--loadinitialgraph", "--loadreadgraph",
                             "--loadpairedgraph"}) {
    cases.push_back({with_reads({"-o", f.out, option, "@"}), option});
  }
  expect_refused(f, cases);
}

// The file options both mappers take: references, reads, each file of an
// interleaved pair, and the mapping output.
std::vector<OptionCase> mapper_cases(const Folder &f, const std::string &program) {
  const std::vector<std::string> pair = {"-q", "-p", "fb", "ss", "0", "500", "-i"};
  const auto with_pair = [&](const std::string &first, const std::string &second) {
    std::vector<std::string> words = {program, "-d", f.genome};
    words.insert(words.end(), pair.begin(), pair.end());
    words.insert(words.end(), {first, second, "-o", f.out});
    return words;
  };
  return {
      {{program, "-d", "@", "-q", f.reads, "-o", f.out}, "-d"},
      {{program, "-d", f.genome, "-q", "@", "-o", f.out}, "-q"},
      {with_pair("@", f.mates2), "-i"},
      {with_pair(f.mates1, "@"), "-i"},
      {{program, "-d", f.genome, "-q", f.reads, "-o", "@"}, "-o"},
  };
}

TEST(DescriptorNameProgram, RefmapRefusesAClosedDescriptorForEveryFile) {
  Folder f;
  expect_refused(f, mapper_cases(f, "ryx_refmap"));
}

TEST(DescriptorNameProgram, ReadalignRefusesAClosedDescriptorForEveryFile) {
  Folder f;
  std::vector<OptionCase> cases = mapper_cases(f, "ryx_readalign");
  cases.push_back({{"ryx_readalign", "-d", f.genome, "-n", "@", "-q", f.reads, "-o", f.out}, "-n"});
  expect_refused(f, cases);
}

TEST(DescriptorNameProgram, ToolsRefuseAClosedDescriptorForEveryFile) {
  Folder f;
  const std::string marker = f.dir.file("ran");  // made by the command of ryx_runstat when it runs
  expect_refused(f, {
                        {{"ryx_pick", "-f", "0.5", "-o", f.out, "@"}, ""},
                        {{"ryx_pick", "-f", "0.5", "-o", f.out, "-i", "@", f.mates2}, "-i"},
                        {{"ryx_pick", "-f", "0.5", "-o", f.out, "-i", f.mates1, "@"}, "-i"},
                        {{"ryx_pick", "-f", "0.5", "-q", f.out, "-s", "@", f.fasta}, "-s"},
                        {{"ryx_pick", "-f", "0.5", "-o", "@", f.reads}, "-o"},
                        {{"ryx_pick", "-f", "0.5", "-q", "@", f.reads}, "-q"},
                        {{"ryx_merge", "-o", f.out, f.a, "@"}, ""},
                        {{"ryx_merge", "-o", "@", f.a, f.b}, "-o"},
                        {{"ryx_tally", "-m", "1", "@"}, ""},
                        {{"ryx_runstat", "-l", "@", "-c", "/bin/sh", "-c", "touch " + shell_word(marker)}, "-l"},
                        {{"ryx_runstat", "-l", f.out, "-c", "@"}, "-c"},
                    });
}

// Descriptor 3 appended to a file whose folder was removed before the
// program started: the index of ryx_readalign, the reads of ryx_pick and
// the log of ryx_runstat, named /dev/fd/3, are appended to that file in
// place, as they would be to a file that still has a name.
TEST(DescriptorNameProgram, StreamOutputsWriteADescriptorWhoseFolderWasRemoved) {
  Folder f;
  const std::string index = f.dir.file("genome.idx"), picked = f.dir.file("picked.fq");
  RunResult r = ryx_test::run_tool("ryx_readalign", {"-d", f.genome, "-n", index, "--noprogress"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = ryx_test::run_tool("ryx_pick", {"-f", "0.5", "-r", "7", "-q", picked, f.reads});
  ASSERT_EQ(r.status, 0) << r.err;
  struct Case {
    std::vector<std::string> words;
    std::string expected;  // what the file holds after "earlier\n"; "" for a log, checked by its last line
  } cases[] = {
      {{program_path("ryx_readalign"), "-d", f.genome, "-n", "/dev/fd/3", "--noprogress"}, read_file(index)},
      {{program_path("ryx_pick"), "-f", "0.5", "-r", "7", "-q", "/dev/fd/3", f.reads}, read_file(picked)},
      {{program_path("ryx_runstat"), "-l", "/dev/fd/3", "-c", "/bin/true"}, ""},
  };
  ASSERT_FALSE(cases[0].expected.empty());
  ASSERT_FALSE(cases[1].expected.empty());
  const std::vector<std::string> names = dir_names(f.dir.path());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words[0]);
    const std::string folder = f.dir.file("gone");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string file = folder + "/sink";
    write_file(file, "earlier\n");
    // The test keeps the file open to read it once it has no name; the
    // descriptor that writes it goes to the program as its descriptor 3.
    const int reader = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const int writer = open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    r = ryx_test::run_program_redirected(c.words, " 3>&" + std::to_string(writer));
    close(writer);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string held = read_file("/proc/self/fd/" + std::to_string(reader));
    close(reader);
    ASSERT_EQ(held.substr(0, 8), "earlier\n");
    if (c.expected.empty()) {
      EXPECT_NE(held.find("exitcode = 0\n"), std::string::npos) << held;
    } else {
      EXPECT_TRUE(held.substr(8) == c.expected) << "the file holds " << held.size() << " bytes";
    }
    // Nothing was made in its place, nor beside the inputs.
    EXPECT_EQ(dir_names(f.dir.path()), names);
  }
}

}  // namespace
}  // namespace descriptor_name_program
