#include "common/number_word.h"

#include <cmath>
#include <cstdlib>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the digits from p on.
const char *skip_digits(const char *p) {
  while (is_digit(*p)) p++;
  return p;
}

}  // namespace

extern "C" {

number_word_status_t number_word_parse_int(const char *word, int64_t low, int64_t high, int64_t *value) {
  if (word == nullptr) return kNumberWordMissing;
  const bool negative = word[0] == '-';
  const char *digits = word[0] == '-' || word[0] == '+' ? word + 1 : word;
  const char *end = skip_digits(digits);
  if (end == digits || *end != '\0') return kNumberWordMalformed;
  // The magnitude is gathered up to 2^63, the largest one a 64-bit value
  // takes (as -2^63); anything larger is kept as 2^63 + 1, since beyond it
  // only the sign matters.
  constexpr uint64_t kCap = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  for (const char *p = digits; p < end && magnitude <= kCap; p++) {
    const auto digit = static_cast<uint64_t>(*p - '0');
    magnitude = magnitude > (kCap - digit) / 10 ? kCap + 1 : magnitude * 10 + digit;
  }
  if (negative) {
    if (magnitude > kCap) return kNumberWordBelow;
    const int64_t v = magnitude == kCap ? INT64_MIN : -static_cast<int64_t>(magnitude);
    if (v < low) return kNumberWordBelow;
    if (v > high) return kNumberWordAbove;
    *value = v;
    return kNumberWordOk;
  }
  if (magnitude >= kCap) return kNumberWordAbove;
  const auto v = static_cast<int64_t>(magnitude);
  if (v < low) return kNumberWordBelow;
  if (v > high) return kNumberWordAbove;
  *value = v;
  return kNumberWordOk;
}

number_word_status_t number_word_parse_double(const char *word, double low, double high, int open, double *value) {
  if (word == nullptr) return kNumberWordMissing;
  // The shape first, so that strtod's other forms (blanks before the
  // number, hexadecimal, nan, inf) never get through.
  const char *p = word[0] == '-' || word[0] == '+' ? word + 1 : word;
  const char *whole_end = skip_digits(p);
  bool any_digit = whole_end != p;
  p = whole_end;
  if (*p == '.') {
    const char *fraction_end = skip_digits(p + 1);
    any_digit = any_digit || fraction_end != p + 1;
    p = fraction_end;
  }
  if (!any_digit) return kNumberWordMalformed;
  if (*p == 'e' || *p == 'E') {
    const char *exponent = p[1] == '-' || p[1] == '+' ? p + 2 : p + 1;
    p = skip_digits(exponent);
    if (p == exponent) return kNumberWordMalformed;
  }
  if (*p != '\0') return kNumberWordMalformed;
  const double v = strtod(word, nullptr);
  if (std::isinf(v)) return v < 0 ? kNumberWordBelow : kNumberWordAbove;
  if (open != 0 ? !(v > low) : !(v >= low)) return kNumberWordBelow;
  if (open != 0 ? !(v < high) : !(v <= high)) return kNumberWordAbove;
  *value = v;
  return kNumberWordOk;
}

}  // extern "C"
