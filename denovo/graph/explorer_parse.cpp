// Argument parsers of the explorer's command lines.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/memory.h"
#include "denovo/graph/explorer.h"
#include "denovo/graph/explorer_text.h"

namespace explorer_text {

namespace {

// A blank is whatever isspace accepts in the current C locale; the terminating '\0' is never one,
// so scans stop at the line end.
bool is_blank(char c) { return c != '\0' && isspace(static_cast<unsigned char>(c)) != 0; }

// Returns -1 for any character that is not a hexadecimal digit, so one call serves both as the
// digit test and as its value.
int hex_value(char c) {
  const int l = tolower(static_cast<unsigned char>(c));
  if (l >= '0' && l <= '9') return l - '0';
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// Records a refusal of the text from `from` to the next blank, comma or
// line end.
bool refuse_word(cursor_t *c, refusal_t why, const char *from) {
  // The refused span runs to the next blank, comma or line end, so in "-5,3" the message shows
  // "-5" and not the rest of the list.
  const char *end = from;
  while (*end != '\0' && *end != ',' && !is_blank(*end)) end++;
  c->refusal = why;
  c->token = from;
  c->token_length = static_cast<int32_t>(end - from);
  return false;
}

// Moves the cursor past an item read from `from` to `to`.
bool accept(cursor_t *c, const char *from, const char *to) {
  // Only an accepted item moves c->p; a refusal leaves it where the reader started.
  c->item = from;
  c->item_length = static_cast<int32_t>(to - from);
  c->p = to;
  return true;
}

// An absent item is refused with an empty token at the place where it was expected.
bool refuse_absent(cursor_t *c, const char *at) {
  c->refusal = refusal_t::kAbsent;
  c->token = at;
  c->token_length = 0;
  return false;
}

}  // namespace

// A fresh cursor at the start of the text, with no refusal and no item read yet.
cursor_t cursor_at(const char *text) { return cursor_t{text, refusal_t::kNone, nullptr, 0, nullptr, 0}; }

std::string last_item(const cursor_t &c) {
  return c.item == nullptr ? std::string() : std::string(c.item, static_cast<size_t>(c.item_length));
}

void skip_blanks(const char **p) {
  while (is_blank(**p)) (*p)++;
}

bool at_line_end(const char *p) {
  skip_blanks(&p);
  return *p == '\0';
}

// Reads hexadecimal digits after an optional sign and "0x"; the value is not committed to *out
// until every check has passed.
bool read_id(cursor_t *c, oriented_id_t *out) {
  const char *start = c->p;
  skip_blanks(&start);
  const char *s = start;
  const bool negative = *s == '-';
  if (*s == '-' || *s == '+') s++;
  // "0x" is skipped only when a hex digit follows it, so "0x" alone reads as id 0 and leaves "x",
  // which read_end then refuses as trailing.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hex_value(s[2]) >= 0) s += 2;
  uint64_t value = 0;
  int digits = 0;
  bool too_large = false;
  // Each digit multiplies the value by 16; once it passes ffffffff it is held there and flagged,
  // so a long run of digits cannot overflow the 64-bit value.
  for (; hex_value(*s) >= 0; s++, digits++) {
    value = value * 16 + static_cast<uint64_t>(hex_value(*s));
    if (value > 0xffffffffu) {
      too_large = true;
      value = 0xffffffffu;
    }
  }
  // Nothing that starts with a digit, as in "", "g" or "'", is absent rather than malformed, and
  // print_refusal leaves its message to the caller.
  if (digits == 0) return refuse_absent(c, start);
  // The apostrophe is looked at before the sign is judged, so "-1'" is refused as a negative id.
  const bool apostrophe = *s == '\'';
  if (negative) {
    // -1 is the none id as the C library reads it; any other sign is a
    // mistake rather than a wrapped-around id.
    if (value != 1 || apostrophe || too_large) return refuse_word(c, refusal_t::kNegativeId, start);
    *out = kOrientedIdNone;
    return accept(c, start, s);
  }
  if (too_large) return refuse_word(c, refusal_t::kIdTooLarge, start);
  auto id = static_cast<oriented_id_t>(value);
  if (apostrophe) {
    // "1a'" reads 1a with the reverse bit toggled; the apostrophe is part of the item and the
    // cursor moves past it.
    id ^= kOrientedIdReverse;
    s++;
  }
  *out = id;
  return accept(c, start, s);
}

// Decimal counterpart of read_id: the same sign, absent and too-large handling, but no strand mark
// and no hex prefix.
bool read_int(cursor_t *c, int32_t *out) {
  const char *start = c->p;
  skip_blanks(&start);
  const char *s = start;
  const bool negative = *s == '-';
  if (*s == '-' || *s == '+') s++;
  int64_t value = 0;
  int digits = 0;
  bool too_large = false;
  for (; isdigit(static_cast<unsigned char>(*s)) != 0; s++, digits++) {
    value = value * 10 + (*s - '0');
    // The value is clamped at 2147483648 and not at INT32_MAX, so "-2147483648" still fits once
    // negated while "2147483648" is refused below.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) {
      too_large = true;
      value = static_cast<int64_t>(INT32_MAX) + 1;
    }
  }
  if (digits == 0) return refuse_absent(c, start);
  if (negative) value = -value;
  // For "2147483648" the value equals the clamp without being flagged and is refused because it is
  // above INT32_MAX; "99999999999" is flagged and is refused even with a minus sign.
  if (too_large || value > INT32_MAX) return refuse_word(c, refusal_t::kNumberTooLarge, start);
  *out = static_cast<int32_t>(value);
  return accept(c, start, s);
}

// All reading happens on the copy `at`, so c->p moves only when the whole list has been read; a
// refusal is copied into *c with p put back at the list start.
bool read_node_list(cursor_t *c, oriented_id_t **ids, int32_t *count, std::vector<std::string> *typed) {
  cursor_t at = *c;
  oriented_id_t id = 0;
  if (!read_id(&at, &id)) {
    *c = at;
    return false;
  }
  int32_t capacity = 8;
  int32_t n = 0;
  // The array starts with room for 8 ids and doubles whenever it fills.
  auto *list = static_cast<oriented_id_t *>(ryx_malloc(static_cast<size_t>(capacity) * sizeof(oriented_id_t)));
  list[n++] = id;
  if (typed != nullptr) typed->assign(1, last_item(at));
  // A comma must come right after an id, since read_id skips blanks only before an item: "1,2" and
  // "1, 2" are lists of two, but in "1 ,2" the list ends after 1.
  while (*at.p == ',') {
    at.p++;
    if (!read_id(&at, &id)) {
      ryx_free(list);
      // p goes back to the list start while the token still points at the later id past the comma,
      // which is how refused_at_list_start tells the two cases apart.
      at.p = c->p;
      *c = at;
      return false;
    }
    if (n == capacity) {
      capacity *= 2;
      list = static_cast<oriented_id_t *>(ryx_realloc(list, static_cast<size_t>(capacity) * sizeof(oriented_id_t)));
    }
    list[n++] = id;
    if (typed != nullptr) typed->push_back(last_item(at));
  }
  *ids = list;
  *count = n;
  c->p = at.p;
  return true;
}

bool refused_at_list_start(const cursor_t &c) {
  // A refused list leaves the cursor at its start; the refusal of a later
  // id points past a comma.
  const char *start = c.p;
  skip_blanks(&start);
  return c.token == start;
}

// The refused token ends at the last non-blank character, so spaces at the end of a line do not
// show in the message.
bool read_end(cursor_t *c) {
  const char *s = c->p;
  skip_blanks(&s);
  if (*s == '\0') return true;
  const char *end = s;
  const char *last = s;
  for (; *end != '\0'; end++) {
    if (!is_blank(*end)) last = end + 1;
  }
  c->refusal = refusal_t::kTrailing;
  c->token = s;
  c->token_length = static_cast<int32_t>(last - s);
  return false;
}

// Messages are printed only for refusals that say more than "missing"; the caller prints its own
// message when this returns false.
bool print_refusal(const cursor_t &c) {
  const int n = c.token_length;
  switch (c.refusal) {
    case refusal_t::kNegativeId:
      printf("Negative id %.*s: ids are hexadecimal, 0 to ffffffff (-1 for none).\n", n, c.token);
      return true;
    case refusal_t::kIdTooLarge:
      printf("Id %.*s is too large: ids have at most 8 hexadecimal digits.\n", n, c.token);
      return true;
    case refusal_t::kNumberTooLarge:
      printf("Number %.*s is too large: numbers are decimal, -2147483648 to 2147483647.\n", n, c.token);
      return true;
    case refusal_t::kTrailing:
      printf("Unexpected '%.*s' after the arguments.\n", n, c.token);
      return true;
    case refusal_t::kNone:
    case refusal_t::kAbsent:
      return false;
  }
  return false;
}

}  // namespace explorer_text

using explorer_text::cursor_at;
using explorer_text::cursor_t;
using explorer_text::read_end;
using explorer_text::read_id;
using explorer_text::read_int;
using explorer_text::read_node_list;

namespace {

// The node list of the public parsers: true with a new array; else false,
// with the reader's message or the command-error message when not even a
// first id can be read, and silently otherwise.
bool read_list(cursor_t *c, oriented_id_t **ids, int32_t *count) {
  // A refusal after a comma is silent, so it prints nothing at all, not even the command error.
  if (read_node_list(c, ids, count, nullptr)) return true;
  if (explorer_text::refused_at_list_start(*c) && !explorer_text::print_refusal(*c)) explorer_print_command_error();
  return false;
}

}  // namespace

extern "C" {

// The one public parser that prints on failure: the reader's message if there is one, otherwise
// the command error. It returns 0 or -1.
int explorer_parse_id(const char *text, oriented_id_t *out) {
  cursor_t c = cursor_at(text);
  if (read_id(&c, out) && read_end(&c)) return 0;
  if (!explorer_text::print_refusal(c)) explorer_print_command_error();
  return -1;
}

// Silent on failure. *a may already be written when a later read fails, since each reader stores
// its value as soon as it accepts it.
int explorer_parse_two_ids(const char *text, oriented_id_t *a, oriented_id_t *b) {
  cursor_t c = cursor_at(text);
  return read_id(&c, a) && read_id(&c, b) && read_end(&c) ? 0 : -1;
}

int explorer_parse_three_ids(const char *text, oriented_id_t *a, oriented_id_t *b, oriented_id_t *c) {
  cursor_t at = cursor_at(text);
  return read_id(&at, a) && read_id(&at, b) && read_id(&at, c) && read_end(&at) ? 0 : -1;
}

// Returns the number read, or -1 when the text is refused.
int32_t explorer_parse_int(const char *text) {
  cursor_t c = cursor_at(text);
  int32_t n = 0;
  return read_int(&c, &n) && read_end(&c) ? n : -1;
}

int explorer_parse_two_ints(const char *text, int32_t *a, int32_t *b) {
  cursor_t c = cursor_at(text);
  return read_int(&c, a) && read_int(&c, b) && read_end(&c) ? 0 : -1;
}

int explorer_parse_id_and_int(const char *text, oriented_id_t *id, int32_t *n) {
  cursor_t c = cursor_at(text);
  return read_id(&c, id) && read_int(&c, n) && read_end(&c) ? 0 : -1;
}

// On trailing text the array that was already built is freed, and *ids is set to ryx_free's
// result.
int explorer_parse_node_list(const char *text, oriented_id_t **ids, int32_t *count) {
  cursor_t c = cursor_at(text);
  if (!read_list(&c, ids, count)) return -1;
  if (read_end(&c)) return 0;
  *ids = static_cast<oriented_id_t *>(ryx_free(*ids));
  return -1;
}

int explorer_parse_node_list_and_two_ints(const char *text, oriented_id_t **ids, int32_t *count, int32_t *first,
                                          int32_t *second) {
  cursor_t c = cursor_at(text);
  if (!read_list(&c, ids, count)) return -1;
  // A list followed by exactly two decimal numbers; the refusal of either number is silent.
  if (read_int(&c, first) && read_int(&c, second) && read_end(&c)) return 0;
  *ids = static_cast<oriented_id_t *>(ryx_free(*ids));
  return -1;
}

}  // extern "C"
