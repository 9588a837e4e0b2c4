#include "fm/index/index_file.h"

#include <cstdio>
#include <cstring>

#include "common/crc32_fold.h"
#include "common/ryx_exit.h"
#include "fm/runtime/encoding.h"
#include "fm/runtime/reader_writer.h"

namespace {

constexpr uint16_t kSecondListFlag = 1;

// Bytes handed to the crc32 at a time: small enough that a piece is still
// in the cache from the copy that brought it when its crc is counted.
constexpr long long kChecksumPiece = 64 * 1024;

// Passes reads through to the source, counting the crc32 (zlib's, through
// common/crc32_fold) of every byte delivered, in pieces as they arrive.
// The source stays the caller's.
class ChecksumReader : public Reader {
 public:
  explicit ChecksumReader(Reader *source) : source_(source) {}
  char const *name() const override { return source_->name(); }
  long long raw_offset() const override { return source_->raw_offset(); }
  long long attempt_read(void *buffer, long long count) override {
    auto *out = static_cast<unsigned char *>(buffer);
    long long total = 0;
    while (total < count) {
      const long long want = count - total < kChecksumPiece ? count - total : kChecksumPiece;
      const long long got = source_->attempt_read(out + total, want);
      if (got <= 0) break;
      crc_ = crc32_fold(crc_, out + total, static_cast<size_t>(got));
      total += got;
      if (got < want) break;
    }
    return total;
  }
  uint32_t crc() const { return crc_; }

 private:
  Reader *source_;
  uint32_t crc_ = 0;
};

// Passes writes through to the sink, counting the crc32 of every byte it
// takes. The sink stays the caller's.
class ChecksumWriter : public Writer {
 public:
  explicit ChecksumWriter(Writer *sink) : sink_(sink) {}
  char const *name() const override { return sink_->name(); }
  long long attempt_write(void const *buffer, long long count) override {
    const auto *in = static_cast<const unsigned char *>(buffer);
    long long total = 0;
    while (total < count) {
      const long long want = count - total < kChecksumPiece ? count - total : kChecksumPiece;
      const long long taken = sink_->attempt_write(in + total, want);
      if (taken > 0) {
        crc_ = crc32_fold(crc_, in + total, static_cast<size_t>(taken));
        total += taken;
      }
      if (taken < want) break;
    }
    return total;
  }
  void flush() override { sink_->flush(); }
  int error_number() const override { return sink_->error_number(); }
  uint32_t crc() const { return crc_; }

 private:
  Writer *sink_;
  uint32_t crc_ = 0;
};

[[noreturn]] void refuse(const char *format, const Reader *in) {
  fprintf(stderr, format, in->name());
  fflush(stderr);
  ryx_exit(1);
}

uint64_t next_sequence_id(const std::vector<MapperIndex> &set) {
  return set.empty() ? 0 : set.back().first_sequence_id + set.back().refs.size();
}

// Loads n records into set, ids continuing from its last index, without
// their acceleration tables (depth 0).
void load_list(std::vector<MapperIndex> &set, uint32_t n, bool second, Reader *in) {
  for (uint32_t i = 0; i < n; i++) set.emplace_back(next_sequence_id(set), in, 0, second);
}

// Builds the acceleration tables of the indexes of set from first on.
void build_tables(std::vector<MapperIndex> &set, size_t first, unsigned int depth) {
  for (size_t i = first; i < set.size(); i++) {
    set[i].acceleration_depth = depth;
    set[i].matcher->build_acceleration_table(static_cast<int>(depth));
  }
}

// After the last record: nothing (a file saved before the trailer existed)
// or the trailer, whose crc must be that of every byte before it, and then
// the end of the file.
void check_trailer(ChecksumReader *checked, Reader *in) {
  unsigned char marker[4];
  const long long got = checked->attempt_read(marker, 4);
  if (got == 0) return;
  if (std::memcmp(marker, kIndexFileTrailerMarker, static_cast<size_t>(got)) != 0) index_file_corrupt(in);
  if (got < 4) in->read_error();
  const uint32_t counted = checked->crc();
  unsigned char stored[4];
  in->read_exact(stored, 4);
  const uint32_t crc = static_cast<uint32_t>(stored[0]) | static_cast<uint32_t>(stored[1]) << 8 |
                       static_cast<uint32_t>(stored[2]) << 16 | static_cast<uint32_t>(stored[3]) << 24;
  if (crc != counted) index_file_corrupt(in);
  unsigned char after;
  if (in->attempt_read(&after, 1) != 0) index_file_corrupt(in);
}

}  // namespace

bool is_index_file_magic(const unsigned char *bytes) { return std::memcmp(bytes, kIndexFileMagic, 4) == 0; }

void index_file_corrupt(Reader *in) { refuse("Index file '%s' is corrupt.\n", in); }

void write_index_file(unsigned int n, const MapperIndex *first, const MapperIndex *second,
                      const std::vector<MapperFileInfo> &file_infos, Writer *sink) {
  ChecksumWriter checked(sink);
  Writer *out = &checked;
  const uint16_t flags = second != nullptr ? kSecondListFlag : 0;
  const uint16_t version = kIndexFileVersion;
  const uint32_t count = n;
  out->write_exact(kIndexFileMagic, 4);
  out->write_exact(&flags, 2);
  out->write_exact(&version, 2);
  out->write_exact(&count, 4);
  file_write_flex_number(out, static_cast<unsigned int>(file_infos.size()));
  for (const MapperFileInfo &info : file_infos) {
    const uint8_t zero = 0;
    out->write_exact(&zero, 1);
    out->write_exact(&info.sequence_count, 8);
    out->write_exact(&info.total_length, 8);
    file_write_string(out, info.file_name);
  }
  for (unsigned int i = 0; i < n; i++) first[i].save(out);
  if (second != nullptr)
    for (unsigned int i = 0; i < n; i++) second[i].save(out);
  out->write_exact(kIndexFileTrailerMarker, 4);
  const uint32_t crc = checked.crc();
  const unsigned char stored[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                                   static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24)};
  sink->write_exact(stored, 4);
}

void read_index_file(std::vector<MapperIndex> &main_set, std::vector<MapperIndex> &bisulphite_set,
                     unsigned int acceleration_depth, std::vector<MapperFileInfo> &file_infos, bool bisulphite,
                     Reader *source) {
  // Everything up to the trailer is read through the checksum.
  ChecksumReader checked(source);
  Reader *in = &checked;
  unsigned char header[8];
  in->read_exact(header, 4);
  if (!is_index_file_magic(header)) index_file_corrupt(in);
  in->read_exact(header + 4, 4);
  // An nyr mapping file opens with the same four bytes, then three zero
  // bytes and its version byte (0 to 3); an index file has a version of 1
  // or 2 in byte 6.
  if (header[4] == 0 && header[5] == 0 && header[6] == 0 && header[7] <= 3)
    refuse("File '%s' is not an index file.\n", in);
  const uint16_t flags = static_cast<uint16_t>(header[4] | header[5] << 8);
  const uint16_t version = static_cast<uint16_t>(header[6] | header[7] << 8);
  if (version != kIndexFileVersion)
    refuse("Index file '%s' is incompatible, please use the --indexoutput parameter to regenerate it.\n", in);
  if ((flags & ~kSecondListFlag) != 0) index_file_corrupt(in);
  const bool has_second = (flags & kSecondListFlag) != 0;
  if (bisulphite && !has_second) refuse("Index file '%s' does not contain a bisulphite index.\n", in);
  if (!bisulphite && has_second)
    refuse("Index file '%s' contains a bisulphite index, but bisulphite mode is not enabled.\n", in);
  uint32_t n;
  in->read_exact(&n, 4);

  // The file infos arrive one at a time, so a damaged count meets the end
  // of the file before it can claim much memory.
  const unsigned int info_count = file_read_flex_number(in);
  uint64_t info_sequences = 0, info_bases = 0;
  std::vector<MapperFileInfo> infos;
  for (unsigned int i = 0; i < info_count; i++) {
    uint8_t zero;
    in->read_exact(&zero, 1);
    if (zero != 0) index_file_corrupt(in);
    MapperFileInfo info;
    in->read_exact(&info.sequence_count, 8);
    in->read_exact(&info.total_length, 8);
    info.file_name = file_read_string(in);
    info_sequences += info.sequence_count;
    info_bases += info.total_length;
    infos.push_back(std::move(info));
  }

  const size_t main_before = main_set.size();
  load_list(main_set, n, false, in);
  // The files hold exactly the sequences of the indexes.
  uint64_t sequences = 0, bases = 0;
  for (size_t i = main_before; i < main_set.size(); i++) {
    sequences += main_set[i].refs.size();
    for (const MapperIndexRef &ref : main_set[i].refs) bases += ref.length;
  }
  if (sequences != info_sequences || bases != info_bases) index_file_corrupt(in);

  const size_t second_before = bisulphite_set.size();
  if (has_second) {
    load_list(bisulphite_set, n, true, in);
    // Each index of the second list covers the sequences of its partner.
    for (uint32_t i = 0; i < n; i++) {
      const std::vector<MapperIndexRef> &a = main_set[main_before + i].refs;
      const std::vector<MapperIndexRef> &b = bisulphite_set[second_before + i].refs;
      if (a.size() != b.size()) index_file_corrupt(in);
      for (size_t k = 0; k < a.size(); k++)
        if (a[k].length != b[k].length || a[k].circular != b[k].circular) index_file_corrupt(in);
    }
  }
  check_trailer(&checked, source);
  // Only a file read and checked whole gets its tables: the searches that
  // build them never run over a damaged one.
  build_tables(main_set, main_before, acceleration_depth);
  build_tables(bisulphite_set, second_before, acceleration_depth);
  for (MapperFileInfo &info : infos) file_infos.push_back(std::move(info));
}
