// The refusals of paired input whose records do not come in whole pairs.
//
// Every reader that pairs records (the streaming parser, the pull reader,
// the database fallback of seq_for_each, the read-file lists of a mapping
// run) and every program that checks its paired files itself ends through
// these two calls, so a broken pair reads the same from every program and
// names the file or files it was found in.
#pragma once

// A file whose consecutive records are pairs holds an odd number of them:
// prints "Error: odd number of sequences in paired file %s\n" with path on
// standard error and ends the process with status 1.
[[noreturn]] void pair_count_odd(const char *path);

// The two files of a pair hold different numbers of records: prints
// "Interleaved databases should have the same number of sequences: %s and
// %s\n" with both paths on standard error and ends the process with
// status 1.
[[noreturn]] void pair_count_unequal(const char *path1, const char *path2);
