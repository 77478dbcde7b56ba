/* Value encoding: the serializers and compressors a client applies to values on their way to and
 * from the server, chosen per client through its options. Encoding always produces bytes and
 * decoding always produces a PHP value: a step that does not apply falls through, so values
 * written by other clients or in another encoding still read back (as strings). */
#ifndef VESK_ENCODING_H
#define VESK_ENCODING_H

#include <stddef.h>

#include "client.h"

/* Serialize: sets *out and *outlen and returns 1 when *out is new request memory the caller
 * efree()s, 0 when it points into the value's own string or at static text (read-only either
 * way). Never fails: a value the component refuses serializes to whatever it wrote, possibly
 * nothing, and the component's exception stays pending for the caller. */
typedef int (*veskSerializeFunc)(char **out, size_t *outlen, zval *value);
/* Unserialize: non-zero with *out set on success; zero with *out undefined (nothing to free)
 * otherwise. bytes need not be NUL-terminated. */
typedef int (*veskUnserializeFunc)(zval *out, const char *bytes, size_t length);

struct veskSerializer {
  const char *name;
  int id;
  veskSerializeFunc serialize;
  veskUnserializeFunc unserialize; /* null: reading is the plain string */
};

/* 1 with new request memory in *out (NUL-terminated after *outlen bytes when decompressing),
 * 0 when nothing was done and nothing is allocated. */
typedef int (*veskCompressorCompressFunc)(char **out, size_t *outlen, const char *in, size_t inlen, int level);
typedef int (*veskCompressorUncompressFunc)(char **out, size_t *outlen, const char *in, size_t inlen);

struct veskCompressor {
  int id;
  const char *name;
  veskCompressorCompressFunc compress;     /* null for "none" */
  veskCompressorUncompressFunc uncompress; /* null for "none" */
};

#define VESK_SERIALIZER_NONE 0
#define VESK_SERIALIZER_PHP 1
#define VESK_SERIALIZER_IGBINARY 2
#define VESK_SERIALIZER_MSGPACK 3
#define VESK_SERIALIZER_JSON 4
#define VESK_SERIALIZER_COUNT 5

#define VESK_COMPRESSION_NONE 0
#define VESK_COMPRESSION_LZF 1
#define VESK_COMPRESSION_ZSTD 2
#define VESK_COMPRESSION_LZ4 3
#define VESK_COMPRESSION_COUNT 4

/* Serializes value with the options' serializer, then compresses with its compressor and
 * level when that helps. Null options mean veskDefaultOptions. Returns the allocated flag as a
 * serializer does. */
int veskPack(const veskOptions *options, char **out, size_t *outlen, zval *value);
/* The inverse, leniently: bytes that do not decompress are taken as not compressed, bytes that
 * do not unserialize become a PHP string. Always sets *out. */
void veskUnpack(const veskOptions *options, zval *out, const char *bytes, size_t length);

/* 0 and *id = n for a serializer (compressor) this process can use, -1 otherwise. igbinary and
 * msgpack count only when the module was built with their headers and the extension is
 * loaded; selecting one that is missing fails like an unknown id. */
int veskLongToSerializer(int *id, zend_long n);
int veskLongToCompression(int *id, zend_long n);
/* The descriptor of a usable id, else null. */
const veskSerializer *veskGetSerializerInfo(int id);
const veskCompressor *veskGetCompressionInfo(int id);

/* The serializers; igbinary and msgpack are always declared, and return "failed" (or serialize
 * to nothing) when the extension is missing, though the tables never select them then. */
int veskNoneSerialize(char **out, size_t *outlen, zval *value);
int veskPhpSerialize(char **out, size_t *outlen, zval *value);
int veskPhpUnserialize(zval *out, const char *bytes, size_t length);
int veskIgbinarySerialize(char **out, size_t *outlen, zval *value);
int veskIgbinaryUnserialize(zval *out, const char *bytes, size_t length);
int veskMsgpackSerialize(char **out, size_t *outlen, zval *value);
int veskMsgpackUnserialize(zval *out, const char *bytes, size_t length);
int veskJsonSerialize(char **out, size_t *outlen, zval *value);
int veskJsonUnserialize(zval *out, const char *bytes, size_t length);

/* The compressors of compress.h bound to PHP request memory (these overloads take no allocator
 * table). LZ4 raises the size warning for input it cannot frame. */
int veskLZFCompress(char **out, size_t *outlen, const char *in, size_t inlen, int level);
int veskLZFUncompress(char **out, size_t *outlen, const char *in, size_t inlen);
int veskZSTDCompress(char **out, size_t *outlen, const char *in, size_t inlen, int level);
int veskZSTDUncompress(char **out, size_t *outlen, const char *in, size_t inlen);
int veskLZ4Compress(char **out, size_t *outlen, const char *in, size_t inlen, int level);
int veskLZ4Uncompress(char **out, size_t *outlen, const char *in, size_t inlen);

#endif
