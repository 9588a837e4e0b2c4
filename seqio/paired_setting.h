// How the two reads of a pair lie relative to each other.
//
// ryx_denovo and ryx_refmap build a setting from the words of their paired
// option (for example "fb ss 180 250"); the option code itself handles "no"
// (no setting) and ryx_denovo's leading "d", which sets the
// pair-information-only flag.
#pragma once

#include <cstdint>

struct paired_setting_t {
  int32_t orientation;     // 0 "ff", 1 "fb", 2 "bf", 3 "bb": read one, read two; f forward, b backward
  int32_t distance_mode;   // 0 "ss", 1 "se", 2 "es", 3 "ee": measured from s(tart) or e(nd) of each read
  int32_t min_distance;    // smallest allowed distance, included
  int32_t max_distance;    // largest allowed distance, included; the distance spans both reads
  int32_t pair_info_only;  // 1 when the reads serve only for their pair information
};

// The words of the paired option for an orientation and a distance mode,
// by their numbers 0 to 3.
inline constexpr const char *kPairedOrientationWords[4] = {"ff", "fb", "bf", "bb"};
inline constexpr const char *kPairedDistanceModeWords[4] = {"ss", "se", "es", "ee"};

// New setting with the flag clear.
paired_setting_t *paired_setting_new(int orientation, int distance_mode, int min_distance, int max_distance);
// New setting from an orientation word and a distance-mode word, compared
// byte for byte (case-sensitive); null when either word is not one of its
// four forms. The flag is clear.
paired_setting_t *paired_setting_parse(const char *orientation, const char *distance_mode, int min_distance,
                                       int max_distance);
// The setting of the four words of a paired option after its "no" and "d":
// orientation, distance mode, smallest and largest distance, with
// 0 <= smallest <= largest <= max_distance (numbers read by the rules of
// common/number_word.h). A null word stands for one the command line
// lacks. Returns a new setting with the flag clear, or null with the usage
// problem, naming option and the word at fault, written to problem (at
// least kArgProblemSize bytes of common/arg_cursor.h) without line end:
//   "wrong paired parameters: no <what> set after <option> option"
//   "wrong paired parameters: the orientation '<word>' of <option> is not ff, fb, bf or bb"
//   "wrong paired parameters: the distance mode '<word>' of <option> is not ss, se, es or ee"
//   "wrong paired parameters: the smallest distance '<word>' of <option> is not a whole number from 0 to <max>"
//   "wrong paired parameters: the largest distance '<word>' of <option> is not a whole number from <smallest> to
//   <max>"
// where <what> is one of the four names.
paired_setting_t *paired_setting_from_words(const char *const words[4], const char *option, int32_t max_distance,
                                            char *problem);
// Copy of orientation, distance mode and range with the flag clear; null for
// null.
paired_setting_t *paired_setting_copy(const paired_setting_t *setting);
// Frees the setting (null allowed); returns null.
paired_setting_t *paired_setting_free(paired_setting_t *setting);
