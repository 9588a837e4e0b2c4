// Why an assembly finds no result. Fragments grow from words of word-size
// bases, none of them N, that occur more than once in the reads of the
// files that build fragments (those under neither "-g ignore" nor "-p d");
// a run whose reads give none ends with one line on standard error,
// "No result found: <why>", naming those files, and status 1.
//
// Calling order: denovo_check_reads_hold_a_word before the words are
// counted, then, when fragment building wrote no fragment,
// denovo_fail_no_result. Both read the store in passes of their own.
#pragma once

#include <cstdint>
#include <string>

#include "denovo/app/denovo_options.h"
#include "denovo/reads/read_store.h"

// What the reads of the files that build fragments hold.
struct denovo_fragment_reads_t {
  int32_t used_files;     // entries whose reads build fragments
  int64_t read_count;     // their reads (a pair counts 2)
  int64_t longest;        // bases of the longest of them
  int64_t longest_clean;  // bases of the longest stretch of A, C, G and T in them
};

// Looks through every read of the store whose entry (of entry_count) has a
// non-zero use flag.
denovo_fragment_reads_t denovo_fragment_reads_scan(read_store_t *store, int32_t entry_count,
                                                   const int32_t *use_flags);

// The line that ends a run whose reads hold that at the word size, without
// line end: "No result found: " and the first reason that holds, naming
// the files of the entries that build fragments (the files of every entry
// when none does; past eight, a list ends with how many more there are):
//   "the reads of <files> are all under -g ignore or -p d, which build no fragments"
//   "the read file(s) <files> hold(s) no reads"
//   "the reads of <files> are all empty"
//   "the reads of <files> are all shorter than the word size <k> (the longest has <n> bases)"
//   "the reads of <files> are all N"
//   "the reads of <files> hold no stretch of <k> bases without N (the longest has <n> bases)"
// and, with words_counted set (the words were counted and none came out
// repeated), "no word of <k> bases occurs more than once in the reads of
// <files>". Without words_counted and with no other reason, "": the reads
// may still hold a repeated word.
std::string denovo_no_result_line(const denovo_options_t *options, const denovo_fragment_reads_t &reads,
                                  int32_t word_size, bool words_counted);

// Ends the run with its line when the reads that build fragments can hold
// no word of the word size; returns otherwise. The reads are looked through
// only when their number and length leave that possible.
void denovo_check_reads_hold_a_word(const denovo_options_t *options, read_store_t *store, int32_t word_size);

// Ends the run, whose fragment building wrote no fragment, with its line.
[[noreturn]] void denovo_fail_no_result(const denovo_options_t *options, read_store_t *store, int32_t word_size);
