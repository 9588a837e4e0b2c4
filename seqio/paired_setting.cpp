/*
 * Builds paired settings from numbers, from an orientation word and a distance-mode word, or from
 * all four words of a paired option. paired_setting_from_words checks the words in a fixed order:
 * missing words, then orientation, then distance mode, then the smallest and the largest distance.
 * It stops at the first failure and writes the usage problem into the caller's buffer. Every
 * successful path ends in paired_setting_new, so each new setting starts with pair_info_only
 * clear.
 */
#include "seqio/paired_setting.h"

#include <cstdio>
#include <cstring>

#include "common/arg_cursor.h"
#include "common/memory.h"

namespace {

// Index of word among the four forms, or -1.
int word_index(const char *word, const char *const forms[4]) {
  // Compares with strcmp, so the match is exact and case-sensitive; with kPairedOrientationWords,
  // "fb" gives 1 and "FB" gives -1.
  for (int i = 0; i < 4; i++)
    if (strcmp(word, forms[i]) == 0) return i;
  return -1;
}

// Every problem starts with this prefix; its sizeof counts the terminating zero, which
// bad_distance relies on when it works out the room left.
constexpr const char kPairedProblem[] = "wrong paired parameters: ";

// The problem of a word that is none of the four forms.
void unknown_word(char *problem, const char *what, const char *word, const char *option, const char *const forms[4]) {
  // The %.200s precision caps the echoed word at 200 bytes; snprintf cuts the whole text at
  // kArgProblemSize.
  snprintf(problem, kArgProblemSize, "%sthe %s '%.200s' of %s is not %s, %s, %s or %s", kPairedProblem, what, word,
           option, forms[0], forms[1], forms[2], forms[3]);
}

// The problem of a distance word: the wording of every number value, after
// the paired prefix.
void bad_distance(char *problem, const char *what, const char *word, const char *option, int64_t low, int64_t high) {
  // The longest subject, "the smallest distance", is 21 bytes plus its zero, so it fits in 32.
  char subject[32];
  snprintf(subject, sizeof subject, "the %s", what);
  char text[kArgProblemSize];
  arg_value_problem_int(text, subject, word, option, low, high);
  // kRoom is the buffer size less the prefix and its zero, so the prefix plus at most kRoom bytes
  // of text still leaves room for the terminating zero.
  constexpr int kRoom = static_cast<int>(kArgProblemSize - sizeof kPairedProblem);
  snprintf(problem, kArgProblemSize, "%s%.*s", kPairedProblem, kRoom, text);
}

}  // namespace

paired_setting_t *paired_setting_new(int orientation, int distance_mode, int min_distance, int max_distance) {
  // Every field is set here; pair_info_only starts clear and is left for the option code to set.
  auto *setting = static_cast<paired_setting_t *>(ryx_malloc(sizeof(paired_setting_t)));
  setting->orientation = orientation;
  setting->distance_mode = distance_mode;
  setting->min_distance = min_distance;
  setting->max_distance = max_distance;
  setting->pair_info_only = 0;
  return setting;
}

paired_setting_t *paired_setting_parse(const char *orientation, const char *distance_mode, int min_distance,
                                       int max_distance) {
  int o = word_index(orientation, kPairedOrientationWords);
  int d = word_index(distance_mode, kPairedDistanceModeWords);
  // Nothing is allocated when either word is unknown.
  if (o < 0 || d < 0) return nullptr;
  return paired_setting_new(o, d, min_distance, max_distance);
}

paired_setting_t *paired_setting_from_words(const char *const words[4], const char *option, int32_t max_distance,
                                            char *problem) {
  static const char *const kWhat[4] = {"orientation", "distance mode", "smallest distance", "largest distance"};
  // Checks for missing words before reading any word, so the first absent word is reported even
  // when an earlier one is also malformed.
  for (int i = 0; i < 4; i++) {
    if (words[i] == nullptr) {
      snprintf(problem, kArgProblemSize, "%sno %s set after %s option", kPairedProblem, kWhat[i], option);
      return nullptr;
    }
  }
  const int orientation = word_index(words[0], kPairedOrientationWords);
  if (orientation < 0) {
    unknown_word(problem, kWhat[0], words[0], option, kPairedOrientationWords);
    return nullptr;
  }
  const int distance_mode = word_index(words[1], kPairedDistanceModeWords);
  if (distance_mode < 0) {
    unknown_word(problem, kWhat[1], words[1], option, kPairedDistanceModeWords);
    return nullptr;
  }
  int64_t smallest = 0, largest = 0;
  // The smallest distance must lie between 0 and max_distance, both included.
  if (number_word_parse_int(words[2], 0, max_distance, &smallest) != kNumberWordOk) {
    bad_distance(problem, kWhat[2], words[2], option, 0, max_distance);
    return nullptr;
  }
  // A range that no distance can fall in would quietly spoil the pairing.
  if (number_word_parse_int(words[3], smallest, max_distance, &largest) != kNumberWordOk) {
    // The lower bound reported is the parsed smallest distance; for example, "fb ss 250 180" is
    // refused as "not a whole number from 250 to <max>".
    bad_distance(problem, kWhat[3], words[3], option, smallest, max_distance);
    return nullptr;
  }
  // Both values passed the range checks against max_distance, an int32_t, so these casts keep them
  // unchanged.
  return paired_setting_new(orientation, distance_mode, static_cast<int32_t>(smallest), static_cast<int32_t>(largest));
}

paired_setting_t *paired_setting_copy(const paired_setting_t *setting) {
  // A null setting gives null instead of a copy.
  if (setting == nullptr) return nullptr;
  // pair_info_only is not carried over; paired_setting_new clears it in the copy.
  return paired_setting_new(setting->orientation, setting->distance_mode, setting->min_distance,
                            setting->max_distance);
}

paired_setting_t *paired_setting_free(paired_setting_t *setting) {
  // Returns null so a caller can free and clear its pointer in one assignment.
  ryx_free(setting);
  return nullptr;
}
