// Private to the explorer's sources: the one reader of command-line
// arguments that every command and every public parser uses.
//
// A cursor walks the argument text. Each reader skips leading blanks and
// either reads its item, advances the cursor past it and returns true, or
// leaves the cursor where it was, records why it refused (and the text it
// refused) and returns false. The grammar:
// - an id is 1 to 8 hexadecimal digits (an optional 0x before them and an
//   optional + sign are accepted), followed by an optional apostrophe that
//   selects the reverse strand (bit 31 toggled); "-1" alone is the id
//   ffffffff, which means "none" wherever a command gives it a meaning;
// - a number is decimal with an optional sign and must fit in 32 bits;
// - a node list is ids joined by commas;
// - the end is only blanks (the line end included).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "denovo/reads/read_info.h"

namespace explorer_text {

enum class refusal_t {
  kNone,
  kAbsent,          // no item where one was expected (missing or not a number)
  kNegativeId,      // an id with a minus sign other than -1
  kIdTooLarge,      // an id above ffffffff
  kNumberTooLarge,  // a decimal number outside the 32-bit range
  kTrailing,        // text left where the line should end
};

struct cursor_t {
  const char *p;
  refusal_t refusal;
  const char *token;  // start of the refused text
  int32_t token_length;
  const char *item;  // the last item read, as typed
  int32_t item_length;
};

cursor_t cursor_at(const char *text);

void skip_blanks(const char **p);
// True when only blanks (line end included) remain.
bool at_line_end(const char *p);

bool read_id(cursor_t *c, oriented_id_t *out);
bool read_int(cursor_t *c, int32_t *out);
// A node list: a new array (ryx_malloc'd, the caller frees) of *count ids,
// and, when typed is not null, each id as typed. A list cut short after a
// comma is refused as absent, an id in it that is negative or too large as
// such; no array is left on refusal.
bool read_node_list(cursor_t *c, oriented_id_t **ids, int32_t *count, std::vector<std::string> *typed);
// After read_node_list refused: true when the refusal is of the list's
// first id, so that nothing of a list was read.
bool refused_at_list_start(const cursor_t &c);
// The last item read, as typed.
std::string last_item(const cursor_t &c);
// True at the line end; else the rest of the line is refused as trailing.
bool read_end(cursor_t *c);

// Prints the message of a negative id, an id or a number too large, or
// trailing text, and returns true; returns false without printing for an
// absent item (or no refusal), whose message is the command's own.
bool print_refusal(const cursor_t &c);

}  // namespace explorer_text
