// GenBank reader: realistic multi-record files on every path, the terminator
// scanner across block borders, and the refusals, alike on every path.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "seq_read_paths.h"
#include "seqio/seq_db.h"
#include "seqio/seq_format.h"
#include "seqio/seq_record.h"
#include "test_support.h"

namespace {

using ryx_test::ScratchDir;
using seqio_test::Rec;

constexpr uint32_t kMask = kSeqMaskReferences;

// "LOCUS", the name in columns 12 to 27, the length right-aligned in
// columns 29 to 39.
std::string locus(const std::string &name, long long length, const std::string &eol = "\n") {
  char line[128];
  snprintf(line, sizeof line, "LOCUS       %-16s %11lld bp    DNA     linear   PLN 01-JAN-2000", name.c_str(), length);
  return line + eol;
}

// The older LOCUS layout: the name in columns 12 to 21, the length
// right-aligned in columns 22 to 28, the unit in columns 30 and 31, then
// the molecule type, the division and the date at their own columns.
std::string old_locus(const std::string &name, long long length, const char *unit = "bp",
                      const std::string &eol = "\n") {
  char line[128];
  snprintf(line, sizeof line, "LOCUS       %-10s%7lld %s    DNA             PLN       02-MAR-1992", name.c_str(),
           length, unit);
  return line + eol;
}

// ORIGIN lines: the position right-aligned in columns 0 to 8, then groups of
// ten residues, sixty per line.
std::string origin(const std::string &residues, const std::string &eol = "\n") {
  std::string out;
  for (size_t i = 0; i < residues.size(); i += 60) {
    char number[32];
    snprintf(number, sizeof number, "%9zu", i + 1);
    out += number;
    for (size_t k = i; k < residues.size() && k < i + 60; k += 10) out += " " + residues.substr(k, 10);
    out += eol;
  }
  return out;
}

std::string residues(size_t n, uint32_t seed) {
  std::string out(n, 'a');
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    out[i] = "acgtn"[(seed >> 16) % 5];
  }
  return out;
}

const char *kFeatures =
    "FEATURES             Location/Qualifiers\n"
    "     source          1..40\n"
    "                     /organism=\"Test organism\"\n"
    "                     /mol_type=\"genomic DNA\"\n"
    "     gene            5..30\n"
    "                     /gene=\"abc\"\n";

Rec rec(const std::string &name, const std::string &residues) { return {name, residues, false, ""}; }

// Every reader path refuses the file at path with message ("%s" standing
// for the path) and status 1.
void expect_refused_on_every_path(const std::string &path, std::string message) {
  message.replace(message.find("%s"), 2, path);
  const auto expected = testing::Eq(message + "\n");
  EXPECT_EXIT(seqio_test::read_db(path, 0, kMask, false, false), testing::ExitedWithCode(1), expected);
  EXPECT_EXIT(seqio_test::read_for_each(path, 0, kMask, false), testing::ExitedWithCode(1), expected);
  EXPECT_EXIT(seqio_test::read_pull(path, 0, kMask, false), testing::ExitedWithCode(1), expected);
}

TEST(GenbankReader, MultiRecordFilesOnEveryPath) {
  const std::string s1 = residues(40, 1);
  const std::string s2 = residues(130, 2);
  const std::string s4 = residues(61, 4);
  std::string text = locus("AB000001", 40) + "DEFINITION  Test sequence one.\nACCESSION   AB000001\n" + kFeatures +
                     "ORIGIN      \n" + origin(s1) + "//\n";
  text += "\n   \n\n";  // blank lines, one of spaces, between records
  // CRLF lines, an ORIGIN line with text after it, a blank line before "//".
  text += locus("CRLF_REC", 130, "\r\n") + "DEFINITION  Second.\r\nORIGIN      chromosome 2\r\n" + origin(s2, "\r\n") +
          "\r\n//\r\n";
  // A record of length 0, and a last record whose "//" has trailing blanks
  // and no line feed after blank lines at the end of the file.
  text += locus("EMPTY", 0) + "ORIGIN\n//\n";
  // A name that runs past column 30: the length follows it.
  const std::string s3 = residues(12, 3);
  text += "LOCUS       NZ_ABCDEFGH01000000123 12 bp    DNA     linear   CON 01-JAN-2020\nORIGIN\n" + origin(s3) +
          "//\n";
  text += locus("LAST", 61) + kFeatures + "ORIGIN\n" + origin(s4) + "// \n\n \n";
  const std::vector<Rec> want = {rec("AB000001", s1), rec("CRLF_REC", s2), rec("EMPTY", ""),
                                 rec("NZ_ABCDEFGH01000000123", s3), rec("LAST", s4)};
  ScratchDir dir;
  for (bool gz : {false, true}) {
    SCOPED_TRACE(gz ? "gzip" : "plain");
    const std::string path = dir.file("genbank");
    seqio_test::write_maybe_gzip(path, text, gz);
    seqio_test::expect_four_paths(path, 0, kMask, false, want);
    seq_db_t *db = seq_db_open(path.c_str(), 2, kMask, 1, 0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->sequence_count, 5);
    EXPECT_EQ(db->residue_count, 40 + 130 + 12 + 61);
    EXPECT_EQ(db->get_qualities, nullptr);
    seq_db_free(db);
  }
}

// The length is the word before the first "bp" or "aa" after the name,
// wherever the layout puts it; a LOCUS line without that word gives no
// length, and its record holds whatever residues it has. Each case follows
// a good record, alike on every path.
TEST(GenbankReader, LocusLayoutsOnEveryPath) {
  const std::string ok = locus("OK", 10) + "ORIGIN\n" + origin("acgtacgtac") + "//\n";
  const std::string s12 = residues(12, 5);
  const std::string s75 = residues(75, 6);
  struct Case {
    const char *name;
    std::string locus;  // the LOCUS line, line end included
    std::string residues;
    const char *record_name;
    const char *eol;
  };
  const Case cases[] = {
      {"current layout", locus("CURRENT", 75), s75, "CURRENT", "\n"},
      {"older layout", old_locus("OLDER", 75), s75, "OLDER", "\n"},
      {"older layout, CRLF", old_locus("OLDCRLF", 12, "bp", "\r\n"), s12, "OLDCRLF", "\r\n"},
      {"older layout, length of one digit", old_locus("ONE", 7), "acgtacg", "ONE", "\n"},
      {"older layout, a long name pushes the length right",
       "LOCUS       NT_000001234 75 bp    DNA             CON       16-OCT-2001\n", s75, "NT_000001234", "\n"},
      {"circular without a date, CRLF", "LOCUS       PCIRC          12 bp    DNA   circular            \r\n", s12,
       "PCIRC", "\r\n"},
      {"protein, older layout", old_locus("PROT", 12, "aa"), "mkvlaaglwwqh", "PROT", "\n"},
      {"protein, current layout", "LOCUS       NP_000001                 12 aa            linear   PRI 18-DEC-2001\n",
       "MKVLAAGLWWQH", "NP_000001", "\n"},
      {"a signed length", "LOCUS       PLUS                      +12 bp    DNA\n", s12, "PLUS", "\n"},
      {"only the first unit counts", "LOCUS       TWICE          12 bp    99 aa\n", s12, "TWICE", "\n"},
      // No unit word: the record holds what it holds.
      {"no length at all", "LOCUS       NOLENGTH\n", s75, "NOLENGTH", "\n"},
      {"a number without a unit", "LOCUS       BARE                      40\n", s12, "BARE", "\n"},
      {"a count of records instead of residues",
       "LOCUS       ABCD01000000            3714 rc    DNA     linear   ENV 26-FEB-2018\n", "", "ABCD01000000", "\n"},
      {"a unit joined to its number", "LOCUS       JOINED       12bp    DNA\n", s75, "JOINED", "\n"},
      // The name keeps its column: after a tab it starts inside "bp".
      {"LOCUS with a tab", "LOCUS\tTAB 4 bp\n", "acgt", "bp", "\n"},
      {"a LOCUS line that ends before the name", "LOCUS\n", "acgt", "", "\n"},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string eol = c.eol;
    const std::string text = ok + c.locus + "DEFINITION  A case." + eol + "ORIGIN" + eol + origin(c.residues, eol) +
                             "//" + eol;
    const std::string path = dir.file("layout.gb");
    ryx_test::write_file(path, text);
    seqio_test::expect_four_paths(path, 0, kMask, false, {rec("OK", "acgtacgtac"), rec(c.record_name, c.residues)});
  }
}

// The scanner carries its state over block borders: records whose "//"
// line is cut by a border, or that end right at one.
TEST(GenbankReader, TerminatorAcrossBlockBorders) {
  const std::string s1 = residues(300, 7);
  const std::string s2 = residues(77, 8);
  struct Case {
    const char *name;
    int64_t where;  // offset in the "//\n" line, or after it, of the first byte of block 2
    const char *between;
  };
  const Case cases[] = {
      {"between the slashes", 1, ""},
      {"before the line feed", 2, ""},
      {"next record at the border", 3, ""},
      {"blank lines across the border", 4, "\n\n\n"},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = locus("FIRST", 300) + "DEFINITION  ";
    const std::string tail = "\nORIGIN\n" + origin(s1);
    // The DEFINITION text pads the record so that its "//" starts where
    // the case wants it.
    const int64_t pad = kSeqBlockSize - c.where - static_cast<int64_t>(head.size() + tail.size());
    const std::string text = head + std::string(static_cast<size_t>(pad), 'x') + tail + "//\n" + c.between +
                             locus("SECOND", 77) + "ORIGIN\n" + origin(s2) + "//\n";
    const std::string path = dir.file("border.gb");
    ryx_test::write_file(path, text);
    seqio_test::expect_four_paths(path, 0, kMask, false, {rec("FIRST", s1), rec("SECOND", s2)});
  }
}

// Every refusal, with the record it names, alike on the database path and
// on both streaming paths (the splitter checks what the record reader
// checks); %s stands for the path.
TEST(GenbankReader, RefusalsOnEveryPath) {
  const std::string ok = locus("OK", 10) + "ORIGIN\n" + origin("acgtacgtac") + "//\n";
  const std::string s40 = residues(40, 3);
  const char *kNoLength = "GenBank format error in file %s, record 2: the LOCUS line gives no sequence length.";
  const char *kShorter = "GenBank format error in file %s, record 2: the sequence is shorter than its LOCUS line says.";
  const char *kLonger = "GenBank format error in file %s, record 2: the sequence is longer than its LOCUS line says.";
  const char *kBadByte = "GenBank format error in file %s, record 2: a byte that cannot belong to a sequence.";
  const char *kCut = "GenBank format error EOF in file %s, record 2: the file ends inside the record.";
  std::string with_nul = origin(s40);
  with_nul[20] = '\0';
  struct Case {
    const char *name;
    std::string text;
    const char *message;
  };
  const Case cases[] = {
      {"a unit right after the name", ok + "LOCUS       NOLENGTH bp\nORIGIN\n        1 acgt\n//\n", kNoLength},
      {"a word before the unit that is no number", ok + "LOCUS       WORD       4a bp\nORIGIN\n        1 acgt\n//\n",
       kNoLength},
      {"a sign without digits", ok + "LOCUS       SIGN       - bp\nORIGIN\n        1 acgt\n//\n", kNoLength},
      {"negative length", ok + locus("NEG", -5) + "ORIGIN\n        1 acgt\n//\n", kNoLength},
      {"negative length, older layout", ok + old_locus("NEG", -5) + "ORIGIN\n        1 acgt\n//\n", kNoLength},
      {"length beyond 31 bits", ok + locus("HUGE", 99999999999LL) + "ORIGIN\n        1 acgt\n//\n", kNoLength},
      {"fewer residues than declared", ok + locus("SHORT", 50) + "ORIGIN\n" + origin(s40) + "//\n", kShorter},
      {"fewer residues than declared, older layout", ok + old_locus("SHORT", 41) + "ORIGIN\n" + origin(s40) + "//\n",
       kShorter},
      {"fewer residues than declared, older layout, CRLF",
       ok + old_locus("SHORT", 41, "bp", "\r\n") + "ORIGIN\r\n" + origin(s40, "\r\n") + "//\r\n", kShorter},
      {"more residues than declared, older layout", ok + old_locus("LONG", 39) + "ORIGIN\n" + origin(s40) + "//\n",
       kLonger},
      {"more residues than declared, protein", ok + old_locus("PROT", 3, "aa") + "ORIGIN\n        1 mkvl\n//\n",
       kLonger},
      {"an ORIGIN line without residues", ok + locus("BARE", 10) + "ORIGIN\n//\n", kShorter},
      {"no ORIGIN line", ok + locus("NOORIGIN", 10) + "FEATURES\n//\n", kShorter},
      {"more residues than declared", ok + locus("LONG", 30) + "ORIGIN\n" + origin(s40) + "//\n", kLonger},
      {"NUL in the sequence", ok + locus("NUL", 40) + "ORIGIN\n" + with_nul + "//\n", kBadByte},
      {"a byte above 0x7F in the sequence", ok + locus("HIGH", 4) + "ORIGIN\n        1 ac\xc3\xa9gt\n//\n", kBadByte},
      {"punctuation in the sequence", ok + locus("PUNCT", 4) + "ORIGIN\n        1 ac;gt\n//\n", kBadByte},
      {"a slash line that is no terminator", ok + locus("SLASH", 4) + "ORIGIN\n        1 acgt\n//x\n", kBadByte},
      {"cut inside the sequence", ok + locus("CUT", 40) + "ORIGIN\n" + origin(s40.substr(0, 33)), kCut},
      {"cut inside the LOCUS line", ok + "LOCUS       CUT", kCut},
      {"cut before ORIGIN", ok + locus("CUT", 4) + "DEFINITION  cut.\n", kCut},
      {"text that is no record", ok + "JUNK\n",
       "GenBank format error in file %s, record 2: a record does not start with its header line."},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("bad.gb");
    ryx_test::write_file(path, c.text);
    expect_refused_on_every_path(path, c.message);
  }
}

// Reads a file on all four paths and names on standard error each path
// whose records are not the records wanted; returns how many.
int differences(const std::string &path, const std::vector<Rec> &want) {
  const std::pair<const char *, std::vector<Rec>> ways[] = {
      {"database in order", seqio_test::read_db(path, 0, kMask, false, false)},
      {"database shuffled", seqio_test::read_db(path, 0, kMask, false, true)},
      {"seq_for_each", seqio_test::read_for_each(path, 0, kMask, false)},
      {"pull reader", seqio_test::read_pull(path, 0, kMask, false)},
  };
  int count = 0;
  for (const auto &[way, got] : ways) {
    if (got == want) continue;
    fprintf(stderr, "%s, %s: %zu records, not the %zu wanted\n", path.c_str(), way, got.size(), want.size());
    count++;
  }
  return count;
}

// The last record of a file may lack its "//" line: it is read whole when
// its sequence part holds every residue its LOCUS line gives, alike on
// every path and compressed, and gives the records the same file gives
// with the end line. Without a length, with fewer residues or before its
// ORIGIN line it is cut, as before; a next record or residues beyond the
// length are refused as when the end line is there.
TEST(GenbankReader, LastRecordWithoutEndLine) {
  const std::string ok = locus("OK", 10) + "ORIGIN\n" + origin("acgtacgtac") + "//\n";
  const std::string s61 = residues(61, 9);
  // Longer than a block: the streaming paths hold it across several reads
  // and check it only at the end of the input.
  const std::string big = residues(static_cast<size_t>(kSeqBlockSize) + 5000, 10);
  std::string unended = origin(s61);
  unended.pop_back();  // the last sequence line without its line feed
  const char *kCut = "GenBank format error EOF in file %s, record 2: the file ends inside the record.";
  const char *kLonger = "GenBank format error in file %s, record 2: the sequence is longer than its LOCUS line says.";
  auto after_ok = [](const Rec &last) { return std::vector<Rec>{rec("OK", "acgtacgtac"), last}; };
  struct Case {
    const char *name;
    std::string before;     // the records before the last one, whole
    std::string last;       // the last record, up to where its "//" line would be
    std::string after;      // what follows it to the end of the file
    std::vector<Rec> want;  // the records read, when they are
    const char *message;    // else the refusal; %s stands for the path
  };
  const Case cases[] = {
      {"after the last sequence line", ok, locus("LAST", 61) + kFeatures + "ORIGIN\n" + origin(s61), "",
       after_ok(rec("LAST", s61)), nullptr},
      {"the last sequence line without its line feed", ok, locus("LAST", 61) + "ORIGIN\n" + unended, "",
       after_ok(rec("LAST", s61)), nullptr},
      {"blank lines at the end", ok, locus("LAST", 61) + "ORIGIN\n" + origin(s61), "\n\n   \n\t\n",
       after_ok(rec("LAST", s61)), nullptr},
      {"CRLF lines", ok, locus("LAST", 61, "\r\n") + "ORIGIN      \r\n" + origin(s61, "\r\n"), "\r\n\r\n",
       after_ok(rec("LAST", s61)), nullptr},
      {"the only record, older layout", "", old_locus("ONLY", 61) + "ORIGIN\n" + origin(s61), "", {rec("ONLY", s61)},
       nullptr},
      {"a protein record", ok, old_locus("PROT", 12, "aa") + "ORIGIN\n        1 mkvlaaglww qh\n", "",
       after_ok(rec("PROT", "mkvlaaglwwqh")), nullptr},
      {"a record longer than a block", ok, locus("BIG", static_cast<long long>(big.size())) + "ORIGIN\n" + origin(big),
       "", after_ok(rec("BIG", big)), nullptr},
      {"length 0 after its ORIGIN line", ok, locus("EMPTY", 0) + "ORIGIN\n", "\n", after_ok(rec("EMPTY", "")),
       nullptr},
      {"length 0, the ORIGIN line without its line feed", ok, locus("EMPTY", 0) + "ORIGIN", "",
       after_ok(rec("EMPTY", "")), nullptr},
      {"the end line cut after its first slash", ok, locus("LAST", 61) + "ORIGIN\n" + origin(s61) + "/", "",
       after_ok(rec("LAST", s61)), nullptr},
      // Cut: nothing shows that the rest of the sequence is there.
      {"one residue short", ok, locus("SHORT", 62) + "ORIGIN\n" + origin(s61), "", {}, kCut},
      {"one residue short, CRLF and blank lines", ok, locus("SHORT", 62, "\r\n") + "ORIGIN\r\n" + origin(s61, "\r\n"),
       "\r\n\r\n", {}, kCut},
      {"no length on the LOCUS line", ok, "LOCUS       NOLENGTH\nORIGIN\n" + origin(s61), "", {}, kCut},
      {"length 0 without an ORIGIN line", ok, locus("EMPTY", 0) + "DEFINITION  Nothing yet.\n", "", {}, kCut},
      {"length 0, cut inside the ORIGIN word", ok, locus("EMPTY", 0) + "ORIG", "", {}, kCut},
      {"cut after the LOCUS line", ok, locus("LAST", 61), "", {}, kCut},
      // The end line missing between two records: the next LOCUS line
      // lands in the sequence, beyond its length.
      {"a next record right after the sequence", ok, locus("MID", 61) + "ORIGIN\n" + origin(s61),
       locus("NEXT", 4) + "ORIGIN\n        1 acgt\n//\n", {}, kLonger},
      {"more residues than the length", ok, locus("LONG", 60) + "ORIGIN\n" + origin(s61), "", {}, kLonger},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    for (bool gz : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (gz ? ", gzip" : ""));
      const std::string path = dir.file(gz ? "last.gb.gz" : "last.gb");
      seqio_test::write_maybe_gzip(path, c.before + c.last + c.after, gz);
      if (c.message == nullptr) {
        // The same file with its end line.
        std::string body = c.last;
        if (body.back() == '/') body.pop_back();
        if (body.back() != '\n') body += "\n";
        const std::string ended = dir.file(gz ? "ended.gb.gz" : "ended.gb");
        seqio_test::write_maybe_gzip(ended, c.before + body + "//\n" + c.after, gz);
        // Read in a child, where a refusal cannot end this test program:
        // every way of reading either file gives the records wanted.
        EXPECT_EXIT(exit(differences(path, c.want) + differences(ended, c.want)), testing::ExitedWithCode(0), "^$");
        continue;
      }
      expect_refused_on_every_path(path, c.message);
    }
  }
}

}  // namespace
