#include "denovo/app/denovo_no_result.h"

#include <vector>

#include "common/ryx_exit.h"

namespace {

// Files named in full before the rest are only counted: a run of many
// lanes still gets a line that can be read.
constexpr size_t kNamedFiles = 8;

// The files of the entries that build fragments, or of every entry when
// none does, joined as "a", "a and b", "a, b and c"; past kNamedFiles,
// "a, ..., h and <n> more file(s)". *count receives the number of files.
std::string file_list(const denovo_options_t *o, bool every_entry, size_t *count = nullptr) {
  std::vector<const char *> names;
  for (int32_t i = 0; i < o->entry_count; i++) {
    if (!every_entry && o->use_flags[i] == 0) continue;
    names.push_back(o->name_pairs[i].path);
    if (o->name_pairs[i].second_path != nullptr) names.push_back(o->name_pairs[i].second_path);
  }
  if (count != nullptr) *count = names.size();
  const size_t named = names.size() > kNamedFiles ? kNamedFiles : names.size();
  std::string text;
  for (size_t i = 0; i < named; i++) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  const size_t more = names.size() - named;
  if (more > 0) text += " and " + std::to_string(more) + (more == 1 ? " more file" : " more files");
  return text;
}

}  // namespace

denovo_fragment_reads_t denovo_fragment_reads_scan(read_store_t *store, int32_t entry_count,
                                                   const int32_t *use_flags) {
  denovo_fragment_reads_t reads{};
  for (int32_t i = 0; i < entry_count; i++) reads.used_files += use_flags[i] != 0;
  read_store_rewind(store);
  int32_t file_index = 0;
  while (seq_record_t *block = read_store_next_block(store, &file_index)) {
    if (use_flags[file_index] != 0) {
      // The block opens with a separator and every read ends with one.
      int64_t length = 0, clean = 0;
      for (uint32_t i = 0; i < block->length; i++) {
        const uint8_t code = block->residues[i];
        if (code == kReadStoreSeparator) {
          if (i > 0) reads.read_count++;
          if (length > reads.longest) reads.longest = length;
          length = 0;
          clean = 0;
          continue;
        }
        length++;
        clean = code < 4 ? clean + 1 : 0;
        if (clean > reads.longest_clean) reads.longest_clean = clean;
      }
      if (length > reads.longest) reads.longest = length;
    }
    seq_record_release(block);
  }
  return reads;
}

std::string denovo_no_result_line(const denovo_options_t *o, const denovo_fragment_reads_t &reads,
                                  int32_t word_size, bool words_counted) {
  const std::string line = "No result found: ";
  const std::string k = std::to_string(word_size);
  if (reads.used_files == 0)
    return line + "the reads of " + file_list(o, true) + " are all under -g ignore or -p d, which build no fragments";
  size_t file_count = 0;
  const std::string files = file_list(o, false, &file_count);
  if (reads.read_count == 0) {
    return line + (file_count == 1 ? "the read file " + files + " holds no reads"
                                   : "the read files " + files + " hold no reads");
  }
  if (reads.longest == 0) return line + "the reads of " + files + " are all empty";
  if (reads.longest < word_size) {
    return line + "the reads of " + files + " are all shorter than the word size " + k + " (the longest has " +
           std::to_string(reads.longest) + " bases)";
  }
  if (reads.longest_clean == 0) return line + "the reads of " + files + " are all N";
  if (reads.longest_clean < word_size) {
    return line + "the reads of " + files + " hold no stretch of " + k + " bases without N (the longest has " +
           std::to_string(reads.longest_clean) + " bases)";
  }
  if (!words_counted) return "";
  return line + "no word of " + k + " bases occurs more than once in the reads of " + files;
}

void denovo_check_reads_hold_a_word(const denovo_options_t *o, read_store_t *store, int32_t word_size) {
  bool every_file_used = true;
  for (int32_t i = 0; i < o->entry_count; i++) every_file_used = every_file_used && o->use_flags[i] != 0;
  // Reads of every file, as long as a word on average: some read is.
  const auto k = static_cast<uint64_t>(word_size);
  if (every_file_used && store->read_count > 0 && store->nucleotide_count >= store->read_count * k) return;
  const denovo_fragment_reads_t reads = denovo_fragment_reads_scan(store, o->entry_count, o->use_flags);
  const std::string line = denovo_no_result_line(o, reads, word_size, false);
  if (line.empty()) return;
  ryx_fail(("\n" + line + "\n").c_str());
}

void denovo_fail_no_result(const denovo_options_t *o, read_store_t *store, int32_t word_size) {
  const denovo_fragment_reads_t reads = denovo_fragment_reads_scan(store, o->entry_count, o->use_flags);
  ryx_fail(("\n" + denovo_no_result_line(o, reads, word_size, true) + "\n").c_str());
}
