/* The synchronous connection: a non-blocking socket driven with poll() against one deadline per
 * call, so every wait is bounded by the caller's timeout; TLS runs over the same socket BIO as the
 * worker's connections. Replies are parsed by the RESP3 reader into libc memory. */
#include "sync_conn.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <string>

// State that the calls of one connection share. out collects formatted commands until a flush has
// sent them all, reader keeps received bytes until they make a whole reply, and err latches the
// first failure, after which flush and read return -1 without touching the socket.
struct veskSyncConn {
  int fd = -1;
  SSL_CTX *ctx = nullptr; /* a reference of our own */
  SSL *ssl = nullptr;
  veskReader *reader = nullptr;
  std::string out;
  int err = 0;
  char errstr[128] = {0};
};

namespace {

// Monotonic time, so setting the wall clock can neither stretch nor cut short a deadline.
long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The first failure wins: a later call leaves its code and text as they are. The result is -1 in
// either case, so callers can return it directly.
__attribute__((format(printf, 3, 4))) int fail(veskSyncConn *c, int code, const char *fmt, ...) {
  if (c->err) return -1;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(c->errstr, sizeof c->errstr, fmt, ap);
  va_end(ap);
  c->err = code;
  return -1;
}

/* Waits for events on the socket until the deadline (-1: none). 0 ready, -1 timed out or failed. */
int waitFor(veskSyncConn *c, short events, long long deadline) {
  for (;;) {
    int ms = -1;
    if (deadline >= 0) {
      long long left = deadline - nowMs();
      // A timeout of 0 ends up here without polling. Flush and read try the socket before they
      // wait, so 0 still succeeds when nothing has to block.
      if (left <= 0) return fail(c, VESK_ERR_TIMEOUT, "Timed out");
      // poll() takes an int; a longer wait is cut to the largest one and the loop comes round for
      // the rest.
      ms = left > 0x7fffffff ? 0x7fffffff : (int)left;
    }
    pollfd p = {c->fd, events, 0};
    int n = poll(&p, 1, ms);
    // Also true for an error or hang-up on the socket; the caller's next socket call reports
    // which. A result of 0 or EINTR loops, and the deadline check above decides whether time is
    // up.
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) return fail(c, VESK_ERR_IO, "%s", strerror(errno));
  }
}

long long deadlineOf(long timeoutMs) { return timeoutMs < 0 ? -1 : nowMs() + timeoutMs; }

int tcpConnect(veskSyncConn *c, const veskConnOptions *o, long long deadline) {
  if (o->kind == VESK_CONN_UNIX) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path must leave room for its terminating null, and the strcpy below relies on this
    // check.
    if (!o->host || strlen(o->host) >= sizeof sa.sun_path) return fail(c, VESK_ERR_OTHER, "Socket path too long");
    strcpy(sa.sun_path, o->host);
    c->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c->fd < 0) return fail(c, VESK_ERR_IO, "%s", strerror(errno));
    if (connect(c->fd, (sockaddr *)&sa, sizeof sa) != 0 && errno != EINPROGRESS)
      return fail(c, VESK_ERR_IO, "%s", strerror(errno));
  } else {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    char port[16];
    snprintf(port, sizeof port, "%d", o->port);
    int rc = getaddrinfo(o->host, port, &hints, &res);
    if (rc != 0) return fail(c, VESK_ERR_OTHER, "Can't resolve %s: %s", o->host, gai_strerror(rc));
    // Stands as the reason when no address got as far as a connect().
    int lastErrno = ECONNREFUSED;
    for (addrinfo *a = res; a; a = a->ai_next) {
      int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      if (connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
        c->fd = fd;
        break;
      }
      // Saved before close(), which may overwrite errno.
      lastErrno = errno;
      close(fd);
    }
    freeaddrinfo(res);
    if (c->fd < 0) return fail(c, VESK_ERR_IO, "%s", strerror(lastErrno));
  }
  // Writable only means that the connect has finished, well or badly; SO_ERROR then tells which.
  if (waitFor(c, POLLOUT, deadline) != 0) return -1;
  int soerr = 0;
  socklen_t len = sizeof soerr;
  if (getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0) soerr = errno;
  if (soerr) return fail(c, VESK_ERR_IO, "%s", strerror(soerr));
  return 0;
}

/* A TLS call that wants the socket: waits as OpenSSL asks and retries. */
template <typename F>
int tlsStep(veskSyncConn *c, long long deadline, const char *what, F &&step) {
  for (;;) {
    // SSL_get_error also looks at this thread's error queue, so an entry left by an earlier call
    // would be taken for this step's failure.
    ERR_clear_error();
    int r = step();
    if (r > 0) return r;
    int e = SSL_get_error(c->ssl, r);
    // The direction comes from OpenSSL, not from the operation: a write may have to read first,
    // and a read may have to write.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (waitFor(c, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline) != 0) return -1;
      continue;
    }
    if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && !ERR_peek_last_error()))
      return fail(c, VESK_ERR_EOF, "Server closed the connection");
    long verify = SSL_get_verify_result(c->ssl);
    if (verify != X509_V_OK)
      return fail(c, VESK_ERR_IO, "TLS %s failed: certificate verify failed (%s)", what, X509_verify_cert_error_string(verify));
    char buf[96];
    ERR_error_string_n(ERR_peek_last_error(), buf, sizeof buf);
    ERR_clear_error();
    return fail(c, VESK_ERR_IO, "TLS %s failed: %s", what, buf);
  }
}

int startTls(veskSyncConn *c, const veskConnOptions *o, long long deadline) {
  const veskTlsOptions &t = o->tlsOptions;
  if (o->sslCtx) {
    // Taking a reference here lets veskSyncConnClose free the context the same way whether it was
    // borrowed or created below.
    SSL_CTX_up_ref(o->sslCtx);
    c->ctx = o->sslCtx;
  } else {
    int code = 0;
    c->ctx = veskTlsContextCreate(&t, &code);
    if (!c->ctx) return fail(c, VESK_ERR_OTHER, "%s", veskTlsContextErrorText(code));
  }
  c->ssl = SSL_new(c->ctx);
  BIO *bio = c->ssl && veskTlsSocketBio() ? BIO_new(veskTlsSocketBio()) : nullptr;
  if (!bio) return fail(c, VESK_ERR_OTHER, "Couldn't create new SSL instance");
  // The descriptor travels in the BIO's data pointer, and OpenSSL refuses reads and writes on a
  // BIO not marked initialised.
  BIO_set_data(bio, (void *)(intptr_t)c->fd);
  BIO_set_init(bio, 1);
  // Reading and writing share one BIO, whose single reference passes to the SSL object; it must
  // not be freed separately.
  SSL_set_bio(c->ssl, bio, bio);
  // With partial writes SSL_write may return after sending part of the data, so the flush advances
  // by the returned count.
  SSL_set_mode(c->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  const char *peer = t.peerName && *t.peerName ? t.peerName : o->host;
  unsigned char ipbuf[sizeof(in6_addr)];
  // The parse serves only as a test. SNI carries host names, not IP literals, and an IP must be
  // matched against the certificate's address entries: "localhost" takes the name path, a numeric
  // address the IP path.
  bool ip = inet_pton(AF_INET, peer, ipbuf) == 1 || inet_pton(AF_INET6, peer, ipbuf) == 1;
  if (!ip && !SSL_set_tlsext_host_name(c->ssl, peer)) return fail(c, VESK_ERR_OTHER, "Failed to set peer_name/SNI");
  if (t.verifyPeer && t.verifyPeerName) {
    X509_VERIFY_PARAM *param = SSL_get0_param(c->ssl);
    // Rejects wildcards that fill only part of a label, such as "www*"; a whole-label "*" can
    // still match.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, peer) : X509_VERIFY_PARAM_set1_host(param, peer, 0);
    if (ok != 1) return fail(c, VESK_ERR_OTHER, "Failed to set the peer name to verify");
  }
  SSL_set_connect_state(c->ssl);
  return tlsStep(c, deadline, "handshake", [&] { return SSL_do_handshake(c->ssl); }) > 0 ? 0 : -1;
}

}  // namespace

veskSyncConn *veskSyncConnOpen(const veskConnOptions *o, char *err, size_t errSize) {
  veskSyncConn *c = new (std::nothrow) veskSyncConn;
  if (!c) {
    snprintf(err, errSize, "%s", "Out of memory");
    return nullptr;
  }
  // Microseconds are cut to whole milliseconds: 1 s and 500000 us give 1500.
  long ms = (long)o->connectTimeout.tv_sec * 1000 + o->connectTimeout.tv_usec / 1000;
  long long deadline = deadlineOf(ms > 0 ? ms : 10000);
  c->reader = veskReaderCreate(nullptr);
  if (!c->reader) fail(c, VESK_ERR_OOM, "Out of memory");
  if (!c->err && tcpConnect(c, o, deadline) == 0 && o->tls) startTls(c, o, deadline);
  // Every step above records its failure in err, so this one check covers them all. The text is
  // copied out first because closing deletes the record that holds it.
  if (c->err) {
    snprintf(err, errSize, "%s", c->errstr);
    veskSyncConnClose(c);
    return nullptr;
  }
  return c;
}

// Accepts null and half-opened connections, as veskSyncConnOpen uses it to clean up. The SSL
// object goes before the descriptor its BIO refers to.
void veskSyncConnClose(veskSyncConn *c) {
  if (!c) return;
  if (c->ssl) SSL_free(c->ssl);
  if (c->ctx) SSL_CTX_free(c->ctx);
  if (c->fd >= 0) close(c->fd);
  veskReaderFree(c->reader);
  delete c;
}

// Commands pile up in out, so several can go out in one flush. A failure latches the error, and
// the next flush then sends nothing.
int veskSyncConnAppend(veskSyncConn *c, int argc, const char *const *argv, const size_t *argvlen) {
  return veskFormatCommandArgv(&c->out, argc, argv, argvlen) < 0 ? fail(c, VESK_ERR_OTHER, "Bad command") : 0;
}

// One deadline covers the whole buffer, however many writes it takes. An empty buffer succeeds at
// once.
int veskSyncConnFlush(veskSyncConn *c, long timeoutMs) {
  if (c->err) return -1;
  long long deadline = deadlineOf(timeoutMs);
  size_t at = 0;
  while (at < c->out.size()) {
    size_t left = c->out.size() - at;
    ssize_t n;
    if (c->ssl) {
      // SSL_write takes an int length, so one call offers at most 1 GiB and the loop sends the
      // rest.
      n = tlsStep(c, deadline, "write", [&] { return SSL_write(c->ssl, c->out.data() + at, left > 1 << 30 ? 1 << 30 : (int)left); });
      if (n < 0) return -1;
    } else {
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
      // could end the process.
      n = send(c->fd, c->out.data() + at, left, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(c, VESK_ERR_IO, "%s", strerror(errno));
        if (waitFor(c, POLLOUT, deadline) != 0) return -1;
        continue;
      }
    }
    at += (size_t)n;
  }
  c->out.clear();
  return 0;
}

// A timeout latches like other errors: the late reply could otherwise be taken for the answer to
// the next command.
int veskSyncConnRead(veskSyncConn *c, veskReply **out, long timeoutMs) {
  *out = nullptr;
  if (c->err) return -1;
  long long deadline = deadlineOf(timeoutMs);
  for (;;) {
    // The reader is asked before the socket, since one earlier receive may have brought several
    // replies and waiting for more bytes could then block for nothing. Success with a null *out
    // means the reply is still incomplete.
    if (veskReaderGetReply(c->reader, out) != 0) return fail(c, veskReaderErrorCode(c->reader), "%s", veskReaderError(c->reader));
    if (*out) return 0;
    char buf[16384];
    ssize_t n;
    if (c->ssl) {
      // SSL_read comes before any poll(): OpenSSL may hold decrypted bytes that the socket no
      // longer shows as readable.
      n = tlsStep(c, deadline, "read", [&] { return SSL_read(c->ssl, buf, (int)sizeof buf); });
      if (n < 0) return -1;
    } else {
      n = recv(c->fd, buf, sizeof buf, 0);
      if (n == 0) return fail(c, VESK_ERR_EOF, "Server closed the connection");
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(c, VESK_ERR_IO, "%s", strerror(errno));
        if (waitFor(c, POLLIN, deadline) != 0) return -1;
        continue;
      }
    }
    if (veskReaderFeed(c->reader, buf, (size_t)n) != 0) return fail(c, VESK_ERR_OOM, "Out of memory");
  }
}

int veskSyncConnErrorCode(const veskSyncConn *c) { return c->err; }
const char *veskSyncConnError(const veskSyncConn *c) { return c->errstr; }

veskSyncConn *veskSyncConnOpenLink(const veskConnBody *s, const uint8_t passKey[16], long stepMs, char *err,
                                   size_t errSize, bool *refused) {
  *refused = false;
  // Copied by length to gain the terminating null that the options need; it must outlive the open
  // call below.
  std::string host(s->host ? s->host : "", s->hostLength);
  veskConnOptions o{};
  o.kind = s->kind == VESK_LINK_UNIX ? VESK_CONN_UNIX : VESK_CONN_TCP;
  o.host = host.c_str();
  o.port = s->port;
  int64_t connectMs = s->connectTimeout.sec * 1000 + s->connectTimeout.usec / 1000;
  if (connectMs <= 0) connectMs = VESK_LINK_DEFAULT_CONNECT_MS;
  // Split back into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  o.connectTimeout = timeval{(time_t)(connectMs / 1000), (suseconds_t)(connectMs % 1000) * 1000};
  if (s->tls.enabled) {
    o.tls = true;
    o.tlsOptions.caFile = s->tls.caFile;
    o.tlsOptions.caPath = s->tls.caPath;
    o.tlsOptions.certFile = s->tls.certFile;
    o.tlsOptions.keyFile = s->tls.keyFile;
    o.tlsOptions.verifyPeer = s->tls.verify & VESK_TLS_VERIFY_PEER;
    o.tlsOptions.verifyPeerName = s->tls.verify & VESK_TLS_VERIFY_NAME;
    // An empty name becomes null, which makes startTls fall back to the host.
    o.tlsOptions.peerName = s->tls.peerName[0] ? s->tls.peerName : nullptr;
  }
  veskSyncConn *c = veskSyncConnOpen(&o, err, errSize);
  if (!c) return nullptr;

  char pass[VESK_LINK_PASS_MAX + 1] = {0};
  size_t passLength = 0;
  if (s->passwordKind == VESK_PASS_ENCIPHERED) {
    if (veskXteaDecodePass(pass, sizeof pass, s->passBlocks, s->passBlockCount, s->passLength, passKey) == 0)
      passLength = (size_t)s->passLength;
  } else if (s->passwordKind == VESK_PASS_PLAIN) {
    passLength = s->passwordLength > VESK_LINK_PASS_MAX ? VESK_LINK_PASS_MAX : s->passwordLength;
    memcpy(pass, s->password, passLength);
  }
  bool hasUser = s->user && s->userLength;
  // A password without a user goes with the name "default". Lengths are passed explicitly, so the
  // arguments need no terminating null.
  const char *hello[] = {"HELLO", "3", "AUTH", hasUser ? s->user : "default", pass};
  const size_t helloLens[] = {5, 1, 4, hasUser ? s->userLength : 7, passLength};
  // Without credentials only the first two words are sent, a bare HELLO 3.
  int helloArgc = hasUser || s->passwordKind != VESK_PASS_NONE ? 5 : 2;
  char db[16];
  snprintf(db, sizeof db, "%d", s->database);
  const char *select[] = {"SELECT", db};
  const size_t selectLens[] = {6, strlen(db)};
  // Both commands leave in one flush, saving a round trip. Database 3 queues SELECT 3 and two
  // replies are awaited; database 0 queues HELLO alone and awaits one.
  bool ok = veskSyncConnAppend(c, helloArgc, hello, helloLens) == 0 &&
            (s->database == 0 || veskSyncConnAppend(c, 2, select, selectLens) == 0) && veskSyncConnFlush(c, stepMs) == 0;
  // Has to follow the append, because hello points into pass. Unlike memset, this clearing is not
  // dropped by the optimiser.
  explicit_bzero(pass, sizeof pass);
  /* Every reply is read: an error of the first step makes the server refuse the second too. */
  for (int step = 0; ok && step < (s->database ? 2 : 1);) {
    veskReply *r;
    if (veskSyncConnRead(c, &r, stepMs) != 0) {
      ok = false;
      break;
    }
    // Push messages answer no command, so they are freed without counting as a step.
    if (r->type == VESK_REPLY_PUSH) {
      veskReplyFree(nullptr, r);
      continue;
    }
    // Only the first error is kept; a second one may merely follow from it.
    if (r->type == VESK_REPLY_ERROR && !*refused) {
      *refused = true;
      snprintf(err, errSize, "%.*s", (int)r->len, r->str ? r->str : "");
    }
    veskReplyFree(nullptr, r);
    step++;
  }
  // A refusal's text is not overwritten by a later connection failure. The copy precedes the
  // close, as the error text lives inside the connection.
  if (!ok && !*refused) snprintf(err, errSize, "%s", veskSyncConnError(c));
  if (!ok || *refused) {
    veskSyncConnClose(c);
    return nullptr;
  }
  return c;
}
