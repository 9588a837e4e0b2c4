#include "denovo/graph/denovo_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/bin_codec.h"
#include "common/input_stream.h"
#include "common/large_file.h"
#include "common/memory.h"
#include "common/ryx_exit.h"
#include "seqio/seq_db_memory.h"
#include "seqio/seq_format.h"
#include "seqio/seq_record.h"
#include "seqio/seq_write.h"

namespace {

constexpr char kMagic[4] = {'.', 'f', 'o', 'f'};
constexpr uint8_t kFragmentBase = 63;
// Where the header fields of the stage file itself lie.
constexpr long kKindAt = 21;
constexpr long kVersionAt = 25;
constexpr long kFileLengthAt = 29;
// The fragments of a version-0 container began right after its kind.
constexpr uint64_t kVersion0FragmentOffset = 25;
// The tag after the first fragment's name in a kind-0 file. A version-0
// file could carry the word size alone after the name.
constexpr char kVersionTag[] = " stage_version=";
constexpr char kWordSizeTag[] = " word_size=";
// Bytes read at a time for a checksum.
constexpr size_t kChecksumBlock = 1 << 20;
// How far into a file that is no container the first line is looked at for
// the tag of a kind-0 file.
constexpr size_t kFirstLineLimit = 1 << 16;

struct kind_text_t {
  const char *name;
  const char *save;
  const char *load;
};

constexpr kind_text_t kKinds[kDenovoFileMaxKind + 1] = {
    {"the fragments", "--savefragments", "--loadfragments"},
    {"the reads mapped onto the fragments", "--savereads", "--loadreads"},
    {"the initial graph", "--saveinitialgraph", "--loadinitialgraph"},
    {"the read optimized graph", "--savereadgraph", "--loadreadgraph"},
    {"the paired optimized graph", "--savepairedgraph", "--loadpairedgraph"},
};
constexpr kind_text_t kUnknownKind = {"an unknown stage", "?", "?"};

const kind_text_t &kind_text(int64_t kind) {
  return kind >= 0 && kind <= kDenovoFileMaxKind ? kKinds[kind] : kUnknownKind;
}

[[noreturn]] void fail(const char *format, const char *path) {
  fprintf(stderr, format, path);
  ryx_exit(1);
}

// A stage file that cannot be opened, created or written: "Unable to
// <action> file <path>: <reason>", the reason the system's for the call
// that failed (errno; EIO where that call sets none).
[[noreturn]] void file_failed(const char *action, const char *path) {
  fprintf(stderr, "Unable to %s file %s: %s\n", action, path, strerror(errno != 0 ? errno : EIO));
  ryx_exit(1);
}

[[noreturn]] void damaged(const char *path, const char *reason) {
  ryx_exit_set_context(nullptr);
  fprintf(stderr, "Error, de novo file %s is damaged: %s\n", path, reason);
  ryx_exit(1);
}

[[noreturn]] void other_version(const char *path, uint32_t stored) {
  ryx_exit_set_context(nullptr);
  fprintf(stderr,
          "Error, de novo file %s was saved by %s version (stage-file version %u; this version reads version "
          "%u)\n",
          path, stored < kDenovoFileVersion ? "an older" : "a newer", stored, kDenovoFileVersion);
  ryx_exit(1);
}

[[noreturn]] void other_kind(const char *path, int64_t stored, int32_t asked) {
  ryx_exit_set_context(nullptr);
  fprintf(stderr, "Error, de novo file %s holds another stage: %s (saved with %s), not %s (loaded with %s)\n", path,
          kind_text(stored).name, kind_text(stored).save, kind_text(asked).name, kind_text(asked).load);
  ryx_exit(1);
}

uint64_t le_u64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

uint32_t le_u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uLong crc_add(uLong crc, const void *bytes, size_t n) {
  const auto *p = static_cast<const Bytef *>(bytes);
  while (n > 0) {
    const auto piece = static_cast<uInt>(n < kChecksumBlock ? n : kChecksumBlock);
    crc = crc32(crc, p, piece);
    p += piece;
    n -= piece;
  }
  return crc;
}

// ---------------------------------------------------------------- origin

// Whether a stored origin holds together: flags 0 or 1, orientation and
// distance mode in range, the paired fields 0 for a file that is not paired.
bool record_fits(const denovo_read_file_record_t &r) {
  const paired_setting_t &s = r.setting;
  if (r.paired != 0 && r.paired != 1) return false;
  if (r.fragment_mode != 0 && r.fragment_mode != 1) return false;
  if (r.paired == 0) {
    return s.orientation == 0 && s.distance_mode == 0 && s.min_distance == 0 && s.max_distance == 0 &&
           s.pair_info_only == 0;
  }
  return s.orientation >= 0 && s.orientation < 4 && s.distance_mode >= 0 && s.distance_mode < 4 &&
         (s.pair_info_only == 0 || s.pair_info_only == 1);
}

void write_origin(FILE *file, const denovo_stage_origin_t *origin) {
  if (origin == nullptr) {
    bin_file_write_u8(file, 0);
    return;
  }
  bin_file_write_u8(file, 1);
  bin_file_write_u32(file, static_cast<uint32_t>(origin->word_size));
  bin_file_write_u32(file, static_cast<uint32_t>(origin->file_count));
  for (int32_t i = 0; i < origin->file_count; i++) {
    const denovo_read_file_record_t &r = origin->files[i];
    const bool paired = r.paired != 0;
    const paired_setting_t &s = r.setting;
    bin_file_write_u8(file, paired ? 1 : 0);
    bin_file_write_u8(file, paired && s.pair_info_only != 0 ? 1 : 0);
    bin_file_write_u8(file, static_cast<uint8_t>(paired ? s.orientation : 0));
    bin_file_write_u8(file, static_cast<uint8_t>(paired ? s.distance_mode : 0));
    bin_file_write_u32(file, static_cast<uint32_t>(paired ? s.min_distance : 0));
    bin_file_write_u32(file, static_cast<uint32_t>(paired ? s.max_distance : 0));
    bin_file_write_u8(file, static_cast<uint8_t>(r.fragment_mode));
    bin_file_write_u64(file, r.reads.read_count);
    bin_file_write_u64(file, r.reads.base_count);
    bin_file_write_u32(file, r.reads.checksum);
  }
}

// Reads the origin piece, which must end at or before end; null when the
// file records none.
denovo_stage_origin_t *read_origin(FILE *file, const char *path, int64_t end) {
  const char *not_whole = "its record of the reads and settings it was made from is not whole";
  uint8_t head[9];
  const int64_t at = large_file_tell(file);
  if (at < 0 || at >= end || large_file_read(head, 1, file) != 1) damaged(path, not_whole);
  if (head[0] == 0) return nullptr;
  if (head[0] != 1 || end - at < 9 || large_file_read(head + 1, 8, file) != 8) damaged(path, not_whole);
  const uint32_t word_size = le_u32(head + 1);
  const uint32_t files = le_u32(head + 5);
  if (word_size == 0 || word_size > INT32_MAX) damaged(path, not_whole);
  if (static_cast<uint64_t>(files) > static_cast<uint64_t>(end - at - 9) / kDenovoFileReadRecordSize) {
    damaged(path, not_whole);
  }
  denovo_stage_origin_t *origin = denovo_stage_origin_new(static_cast<int32_t>(word_size), static_cast<int32_t>(files));
  for (uint32_t i = 0; i < files; i++) {
    uint8_t b[kDenovoFileReadRecordSize];
    if (large_file_read(b, sizeof(b), file) != sizeof(b)) damaged(path, not_whole);
    denovo_read_file_record_t &r = origin->files[i];
    r.paired = b[0];
    r.setting.pair_info_only = b[1];
    r.setting.orientation = b[2];
    r.setting.distance_mode = b[3];
    r.setting.min_distance = static_cast<int32_t>(le_u32(b + 4));
    r.setting.max_distance = static_cast<int32_t>(le_u32(b + 8));
    r.fragment_mode = b[12];
    r.reads.read_count = le_u64(b + 13);
    r.reads.base_count = le_u64(b + 21);
    r.reads.checksum = le_u32(b + 29);
    if (!record_fits(r)) damaged(path, not_whole);
  }
  return origin;
}

// The origin as the text after the checksum of a kind-0 tag (empty for
// none).
std::string origin_text(const denovo_stage_origin_t *origin) {
  if (origin == nullptr) return "";
  std::string text = kWordSizeTag + std::to_string(origin->word_size) + " read_files=" +
                     std::to_string(origin->file_count);
  for (int32_t i = 0; i < origin->file_count; i++) {
    const denovo_read_file_record_t &r = origin->files[i];
    const paired_setting_t &s = r.setting;
    char part[160];
    snprintf(part, sizeof(part), " reads%d=%" PRIu64 ",%" PRIu64 ",%08x", i + 1, r.reads.read_count,
             r.reads.base_count, r.reads.checksum);
    text += part;
    if (r.paired == 0) {
      snprintf(part, sizeof(part), " paired%d=no", i + 1);
    } else {
      snprintf(part, sizeof(part), " paired%d=%s%s,%s,%d,%d", i + 1, s.pair_info_only != 0 ? "d," : "",
               kPairedOrientationWords[s.orientation & 3], kPairedDistanceModeWords[s.distance_mode & 3],
               s.min_distance, s.max_distance);
    }
    text += part;
    snprintf(part, sizeof(part), " fragments%d=%s", i + 1, r.fragment_mode != 0 ? "ignore" : "use");
    text += part;
  }
  return text;
}

// The words of text between single spaces (text starts with a space).
std::vector<std::string> words_of(const std::string &text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != ' ') return {};
    const size_t end = text.find(' ', at + 1);
    words.push_back(text.substr(at + 1, (end == std::string::npos ? text.size() : end) - at - 1));
    at = end == std::string::npos ? text.size() : end;
  }
  return words;
}

// A decimal number that is all of text, within [low, high].
bool parse_number(const std::string &text, long long low, long long high, long long *value) {
  if (text.empty() || text.size() > 20) return false;
  const char *start = text.c_str();
  char *end = nullptr;
  errno = 0;
  const long long v = strtoll(start, &end, 10);
  if (errno != 0 || *end != '\0' || !(isdigit(static_cast<unsigned char>(*start)) || *start == '-')) return false;
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

bool parse_unsigned(const std::string &text, uint64_t *value) {
  if (text.empty() || text.size() > 20 || !isdigit(static_cast<unsigned char>(text[0]))) return false;
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

// "key<index>=value": the value, or false when the word is not that.
bool take_value(const std::string &word, const std::string &key, std::string *value) {
  if (word.compare(0, key.size(), key) != 0 || word.size() <= key.size() || word[key.size()] != '=') return false;
  *value = word.substr(key.size() + 1);
  return true;
}

int index_of_word(const char *const *table, const std::string &word) {
  for (int i = 0; i < 4; i++) {
    if (word == table[i]) return i;
  }
  return -1;
}

// The comma-separated fields of text.
std::vector<std::string> fields_of(const std::string &text) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    fields.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) return fields;
    at = comma + 1;
  }
}

bool parse_record(const std::string &reads, const std::string &paired, const std::string &mode,
                  denovo_read_file_record_t *r) {
  const std::vector<std::string> counts = fields_of(reads);
  if (counts.size() != 3 || counts[2].size() != 8) return false;
  if (!parse_unsigned(counts[0], &r->reads.read_count) || !parse_unsigned(counts[1], &r->reads.base_count)) {
    return false;
  }
  for (char c : counts[2]) {
    if (!isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
  }
  r->reads.checksum = static_cast<uint32_t>(strtoul(counts[2].c_str(), nullptr, 16));
  if (mode != "use" && mode != "ignore") return false;
  r->fragment_mode = mode == "ignore" ? 1 : 0;
  if (paired == "no") return true;
  std::vector<std::string> words = fields_of(paired);
  r->paired = 1;
  if (!words.empty() && words[0] == "d") {
    r->setting.pair_info_only = 1;
    words.erase(words.begin());
  }
  long long low = 0;
  long long high = 0;
  if (words.size() != 4 || !parse_number(words[2], INT32_MIN, INT32_MAX, &low) ||
      !parse_number(words[3], INT32_MIN, INT32_MAX, &high)) {
    return false;
  }
  r->setting.orientation = index_of_word(kPairedOrientationWords, words[0]);
  r->setting.distance_mode = index_of_word(kPairedDistanceModeWords, words[1]);
  r->setting.min_distance = static_cast<int32_t>(low);
  r->setting.max_distance = static_cast<int32_t>(high);
  return r->setting.orientation >= 0 && r->setting.distance_mode >= 0;
}

// Reads the origin text of a kind-0 tag. Returns false when it does not
// hold together; *origin stays null for an empty text.
bool parse_origin_text(const std::string &text, denovo_stage_origin_t **origin) {
  *origin = nullptr;
  if (text.empty()) return true;
  const std::vector<std::string> words = words_of(text);
  std::string value;
  long long word_size = 0;
  long long files = 0;
  if (words.size() < 2 || !take_value(words[0], "word_size", &value) ||
      !parse_number(value, 1, INT32_MAX, &word_size) || !take_value(words[1], "read_files", &value) ||
      !parse_number(value, 0, INT32_MAX, &files) ||
      static_cast<long long>(words.size()) != 2 + 3 * files) {
    return false;
  }
  denovo_stage_origin_t *o = denovo_stage_origin_new(static_cast<int32_t>(word_size), static_cast<int32_t>(files));
  for (long long i = 0; i < files; i++) {
    const std::string n = std::to_string(i + 1);
    std::string reads;
    std::string paired;
    std::string mode;
    if (!take_value(words[2 + 3 * i], "reads" + n, &reads) || !take_value(words[3 + 3 * i], "paired" + n, &paired) ||
        !take_value(words[4 + 3 * i], "fragments" + n, &mode) || !parse_record(reads, paired, mode, &o->files[i])) {
      denovo_stage_origin_free(o);
      return false;
    }
  }
  *origin = o;
  return true;
}

// ---------------------------------------------------------------- kind 0

// A fragment's name without the tag a kind-0 file puts after the first one
// (also the word-size tag alone of a version-0 file).
std::string plain_name(const seq_record_t *record) {
  std::string name = record->name != nullptr ? record->name : "seq";
  for (const char *tag : {kVersionTag, kWordSizeTag}) {
    const size_t at = name.find(tag);
    if (at != std::string::npos) name.erase(at);
  }
  return name;
}

// The letters of stored residues 63 to 66.
void to_letters(const seq_record_t *record, std::string *letters) {
  letters->resize(record->length);
  for (uint32_t j = 0; j < record->length; j++) {
    (*letters)[j] = "ACGT"[(record->residues[j] - kFragmentBase) & 3];
  }
}

uLong crc_of_fragment(uLong crc, const std::string &name, const std::string &letters) {
  crc = crc_add(crc, name.data(), name.size());
  crc = crc_add(crc, "\n", 1);
  crc = crc_add(crc, letters.data(), letters.size());
  return crc_add(crc, "\n", 1);
}

// Writes the fragments as FASTA of letters; with tag, the first name is
// followed by the stage-file tag and the origin's text.
void write_fasta(FILE *file, seq_db_t *fragments, bool tag, const denovo_stage_origin_t *origin) {
  const std::string recorded = tag ? origin_text(origin) : "";
  long long bases = 0;
  uint32_t checksum = 0;
  std::string letters;
  if (tag) {
    // The tag comes first in the file, so the fragments are read once for
    // it before they are written.
    uLong crc = crc_add(crc32(0, Z_NULL, 0), recorded.data(), recorded.size());
    for (int64_t i = 0; i < fragments->sequence_count; i++) {
      seq_record_t *record = fragments->get(fragments, i);
      to_letters(record, &letters);
      crc = crc_of_fragment(crc, plain_name(record), letters);
      bases += record->length;
      seq_db_release_fetched(fragments, record);
    }
    checksum = static_cast<uint32_t>(crc);
  }
  for (int64_t i = 0; i < fragments->sequence_count; i++) {
    seq_record_t *record = fragments->get(fragments, i);
    // A copy, so that a database that hands out its own records keeps them.
    seq_record_t *copy = seq_record_copy(record);
    for (uint32_t j = 0; j < copy->length; j++) {
      copy->residues[j] = static_cast<uint8_t>("ACGT"[(copy->residues[j] - kFragmentBase) & 3]);
    }
    std::string name = plain_name(record);
    if (i == 0 && tag) {
      char text[160];
      snprintf(text, sizeof(text), "%s%u fragments=%lld bases=%lld crc32=%08x", kVersionTag, kDenovoFileVersion,
               static_cast<long long>(fragments->sequence_count), bases, checksum);
      name += text;
      name += recorded;
    }
    copy->name = name.data();
    seq_record_write_fasta(file, copy);
    copy->name = nullptr;
    seq_record_free(copy);
    seq_db_release_fetched(fragments, record);
  }
}

// The fields of the tag after a kind-0 file's first name.
struct fasta_tag_t {
  unsigned version;
  long long count;
  long long bases;
  unsigned crc;
  std::string rest;  // the origin text
};

// Reads the tag of a first name. Returns 1 when it has the fields every
// version from 1 on starts with (the rest is left to the version), 0 when
// the name carries no tag of this layout but only what version 0 wrote
// (nothing, or the word size alone), -1 when it is damaged.
int parse_tag(const char *name, fasta_tag_t *tag) {
  const char *at = strstr(name, kVersionTag);
  if (at == nullptr) {
    const char *space = strchr(name, ' ');
    if (space == nullptr) return 0;
    char *end = nullptr;
    if (strncmp(space, kWordSizeTag, strlen(kWordSizeTag)) != 0) return -1;
    strtol(space + strlen(kWordSizeTag), &end, 10);
    return *end == '\0' ? 0 : -1;
  }
  int used = 0;
  if (sscanf(at, " stage_version=%u fragments=%lld bases=%lld crc32=%8x%n", &tag->version, &tag->count,
             &tag->bases, &tag->crc, &used) != 4) {
    return -1;
  }
  tag->rest = at + used;
  return 1;
}

// 1 when the name (up to a blank) is that of a first fragment: two letters,
// "_" and eight zeros, as the fragment builder names fragment 0.
bool is_first_fragment_name(const std::string &name) {
  const std::string word = name.substr(0, name.find(' '));
  return word.size() == 11 && isalpha(static_cast<unsigned char>(word[0])) &&
         isalpha(static_cast<unsigned char>(word[1])) && word.compare(2, 9, "_00000000") == 0;
}

// Checks a loaded kind-0 file against the tag after its first name (the
// version, the fragment count, the bases and the checksum) and returns the
// origin it records, or null.
denovo_stage_origin_t *check_fasta(const char *path, seq_db_t *db) {
  if (db->sequence_count == 0) damaged(path, "it holds no fragment");
  seq_record_t *first = db->get(db, 0);
  fasta_tag_t tag{};
  const std::string first_name = first->name != nullptr ? first->name : "";
  seq_db_release_fetched(db, first);
  const int parsed = parse_tag(first_name.c_str(), &tag);
  if (parsed == 0) {
    // Without a tag only the first fragment's name tells a file of the
    // first layout from any other FASTA file.
    if (!is_first_fragment_name(first_name)) fail("Error, %s is not a de novo stage file\n", path);
    other_version(path, 0);
  }
  if (parsed < 0) damaged(path, "the tag after its first name is not whole");
  if (tag.version != kDenovoFileVersion) other_version(path, tag.version);
  if (tag.count != db->sequence_count) damaged(path, "it does not hold as many fragments as its first line says");
  long long bases = 0;
  for (int64_t i = 0; i < db->sequence_count; i++) bases += db->get_length(db, i);
  if (bases != tag.bases) damaged(path, "its fragments do not hold as many bases as its first line says");
  uLong crc = crc_add(crc32(0, Z_NULL, 0), tag.rest.data(), tag.rest.size());
  std::string letters;
  for (int64_t i = 0; i < db->sequence_count; i++) {
    seq_record_t *record = db->get(db, i);
    for (uint32_t j = 0; j < record->length; j++) {
      // Anything but an upper-case A, C, G or T was read as 0.
      if (record->residues[j] < kFragmentBase || record->residues[j] > kFragmentBase + 3) {
        damaged(path, "a fragment holds a letter other than A, C, G or T");
      }
    }
    to_letters(record, &letters);
    crc = crc_of_fragment(crc, plain_name(record), letters);
    seq_db_release_fetched(db, record);
  }
  if (static_cast<uint32_t>(crc) != tag.crc) damaged(path, "its checksum does not match its content");
  denovo_stage_origin_t *origin = nullptr;
  if (!parse_origin_text(tag.rest, &origin)) damaged(path, "the tag after its first name is not whole");
  return origin;
}

// 1 when the file at path starts as a kind-0 stage file: a FASTA name line
// that carries the stage-file tag.
bool is_fasta_stage_file(FILE *file) {
  if (!large_file_seek(file, 0, SEEK_SET)) return false;
  std::string line;
  for (int c; line.size() < kFirstLineLimit && (c = getc(file)) != EOF && c != '\n';) line += static_cast<char>(c);
  return !line.empty() && line[0] == '>' && line.find(kVersionTag) != std::string::npos;
}

// ---------------------------------------------------------------- containers

// A write-only stream that counts the bytes written to it and their crc32
// and passes them on to a file, or drops them when there is none (a
// measuring pass). The body of a container goes through it once, so its
// checksum is counted on the way and no byte is read back: an output
// written in place (a device such as /dev/null) can be read from no more
// than it can seek.
struct tally_t {
  FILE *target;  // null: bytes are only counted
  uint64_t bytes;
  uLong crc;
};

ssize_t tally_write(void *cookie, const char *bytes, size_t size) {
  auto *tally = static_cast<tally_t *>(cookie);
  // What the target cannot take it reports through its own error flag,
  // which the commit reads; the tally stream fails with it.
  if (tally->target != nullptr && large_file_write(bytes, size, tally->target) != size) return -1;
  tally->crc = crc_add(tally->crc, bytes, size);
  tally->bytes += size;
  return static_cast<ssize_t>(size);
}

FILE *tally_open(tally_t *tally, FILE *target) {
  *tally = {target, 0, crc32(0, Z_NULL, 0)};
  cookie_io_functions_t functions{};
  functions.write = tally_write;
  FILE *stream = fopencookie(tally, "w", functions);
  ryx_malloc_check(stream, sizeof(tally_t));
  setvbuf(stream, nullptr, _IOFBF, kChecksumBlock);
  return stream;
}

// The 37 header bytes of a container whose fragment section holds section
// bytes and whose whole length (trailer included) is length.
void header_bytes(uint8_t header[kDenovoFileHeaderSize], int32_t kind, uint64_t section, uint64_t length) {
  auto put = [&](size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) header[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  };
  memcpy(header, kMagic, sizeof(kMagic));
  header[4] = 0;
  put(5, static_cast<uint64_t>(kDenovoFileHeaderSize), 8);
  put(13, section, 8);
  put(kKindAt, static_cast<uint32_t>(kind), 4);
  put(kVersionAt, kDenovoFileVersion, 4);
  put(kFileLengthAt, length, 8);
}

// Writes each fragment's record as stored (the fragment section).
void write_fragment_section(FILE *file, seq_db_t *fragments) {
  for (int64_t i = 0; i < fragments->sequence_count; i++) {
    seq_record_t *record = fragments->get(fragments, i);
    // Fragments loaded from a kind-0 file carry its tag after the first
    // name; the tag is no part of the name.
    char *name = record->name;
    const std::string plain = plain_name(record);
    if (name != nullptr && plain.size() != strlen(name)) record->name = const_cast<char *>(plain.c_str());
    seq_record_write_fasta(file, record);
    record->name = name;
    seq_db_release_fetched(fragments, record);
  }
}

// What follows the header of a container, up to the trailer.
struct body_t {
  uint64_t section;  // bytes of the fragment section
  uint64_t bytes;    // bytes of the whole body
  uLong crc;         // their crc32
};

// Writes the body of a container (the fragment section and the pieces of
// the kind) through a tally stream into target, or only measures it when
// target is null.
body_t write_body(FILE *target, int32_t kind, const denovo_stage_origin_t *origin, seq_db_t *fragments,
                  read_table_t *table, const fragment_graph_t *graph, const gap_sequence_map_t *gaps) {
  tally_t tally;
  FILE *stream = tally_open(&tally, target);
  write_fragment_section(stream, fragments);
  fflush(stream);
  const uint64_t section = tally.bytes;
  write_origin(stream, origin);
  read_table_write(stream, table);
  if (kind >= 2) fragment_graph_write(stream, graph);
  if (kind == 4) gap_sequence_map_write(stream, gaps);
  // A stream whose target failed has stopped: the target's error flag
  // tells the commit.
  fclose(stream);
  return {section, tally.bytes, tally.crc};
}

// Writes a container to file, the stream of an output. A regular file (the
// hidden file of an output) gets a placeholder header, the body, and then
// the real header in its place. Anything else (a device written in place,
// which may not seek) gets the body measured first, then the header and
// the body in one pass from front to back; the two passes write the same
// bytes. The trailer is the crc32 of the header followed by the body.
void write_container(FILE *file, const char *path, int32_t kind, const denovo_stage_origin_t *origin,
                     seq_db_t *fragments, read_table_t *table, const fragment_graph_t *graph,
                     const gap_sequence_map_t *gaps) {
  uint8_t header[kDenovoFileHeaderSize] = {};
  body_t body;
  struct stat st;
  if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
    if (large_file_write(header, sizeof(header), file) != sizeof(header)) file_failed("write", path);
    body = write_body(file, kind, origin, fragments, table, graph, gaps);
    header_bytes(header, kind, body.section, kDenovoFileHeaderSize + body.bytes + kDenovoFileTrailerSize);
    if (!large_file_seek(file, 0, SEEK_SET)) file_failed("write", path);
    large_file_write(header, sizeof(header), file);
    if (!large_file_seek(file, 0, SEEK_END)) file_failed("write", path);
  } else {
    const body_t measured = write_body(nullptr, kind, origin, fragments, table, graph, gaps);
    header_bytes(header, kind, measured.section, kDenovoFileHeaderSize + measured.bytes + kDenovoFileTrailerSize);
    large_file_write(header, sizeof(header), file);
    body = write_body(file, kind, origin, fragments, table, graph, gaps);
    if (ferror(file) == 0 && (body.section != measured.section || body.bytes != measured.bytes)) {
      // The pieces are written from what the run holds, which a save does
      // not change: two passes that differ are a fault of this program.
      fprintf(stderr, "Unable to write file %s: the stage changed while it was saved\n", path);
      ryx_exit(1);
    }
  }
  const uLong crc =
      crc32_combine(crc_add(crc32(0, Z_NULL, 0), header, sizeof(header)), body.crc, static_cast<z_off_t>(body.bytes));
  bin_file_write_u32(file, static_cast<uint32_t>(crc));
}

// Checks a container against the asked kind before any piece is read: the
// header, the file's length and its checksum, then its version and kind.
// Returns the offset where the pieces start; *pieces_end receives where the
// trailer starts.
int64_t check_container(FILE *file, const char *path, int32_t kind, int64_t *pieces_end) {
  uint8_t header[kDenovoFileHeaderSize];
  const size_t got = large_file_read(header, sizeof(header), file);
  if (got < 5 && memcmp(header, kMagic, got) == 0) damaged(path, "the header is cut short");
  if (got < 5 || memcmp(header, kMagic, 4) != 0 || header[4] != 0) {
    if (is_fasta_stage_file(file)) other_kind(path, 0, kind);
    fail("Error, %s is not a de novo stage file\n", path);
  }
  if (got >= 13 && le_u64(header + 5) == kVersion0FragmentOffset) other_version(path, 0);
  if (got < sizeof(header)) damaged(path, "the header is cut short");

  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    fail("Error, de novo file %s is not a regular file\n", path);
  }
  const uint64_t length = le_u64(header + kFileLengthAt);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size < length) damaged(path, "it is cut short");
  if (size > length) damaged(path, "bytes follow its last piece");
  if (length < static_cast<uint64_t>(kDenovoFileHeaderSize + kDenovoFileTrailerSize)) {
    damaged(path, "its length is smaller than its header");
  }

  const int64_t content = static_cast<int64_t>(length) - kDenovoFileTrailerSize;
  if (!large_file_seek(file, 0, SEEK_SET)) damaged(path, "it cannot be read");
  auto *buffer = static_cast<uint8_t *>(ryx_malloc(kChecksumBlock));
  uLong crc = crc32(0, Z_NULL, 0);
  for (int64_t at = 0; at < content;) {
    const size_t want = static_cast<size_t>(content - at < static_cast<int64_t>(kChecksumBlock) ? content - at
                                                                                               : kChecksumBlock);
    const size_t n = large_file_read(buffer, want, file);
    if (n != want) {
      ryx_free(buffer);
      damaged(path, "it is cut short");
    }
    crc = crc_add(crc, buffer, n);
    at += static_cast<int64_t>(n);
  }
  uint8_t trailer[kDenovoFileTrailerSize];
  const bool whole = large_file_read(trailer, sizeof(trailer), file) == sizeof(trailer);
  ryx_free(buffer);
  if (!whole) damaged(path, "it is cut short");
  if (le_u32(trailer) != static_cast<uint32_t>(crc)) damaged(path, "its checksum does not match its content");

  // The file is whole: what it says about itself can be believed.
  const uint32_t version = le_u32(header + kVersionAt);
  if (version != kDenovoFileVersion) other_version(path, version);
  const uint32_t stored = le_u32(header + kKindAt);
  if (stored == 0 || stored > static_cast<uint32_t>(kDenovoFileMaxKind)) {
    damaged(path, "the stage it names is not one a container holds");
  }
  if (static_cast<int32_t>(stored) != kind) other_kind(path, stored, kind);
  const uint64_t offset = le_u64(header + 5);
  const uint64_t section = le_u64(header + 13);
  if (offset != static_cast<uint64_t>(kDenovoFileHeaderSize)) {
    damaged(path, "the fragments do not start right after the header");
  }
  if (section > static_cast<uint64_t>(content - kDenovoFileHeaderSize)) {
    damaged(path, "the fragment section runs past the end of the file");
  }
  *pieces_end = content;
  return kDenovoFileHeaderSize + static_cast<int64_t>(section);
}

// An empty file (a save cut off at its start) is named as such rather than
// as a file of no known kind.
void check_not_empty(const char *path) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) damaged(path, "it is empty");
}

// What a stored read table was made from against this run's read files:
// their count and which of them are paired. A difference is no damage but
// a resume from other reads or settings.
void check_read_files(const char *path, const read_table_t *table, paired_setting_t *const *pair_par_array,
                      int32_t file_count) {
  if (table == nullptr || file_count == -1) return;
  if (table->file_count != file_count) {
    fprintf(stderr,
            "Error, stage file %s was saved from other reads or settings: it holds %d read file%s, this run names "
            "%d\n",
            path, table->file_count, table->file_count == 1 ? "" : "s", file_count);
    ryx_exit(1);
  }
  for (int32_t i = 0; i < file_count; i++) {
    const bool stored = table->pair_dist_info[i] != nullptr;
    const bool given = pair_par_array != nullptr && pair_par_array[i] != nullptr;
    if (stored == given) continue;
    fprintf(stderr,
            "Error, stage file %s was saved from other reads or settings: read file %d is %s in it and %s on this "
            "command line\n",
            path, i + 1, stored ? "paired" : "not paired", given ? "paired" : "not paired");
    ryx_exit(1);
  }
}

// Saves a stage file into an output made for path.
int32_t write_stage(output_file_t *output, const char *path, int32_t kind, const denovo_stage_origin_t *origin,
                    seq_db_t *fragments, read_table_t *table, const fragment_graph_t *graph,
                    const gap_sequence_map_t *gaps) {
  FILE *file = output->file;
  if (kind == 0) {
    write_fasta(file, fragments, true, origin);
  } else {
    write_container(file, path, kind, origin, fragments, table, graph, gaps);
  }
  // The commit flushes, checks every write through the stream's error flag
  // and the close, and only then puts the file under its name.
  errno = 0;
  if (output_file_commit(output) != 0) file_failed("write", path);
  return 1;
}

void check_kind(int32_t kind) {
  if (kind < 0 || kind > kDenovoFileMaxKind) {
    fprintf(stderr, "Error, unknown de novo file format\n");
    ryx_exit(1);
  }
}

}  // namespace

struct denovo_file_t {
  std::string path;
  int32_t kind;
  FILE *file;         // a container, positioned after the origin piece; null for kind 0
  int64_t pieces_end;  // where a container's trailer starts
  seq_db_t *fragments;
  denovo_stage_origin_t *origin;
};

extern "C" {

denovo_stage_origin_t *denovo_stage_origin_new(int32_t word_size, int32_t file_count) {
  auto *origin = static_cast<denovo_stage_origin_t *>(ryx_calloc(sizeof(denovo_stage_origin_t)));
  origin->word_size = word_size;
  origin->file_count = file_count;
  const size_t bytes = static_cast<size_t>(file_count > 0 ? file_count : 1) * sizeof(denovo_read_file_record_t);
  origin->files = static_cast<denovo_read_file_record_t *>(ryx_calloc(bytes));
  return origin;
}

denovo_stage_origin_t *denovo_stage_origin_free(denovo_stage_origin_t *origin) {
  if (origin == nullptr) return nullptr;
  ryx_free(origin->files);
  ryx_free(origin);
  return nullptr;
}

void denovo_file_write_fasta(FILE *file, seq_db_t *fragments) { write_fasta(file, fragments, false, nullptr); }

void denovo_file_write_fragments(FILE *file, const char *path, int32_t kind, seq_db_t *fragments) {
  // A placeholder of the header's size; the real header follows once the
  // section's length is known.
  const uint8_t placeholder[kDenovoFileHeaderSize] = {'.', 'f', 'o', 'f'};
  if (large_file_write(placeholder, sizeof(placeholder), file) != sizeof(placeholder)) {
    file_failed("write", path);
  }
  write_fragment_section(file, fragments);
  if (!large_file_seek(file, 0, SEEK_END)) file_failed("write", path);
  const int64_t end = large_file_tell(file);
  if (end < kDenovoFileHeaderSize || !large_file_seek(file, 0, SEEK_SET)) file_failed("write", path);
  uint8_t header[kDenovoFileHeaderSize];
  header_bytes(header, kind, static_cast<uint64_t>(end - kDenovoFileHeaderSize), 0);
  large_file_write(header, sizeof(header), file);
  if (!large_file_seek(file, 0, SEEK_END)) file_failed("write", path);
}

output_file_t *denovo_file_create(const char *path) {
  output_file_t *output = output_file_open(path);
  if (output == nullptr) file_failed("open", path);
  return output;
}

int32_t denovo_file_write_output(output_file_t *output, const char *path, int32_t kind,
                                 const denovo_stage_origin_t *origin, seq_db_t *fragments, read_table_t *table,
                                 const fragment_graph_t *graph, const gap_sequence_map_t *gaps) {
  if (kind < 0 || kind > kDenovoFileMaxKind) {
    output_file_abandon(output);
    check_kind(kind);
  }
  return write_stage(output, path, kind, origin, fragments, table, graph, gaps);
}

int32_t denovo_file_write(const char *path, int32_t kind, seq_db_t *fragments, read_table_t *table,
                          const fragment_graph_t *graph, const gap_sequence_map_t *gaps) {
  return denovo_file_write_with_origin(path, kind, nullptr, fragments, table, graph, gaps);
}

int32_t denovo_file_write_with_origin(const char *path, int32_t kind, const denovo_stage_origin_t *origin,
                                      seq_db_t *fragments, read_table_t *table, const fragment_graph_t *graph,
                                      const gap_sequence_map_t *gaps) {
  check_kind(kind);
  return write_stage(denovo_file_create(path), path, kind, origin, fragments, table, graph, gaps);
}

denovo_file_t *denovo_file_open(const char *path, int32_t kind) {
  check_kind(kind);
  check_not_empty(path);
  auto *opened = new denovo_file_t{path, kind, nullptr, 0, nullptr, nullptr};
  if (kind == 0) {
    // A container given where the fragments are asked for says which stage
    // it holds, once it is known to be whole.
    FILE *sniff = fopen(path, "rb");
    if (sniff != nullptr) {
      char magic[5] = {};
      const size_t got = large_file_read(magic, sizeof(magic), sniff);
      const bool container = got == sizeof(magic) && memcmp(magic, kMagic, 4) == 0 && magic[4] == 0;
      if (container && large_file_seek(sniff, 0, SEEK_SET)) {
        int64_t ignored = 0;
        check_container(sniff, path, 0, &ignored);
      }
      errno = 0;
      if (fclose(sniff) != 0) input_stream_close_failed(path, EOF, errno);
    }
    seq_db_t *db = seq_db_open(path, 5, kSeqFormatFasta, 1, 0);
    if (db == nullptr) {
      fprintf(stderr, "ERROR: Could not create the fragment database.\n");
      ryx_exit(1);
    }
    opened->origin = check_fasta(path, db);
    opened->fragments = db;
    return opened;
  }
  FILE *file = fopen(path, "rb");
  if (file == nullptr) file_failed("open", path);
  int64_t pieces_end = 0;
  const int64_t pieces = check_container(file, path, kind, &pieces_end);
  seq_db_t *db = seq_db_open(path, 0, kSeqMaskStageFiles, 1, 0);
  if (db == nullptr) damaged(path, "its fragment section cannot be read");
  if (db->sequence_count > 0x7fffffff) damaged(path, "it holds more fragments than a graph can carry");
  if (!large_file_seek(file, pieces, SEEK_SET)) damaged(path, "the pieces cannot be reached");
  opened->origin = read_origin(file, path, pieces_end);
  opened->file = file;
  opened->pieces_end = pieces_end;
  opened->fragments = db;
  return opened;
}

const denovo_stage_origin_t *denovo_file_origin(const denovo_file_t *file) { return file->origin; }

int32_t denovo_file_load(denovo_file_t *opened, paired_setting_t *const *pair_par_array, int32_t file_count,
                         seq_db_t **fragments, read_table_t **table, fragment_graph_t **graph,
                         gap_sequence_map_t **gaps) {
  const char *path = opened->path.c_str();
  const int32_t kind = opened->kind;
  seq_db_t *db = opened->fragments;
  read_table_t *loaded_table = nullptr;
  fragment_graph_t *loaded_graph = nullptr;
  gap_sequence_map_t *loaded_gaps = nullptr;
  if (kind > 0) {
    FILE *file = opened->file;
    const std::string context = std::string("De novo file ") + path + " is damaged.\n";
    ryx_exit_set_context(context.c_str());
    // The stored read files are compared below, where a difference gets a
    // message of its own rather than the damaged-file line.
    loaded_table = read_table_read(file, static_cast<uint32_t>(db->sequence_count), nullptr, -1);
    loaded_graph = kind >= 2 ? fragment_graph_read(file, db) : nullptr;
    loaded_gaps = kind == 4 ? gap_sequence_map_read(file) : nullptr;
    gap_sequence_map_check_edges(loaded_gaps, loaded_graph != nullptr ? loaded_graph->edge_count : 0);
    if (large_file_tell(file) != opened->pieces_end) damaged(path, "its pieces do not end where its checksum begins");
    ryx_exit_set_context(nullptr);
    errno = 0;
    if (fclose(file) != 0) input_stream_close_failed(path, EOF, errno);
    check_read_files(path, loaded_table, pair_par_array, file_count);
    if (loaded_table != nullptr && file_count != -1) {
      for (int32_t i = 0; i < loaded_table->file_count; i++) {
        if (loaded_table->pair_dist_info[i] != nullptr) loaded_table->pair_dist_info[i]->setting = pair_par_array[i];
      }
    }
  }
  *fragments = db;
  if (kind >= 1) *table = loaded_table;
  if (kind >= 2) *graph = loaded_graph;
  if (kind == 4) *gaps = loaded_gaps;
  denovo_stage_origin_free(opened->origin);
  delete opened;
  return 1;
}

int32_t denovo_file_read(const char *path, int32_t kind, seq_db_t **fragments, read_table_t **table,
                         paired_setting_t *const *pair_par_array, int32_t file_count, fragment_graph_t **graph,
                         gap_sequence_map_t **gaps) {
  if (kind < 0 || kind > kDenovoFileMaxKind) return 1;
  return denovo_file_load(denovo_file_open(path, kind), pair_par_array, file_count, fragments, table, graph, gaps);
}

}  // extern "C"
