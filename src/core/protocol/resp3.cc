/* The RESP3 reader: a resumable state machine over a byte buffer. Every piece of partial state
 * (the line being searched, the bulk payload being copied, the open aggregates) lives in the
 * reader, so each call continues exactly where the previous one stopped and the total work over
 * a reply is linear in its size however it is chunked. Also the command writer. */
#include "resp3.h"

#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const veskReplyAllocators veskLibcAllocators = {::malloc, ::calloc, ::realloc, ::free};

namespace {

/* Header lines of numeric types are short; anything longer is garbage, and failing early keeps a
 * stream without CRLF from growing the buffer. Text lines may be as long as a bulk string. */
constexpr size_t kMaxNumberLine = 64;
constexpr size_t kMaxTextLine = VESK_READER_MAX_BULK;
constexpr size_t kBufInitial = 16 * 1024;
/* An idle buffer above this size is given back, so one huge reply does not pin memory. */
constexpr size_t kBufKeep = 64 * 1024;

struct Frame {
  veskReply *r;    /* r->elements counts the children attached so far */
  size_t expected; /* children the header announced */
  size_t cap;      /* capacity of r->element */
};

}  // namespace

struct veskReader {
  veskReplyAllocators a;
  char *buf;
  size_t len, pos, cap;
  /* Bytes after the type byte of the current line already known to hold no CR. */
  size_t scan;
  /* Bulk payload in progress: the reply whose str is being filled. */
  veskReply *bulk;
  size_t bulkLen, bulkGot, bulkCap;
  int depth;
  Frame stack[VESK_READER_MAX_DEPTH];
  int err;
  char errstr[128];
  size_t (*limit)(void);
  /* The top-level reply in progress: its type byte, the bytes consumed of it, and its length
   * when it is a bulk string (else SIZE_MAX). */
  unsigned char topByte;
  size_t topBytes, topBulk;
  size_t kept; /* bytes allocated for it so far, judged against limit() */
  /* Passing over the rest of a reply that cannot be kept: no allocation, only counts. skipLeft
   * holds the children each open aggregate still expects, skipAttr which levels are attributes
   * (they are no element of their parent), skipBulk the payload and CRLF bytes still to pass. */
  bool skipping, skipDone;
  size_t skipBulk;
  int skipDepth;
  uint64_t skipAttr;
  uint64_t skipLeft[VESK_READER_MAX_DEPTH];
};

static const veskReplyAllocators *tableOf(const veskReplyAllocators *a) { return a ? a : &veskLibcAllocators; }

void veskReplyFree(const veskReplyAllocators *a, veskReply *reply) {
  if (!reply) return;
  a = tableOf(a);
  if (reply->element) {
    for (size_t i = 0; i < reply->elements; i++) veskReplyFree(a, reply->element[i]);
    a->free(reply->element);
  }
  if (reply->str) a->free(reply->str);
  a->free(reply);
}

static void dropPartial(veskReader *r) {
  for (int i = 0; i < r->depth; i++) veskReplyFree(&r->a, r->stack[i].r);
  r->depth = 0;
  veskReplyFree(&r->a, r->bulk);
  r->bulk = nullptr;
}

__attribute__((format(printf, 3, 4))) static int fail(veskReader *r, int code, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(r->errstr, sizeof r->errstr, fmt, ap);
  va_end(ap);
  r->err = code;
  dropPartial(r);
  return -1;
}

static int failOom(veskReader *r) { return fail(r, VESK_ERR_OOM, "Out of memory"); }

/* What result 2 of the parsing steps means: the reply in progress is being passed over. */
constexpr int kSkipping = 2;

/* Drops what was built of the reply in progress, keeping only how many children each open
 * aggregate still expects, and passes over the rest of it. */
static int startSkip(veskReader *r) {
  r->skipDepth = r->depth;
  r->skipAttr = 0;
  for (int i = 0; i < r->depth; i++) {
    r->skipLeft[i] = r->stack[i].expected - r->stack[i].r->elements;
    if (r->stack[i].r->type == VESK_REPLY_ATTR) r->skipAttr |= 1ull << i;
  }
  dropPartial(r);
  r->skipping = true;
  r->skipDone = false;
  r->skipBulk = 0;
  return kSkipping;
}

/* One item passed over: closes the aggregates it completes. */
static void skipItemDone(veskReader *r, bool attr) {
  for (;;) {
    if (r->skipDepth == 0) {
      if (!attr) r->skipDone = true;
      return;
    }
    if (attr) return;
    int i = r->skipDepth - 1;
    if (--r->skipLeft[i] > 0) return;
    attr = (r->skipAttr >> i) & 1;
    r->skipDepth--;
  }
}

/* The reply a bulk string of blen bytes belongs to is passed over from here: its header is
 * consumed, its payload and CRLF are not. */
static int skipBulkFrom(veskReader *r, size_t blen) {
  startSkip(r);
  r->skipBulk = blen + 2;
  return kSkipping;
}

veskReader *veskReaderCreate(const veskReplyAllocators *a) {
  a = tableOf(a);
  veskReader *r = (veskReader *)a->calloc(1, sizeof(veskReader));
  if (!r) return nullptr;
  r->a = *a;
  return r;
}

void veskReaderSetLimit(veskReader *r, size_t (*limit)(void)) { r->limit = limit; }

void veskReaderFree(veskReader *r) {
  if (!r) return;
  dropPartial(r);
  if (r->buf) r->a.free(r->buf);
  r->a.free(r);
}

int veskReaderErrorCode(const veskReader *r) { return r->err; }
const char *veskReaderError(const veskReader *r) { return r->errstr; }
const veskReplyAllocators *veskReaderAllocators(const veskReader *r) { return &r->a; }

int veskReaderFeed(veskReader *r, const char *bytes, size_t n) {
  if (r->err) return -1;
  if (n == 0) return 0;
  if (r->pos == r->len) r->pos = r->len = 0;
  if (r->cap - r->len < n) {
    /* Reclaim consumed bytes before growing; scan is relative to pos, so it survives. */
    if (r->pos) {
      memmove(r->buf, r->buf + r->pos, r->len - r->pos);
      r->len -= r->pos;
      r->pos = 0;
    }
    if (r->cap - r->len < n) {
      if (n > SIZE_MAX / 2 - r->len) return failOom(r);
      size_t want = r->len + n, cap = r->cap ? r->cap : kBufInitial;
      while (cap < want) cap *= 2;
      char *nb = (char *)r->a.realloc(r->buf, cap);
      if (!nb) return failOom(r);
      r->buf = nb;
      r->cap = cap;
    }
  }
  memcpy(r->buf + r->len, bytes, n);
  r->len += n;
  return 0;
}

/* Strict signed 64-bit decimal: optional sign, at least one digit, nothing else. */
static bool parseLL(const char *s, size_t n, long long *out) {
  size_t i = 0;
  bool neg = false;
  if (i < n && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i == n) return false;
  unsigned long long v = 0, limit = neg ? (unsigned long long)LLONG_MAX + 1 : (unsigned long long)LLONG_MAX;
  for (; i < n; i++) {
    unsigned d = (unsigned char)s[i] - '0';
    if (d > 9) return false;
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = neg ? (long long)(0 - v) : (long long)v;
  return true;
}

static bool isDigits(const char *s, size_t n) {
  if (n == 0) return false;
  for (size_t i = 0; i < n; i++)
    if ((unsigned)((unsigned char)s[i] - '0') > 9) return false;
  return true;
}

static bool equalsNoCase(const char *s, size_t n, const char *lit) {
  return strlen(lit) == n && strncasecmp(s, lit, n) == 0;
}

/* s is NUL-terminated at n. strtod alone would take hex, "infinity" and leading blanks, and
 * follows the process locale, so the grammar is checked first and the C locale is used. */
static bool parseDouble(const char *s, size_t n, double *out) {
  const char *t = s;
  size_t m = n;
  bool neg = false;
  if (m && (*t == '-' || *t == '+')) {
    neg = *t == '-';
    t++;
    m--;
  }
  if (equalsNoCase(t, m, "inf")) {
    *out = neg ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (equalsNoCase(t, m, "nan")) {
    *out = NAN;
    return true;
  }
  size_t i = 0, digits = 0;
  while (i < m && (unsigned)((unsigned char)t[i] - '0') <= 9) i++, digits++;
  if (i < m && t[i] == '.') {
    i++;
    while (i < m && (unsigned)((unsigned char)t[i] - '0') <= 9) i++, digits++;
  }
  if (!digits) return false;
  if (i < m && (t[i] == 'e' || t[i] == 'E')) {
    i++;
    if (i < m && (t[i] == '-' || t[i] == '+')) i++;
    if (!isDigits(t + i, m - i)) return false;
    i = m;
  }
  if (i != m) return false;
  /* glibc hands out its static C locale here without allocating. */
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  *out = cLocale ? strtod_l(s, nullptr, cLocale) : strtod(s, nullptr);
  return true;
}

static veskReply *newReply(veskReader *r, int type) {
  veskReply *p = (veskReply *)r->a.calloc(1, sizeof(veskReply));
  if (p) p->type = type;
  r->kept += sizeof(veskReply);
  return p;
}

static veskReply *newTextReply(veskReader *r, int type, const char *s, size_t n) {
  veskReply *p = newReply(r, type);
  if (!p) return nullptr;
  p->str = (char *)r->a.malloc(n + 1);
  r->kept += n + 1;
  if (!p->str) {
    r->a.free(p);
    return nullptr;
  }
  memcpy(p->str, s, n);
  p->str[n] = 0;
  p->len = n;
  return p;
}

static void consume(veskReader *r, size_t to) {
  r->topBytes += to - r->pos;
  r->pos = to;
  r->scan = 0;
}

/* Copies whatever of the pending bulk payload is buffered; 1 with *item when the payload and its
 * CRLF are complete, 0 when more bytes are needed, -1 on error. */
static int continueBulk(veskReader *r, veskReply **item) {
  veskReply *b = r->bulk;
  size_t n = r->bulkLen - r->bulkGot;
  if (n > r->len - r->pos) n = r->len - r->pos;
  if (n) {
    if (r->bulkGot + n + 1 > r->bulkCap) {
      /* Doubling (capped at the declared size) keeps growth amortised linear. */
      size_t cap = r->bulkCap * 2;
      if (cap < r->bulkGot + n + 1) cap = r->bulkGot + n + 1;
      if (cap > r->bulkLen + 1) cap = r->bulkLen + 1;
      char *s = (char *)r->a.realloc(b->str, cap);
      r->kept += cap - r->bulkCap;
      if (!s) return skipBulkFrom(r, r->bulkLen - r->bulkGot);
      b->str = s;
      r->bulkCap = cap;
    }
    memcpy(b->str + r->bulkGot, r->buf + r->pos, n);
    r->bulkGot += n;
    r->topBytes += n;
    r->pos += n;
  }
  if (r->bulkGot < r->bulkLen || r->len - r->pos < 2) return 0;
  if (r->buf[r->pos] != '\r' || r->buf[r->pos + 1] != '\n') return fail(r, VESK_ERR_PROTOCOL, "Protocol error, missing CRLF after bulk string");
  consume(r, r->pos + 2);
  b->str[r->bulkLen] = 0;
  b->len = r->bulkLen;
  if (b->type == VESK_REPLY_VERB) {
    if (b->str[3] != ':') return fail(r, VESK_ERR_PROTOCOL, "Protocol error, bad verbatim string format");
    memcpy(b->vtype, b->str, 3);
    b->vtype[3] = 0;
    memmove(b->str, b->str + 4, b->len - 4 + 1);
    b->len -= 4;
  }
  r->bulk = nullptr;
  *item = b;
  return 1;
}

static int startBulk(veskReader *r, int type, size_t blen, veskReply **item) {
  if (r->limit && r->kept + blen > r->limit()) return skipBulkFrom(r, blen);
  size_t avail = r->len - r->pos;
  if (type != VESK_REPLY_VERB && avail >= blen + 2) { /* the common case: all of it is here */
    const char *p = r->buf + r->pos;
    if (p[blen] != '\r' || p[blen + 1] != '\n') return fail(r, VESK_ERR_PROTOCOL, "Protocol error, missing CRLF after bulk string");
    if (!(*item = newTextReply(r, type, p, blen))) return skipBulkFrom(r, blen);
    consume(r, r->pos + blen + 2);
    return 1;
  }
  veskReply *b = newReply(r, type);
  if (!b) return skipBulkFrom(r, blen);
  /* Size the string for what is buffered (or all of it), not for what the header claims. */
  size_t cap = avail > kBufInitial ? avail : kBufInitial;
  if (cap > blen) cap = blen;
  cap += 1;
  b->str = (char *)r->a.malloc(cap);
  r->kept += cap;
  if (!b->str) {
    r->a.free(b);
    return skipBulkFrom(r, blen);
  }
  r->bulk = b;
  r->bulkLen = blen;
  r->bulkGot = 0;
  r->bulkCap = cap;
  return continueBulk(r, item);
}

static int typeByteError(veskReader *r, unsigned char c) {
  if (c >= 0x21 && c < 0x7f) return fail(r, VESK_ERR_PROTOCOL, "Protocol error, got %c as reply type byte", c);
  return fail(r, VESK_ERR_PROTOCOL, "Protocol error, got \\x%02x as reply type byte", c);
}

/* The header line of the item at pos: 1 with its type byte, text and the offset after its CRLF,
 * 0 when the line is incomplete, -1 on error. */
static int readLine(veskReader *r, unsigned char *type, const char **text, size_t *length, size_t *after) {
  if (r->pos >= r->len) return 0;
  unsigned char t = (unsigned char)r->buf[r->pos];
  size_t limit;
  switch (t) {
    case '+': case '-': case '(': case ',':
      limit = kMaxTextLine;
      break;
    case ':': case '$': case '!': case '=': case '*': case '%': case '~': case '|': case '>':
    case '#': case '_':
      limit = kMaxNumberLine;
      break;
    default:
      return typeByteError(r, t);
  }
  size_t from = r->pos + 1 + r->scan;
  const char *cr = from < r->len ? (const char *)memchr(r->buf + from, '\r', r->len - from) : nullptr;
  if (!cr || (size_t)(cr - r->buf) + 1 >= r->len) {
    size_t searched = (cr ? (size_t)(cr - r->buf) : r->len) - r->pos - 1;
    if (searched > limit) return fail(r, VESK_ERR_PROTOCOL, "Protocol error, line too long");
    r->scan = searched;
    return 0;
  }
  size_t eol = cr - r->buf;
  if (r->buf[eol + 1] != '\n') return fail(r, VESK_ERR_PROTOCOL, "Protocol error, missing CRLF");
  *type = t;
  *text = r->buf + r->pos + 1;
  *length = eol - r->pos - 1;
  *after = eol + 2;
  if (*length > limit) return fail(r, VESK_ERR_PROTOCOL, "Protocol error, line too long");
  return 1;
}

/* A count line of an aggregate: -1 (nil, arrays only) or the children it announces, maps and
 * attributes counted as keys plus values. false on a protocol error (already reported). */
static bool aggregateCount(veskReader *r, unsigned char t, const char *line, size_t n, long long *count) {
  bool pairs = t == '%' || t == '|';
  long long v;
  if (!parseLL(line, n, &v) || v < -1 || (v == -1 && t != '*'))
    return fail(r, VESK_ERR_PROTOCOL, "Protocol error, bad aggregate length"), false;
  if ((unsigned long long)v > (pairs ? VESK_READER_MAX_ELEMENTS / 2 : VESK_READER_MAX_ELEMENTS) && v != -1)
    return fail(r, VESK_ERR_PROTOCOL, "Protocol error, aggregate length %lld too large", v), false;
  *count = v > 0 && pairs ? 2 * v : v;
  return true;
}

/* A bulk length line: -1 (nil, '$' only) or the payload length. */
static bool bulkLength(veskReader *r, unsigned char t, const char *line, size_t n, long long *out) {
  long long v;
  if (!parseLL(line, n, &v) || v < -1 || (v == -1 && t != '$'))
    return fail(r, VESK_ERR_PROTOCOL, "Protocol error, bad bulk string length"), false;
  if (v > (long long)VESK_READER_MAX_BULK)
    return fail(r, VESK_ERR_PROTOCOL, "Protocol error, bulk string length %lld too large", v), false;
  if (t == '=' && v < 4) return fail(r, VESK_ERR_PROTOCOL, "Protocol error, bad verbatim string format"), false;
  *out = v;
  return true;
}

/* Parses one item at pos. 1 with *item set (a complete scalar, or an empty aggregate), 1 with
 * *item null (an aggregate was opened), 0 when the item is incomplete, kSkipping when the reply
 * is to be passed over from here, -1 on error. A failed allocation before the item's line is
 * consumed leaves pos on it, so the pass-over starts with that item. */
static int parseItem(veskReader *r, veskReply **item) {
  /* Inside an aggregate the reply as a whole is judged: many small elements weigh as much as
   * one long string. limit() shrinks as the reply allocates, so it may take about a third of
   * what was free when it began, leaving room for its copy. */
  if (r->depth > 0 && r->limit && r->kept > r->limit()) return startSkip(r);
  unsigned char t;
  const char *line;
  size_t n, next;
  int got = readLine(r, &t, &line, &n, &next);
  if (got <= 0) return got;

  long long v;
  veskReply *p;
  switch (t) {
    case '+': case '-': case '(': {
      if (t == '(') {
        size_t s = n && (line[0] == '-' || line[0] == '+');
        if (!isDigits(line + s, n - s)) return fail(r, VESK_ERR_PROTOCOL, "Protocol error, bad big number");
      }
      p = newTextReply(r, t == '+' ? VESK_REPLY_STATUS : t == '-' ? VESK_REPLY_ERROR : VESK_REPLY_BIGNUM, line, n);
      if (!p) return startSkip(r);
      break;
    }
    case ',': {
      p = newTextReply(r, VESK_REPLY_DOUBLE, line, n);
      if (!p) return startSkip(r);
      if (!parseDouble(p->str, n, &p->dval)) {
        veskReplyFree(&r->a, p);
        return fail(r, VESK_ERR_PROTOCOL, "Protocol error, bad double value");
      }
      break;
    }
    case ':':
      if (!parseLL(line, n, &v)) return fail(r, VESK_ERR_PROTOCOL, "Protocol error, bad integer value");
      if (!(p = newReply(r, VESK_REPLY_INTEGER))) return startSkip(r);
      p->integer = v;
      break;
    case '#':
      if (n != 1 || (line[0] != 't' && line[0] != 'f')) return fail(r, VESK_ERR_PROTOCOL, "Protocol error, bad bool value");
      if (!(p = newReply(r, VESK_REPLY_BOOL))) return startSkip(r);
      p->integer = line[0] == 't';
      break;
    case '_':
      if (n != 0) return fail(r, VESK_ERR_PROTOCOL, "Protocol error, bad null value");
      if (!(p = newReply(r, VESK_REPLY_NIL))) return startSkip(r);
      break;
    case '$': case '!': case '=': {
      if (!bulkLength(r, t, line, n, &v)) return -1;
      p = nullptr;
      if (v == -1 && !(p = newReply(r, VESK_REPLY_NIL))) return startSkip(r);
      if (r->depth == 0 && v >= 0) r->topBulk = (size_t)v;
      consume(r, next);
      if (v == -1) {
        *item = p;
        return 1;
      }
      return startBulk(r, t == '$' ? VESK_REPLY_STRING : t == '!' ? VESK_REPLY_ERROR : VESK_REPLY_VERB, (size_t)v, item);
    }
    default: { /* aggregates */
      long long count;
      if (!aggregateCount(r, t, line, n, &count)) return -1;
      if (count == -1) {
        if (!(p = newReply(r, VESK_REPLY_NIL))) return startSkip(r);
        break;
      }
      if (r->depth >= VESK_READER_MAX_DEPTH) return fail(r, VESK_ERR_PROTOCOL, "Protocol error, nesting deeper than %d", VESK_READER_MAX_DEPTH);
      int type = t == '*' ? VESK_REPLY_ARRAY : t == '%' ? VESK_REPLY_MAP : t == '~' ? VESK_REPLY_SET
                 : t == '|' ? VESK_REPLY_ATTR : VESK_REPLY_PUSH;
      if (!(p = newReply(r, type))) return startSkip(r);
      consume(r, next);
      if (count == 0) {
        *item = p;
        return 1;
      }
      r->stack[r->depth++] = Frame{p, (size_t)count, 0};
      *item = nullptr;
      return 1;
    }
  }
  consume(r, next);
  *item = p;
  return 1;
}

/* Appends a finished child to the innermost open aggregate, growing its element array as
 * children arrive: a header's count is never trusted for a preallocation. */
static int attach(veskReader *r, Frame *f, veskReply *child) {
  veskReply *p = f->r;
  if (p->elements == f->cap) {
    size_t cap;
    if (f->cap == 0) {
      cap = (r->len - r->pos) / 3 + 4; /* the shortest element is 3 bytes */
    } else {
      cap = f->cap * 2;
    }
    if (cap > f->expected) cap = f->expected;
    veskReply **e = (veskReply **)r->a.realloc(p->element, cap * sizeof(veskReply *));
    r->kept += (cap - f->cap) * sizeof(veskReply *);
    if (!e) {
      /* The child is complete: passed over, it counts as one element of its parent. */
      veskReplyFree(&r->a, child);
      startSkip(r);
      skipItemDone(r, false);
      return kSkipping;
    }
    p->element = e;
    f->cap = cap;
  }
  p->element[p->elements++] = child;
  return 0;
}

/* Resets an emptied buffer to its start, and gives back a large one. */
static void trimBuffer(veskReader *r) {
  if (r->pos != r->len) return;
  r->pos = r->len = 0;
  if (r->cap > kBufKeep) {
    r->a.free(r->buf);
    r->buf = nullptr;
    r->cap = 0;
  }
}

static int replyTypeOf(unsigned char t) {
  switch (t) {
    case '$': return VESK_REPLY_STRING;
    case '*': return VESK_REPLY_ARRAY;
    case ':': return VESK_REPLY_INTEGER;
    case '_': return VESK_REPLY_NIL;
    case '+': return VESK_REPLY_STATUS;
    case '-': case '!': return VESK_REPLY_ERROR;
    case ',': return VESK_REPLY_DOUBLE;
    case '#': return VESK_REPLY_BOOL;
    case '%': return VESK_REPLY_MAP;
    case '~': return VESK_REPLY_SET;
    case '|': return VESK_REPLY_ATTR;
    case '>': return VESK_REPLY_PUSH;
    case '(': return VESK_REPLY_BIGNUM;
    default: return VESK_REPLY_VERB;
  }
}

/* Passes over one item (or part of a bulk payload): 1 when something was consumed, 0 when more
 * bytes are needed, -1 on a protocol error. Lengths and counts are checked as when keeping;
 * scalar contents and a bulk string's CRLF are not looked at. */
static int skipItem(veskReader *r) {
  if (r->skipBulk) {
    size_t n = r->len - r->pos;
    if (n > r->skipBulk) n = r->skipBulk;
    consume(r, r->pos + n);
    r->skipBulk -= n;
    if (r->skipBulk) return 0;
    skipItemDone(r, false);
    return 1;
  }
  unsigned char t;
  const char *line;
  size_t n, next;
  int got = readLine(r, &t, &line, &n, &next);
  if (got <= 0) return got;
  /* At level 0 this is the reply itself, or what follows an attribute in front of it. */
  if (r->skipDepth == 0) r->topByte = t;
  long long v;
  switch (t) {
    case '$': case '!': case '=':
      if (!bulkLength(r, t, line, n, &v)) return -1;
      if (r->skipDepth == 0 && v >= 0) r->topBulk = (size_t)v;
      consume(r, next);
      if (v == -1) skipItemDone(r, false);
      else r->skipBulk = (size_t)v + 2;
      return 1;
    case '*': case '%': case '~': case '|': case '>':
      if (!aggregateCount(r, t, line, n, &v)) return -1;
      consume(r, next);
      if (v <= 0) {
        skipItemDone(r, t == '|' && v == 0);
        return 1;
      }
      if (r->skipDepth >= VESK_READER_MAX_DEPTH)
        return fail(r, VESK_ERR_PROTOCOL, "Protocol error, nesting deeper than %d", VESK_READER_MAX_DEPTH);
      r->skipLeft[r->skipDepth] = (uint64_t)v;
      if (t == '|') r->skipAttr |= 1ull << r->skipDepth;
      else r->skipAttr &= ~(1ull << r->skipDepth);
      r->skipDepth++;
      return 1;
    default:
      consume(r, next);
      skipItemDone(r, false);
      return 1;
  }
}

/* The reply passed over is complete: answer it with its size. */
static int finishSkip(veskReader *r, veskReply **out) {
  veskReply *p = newReply(r, VESK_REPLY_TOO_BIG);
  if (!p) return failOom(r);
  p->integer = (long long)(r->topBulk != SIZE_MAX ? r->topBulk : r->topBytes);
  p->len = (size_t)replyTypeOf(r->topByte);
  r->skipping = r->skipDone = false;
  trimBuffer(r);
  *out = p;
  return 0;
}

int veskReaderGetReply(veskReader *r, veskReply **out) {
  *out = nullptr;
  if (r->err) return -1;
  for (;;) {
    if (r->skipping) {
      if (r->skipDone) return finishSkip(r, out);
      int rc = skipItem(r);
      if (rc < 0) return -1;
      if (rc == 0) {
        trimBuffer(r);
        return 0;
      }
      continue;
    }
    if (r->depth == 0 && !r->bulk && r->pos < r->len) {
      r->topByte = (unsigned char)r->buf[r->pos];
      r->topBytes = r->kept = 0;
      r->topBulk = SIZE_MAX;
    }
    veskReply *item = nullptr;
    int rc = r->bulk ? continueBulk(r, &item) : parseItem(r, &item);
    if (rc < 0) return -1;
    if (rc == kSkipping) continue;
    if (rc == 0) {
      trimBuffer(r);
      return 0;
    }
    /* Close every aggregate this item completes. */
    while (item) {
      if (item->type == VESK_REPLY_ATTR) {
        /* Attributes annotate the next item; we do not keep them, and they do not count as
         * an element of their parent. */
        veskReplyFree(&r->a, item);
        break;
      }
      if (r->depth == 0) {
        *out = item;
        trimBuffer(r);
        return 0;
      }
      Frame *f = &r->stack[r->depth - 1];
      if (attach(r, f, item) == kSkipping) break;
      if (f->r->elements < f->expected) break;
      item = f->r;
      r->depth--;
    }
  }
}

static size_t decimalDigits(size_t v) {
  size_t d = 1;
  while (v >= 10) v /= 10, d++;
  return d;
}

/* prefix, n in decimal, CR LF; returns the end. No NUL is written. */
static char *putHeader(char *p, char prefix, size_t n) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = (char)('0' + n % 10);
    n /= 10;
  } while (n);
  *p++ = prefix;
  while (k) *p++ = digits[--k];
  *p++ = '\r';
  *p++ = '\n';
  return p;
}

long long veskFormatCommandArgv(char *buf, size_t cap, int argc, const char *const *argv, const size_t *argvlen) {
  if (argc < 1 || !argv) return -1;
  size_t total = 1 + decimalDigits((size_t)argc) + 2;
  for (int i = 0; i < argc; i++) {
    size_t l = argvlen ? argvlen[i] : strlen(argv[i]);
    total += 1 + decimalDigits(l) + 2 + l + 2;
  }
  if (cap < total) return (long long)total;
  char *p = buf;
  p = putHeader(p, '*', (size_t)argc);
  for (int i = 0; i < argc; i++) {
    size_t l = argvlen ? argvlen[i] : strlen(argv[i]);
    p = putHeader(p, '$', l);
    if (l) memcpy(p, argv[i], l);
    p += l;
    *p++ = '\r';
    *p++ = '\n';
  }
  return (long long)total;
}

int veskFormatCommandArgv(std::string *out, int argc, const char *const *argv, const size_t *argvlen) {
  long long need = veskFormatCommandArgv(nullptr, 0, argc, argv, argvlen);
  if (need < 0) return -1;
  size_t at = out->size();
  out->resize(at + (size_t)need + 1); /* room for sprintf's NUL */
  veskFormatCommandArgv(&(*out)[at], (size_t)need, argc, argv, argvlen);
  out->resize(at + (size_t)need);
  return 0;
}
