/* SHA-256 and HMAC-SHA256, self-contained. PHP processes compute link keys right after php-fpm
 * forks them, while the cache worker may be inside OpenSSL holding one of its internal locks; a
 * forked child that called into OpenSSL could wait on that lock forever. This code takes none. */
#ifndef VESK_SHA256_H
#define VESK_SHA256_H

#include <stddef.h>
#include <stdint.h>

struct veskSha256Ctx {
  uint32_t h[8];
  uint64_t length; /* bytes hashed so far */
  uint8_t block[64];
  size_t used; /* bytes waiting in block */
};

void veskSha256Init(veskSha256Ctx *ctx);
void veskSha256Update(veskSha256Ctx *ctx, const void *data, size_t length);
void veskSha256Final(veskSha256Ctx *ctx, uint8_t out[32]);
void veskSha256(const void *data, size_t length, uint8_t out[32]);
void veskHmacSha256(const void *key, size_t keyLength, const void *msg, size_t msgLength, uint8_t out[32]);

#endif
