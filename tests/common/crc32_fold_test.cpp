#include "common/crc32_fold.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

uint32_t zlib_crc(uint32_t crc, const std::vector<unsigned char> &bytes, size_t begin, size_t length) {
  return static_cast<uint32_t>(crc32(crc, bytes.data() + begin, static_cast<uInt>(length)));
}

// Every length around the folding thresholds (the first fold, each lane
// of 64 bytes, the 16-byte steps and the zlib tail), at every offset of a
// 16-byte block, continuing from several registers: the same value as
// zlib's.
TEST(Crc32Fold, SameAsZlibForEveryLengthAndOffset) {
  std::mt19937 random(11);
  std::vector<unsigned char> bytes(1 << 12);
  for (unsigned char &b : bytes) b = static_cast<unsigned char>(random());
  for (uint32_t start : {0u, 0xffffffffu, 0x1234abcdu}) {
    for (size_t offset = 0; offset < 16; offset++) {
      for (size_t length = 0; length <= 700; length++) {
        ASSERT_EQ(crc32_fold(start, bytes.data() + offset, length), zlib_crc(start, bytes, offset, length))
            << "start " << start << ", offset " << offset << ", length " << length;
      }
    }
  }
}

// Known values of the gzip crc32, and a long stretch of one byte (long
// runs of zero and 0xff bits through every lane).
TEST(Crc32Fold, KnownValuesAndLongStretches) {
  const std::string nine = "123456789";
  EXPECT_EQ(crc32_fold(0, reinterpret_cast<const unsigned char *>(nine.data()), nine.size()), 0xcbf43926u);
  std::string text;
  while (text.size() < 1000) text += "The quick brown fox jumps over the lazy dog. ";
  EXPECT_EQ(crc32_fold(0, reinterpret_cast<const unsigned char *>(text.data()), text.size()),
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(text.data()), text.size())));
  for (unsigned char fill : {0x00, 0xff, 0x5a}) {
    const std::vector<unsigned char> same(3 << 20, fill);
    EXPECT_EQ(crc32_fold(0, same.data(), same.size()), zlib_crc(0, same, 0, same.size())) << int(fill);
  }
}

// A crc counted piece by piece, in pieces of any size, is that of the
// whole.
TEST(Crc32Fold, PiecesAddUpToTheWhole) {
  std::mt19937 random(5);
  std::vector<unsigned char> bytes(200000);
  for (unsigned char &b : bytes) b = static_cast<unsigned char>(random());
  const uint32_t whole = zlib_crc(0, bytes, 0, bytes.size());
  uint32_t crc = 0;
  for (size_t at = 0; at < bytes.size();) {
    const size_t piece = std::min<size_t>(bytes.size() - at, random() % 5000);
    crc = crc32_fold(crc, bytes.data() + at, piece);
    at += piece;
  }
  EXPECT_EQ(crc, whole);
}

}  // namespace
