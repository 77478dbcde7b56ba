/* Value compressors: LZF, ZSTD and LZ4 (with our own 5-byte header), engine-free so that the unit
 * tests and fuzzers drive exactly the code the PHP binding runs. Every function allocates through
 * a caller-supplied table, which the binding points at the PHP request allocator; decoding is
 * lenient, so "did nothing" is the answer for anything that is not a frame we can trust. */
#ifndef VESK_COMPRESS_H
#define VESK_COMPRESS_H

#include <stddef.h>
#include <stdint.h>

/* Allocation functions for output buffers (and, for ZSTD and LZ4 HC, the library's work state).
 * All three members must be set; a null table means libc. malloc may return null: the
 * compressor then reports "did nothing". */
struct veskBufAllocator {
  void *(*malloc)(size_t);
  void *(*realloc)(void *, size_t);
  void (*free)(void *);
};

/* Results of every compress and uncompress function: 1 means *out holds new bytes (*outlen of
 * them) that the caller frees with the same allocator; 0 means nothing was done, *out and
 * *outlen are untouched and nothing stays allocated. */
typedef int (*veskCompressFunc)(const veskBufAllocator *alloc, char **out, size_t *outlen,
                                const char *in, size_t inlen, int level);
typedef int (*veskUncompressFunc)(const veskBufAllocator *alloc, char **out, size_t *outlen,
                                  const char *in, size_t inlen);

/* LZ4 frame: CRC-8 of bytes 1-4, int32 little-endian uncompressed length, LZ4 block. */
#define VESK_LZ4_HEADER_SIZE 5
/* Largest input veskLZ4Compress accepts. Above it the function returns 0 silently: the caller
 * checks inlen > VESK_LZ4_MAX_INPUT first and raises VESK_LZ4_SIZE_WARNING (with this value as
 * the %d) itself, since a PHP warning is not ours to raise. */
#define VESK_LZ4_MAX_INPUT 2147483647
#define VESK_LZ4_SIZE_WARNING "LZ4: compressing > %d bytes not supported"
/* LZ4 cannot expand a block by more than about 255:1. A header claiming more than this for the
 * bytes that follow it is a forgery or an accident, and is refused before allocating. */
#define VESK_LZ4_MAX_EXPANSION(restlen) ((uint64_t)(restlen) * 255u + 16u)

/* LZF decompression grows its guess by doubling. One 3-byte back-reference yields at most 264
 * bytes, so no valid stream needs more than 88x its size: the doubling stops after factor 128,
 * and never tries a buffer above VESK_LZF_MAX_OUTPUT. */
#define VESK_LZF_MAX_FACTOR 128u
#define VESK_LZF_MAX_OUTPUT ((size_t)1 << 30)

/* A ZSTD frame whose declared content size exceeds VESK_ZSTD_MAX_OUTPUT, or VESK_ZSTD_MAX_RATIO
 * times the input (every block has at least 4 bytes and yields at most 128 KiB), is refused. */
#define VESK_ZSTD_MAX_OUTPUT ((size_t)512 << 20)
#define VESK_ZSTD_MAX_RATIO 32768u

/* CRC-8/NRSC-5: polynomial 0x31, initial 0xFF, MSB first, no reflection, no final xor. */
uint8_t veskCrc8(const uint8_t *bytes, size_t length);

/* Level is unused by LZF. Empty input, or input above 4 GiB, is not compressed. */
int veskLZFCompress(const veskBufAllocator *alloc, char **out, size_t *outlen, const char *in,
                    size_t inlen, int level);
int veskLZFUncompress(const veskBufAllocator *alloc, char **out, size_t *outlen, const char *in,
                      size_t inlen);

/* Level below 1 means 3; above ZSTD_maxCLevel() means the maximum. The frame records its
 * content size, which decompression requires. */
int veskZSTDCompress(const veskBufAllocator *alloc, char **out, size_t *outlen, const char *in,
                     size_t inlen, int level);
int veskZSTDUncompress(const veskBufAllocator *alloc, char **out, size_t *outlen, const char *in,
                       size_t inlen);

/* Levels 1-12 use the HC compressor at that level; anything else the fast one. */
int veskLZ4Compress(const veskBufAllocator *alloc, char **out, size_t *outlen, const char *in,
                    size_t inlen, int level);
int veskLZ4Uncompress(const veskBufAllocator *alloc, char **out, size_t *outlen, const char *in,
                      size_t inlen);

#endif
