/* Serializers and compressors behind veskPack and veskUnpack, with their id tables and the
 * module's default options. Compression is the engine-free code of compress.h run on PHP request
 * memory; serialization calls the engine's serializer, its JSON extension, or igbinary and
 * msgpack when those extensions are loaded into the same process. */
#include "encoding.h"

#include <dlfcn.h>
#include <string.h>

extern "C" {
#include "ext/json/php_json.h"
#include "ext/standard/php_var.h"
#include "zend_smart_str.h"
}

#include "compress.h"

/* ---- request-memory allocator for the compressors -------------------------------------------
 * One spare byte on every block, so that a decompressed buffer can be NUL-terminated after the
 * fact: the engine's unserializer and JSON scanner read one byte past the end they are given. */

static void *veskReqMalloc(size_t size) { return size == SIZE_MAX ? nullptr : emalloc(size + 1); }
static void *veskReqRealloc(void *ptr, size_t size) { return size == SIZE_MAX ? nullptr : erealloc(ptr, size + 1); }
static void veskReqFree(void *ptr) {
  if (ptr) efree(ptr);
}
static const veskBufAllocator veskRequestAllocator = {veskReqMalloc, veskReqRealloc, veskReqFree};

int veskLZFCompress(char **out, size_t *outlen, const char *in, size_t inlen, int level) {
  return veskLZFCompress(&veskRequestAllocator, out, outlen, in, inlen, level);
}

int veskZSTDCompress(char **out, size_t *outlen, const char *in, size_t inlen, int level) {
  return veskZSTDCompress(&veskRequestAllocator, out, outlen, in, inlen, level);
}

int veskLZ4Compress(char **out, size_t *outlen, const char *in, size_t inlen, int level) {
  if (inlen > (size_t)VESK_LZ4_MAX_INPUT) {
    php_error_docref(nullptr, E_WARNING, VESK_LZ4_SIZE_WARNING, VESK_LZ4_MAX_INPUT);
    return 0;
  }
  return veskLZ4Compress(&veskRequestAllocator, out, outlen, in, inlen, level);
}

static int veskTerminate(int done, char **out, size_t *outlen) {
  if (done) (*out)[*outlen] = '\0';
  return done;
}

int veskLZFUncompress(char **out, size_t *outlen, const char *in, size_t inlen) {
  return veskTerminate(veskLZFUncompress(&veskRequestAllocator, out, outlen, in, inlen), out, outlen);
}

int veskZSTDUncompress(char **out, size_t *outlen, const char *in, size_t inlen) {
  return veskTerminate(veskZSTDUncompress(&veskRequestAllocator, out, outlen, in, inlen), out, outlen);
}

int veskLZ4Uncompress(char **out, size_t *outlen, const char *in, size_t inlen) {
  return veskTerminate(veskLZ4Uncompress(&veskRequestAllocator, out, outlen, in, inlen), out, outlen);
}

/* ---- helpers ------------------------------------------------------------------------------ */

static int veskCopyOut(char **out, size_t *outlen, const char *bytes, size_t length) {
  char *copy = (char *)emalloc(length + 1);
  if (length) memcpy(copy, bytes, length);
  copy[length] = '\0';
  *out = copy;
  *outlen = length;
  return 1;
}

static int veskEmptyOut(char **out, size_t *outlen) {
  *out = const_cast<char *>("");
  *outlen = 0;
  return 0;
}

/* The bytes with a NUL after them, for parsers that need one: small inputs go through the
 * caller's stack buffer, larger ones through a request-memory copy the caller releases. */
#define VESK_TERMINATED_STACK 256
struct veskTerminated {
  char stack[VESK_TERMINATED_STACK];
  char *heap;
  const char *bytes;
};

static void veskTerminatedInit(veskTerminated *t, const char *bytes, size_t length) {
  t->heap = nullptr;
  char *dst = t->stack;
  if (length >= VESK_TERMINATED_STACK) dst = t->heap = (char *)emalloc(length + 1);
  memcpy(dst, bytes, length);
  dst[length] = '\0';
  t->bytes = dst;
}

static void veskTerminatedDone(veskTerminated *t) {
  if (t->heap) efree(t->heap);
}

/* Runs an extension's decoder with its diagnostics silenced: its warnings about bytes that are
 * not its format are noise here, since a failed decode falls back to the plain string. A
 * bailout (fatal error) inside restores the setting before it continues unwinding. */
template <typename Fn>
static int veskQuietly(Fn fn) {
  int saved = EG(error_reporting);
  int ok = 0;
  EG(error_reporting) = 0;
  zend_try { ok = fn(); }
  zend_catch {
    EG(error_reporting) = saved;
    zend_bailout();
  }
  zend_end_try();
  EG(error_reporting) = saved;
  return ok;
}

/* ---- "none" ------------------------------------------------------------------------------- */

int veskNoneSerialize(char **out, size_t *outlen, zval *value) {
  ZVAL_DEREF(value);
  switch (Z_TYPE_P(value)) {
    case IS_STRING:
      *out = Z_STRVAL_P(value);
      *outlen = Z_STRLEN_P(value);
      return 0;
    case IS_ARRAY:
      *out = const_cast<char *>("Array");
      *outlen = 5;
      return 0;
    case IS_OBJECT: {
      /* Its string form, as the engine converts it; one without __toString() throws the
       * engine's own Error, which stays pending and fails the call before anything is sent. */
      zend_string *s = zval_try_get_string(value);
      if (!s) return veskEmptyOut(out, outlen);
      veskCopyOut(out, outlen, ZSTR_VAL(s), ZSTR_LEN(s));
      zend_string_release(s);
      return 1;
    }
    default: {
      zend_string *s = zval_get_string(value);
      veskCopyOut(out, outlen, ZSTR_VAL(s), ZSTR_LEN(s));
      zend_string_release(s);
      return 1;
    }
  }
}

/* ---- "php" -------------------------------------------------------------------------------- */

int veskPhpSerialize(char **out, size_t *outlen, zval *value) {
  smart_str buf = {};
  php_serialize_data_t vars;
  PHP_VAR_SERIALIZE_INIT(vars);
  php_var_serialize(&buf, value, &vars);
  PHP_VAR_SERIALIZE_DESTROY(vars);
  if (!buf.s) return veskEmptyOut(out, outlen);
  veskCopyOut(out, outlen, ZSTR_VAL(buf.s), ZSTR_LEN(buf.s));
  smart_str_free(&buf);
  return 1;
}

int veskPhpUnserialize(zval *out, const char *bytes, size_t length) {
  /* Everything the engine writes starts with a type letter and a ':' or ';'; anything else is
   * refused before paying for the copy. */
  if (length < 2 || !bytes[0] || !strchr("NbidsSaOCErR", bytes[0]) || (bytes[1] != ':' && bytes[1] != ';')) return 0;
  veskTerminated t;
  veskTerminatedInit(&t, bytes, length);
  const unsigned char *p = (const unsigned char *)t.bytes;
  php_unserialize_data_t vars;
  PHP_VAR_UNSERIALIZE_INIT(vars);
  /* The temporary belongs to the unserializer's table, which keeps back-references valid
   * until it is destroyed; a failed run leaves nothing of ours to free. */
  zval *tmp = var_tmp_var(&vars);
  int ok = php_var_unserialize(tmp, &p, p + length, &vars);
  if (ok) ZVAL_COPY(out, tmp);
  PHP_VAR_UNSERIALIZE_DESTROY(vars);
  veskTerminatedDone(&t);
  return ok;
}

/* ---- "igbinary" and "msgpack" --------------------------------------------------------------
 * Looked up at run time rather than linked: either extension may be absent, or loaded after
 * this module, and a direct reference would then fail the module's load or its first call.
 * The signatures are those of the extensions' public headers (igbinary.h, php_msgpack.h), which
 * configure found; the headers themselves do not compile as C++. */

#ifdef HAVE_VESK_IGBINARY
typedef int (*veskIgbinarySerializeFn)(uint8_t **ret, size_t *retLen, zval *z);
typedef int (*veskIgbinaryUnserializeFn)(const uint8_t *buf, size_t bufLen, zval *z);
#endif
#ifdef HAVE_VESK_MSGPACK
typedef void (*veskMsgpackSerializeFn)(smart_str *buf, zval *val);
typedef int (*veskMsgpackUnserializeFn)(zval *returnValue, char *str, size_t strLen);
#endif

struct veskForeignSerializers {
  bool resolved;
#ifdef HAVE_VESK_IGBINARY
  veskIgbinarySerializeFn igSerialize;
  veskIgbinaryUnserializeFn igUnserialize;
#endif
#ifdef HAVE_VESK_MSGPACK
  veskMsgpackSerializeFn mpSerialize;
  veskMsgpackUnserializeFn mpUnserialize;
#endif
};
static veskForeignSerializers veskForeign;

static const veskForeignSerializers &veskForeignGet() {
  if (!veskForeign.resolved) {
#ifdef HAVE_VESK_IGBINARY
    veskForeign.igSerialize = (veskIgbinarySerializeFn)dlsym(RTLD_DEFAULT, "igbinary_serialize");
    veskForeign.igUnserialize = (veskIgbinaryUnserializeFn)dlsym(RTLD_DEFAULT, "igbinary_unserialize");
    if (!veskForeign.igSerialize || !veskForeign.igUnserialize) veskForeign.igSerialize = nullptr, veskForeign.igUnserialize = nullptr;
#endif
#ifdef HAVE_VESK_MSGPACK
    veskForeign.mpSerialize = (veskMsgpackSerializeFn)dlsym(RTLD_DEFAULT, "php_msgpack_serialize");
    veskForeign.mpUnserialize = (veskMsgpackUnserializeFn)dlsym(RTLD_DEFAULT, "php_msgpack_unserialize");
    if (!veskForeign.mpSerialize || !veskForeign.mpUnserialize) veskForeign.mpSerialize = nullptr, veskForeign.mpUnserialize = nullptr;
#endif
    veskForeign.resolved = true;
  }
  return veskForeign;
}

static bool veskSerializerUsable(int id) {
  switch (id) {
#ifdef HAVE_VESK_IGBINARY
    case VESK_SERIALIZER_IGBINARY:
      return veskForeignGet().igSerialize != nullptr;
#else
    case VESK_SERIALIZER_IGBINARY:
      return false;
#endif
#ifdef HAVE_VESK_MSGPACK
    case VESK_SERIALIZER_MSGPACK:
      return veskForeignGet().mpSerialize != nullptr;
#else
    case VESK_SERIALIZER_MSGPACK:
      return false;
#endif
    default:
      return id >= 0 && id < VESK_SERIALIZER_COUNT;
  }
}

int veskIgbinarySerialize(char **out, size_t *outlen, zval *value) {
#ifdef HAVE_VESK_IGBINARY
  const veskForeignSerializers &f = veskForeignGet();
  uint8_t *bytes = nullptr;
  size_t length = 0;
  if (f.igSerialize && f.igSerialize(&bytes, &length, value) == 0 && bytes) {
    *out = (char *)bytes;
    *outlen = length;
    return 1;
  }
  if (bytes) efree(bytes);
#endif
  (void)value;
  return veskEmptyOut(out, outlen);
}

int veskIgbinaryUnserialize(zval *out, const char *bytes, size_t length) {
  /* Only the two format versions igbinary writes: 00 00 00 01 and 00 00 00 02. */
  if (length < 5 || bytes[0] || bytes[1] || bytes[2] || (bytes[3] != 1 && bytes[3] != 2)) return 0;
#ifdef HAVE_VESK_IGBINARY
  const veskForeignSerializers &f = veskForeignGet();
  if (!f.igUnserialize) return 0;
  ZVAL_NULL(out);
  if (veskQuietly([&] { return f.igUnserialize((const uint8_t *)bytes, length, out) == 0; })) return 1;
  zval_ptr_dtor(out);
  ZVAL_UNDEF(out);
#endif
  (void)out;
  return 0;
}

int veskMsgpackSerialize(char **out, size_t *outlen, zval *value) {
#ifdef HAVE_VESK_MSGPACK
  const veskForeignSerializers &f = veskForeignGet();
  if (f.mpSerialize) {
    smart_str buf = {};
    f.mpSerialize(&buf, value);
    if (buf.s) {
      veskCopyOut(out, outlen, ZSTR_VAL(buf.s), ZSTR_LEN(buf.s));
      smart_str_free(&buf);
      return 1;
    }
  }
#endif
  (void)value;
  return veskEmptyOut(out, outlen);
}

int veskMsgpackUnserialize(zval *out, const char *bytes, size_t length) {
#ifdef HAVE_VESK_MSGPACK
  const veskForeignSerializers &f = veskForeignGet();
  if (!f.mpUnserialize || length == 0) return 0;
  ZVAL_NULL(out); /* the unpacker destroys what it finds there when it fails */
  if (veskQuietly([&] { return f.mpUnserialize(out, const_cast<char *>(bytes), length) == SUCCESS; })) return 1;
  zval_ptr_dtor(out);
  ZVAL_UNDEF(out);
#endif
  (void)out, (void)bytes, (void)length;
  return 0;
}

/* ---- "json" ------------------------------------------------------------------------------- */

int veskJsonSerialize(char **out, size_t *outlen, zval *value) {
  smart_str buf = {};
  php_json_encode(&buf, value, PHP_JSON_HEX_TAG);
  if (!buf.s) return veskEmptyOut(out, outlen);
  veskCopyOut(out, outlen, ZSTR_VAL(buf.s), ZSTR_LEN(buf.s));
  smart_str_free(&buf);
  return 1;
}

int veskJsonUnserialize(zval *out, const char *bytes, size_t length) {
  if (length == 0) return 0;
  veskTerminated t;
  veskTerminatedInit(&t, bytes, length);
  ZVAL_UNDEF(out);
  int ok = php_json_decode_ex(out, t.bytes, length, PHP_JSON_OBJECT_AS_ARRAY, PHP_JSON_PARSER_DEFAULT_DEPTH) == SUCCESS;
  veskTerminatedDone(&t);
  if (!ok) {
    zval_ptr_dtor(out);
    ZVAL_UNDEF(out);
  }
  return ok;
}

/* ---- tables ------------------------------------------------------------------------------- */

static const veskSerializer veskSerializers[VESK_SERIALIZER_COUNT] = {
    {"none", VESK_SERIALIZER_NONE, veskNoneSerialize, nullptr},
    {"php", VESK_SERIALIZER_PHP, veskPhpSerialize, veskPhpUnserialize},
    {"igbinary", VESK_SERIALIZER_IGBINARY, veskIgbinarySerialize, veskIgbinaryUnserialize},
    {"msgpack", VESK_SERIALIZER_MSGPACK, veskMsgpackSerialize, veskMsgpackUnserialize},
    {"json", VESK_SERIALIZER_JSON, veskJsonSerialize, veskJsonUnserialize},
};

static const veskCompressor veskCompressors[VESK_COMPRESSION_COUNT] = {
    {VESK_COMPRESSION_NONE, "none", nullptr, nullptr},
    {VESK_COMPRESSION_LZF, "lzf", veskLZFCompress, veskLZFUncompress},
    {VESK_COMPRESSION_ZSTD, "ZSTD", veskZSTDCompress, veskZSTDUncompress},
    {VESK_COMPRESSION_LZ4, "LZ4", veskLZ4Compress, veskLZ4Uncompress},
};

const veskOptions veskDefaultOptions = {nullptr, &veskSerializers[VESK_SERIALIZER_NONE],
                                        &veskCompressors[VESK_COMPRESSION_NONE], 0, 1};

int veskLongToSerializer(int *id, zend_long n) {
  if (n < 0 || n >= VESK_SERIALIZER_COUNT || !veskSerializerUsable((int)n)) return -1;
  *id = (int)n;
  return 0;
}

int veskLongToCompression(int *id, zend_long n) {
  if (n < 0 || n >= VESK_COMPRESSION_COUNT) return -1;
  *id = (int)n;
  return 0;
}

const veskSerializer *veskGetSerializerInfo(int id) {
  return id >= 0 && id < VESK_SERIALIZER_COUNT && veskSerializerUsable(id) ? &veskSerializers[id] : nullptr;
}

const veskCompressor *veskGetCompressionInfo(int id) {
  return id >= 0 && id < VESK_COMPRESSION_COUNT ? &veskCompressors[id] : nullptr;
}

/* ---- pack / unpack ------------------------------------------------------------------------ */

int veskPack(const veskOptions *options, char **out, size_t *outlen, zval *value) {
  if (!options) options = &veskDefaultOptions;
  char *bytes;
  size_t length;
  int allocated = options->serializer->serialize(&bytes, &length, value);
  char *packed;
  size_t packedLen;
  if (options->compressor->compress &&
      options->compressor->compress(&packed, &packedLen, bytes, length, options->compressionLevel)) {
    if (allocated) efree(bytes);
    *out = packed;
    *outlen = packedLen;
    return 1;
  }
  *out = bytes;
  *outlen = length;
  return allocated;
}

void veskUnpack(const veskOptions *options, zval *out, const char *bytes, size_t length) {
  if (!options) options = &veskDefaultOptions;
  char *plain = nullptr;
  size_t plainLen;
  if (length && options->compressor->uncompress && options->compressor->uncompress(&plain, &plainLen, bytes, length)) {
    bytes = plain;
    length = plainLen;
  }
  if (!options->serializer->unserialize || !options->serializer->unserialize(out, bytes, length)) {
    ZVAL_STRINGL_FAST(out, bytes, length);
  }
  if (plain) efree(plain);
}
