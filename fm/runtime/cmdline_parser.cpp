/*
 * Parses the command line block by block: each option word together with the non-option words
 * after it forms one block, which is handed to the option's handler through a CmdLineArgs that
 * reads its words one at a time. Every problem found is collected in problems_, and the argv
 * positions at fault are marked in invalid_ (word shown red) and missing_ (absent words shown as
 * gaps). Words that an option leaves unused go to the latest collecting option, if there is one.
 * Options must be registered before finalize, which parses, runs the checks, and either prints the
 * usage with a highlighted report or records the accepted command line.
 */
#include "fm/runtime/cmdline_parser.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common/number_word.h"
#include "common/stdio_name.h"
#include "common/string_builder.h"
#include "fm/runtime/file.h"

// Bold, cyan, green and red in the problem report and the usage text.
#define BOLD "\33[1m"
#define PLAIN "\33[0m"

namespace {

// Consumes args; the caller still owns them and calls va_end.
std::string format_text(char const *format, va_list args) {
  StringBuilder builder;
  builder.vprintf(format, args);
  return builder.take();
}

// 0 "no", 1..9 as words, otherwise the digits.
std::string humanize_number(unsigned int n) {
  static char const *const kWords[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  if (n < 10) return kWords[n];
  return std::to_string(n);
}

// 0..9 as words; from 10 on the digits with the ending chosen by the last
// digit alone.
std::string humanize_ordinal(unsigned int n) {
  static char const *const kWords[] = {"zeroth", "first",  "second", "third",  "fourth",
                                       "fifth",  "sixth",  "seventh", "eighth", "ninth"};
  static char const *const kEndings[] = {"th", "st", "nd", "rd", "th", "th", "th", "th", "th", "th"};
  if (n < 10) return kWords[n];
  // E.g. 21 gives "21st" and 40 gives "40th".
  return std::to_string(n) + kEndings[n % 10];
}

bool all_digits(char const *begin, char const *end) {
  // An empty run is refused, so "/5" or "3." has no valid part.
  if (begin == end) return false;
  for (char const *p = begin; p < end; p++) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// Digits as a non-negative value; false when it exceeds limit.
bool digits_value(char const *begin, char const *end, long long limit, long long *value) {
  long long v = 0;
  for (char const *p = begin; p < end; p++) {
    v = v * 10 + (*p - '0');
    // Checking after each digit keeps v no larger than limit*10+9, so a long word such as
    // "99999999999" stops at its tenth digit without overflowing.
    if (v > limit) return false;
  }
  *value = v;
  return true;
}

// text without its ANSI colour sequences (escape, '[', digits and ';',
// then 'm').
std::string without_colour(std::string const &text) {
  std::string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    // Only complete sequences are dropped, e.g. "\33[1;31mX\33[0m" becomes "X"; an unterminated
    // one keeps its characters.
    if (text[i] == '\33' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) end++;
      if (end < text.size() && text[end] == 'm') {
        // Pointing i at the 'm' lets the loop increment step past it.
        i = end;
        continue;
      }
    }
    plain += text[i];
  }
  return plain;
}

// A null stream counts as no terminal, so no colour is used.
bool is_terminal(FILE *out) { return out != nullptr && isatty(fileno(out)) == 1; }

// Euclid's method, e.g. (75,100) → (100,75) → (75,25) → (25,0), giving 25.
long long gcd(long long a, long long b) {
  while (b != 0) {
    long long t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

// ---- CmdLineOptionBase

CmdLineOptionBase::CmdLineOptionBase(char const *long_name, char short_letter, char const *companions,
                                     unsigned flags, char const *description, uint8_t kind)
    : long_name(long_name),
      short_letter(short_letter),
      companions(companions != nullptr ? companions : ""),
      collecting((flags & kCmdLineCollecting) != 0),
      once((flags & kCmdLineOnce) != 0),
      hidden((flags & kCmdLineHidden) != 0),
      help((flags & kCmdLineHelp) != 0),
      kind(kind),
      description(description != nullptr ? description : "") {}

CmdLineOptionBase::~CmdLineOptionBase() = default;

// The "-x " or three spaces plus the "--" keep the long names aligned; with width = 7 + longest,
// pad = width - length - 3 puts every description in the same column, e.g. longest 10, name
// "output": pad 8.
void CmdLineOptionBase::usage(std::string *text, unsigned int width) const {
  StringBuilder line;
  line.printf("  ");
  if (short_letter != ' ') {
    line.printf("\33[36m-%c\33[0m ", short_letter);
  } else {
    line.printf("   ");
  }
  line.printf("\33[32m--%s\33[0m", long_name);
  long pad = static_cast<long>(width) - static_cast<long>(strlen(long_name)) - 3;
  if (pad > 0) line.printf("%*s", static_cast<int>(pad), "");
  line.printf("%s\n", description);
  *text += line.take();
}

// ---- CmdLineArgs

bool CmdLineArgs::next_word(bool optional, char const **word) {
  // A block holds block_size words after the option word; a required word beyond them is reported
  // and marked missing, while an optional one is quietly absent.
  if (consumed >= block_size) {
    if (!optional) {
      parser->add_problem("Option " BOLD "%s" PLAIN " needs more arguments.", option_word);
      argument_missing();
    }
    return false;
  }
  *word = parser->argv_[first + consumed];
  consumed++;
  return true;
}

int CmdLineArgs::reject(std::string const &why) {
  // consumed already counts the offending word, so the ordinal is its 1-based position in the
  // block, e.g. "second".
  parser->add_problem("The %s argument of " BOLD "%s" PLAIN " %s", humanize_ordinal(consumed).c_str(), option_word,
                      why.c_str());
  argument_was_invalid();
  // Consuming the whole block keeps validate_block from also reporting unused words.
  skip_rest_of_block();
  return -1;
}

int CmdLineArgs::internal_consume_argument(unsigned int optional, char const **word) {
  *word = nullptr;
  return next_word(optional != 0, word) ? 0 : -1;
}

int CmdLineArgs::internal_consume_string(char const **word) { return internal_consume_argument(0, word); }

char const *CmdLineArgs::consume_string_if_any() {
  char const *word = nullptr;
  // Yields nullptr once the block is exhausted, with no problem recorded.
  next_word(true, &word);
  return word;
}

int CmdLineArgs::internal_consume_bounded_integer(long long min, long long max, long long *value) {
  char const *word;
  if (!next_word(false, &word)) return -1;
  // The values are 32-bit, whatever range the option allows.
  const int64_t low = min > INT32_MIN ? min : INT32_MIN;
  const int64_t high = max < INT32_MAX ? max : INT32_MAX;
  int64_t v = 0;
  // Any status other than malformed or ok is reported with the option's own bounds, not the
  // clamped ones.
  const number_word_status_t status = number_word_parse_int(word, low, high, &v);
  if (status == kNumberWordMalformed) return reject("must be an integer.");
  if (status != kNumberWordOk) {
    StringBuilder why;
    why.printf("must be an integer between %lld and %lld.", min, max);
    return reject(why.take());
  }
  *value = v;
  return 0;
}

int CmdLineArgs::internal_consume_bounded_float(double min, double max, double *value) {
  char const *word;
  if (!next_word(false, &word)) return -1;
  double v = 0;
  const number_word_status_t status = number_word_parse_double(word, min, max, 0, &v);
  if (status == kNumberWordMalformed) return reject("must be a number.");
  if (status != kNumberWordOk) {
    StringBuilder why;
    why.printf("must be a number between %f and %f.", min, max);
    return reject(why.take());
  }
  *value = v;
  return 0;
}

// Accepts "p/q", "w.f" or plain digits, requires a value from 0 to 1, and stores it reduced; e.g.
// "0.25" gives 25/100, then 1/4, and "3/6" gives 1/2.
int CmdLineArgs::internal_consume_rational(r32 *value) {
  char const *word;
  if (!next_word(false, &word)) return -1;
  char const *end = word + strlen(word);
  char const *slash = strchr(word, '/');
  char const *dot = strchr(word, '.');
  long long numerator = 0;
  long long denominator = 1;
  constexpr long long kLimit = INT32_MAX;
  bool valid;
  if (slash != nullptr) {
    // The digit checks come first, so digits_value only ever sees digits.
    valid = all_digits(word, slash) && all_digits(slash + 1, end) && digits_value(word, slash, kLimit, &numerator) &&
            digits_value(slash + 1, end, kLimit, &denominator) && denominator != 0;
  } else if (dot != nullptr) {
    // n.f: the fraction's digits set the power of ten of the denominator.
    valid = all_digits(word, dot) && all_digits(dot + 1, end) && end - (dot + 1) <= 9;
    long long whole = 0;
    long long fraction = 0;
    if (valid) valid = digits_value(word, dot, kLimit, &whole) && digits_value(dot + 1, end, kLimit, &fraction);
    if (valid) {
      // Nine fraction digits at most keep the denominator at or below 10^9, under INT32_MAX; e.g.
      // "0.0000000001" is refused.
      for (char const *p = dot + 1; p < end; p++) denominator *= 10;
      // Both factors are at most about 2^31, so the product fits in long long before the limit
      // check.
      numerator = whole * denominator + fraction;
      valid = numerator <= kLimit;
    }
  } else {
    valid = all_digits(word, end) && digits_value(word, end, kLimit, &numerator);
  }
  if (!valid) return reject("is not a valid number.");
  // E.g. "1.5" becomes 15/10 and is refused here.
  if (numerator > denominator) return reject("must be a number between 0.0 and 1.0");
  // Zero is stored as 0/1 however it was written, e.g. "0.000" or "0/7".
  if (numerator == 0) {
    denominator = 1;
  } else {
    long long g = gcd(numerator, denominator);
    numerator /= g;
    denominator /= g;
  }
  value->numerator = static_cast<int32_t>(numerator);
  value->denominator = static_cast<int32_t>(denominator);
  return 0;
}

// Null entries are skipped and not offered, but index is the position in words counting them.
int CmdLineArgs::internal_consume_specific_string(unsigned int count, char const **words, long long *index) {
  char const *word;
  if (!next_word(false, &word)) return -1;
  std::vector<char const *> choices;
  for (unsigned int i = 0; i < count; i++) {
    if (words[i] == nullptr) continue;
    if (strcmp(word, words[i]) == 0) {
      *index = i;
      return 0;
    }
    choices.push_back(words[i]);
  }
  StringBuilder why;
  // Gives "must be A.", "must be either A or B." or, for three or more, "must be either A, B, or
  // C."
  if (choices.size() == 1) {
    why.printf("must be " BOLD "%s" PLAIN ".", choices[0]);
  } else {
    why.printf("must be either");
    char const *comma = choices.size() >= 3 ? "," : "";
    for (size_t i = 0; i + 1 < choices.size(); i++) why.printf(" " BOLD "%s" PLAIN "%s", choices[i], comma);
    if (!choices.empty()) why.printf(" or " BOLD "%s" PLAIN ".", choices.back());
  }
  return reject(why.take());
}

int CmdLineArgs::internal_consume_file_name(char const **word) {
  *word = nullptr;
  if (!next_word(false, word)) return -1;
  // Any non-empty word is accepted here; only the empty name is refused.
  if (**word != '\0') return 0;
  parser->add_problem("The %s argument of " BOLD "%s" PLAIN " is an empty file name.",
                      humanize_ordinal(consumed).c_str(), option_word);
  argument_was_invalid();
  return -1;
}

int CmdLineArgs::internal_consume_file(File **file) {
  char const *word;
  *file = nullptr;
  if (internal_consume_file_name(&word) != 0) return -1;
  // "-" is standard input; a name leading to a standard stream closed at
  // the start would read nothing.
  if (const char *refusal = stdio_name_refusal(word, option_word, kStdioNameInputStream)) {
    parser->add_problem("%s.", refusal);
    argument_was_invalid();
    return -1;
  }
  *file = File::open(word, false);
  if (*file != nullptr) return 0;
  // errno is read before add_problem formats text, which could change it.
  const int error = errno;
  parser->add_problem("Could not open " BOLD "%s" PLAIN ": %s.", word, strerror(error));
  argument_was_invalid();
  return -1;
}

int CmdLineArgs::internal_consume_file_create(File **file) {
  char const *word;
  *file = nullptr;
  if (internal_consume_file_name(&word) != 0) return -1;
  *file = File::create(word);
  if (*file != nullptr) return 0;
  // errno is read before add_problem formats text, which could change it.
  const int error = errno;
  parser->add_problem("Could not open " BOLD "%s" PLAIN ": %s.", word, strerror(error));
  argument_was_invalid();
  return -1;
}

// Marks the next word used without reading it; does nothing at the end of the block.
void CmdLineArgs::argument_consume() {
  if (consumed < block_size) consumed++;
}

void CmdLineArgs::argument_invalid() {
  if (consumed < block_size) {
    parser->internal_invalidate_argument(first + consumed);
    consumed++;
  }
}

// Marks the word just read, unlike argument_invalid, which marks and consumes the next one.
void CmdLineArgs::argument_was_invalid() {
  if (consumed > 0) parser->internal_invalidate_argument(last_consumed_index());
}

void CmdLineArgs::argument_missing() {
  // With nothing consumed the option word itself is the last word.
  parser->add_missing_argument(consumed > 0 ? last_consumed_index() : first - 1);
}

// Each remaining word is marked invalid and consumed.
void CmdLineArgs::skip_rest_of_block() {
  while (consumed < block_size) argument_invalid();
}

// Going through reject prefixes the ordinal, marks the word and skips the rest of the block.
void CmdLineArgs::argument_had_a_problem(char const *format, ...) {
  va_list args;
  va_start(args, format);
  std::string why = format_text(format, args);
  va_end(args);
  reject(why);
}

// The text is recorded as given; no argument is marked.
void CmdLineArgs::user_add_problem(char const *format, ...) {
  va_list args;
  va_start(args, format);
  parser->add_problem_text(format_text(format, args));
  va_end(args);
}

void CmdLineArgs::validate_block() { parser->validate_block(); }

// ---- CmdLineParserBase

CmdLineParserBase::CmdLineParserBase(int argc, char **argv, std::string display_name, std::string version,
                                     char const *required)
    : argc_(argc),
      argv_(argv),
      invalid_(static_cast<size_t>(argc > 0 ? argc : 0), false),
      missing_(static_cast<size_t>(argc > 0 ? argc : 0), 0),
      display_name_(std::move(display_name)),
      version_(std::move(version)),
      required_(required != nullptr ? required : ""),
      out_(stdout),
      colour_(is_terminal(stdout)) {
  // -1 marks a letter with no option.
  for (auto &index : letter_index_) index = -1;
}

CmdLineParserBase::~CmdLineParserBase() {
  // The parser owns every registered option.
  for (CmdLineOptionBase *option : options_) delete option;
}

void CmdLineParserBase::set_output(FILE *out) {
  out_ = out;
  colour_ = is_terminal(out);
}

void CmdLineParserBase::emit(std::string const &text) {
  if (colour_) {
    fputs(text.c_str(), out_);
  } else {
    fputs(without_colour(text).c_str(), out_);
  }
}

void CmdLineParserBase::final_checks() {}

void CmdLineParserBase::register_option(CmdLineOptionBase *option) {
  // Only kind 0 entries get a letter; kind 1 entries print as a blank line in the usage and are
  // never looked up. A later option with the same letter takes over its index.
  if (option->kind == 0 && option->short_letter != ' ') {
    letter_index_[static_cast<unsigned char>(option->short_letter)] = static_cast<int16_t>(options_.size());
  }
  options_.push_back(option);
}

void CmdLineParserBase::add_problem(char const *format, ...) {
  va_list args;
  va_start(args, format);
  problems_.push_back(format_text(format, args));
  va_end(args);
}

void CmdLineParserBase::add_problem_text(std::string text) { problems_.push_back(std::move(text)); }

void CmdLineParserBase::internal_invalidate_argument(unsigned int index) {
  // Out-of-range indexes are ignored, and argument_is_valid counts them as valid.
  if (index < invalid_.size()) invalid_[index] = true;
}

bool CmdLineParserBase::argument_is_valid(unsigned int index) const {
  return index >= invalid_.size() || !invalid_[index];
}

void CmdLineParserBase::add_missing_argument(unsigned int index) {
  if (index < missing_.size()) missing_[index]++;
}

bool CmdLineParserBase::is_option_word(char const *word) {
  // "-" alone and negative numbers such as "-5" are not option words, so they stay arguments of
  // the option before them; "-x", "--out" and "-5a" are option words.
  if (word[0] != '-' || word[1] == '\0') return false;
  for (char const *p = word + 1; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return true;
  }
  return false;
}

CmdLineOptionBase *CmdLineParserBase::find_option(char const *word) {
  if (word[0] == '-' && word[1] == '-') {
    for (CmdLineOptionBase *option : options_) {
      // Long names match exactly after "--", with no abbreviation or "=value" form.
      if (option->kind == 0 && option->long_name != nullptr && strcmp(option->long_name, word + 2) == 0) return option;
    }
    return nullptr;
  }
  // Only a two-character "-x" is looked up, so a bundle such as "-ab" is unknown; ' ' stands for
  // no letter and is never matched.
  if (word[0] != '-' || word[1] == '\0' || word[2] != '\0' || word[1] == ' ') return nullptr;
  int16_t index = letter_index_[static_cast<unsigned char>(word[1])];
  return index < 0 ? nullptr : options_[static_cast<size_t>(index)];
}

void CmdLineParserBase::parse_arguments() {
  int i = 1;
  // Words before the first option word belong to no option.
  for (; i < argc_ && !is_option_word(argv_[i]); i++) {
    add_problem("Stray argument \"" BOLD "%s" PLAIN "\" encountered.", argv_[i]);
    internal_invalidate_argument(static_cast<unsigned int>(i));
  }
  while (i < argc_) {
    int next = i + 1;
    while (next < argc_ && !is_option_word(argv_[next])) next++;
    args_ = CmdLineArgs();
    args_.parser = this;
    args_.option = find_option(argv_[i]);
    args_.option_word = argv_[i];
    args_.block_size = static_cast<uint32_t>(next - i - 1);
    args_.consumed = 0;
    args_.first = static_cast<uint32_t>(i + 1);
    validate_block();
    i = next;
  }
}

// Offers one word to the latest collecting option; a word its handler does not consume is reported
// as stray.
void CmdLineParserBase::hand_to_collector(unsigned int index) {
  CmdLineArgs single;
  single.parser = this;
  single.option = last_collecting_;
  single.option_word = last_collecting_word_;
  single.block_size = 1;
  single.consumed = 0;
  single.first = index;
  invoke_handler(last_collecting_, &single);
  if (single.consumed == 0) {
    add_problem("Stray argument \"" BOLD "%s" PLAIN "\" encountered.", argv_[index]);
    internal_invalidate_argument(index);
  }
}

void CmdLineParserBase::invoke_catch_all_handler() {
  // consumed is advanced first, so args_ already counts the word handed over.
  while (args_.consumed < args_.block_size) {
    unsigned int index = args_.first + args_.consumed;
    args_.consumed++;
    hand_to_collector(index);
  }
}

void CmdLineParserBase::validate_block() {
  CmdLineOptionBase *option = args_.option;
  if (option == nullptr) {
    add_problem("Unknown option " BOLD "%s" PLAIN " provided.", args_.option_word);
    // The unknown option word and its whole block are marked red.
    internal_invalidate_argument(args_.first - 1);
    for (uint32_t k = 0; k < args_.block_size; k++) internal_invalidate_argument(args_.first + k);
    return;
  }
  if (option->help) {
    // The rest of this block is not handled; finalize then prints the usage.
    help_requested_ = true;
    return;
  }
  // The option is remembered even when a repeated use is refused below, so later leftover words
  // still go to it.
  if (option->collecting) {
    last_collecting_ = option;
    last_collecting_word_ = args_.option_word;
  }
  if (option->once && option->use_count > 0) {
    add_problem("Option " BOLD "%s" PLAIN " can only be used once.", args_.option_word);
    return;
  }
  option->use_count++;
  // used_letters_ is what check_dependencies tests.
  if (option->short_letter != ' ') used_letters_.set(static_cast<unsigned char>(option->short_letter));

  if (option->collecting) {
    // Each word goes to the handler in its own one-word call.
    for (uint32_t k = 0; k < args_.block_size; k++) hand_to_collector(args_.first + k);
    args_.consumed = args_.block_size;
    return;
  }
  invoke_handler(option, &args_);
  if (args_.consumed >= args_.block_size) return;
  // Words the handler left unused are handed to the latest collecting option instead of being
  // reported.
  if (last_collecting_ != nullptr) {
    invoke_catch_all_handler();
    return;
  }
  // E.g. one of three words used gives "only needed one argument, three given."
  if (args_.consumed > 0) {
    add_problem("Option " BOLD "%s" PLAIN " only needed %s argument%s, %s given.", args_.option_word,
                humanize_number(args_.consumed).c_str(), args_.consumed == 1 ? "" : "s",
                humanize_number(args_.block_size).c_str());
  } else {
    add_problem("Option " BOLD "%s" PLAIN " did not use any arguments, %s given.", args_.option_word,
                humanize_number(args_.block_size).c_str());
  }
  args_.skip_rest_of_block();
}

void CmdLineParserBase::check_dependencies() {
  // required_ lists letters of which at least one must be used; the checks stop at the first
  // problem found.
  size_t required = strlen(required_);
  if (required > 0) {
    bool any = false;
    for (size_t i = 0; i < required; i++) any = any || used_letters_.test(static_cast<unsigned char>(required_[i]));
    if (!any) {
      if (required == 1) {
        add_problem("You must provide the mandatory option " BOLD "-%c" PLAIN ".", required_[0]);
      } else if (required == 2) {
        add_problem("You must provide either " BOLD "-%c" PLAIN " or " BOLD "-%c" PLAIN ".", required_[0],
                    required_[1]);
      } else {
        StringBuilder text;
        text.printf("You must provide either");
        for (size_t i = 0; i + 1 < required; i++) text.printf(" " BOLD "-%c" PLAIN ",", required_[i]);
        text.printf(" or " BOLD "-%c" PLAIN ".", required_[required - 1]);
        add_problem_text(text.take());
      }
      return;
    }
  }
  // Each used option's companions must also be used; only the first missing one is reported.
  for (unsigned int letter = 0; letter < 256; letter++) {
    if (!used_letters_.test(letter)) continue;
    int16_t index = letter_index_[letter];
    if (index < 0) continue;
    for (char const *c = options_[static_cast<size_t>(index)]->companions; *c != '\0'; c++) {
      if (!used_letters_.test(static_cast<unsigned char>(*c))) {
        add_problem("Option " BOLD "-%c" PLAIN " requires presence of " BOLD "-%c" PLAIN " option.",
                    static_cast<char>(letter), *c);
        return;
      }
    }
  }
}

void CmdLineParserBase::usage() {
  size_t longest = 0;
  for (CmdLineOptionBase *option : options_) {
    if (option->kind == 0 && !option->hidden && strlen(option->long_name) > longest) longest = strlen(option->long_name);
  }
  // The 7 matches the prefix, the "--" and the minimum gap laid out in CmdLineOptionBase::usage.
  auto width = static_cast<unsigned int>(7 + longest);
  StringBuilder head;
  head.printf("%s - Version %s\n\nUsage information:\n\n", display_name_.c_str(), version_.c_str());
  std::string text = head.take();
  for (CmdLineOptionBase *option : options_) {
    if (option->kind == 1) {
      text += '\n';
    } else if (!option->hidden) {
      option->usage(&text, width);
    }
  }
  text += '\n';
  emit(text);
}

void CmdLineParserBase::dump_cmdline_with_errors_highlighted() {
  StringBuilder text;
  text.printf("There %s with the command you entered:\n\n  \33[36m%s\33[0m",
              problems_.size() == 1 ? "is an issue" : "are a few issues", argc_ > 0 ? argv_[0] : "");
  for (int i = 1; i < argc_; i++) {
    // Invalid words show bold red, option words cyan and the rest green; each missing word adds a
    // red "___" after the word where it was expected.
    if (invalid_[static_cast<size_t>(i)]) {
      text.printf(" \33[1;31m%s\33[0m", argv_[i]);
    } else if (is_option_word(argv_[i])) {
      text.printf(" \33[36m%s\33[0m", argv_[i]);
    } else {
      text.printf(" \33[32m%s\33[0m", argv_[i]);
    }
    for (uint32_t m = 0; m < missing_[static_cast<size_t>(i)]; m++) text.printf(" \33[31m___\33[0m");
  }
  text.printf("\n\n");
  for (size_t i = 0; i < problems_.size(); i++) {
    text.printf("  %u. %s\n", static_cast<unsigned int>(i + 1), problems_[i].c_str());
  }
  text.printf("\n");
  emit(text.take());
}

// Help is answered before any check runs, so a request for help reports no problems; final_checks
// is a hook that does nothing here. A nonzero result is the count of problems, or 1 for help.
int CmdLineParserBase::finalize() {
  parse_arguments();
  if (help_requested_) {
    usage();
    fflush(out_);
    return 1;
  }
  final_checks();
  check_dependencies();
  if (!problems_.empty()) {
    usage();
    dump_cmdline_with_errors_highlighted();
    fflush(out_);
    return static_cast<int>(problems_.size());
  }
  commandline_.clear();
  // Keeps the arguments after argv[0] joined by spaces, e.g. "prog -x 5" gives "-x 5"; argv[0] is
  // kept only when there are no arguments.
  if (argc_ <= 1) {
    if (argc_ == 1) commandline_ = argv_[0];
  } else {
    for (int i = 1; i < argc_; i++) {
      if (i > 1) commandline_ += ' ';
      commandline_ += argv_[i];
    }
  }
  return 0;
}
