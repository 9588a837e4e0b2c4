// Plain drivers around the 16-byte kernels: they walk a line chunk by
// chunk, cut the last chunk at the available bytes and sort out the bytes
// the kernels stop at: line ends end the scan, white space is stepped
// over, anything else is a bad byte. NUL bytes inside the data are bad
// bytes of a symbol or quality line; past the data they are the padding
// that ends the last chunk.
#include "fm/runtime/sequence_scan.h"

#include "common/sequence_text.h"
#include "fm/runtime/sequence_scan_ssse3.h"

using sequence_scan_detail::line_end_kernel16;
using sequence_scan_detail::quality_kernel16;
using sequence_scan_detail::symbol_kernel16;

namespace {

// Shared walk: kernel(in + k, out + p) converts a chunk and returns its
// first stop index.
template <typename Kernel>
ScanResult scan_line(uint8_t const *in, size_t available, uint8_t *out, Kernel kernel) {
  size_t k = 0;
  size_t p = 0;
  while (k < available) {
    size_t stop = kernel(in + k, out + p);
    size_t rest = available - k;
    if (stop >= rest) return {available, p + rest, ScanStop::kDataEnd};
    if (stop == 16) {
      k += 16;
      p += 16;
      continue;
    }
    k += stop;
    p += stop;
    const uint8_t c = in[k];
    if (c == '\r' || c == '\n') return {k, p, ScanStop::kLineEnd};
    if (!sequence_byte_is_space(c)) return {k, p, ScanStop::kBadByte};
    // White space: no output; the next chunk starts behind it and writes
    // over what this one wrote past p.
    k++;
  }
  return {k, p, ScanStop::kDataEnd};
}

}  // namespace

ScanResult scan_symbol_line(uint8_t const *in, size_t available, uint8_t *out) {
  return scan_line(in, available, out, [](uint8_t const *i, uint8_t *o) { return symbol_kernel16(i, o); });
}

ScanResult scan_quality_line(uint8_t const *in, size_t available, uint8_t *out, uint8_t offset, uint8_t lowest) {
  return scan_line(in, available, out,
                   [=](uint8_t const *i, uint8_t *o) { return quality_kernel16(i, o, offset, lowest); });
}

size_t find_line_end(uint8_t const *in, size_t available) {
  size_t k = 0;
  while (k < available) {
    size_t stop = line_end_kernel16(in + k);
    if (stop >= available - k) return available;
    k += stop;
    if (stop == 16) continue;
    if (in[k] != 0) return k;
    k++;
  }
  return available;
}
