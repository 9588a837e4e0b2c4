// The file name "-" on a command line: standard input or standard output.
//
// Every program reads the same rule from here. Where an input may come
// through a pipe, "-" is standard input and is taken as /dev/stdin would be
// (a pipe read once into a temporary copy where the program needs one, a
// regular file read as it is); where an output may be a stream, "-" is
// standard output, written in place. Messages keep naming it "-", as the
// user gave it. Where the program needs a regular file, "-" is refused
// while the command line is read, with a message that says what it stands
// for. A file named "-" is never opened or created: one that exists in the
// working folder is left alone (./- still names it). A name that leads to a
// standard stream the program was started without ("-", /dev/stdin,
// /dev/fd/1 and the like; common/std_streams.h) is refused wherever it
// stands, naming that stream: it would read nothing or lose what is
// written. So is a name of another descriptor (/dev/fd/3) that was not open
// when the program started (common/inherited_fds.h): it would lead to
// nothing, or to a file the program itself opened on that number.
//
// Each program classifies every file name where it reads it
// (stdio_name_refusal, for streams too); the openers (stdio_name_open_input) and the
// start-of-run checks then look through stdio_name_input_path and
// stdio_name_output_path, so that the output-is-input checks compare what
// "-" really is.
#pragma once

// How a file name of the command line is used.
enum stdio_name_use_t {
  kStdioNameInputStream,   // an input that may be a pipe: "-" is standard input
  kStdioNameInputFile,     // an input that must be a regular file: "-" is refused
  kStdioNameOutputStream,  // an output that may be a stream: "-" is standard output
  kStdioNameOutputFile,    // an output that must be a regular file: "-" is refused
};

// 1 when name is "-", else 0 (also for null).
int stdio_name_is_dash(const char *name);

// The path to open or examine for an input named name: "/dev/stdin" for
// "-", else name itself.
const char *stdio_name_input_path(const char *name);

// Opens the input named name for reading with open's flags (O_RDONLY and
// the like) and returns the descriptor, or -1 with errno set. For "-" that
// is standard input: a regular file is opened anew at its start, through
// /dev/stdin, as often as asked; anything else (a pipe, a terminal, a
// socket) is descriptor 0 as it stands, duplicated (close on exec), since
// opening a named pipe again would wait for a writer that has gone.
int stdio_name_open_input(const char *name, int flags);

// The path to examine for an output named name: "/dev/stdout" for "-", else
// name itself. An output named "-" is written to the process's standard
// output as it is (common/output_file.h), never by opening this path, which
// would truncate a regular file standard output was appended to.
const char *stdio_name_output_path(const char *name);

// The descriptor of this process that name leads to: a standard stream (0,
// 1 or 2) or another descriptor the run inherited (3, 4 ...), else -1. "-"
// is standard input where used as an input and standard output where used
// as an output. Any other name is followed one link at a time, directories
// included, and leads to descriptor N when it reaches this process's entry
// for N in /proc ("/proc/<pid>/fd/N", also through a task folder), judged
// by its form whether N is open or not: so /dev/stdin, /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N and links to them do, while
// /dev/null named as such leads to none, even where it stands in for a
// closed stream (common/std_streams.h). Such a name gives N only while N is
// a descriptor the run inherited, still on the file it held then
// (inherited_fds_holds): a file the program opened itself on a number that
// was closed at the start is never what a name leads to, and a name of a
// descriptor not inherited gives -1, as one that cannot be followed to its
// end does.
int stdio_name_stream(const char *name, stdio_name_use_t use);

// Null when name may stand where it is used. For "-" where a regular file
// is needed, the usage message (without a line end) that refuses it, naming
// the option it followed:
//   "The file name - after <option> means standard input (/dev/stdin), which
//   cannot be read here: the file must be a regular file"
// and the same with standard output (/dev/stdout) and "written". For any
// name that leads to a standard stream closed when the program started
// (stdio_name_stream, common/std_streams.h), whatever the use:
//   "The file name <name> after <option> means standard input, which was
//   closed when the program started"
// (or standard output, standard error): reading it would give nothing and
// writing it would lose what is written. For a name that leads by its form
// to another descriptor (/dev/fd/3, /proc/self/fd/3, a link to one) that
// the run did not inherit (inherited_fds_holds), whatever the use:
//   "The file name <name> after <option> means descriptor 3, which was
//   closed when the program started"
// since it would lead to nothing, or to a file the program opened itself
// on that number. A null option (a file name that follows no option)
// leaves out " after <option>". The text lives in a buffer of the calling
// thread until its next call.
const char *stdio_name_refusal(const char *name, const char *option, stdio_name_use_t use);

// 1 when the output named output and the input named input are the same
// existing file, each name taken for what it stands for ("-" as standard
// output and standard input): writing the output would destroy the input.
// Else 0.
int stdio_name_output_is_input(const char *output, const char *input);
