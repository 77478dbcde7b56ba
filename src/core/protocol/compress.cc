/* The LZF, ZSTD and LZ4 compressors behind the client's compression option. Output buffers and
 * the libraries' work state come from the caller's allocator, so under PHP every byte counts
 * against the request's memory and nothing outlives the request. Decompression trusts no
 * header: sizes are bounded before anything is allocated for them. */
#include "compress.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <lz4.h>
#include <lz4hc.h>
#include <lzf.h>
/* For ZSTD_createCCtx_advanced / ZSTD_createDCtx_advanced: the only way to route zstd's work
 * memory through our allocator. */
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace {

const veskBufAllocator veskLibcAllocator = {malloc, realloc, free};

inline const veskBufAllocator *pick(const veskBufAllocator *alloc) {
  return alloc ? alloc : &veskLibcAllocator;
}

struct Crc8Table {
  uint8_t v[256];
  constexpr Crc8Table() : v() {
    for (int i = 0; i < 256; i++) {
      uint8_t c = (uint8_t)i;
      for (int b = 0; b < 8; b++) c = (uint8_t)((c & 0x80) ? (c << 1) ^ 0x31 : c << 1);
      v[i] = c;
    }
  }
};
constexpr Crc8Table veskCrc8Table;

void *zstdAlloc(void *opaque, size_t size) {
  return static_cast<const veskBufAllocator *>(opaque)->malloc(size);
}

void zstdFree(void *opaque, void *address) {
  if (address) static_cast<const veskBufAllocator *>(opaque)->free(address);
}

inline ZSTD_customMem zstdMem(const veskBufAllocator *a) {
  return ZSTD_customMem{zstdAlloc, zstdFree, const_cast<veskBufAllocator *>(a)};
}

}  // namespace

uint8_t veskCrc8(const uint8_t *bytes, size_t length) {
  uint8_t crc = 0xFF;
  for (size_t i = 0; i < length; i++) crc = veskCrc8Table.v[crc ^ bytes[i]];
  return crc;
}

/* ---- LZF ------------------------------------------------------------------------------------ */

int veskLZFCompress(const veskBufAllocator *alloc, char **out, size_t *outlen, const char *in,
                    size_t inlen, int level) {
  (void)level;
  const veskBufAllocator *a = pick(alloc);
  if (inlen == 0 || inlen > 0xFFFFFFFFu) return 0;
  /* Fixed margin: small inputs can grow by a literal-run byte per 32, large ones by 4%. */
  size_t extra = inlen < 3200 ? 128 : inlen / 25;
  if (extra > 0xFFFFFFFFu - inlen) extra = 0xFFFFFFFFu - inlen;
  size_t room = inlen + extra;
  char *buf = static_cast<char *>(a->malloc(room));
  if (!buf) return 0;
  unsigned int n = lzf_compress(in, (unsigned int)inlen, buf, (unsigned int)room);
  if (n == 0) {
    a->free(buf);
    return 0;
  }
  *out = buf;
  *outlen = n;
  return 1;
}

int veskLZFUncompress(const veskBufAllocator *alloc, char **out, size_t *outlen, const char *in,
                      size_t inlen) {
  const veskBufAllocator *a = pick(alloc);
  if (inlen == 0 || inlen > 0xFFFFFFFFu) return 0;
  /* The stream does not record its decompressed size: guess 2x and double on E2BIG. Each try
   * starts from a fresh buffer; realloc would copy bytes that are about to be overwritten. */
  for (size_t factor = 2; factor <= VESK_LZF_MAX_FACTOR; factor *= 2) {
    if (inlen > VESK_LZF_MAX_OUTPUT / factor) return 0;
    size_t room = inlen * factor;
    char *buf = static_cast<char *>(a->malloc(room));
    if (!buf) return 0;
    errno = 0;
    unsigned int n = lzf_decompress(in, (unsigned int)inlen, buf, (unsigned int)room);
    if (n > 0) {
      *out = buf;
      *outlen = n;
      return 1;
    }
    int err = errno;
    a->free(buf);
    if (err != E2BIG) return 0;
  }
  return 0;
}

/* ---- ZSTD ----------------------------------------------------------------------------------- */

int veskZSTDCompress(const veskBufAllocator *alloc, char **out, size_t *outlen, const char *in,
                     size_t inlen, int level) {
  const veskBufAllocator *a = pick(alloc);
  if (level < 1) level = 3;
  if (level > ZSTD_maxCLevel()) level = ZSTD_maxCLevel();
  size_t bound = ZSTD_compressBound(inlen);
  if (ZSTD_isError(bound)) return 0;
  char *buf = static_cast<char *>(a->malloc(bound));
  if (!buf) return 0;
  ZSTD_CCtx *cctx = ZSTD_createCCtx_advanced(zstdMem(a));
  if (!cctx) {
    a->free(buf);
    return 0;
  }
  size_t n = ZSTD_compressCCtx(cctx, buf, bound, in, inlen, level);
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(n)) {
    a->free(buf);
    return 0;
  }
  /* The bound is slightly above the input size; hand back only what was used. A failed shrink
   * leaves the larger block, which is still valid. */
  if (n < bound) {
    char *smaller = static_cast<char *>(a->realloc(buf, n ? n : 1));
    if (smaller) buf = smaller;
  }
  *out = buf;
  *outlen = n;
  return 1;
}

int veskZSTDUncompress(const veskBufAllocator *alloc, char **out, size_t *outlen, const char *in,
                       size_t inlen) {
  const veskBufAllocator *a = pick(alloc);
  if (inlen == 0) return 0;
  unsigned long long size = ZSTD_getFrameContentSize(in, inlen);
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return 0;
  if (size > VESK_ZSTD_MAX_OUTPUT || size > (unsigned long long)inlen * VESK_ZSTD_MAX_RATIO)
    return 0;
  /* An empty value compresses to a frame of content size 0; it still needs a real pointer. */
  char *buf = static_cast<char *>(a->malloc(size ? (size_t)size : 1));
  if (!buf) return 0;
  ZSTD_DCtx *dctx = ZSTD_createDCtx_advanced(zstdMem(a));
  if (!dctx) {
    a->free(buf);
    return 0;
  }
  size_t n = ZSTD_decompressDCtx(dctx, buf, (size_t)size, in, inlen);
  ZSTD_freeDCtx(dctx);
  if (ZSTD_isError(n)) {
    a->free(buf);
    return 0;
  }
  *out = buf;
  *outlen = n;
  return 1;
}

/* ---- LZ4 ------------------------------------------------------------------------------------ */

int veskLZ4Compress(const veskBufAllocator *alloc, char **out, size_t *outlen, const char *in,
                    size_t inlen, int level) {
  const veskBufAllocator *a = pick(alloc);
  if (inlen == 0 || inlen > VESK_LZ4_MAX_INPUT) return 0;
  /* Zero above LZ4_MAX_INPUT_SIZE (just under 2 GiB): the library refuses those itself. */
  int bound = LZ4_compressBound((int)inlen);
  if (bound <= 0) return 0;
  char *buf = static_cast<char *>(a->malloc((size_t)bound + VESK_LZ4_HEADER_SIZE));
  if (!buf) return 0;
  int n;
  if (level >= 1 && level <= LZ4HC_CLEVEL_MAX) {
    /* The same compressor as LZ4_compress_HC, with its 256 KiB state from our allocator
     * rather than the library's own malloc. */
    void *state = a->malloc((size_t)LZ4_sizeofStateHC());
    if (!state) {
      a->free(buf);
      return 0;
    }
    n = LZ4_compress_HC_extStateHC(state, in, buf + VESK_LZ4_HEADER_SIZE, (int)inlen, bound,
                                   level);
    a->free(state);
  } else {
    n = LZ4_compress_default(in, buf + VESK_LZ4_HEADER_SIZE, (int)inlen, bound);
  }
  if (n <= 0) {
    a->free(buf);
    return 0;
  }
  uint32_t len = (uint32_t)inlen;
  buf[1] = (char)(len & 0xFF);
  buf[2] = (char)((len >> 8) & 0xFF);
  buf[3] = (char)((len >> 16) & 0xFF);
  buf[4] = (char)((len >> 24) & 0xFF);
  buf[0] = (char)veskCrc8(reinterpret_cast<const uint8_t *>(buf) + 1, 4);
  *out = buf;
  *outlen = (size_t)n + VESK_LZ4_HEADER_SIZE;
  return 1;
}

int veskLZ4Uncompress(const veskBufAllocator *alloc, char **out, size_t *outlen, const char *in,
                      size_t inlen) {
  const veskBufAllocator *a = pick(alloc);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(in);
  if (inlen < VESK_LZ4_HEADER_SIZE || p[0] != veskCrc8(p + 1, 4)) return 0;
  int32_t declared = (int32_t)((uint32_t)p[1] | (uint32_t)p[2] << 8 | (uint32_t)p[3] << 16 |
                               (uint32_t)p[4] << 24);
  size_t rest = inlen - VESK_LZ4_HEADER_SIZE;
  /* Raw bytes pass the CRC one time in 256, so the length gets checked before it sizes an
   * allocation. Zero is refused too: the library reports an empty result as failure anyway. */
  if (declared <= 0 || rest == 0 || rest > (size_t)INT32_MAX ||
      (uint64_t)declared > VESK_LZ4_MAX_EXPANSION(rest))
    return 0;
  char *buf = static_cast<char *>(a->malloc((size_t)declared));
  if (!buf) return 0;
  int n = LZ4_decompress_safe(in + VESK_LZ4_HEADER_SIZE, buf, (int)rest, declared);
  if (n <= 0) {
    a->free(buf);
    return 0;
  }
  *out = buf;
  *outlen = (size_t)n;
  return 1;
}
