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
inline uint64_t byteAt(const unsigned char *p, size_t i) {
  return (uint64_t)(Fold ? (unsigned char)tolower(p[i]) : p[i]) << (8 * i);
}

/* Eight bytes as a little-endian word. */
template <bool Fold>
inline uint64_t word(const unsigned char *p) {
  if (Fold) {
    uint64_t m = 0;
    for (size_t i = 0; i < 8; i++) m |= byteAt<true>(p, i);
    return m;
  }
  uint64_t m;
  memcpy(&m, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  m = __builtin_bswap64(m);
#endif
  return m;
}

/* The last 0 to 7 bytes, assembled in registers: a copy through a small buffer would stall on
 * the wide load that follows the narrow stores, and this runs once on every cache hit. */
template <bool Fold>
inline uint64_t tail(const unsigned char *p, size_t n) {
  uint64_t m = 0;
  switch (n) {
    case 7: m |= byteAt<Fold>(p, 6); [[fallthrough]];
    case 6: m |= byteAt<Fold>(p, 5); [[fallthrough]];
    case 5: m |= byteAt<Fold>(p, 4); [[fallthrough]];
    case 4: m |= byteAt<Fold>(p, 3); [[fallthrough]];
    case 3: m |= byteAt<Fold>(p, 2); [[fallthrough]];
    case 2: m |= byteAt<Fold>(p, 1); [[fallthrough]];
    case 1: m |= byteAt<Fold>(p, 0); break;
    default: break;
  }
  return m;
}

template <int C, int D, bool Fold>
inline uint64_t hash(veskSipKey key, const void *data, size_t length) {
  uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull, v1 = key.k1 ^ 0x646f72616e646f6dull;
  uint64_t v2 = key.k0 ^ 0x6c7967656e657261ull, v3 = key.k1 ^ 0x7465646279746573ull;
  const unsigned char *p = (const unsigned char *)data;
  const unsigned char *end = p + (length & ~(size_t)7);
  for (; p != end; p += 8) {
    uint64_t m = word<Fold>(p);
    v3 ^= m;
    for (int r = 0; r < C; r++) round(v0, v1, v2, v3);
    v0 ^= m;
  }
  uint64_t b = tail<Fold>(p, length & 7) | (uint64_t)length << 56;
  v3 ^= b;
  for (int r = 0; r < C; r++) round(v0, v1, v2, v3);
  v0 ^= b;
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
  return veskSipKey{veskSip::word<false>(bytes), veskSip::word<false>(bytes + 8)};
}

#endif
