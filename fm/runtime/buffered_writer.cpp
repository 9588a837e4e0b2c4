/*
 * Collects small writes in one heap block and passes them to the owned sink as whole blocks, so
 * the sink sees fewer, larger writes. attempt_write fills the block and empties it with
 * internal_flush each time it is full; flush and the destructor empty it first and only then flush
 * the sink. flush_resize empties the block before replacing it with a larger one, so no waiting
 * byte is lost.
 */
#include "fm/runtime/buffered_writer.h"

#include <cstring>

#include "common/memory.h"

namespace {
constexpr uint64_t kCapacity = 1 << 20;
}

BufferedWriter::BufferedWriter(Writer *sink)
    : sink_(sink), capacity_(kCapacity), buffer_(static_cast<unsigned char *>(ryx_malloc(kCapacity))), fill_(0) {}

BufferedWriter::~BufferedWriter() {
  // Order matters: the waiting bytes reach the sink before the sink's own flush and its deletion,
  // and the block is freed last.
  internal_flush();
  sink_->flush();
  delete sink_;
  ryx_free(buffer_);
}

char const *BufferedWriter::name() const { return sink_->name(); }

bool BufferedWriter::is_buffered() { return true; }

int BufferedWriter::error_number() const { return sink_->error_number(); }

long long BufferedWriter::attempt_write(void const *buffer, long long count) {
  auto const *in = static_cast<unsigned char const *>(buffer);
  uint64_t remaining = static_cast<uint64_t>(count);
  // Tops up the block, sends it whole, and repeats; e.g. capacity 1,048,576, fill 1,000,000, count
  // 100,000: 48,576 bytes fill the block, which is flushed, then 51,424 bytes stay waiting. A
  // write that exactly fills the block does not flush it here.
  while (fill_ + remaining > capacity_) {
    uint64_t room = capacity_ - fill_;
    memcpy(buffer_ + fill_, in, room);
    fill_ += room;
    in += room;
    remaining -= room;
    internal_flush();
  }
  memcpy(buffer_ + fill_, in, remaining);
  fill_ += remaining;
  return count;
}

void BufferedWriter::flush() {
  internal_flush();
  sink_->flush();
}

void BufferedWriter::internal_flush() {
  // An empty block makes no sink call.
  if (fill_ == 0) return;
  long long put = sink_->attempt_write(buffer_, static_cast<long long>(fill_));
  if (put != static_cast<long long>(fill_)) write_error();
  fill_ = 0;
}

void BufferedWriter::flush_resize(unsigned long n) {
  if (capacity_ < n) {
    internal_flush();
    // Doubles until n fits, e.g. n 3,000,000 from 1,048,576 gives 2,097,152, then 4,194,304. The
    // old block is emptied above, so it is freed without copying.
    do {
      capacity_ *= 2;
    } while (capacity_ < n);
    ryx_free(buffer_);
    buffer_ = static_cast<unsigned char *>(ryx_malloc(capacity_));
  } else {
    internal_flush();
  }
}
