// Standard streams that a run was started without.
//
// A process started with descriptor 0, 1 or 2 closed (">&-", "2>&-", "<&-",
// as some cron jobs, daemons and scripts start programs) hands that
// descriptor to the next file it opens: progress and warnings written to
// standard output or error would then land in an output or a temporary
// file, and "-" would read a file the program itself writes.
// std_streams_secure puts /dev/null on every closed one (readable for 0,
// writable for 1 and 2), so that no file of the run ever takes them, and
// remembers which were closed, so that "-" naming such a stream can be
// refused by name. It also takes note of the descriptors the run inherited
// (common/inherited_fds.h), since nothing of the program's own is open yet.
//
// Call it first thing in main, before anything is opened.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, then
// takes the note of inherited_fds_note. When /dev/null cannot be opened,
// ends the process with status 1 (saying why on standard error when that
// is open), since any file opened later could take the closed descriptor.
void std_streams_secure(void);

// 1 when descriptor fd (0, 1 or 2) was closed when std_streams_secure ran,
// else 0 (also before it ran and for any other descriptor).
int std_stream_was_closed(int fd);

// The name of standard stream fd in messages: "standard input",
// "standard output" or "standard error".
const char *std_stream_name(int fd);
