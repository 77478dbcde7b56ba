/* SipHash (Aumasson and Bernstein), the keyed hash of the worker's key sets and link registry:
 * keys come from users, and with an unkeyed or merely seeded hash one set of colliding keys
 * collides in every run. SipHash-1-3 hashes the sets; 2-4, the conservative variant, derives
 * keys. Inline: a cache hit hashes its key once, and the loop is short enough to stay in line. */
#ifndef VESK_SIPHASH_H
#define VESK_SIPHASH_H

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct veskSipKey {
  uint64_t k0, k1;
};

namespace veskSip {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void round(uint64_t &v0, uint64_t &v1, uint64_t &v2, uint64_t &v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

/* Fold: each byte goes through tolower first (as an unsigned char), for sets that compare with
 * strncasecmp. */
template <bool Fold>
inline uint64_t word(const unsigned char *p, size_t n) {
  unsigned char b[8] = {0};
  memcpy(b, p, n);
  if (Fold)
    for (size_t i = 0; i < n; i++) b[i] = (unsigned char)tolower(b[i]);
  uint64_t m;
  memcpy(&m, b, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  m = __builtin_bswap64(m);
#endif
  return m;
}

template <int C, int D, bool Fold>
inline uint64_t hash(veskSipKey key, const void *data, size_t length) {
  uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull, v1 = key.k1 ^ 0x646f72616e646f6dull;
  uint64_t v2 = key.k0 ^ 0x6c7967656e657261ull, v3 = key.k1 ^ 0x7465646279746573ull;
  const unsigned char *p = (const unsigned char *)data;
  size_t whole = length & ~(size_t)7;
  for (size_t i = 0;; i += 8) {
    bool last = i == whole;
    uint64_t m = last ? word<Fold>(p + i, length - whole) | (uint64_t)length << 56 : word<Fold>(p + i, 8);
    v3 ^= m;
    for (int r = 0; r < C; r++) round(v0, v1, v2, v3);
    v0 ^= m;
    if (last) break;
  }
  v2 ^= 0xff;
  for (int r = 0; r < D; r++) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace veskSip

inline uint64_t veskSipHash13(veskSipKey key, const void *data, size_t length) {
  return veskSip::hash<1, 3, false>(key, data, length);
}
/* The same over the bytes lower-cased. */
inline uint64_t veskSipHash13i(veskSipKey key, const void *data, size_t length) {
  return veskSip::hash<1, 3, true>(key, data, length);
}
inline uint64_t veskSipHash24(veskSipKey key, const void *data, size_t length) {
  return veskSip::hash<2, 4, false>(key, data, length);
}

/* A key from 16 bytes, as the reference reads them (two little-endian words). */
inline veskSipKey veskSipKeyFrom(const uint8_t bytes[16]) {
  return veskSipKey{veskSip::word<false>(bytes, 8), veskSip::word<false>(bytes + 8, 8)};
}

#endif
