// libFuzzer target for the value compressors. Arbitrary bytes go to the three decoders, which
// must neither crash nor ask for more memory than their bounds allow; the same bytes then make a
// compress -> uncompress round trip that must give them back exactly.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "compress.h"

namespace {

// Requests above the cap fail, as an exhausted PHP memory limit would; the decoders must take
// that as "did nothing". Live blocks are counted to catch leaks on any path.
constexpr size_t kCapBytes = 32u << 20;
size_t gLive;

void *capMalloc(size_t n) {
  if (n > kCapBytes) return nullptr;
  void *p = malloc(n ? n : 1);
  if (p) gLive++;
  return p;
}
void *capRealloc(void *p, size_t n) {
  if (!p) return capMalloc(n);
  if (n > kCapBytes) return nullptr;
  return realloc(p, n ? n : 1);
}
void capFree(void *p) {
  if (!p) return;
  gLive--;
  free(p);
}
const veskBufAllocator kCap = {capMalloc, capRealloc, capFree};

struct Codec {
  veskCompressFunc compress;
  veskUncompressFunc uncompress;
  bool compressesEmpty;
};
const Codec kCodecs[] = {
    {veskLZFCompress, veskLZFUncompress, false},
    {veskZSTDCompress, veskZSTDUncompress, true},
    {veskLZ4Compress, veskLZ4Uncompress, false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *in = reinterpret_cast<const char *>(data);

  for (const Codec &codec : kCodecs) {
    char *out = nullptr;
    size_t outlen = 0;
    if (codec.uncompress(&kCap, &out, &outlen, in, size)) {
      if (outlen > 0) out[outlen - 1] ^= 1;  // the whole claimed length must be writable
      capFree(out);
    } else if (out != nullptr || outlen != 0) {
      __builtin_trap();  // "did nothing" must leave the outputs alone
    }
  }

  // Level from the first byte: covers the clamped ranges below 1 and above the maxima.
  int level = size ? (int)(data[0] % 26) - 2 : 0;
  for (const Codec &codec : kCodecs) {
    char *packed = nullptr, *plain = nullptr;
    size_t plen = 0, ulen = 0;
    if (!codec.compress(&kCap, &packed, &plen, in, size, level)) {
      if (size > 0 || codec.compressesEmpty) __builtin_trap();  // small inputs always fit
      continue;
    }
    if (!codec.uncompress(&kCap, &plain, &ulen, packed, plen)) __builtin_trap();
    if (ulen != size || (size && memcmp(plain, in, size) != 0)) __builtin_trap();
    capFree(packed);
    capFree(plain);
  }

  if (gLive != 0) __builtin_trap();
  return 0;
}
