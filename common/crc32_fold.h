// The crc32 of zlib (the gzip polynomial), counted faster on processors
// that multiply without carries.
//
// The index files of ryx_readalign carry a crc32 of all their bytes, counted
// while the file loads; zlib's table-driven crc32 would be a noticeable
// share of a load. Large stretches are folded sixteen bytes at a time with
// carry-less multiplications (four lanes of 128 bits, folded into one,
// then reduced to 32 bits); short stretches, the ends of a stretch and
// processors without those instructions go to zlib's crc32, so the value is
// always the same as zlib's.
#pragma once

#include <cstddef>
#include <cstdint>

// zlib's crc32(crc, data, length): the crc32 of the bytes that crc was the
// crc32 of, followed by these length bytes (0 as crc for none before).
uint32_t crc32_fold(uint32_t crc, const unsigned char *data, size_t length);
