/* The asynchronous connection: a socket driven by two libev I/O watchers and two timers, an
 * output buffer of formatted commands, a ring of reply callbacks and a RESP3 reader. Callbacks
 * never tear the connection down under the caller's feet: failures and frees requested inside a
 * callback only set flags, and the libev handler that ran the callback finishes the job (settle)
 * once no callback of this connection is on the stack. */
#include "connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ev.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Upper bound on the addresses resolve copies out of a getaddrinfo result, and so on how many
// connects tryConnect can attempt.
constexpr int kMaxAddrs = 8;
// Size of the stack buffer in doRead. It also fits the plaintext of the largest TLS record, so one
// SSL_read can take a whole record.
constexpr size_t kReadChunk = 16 * 1024;
constexpr int kReadsPerEvent = 64;  /* then yield to other watchers; level-triggered, we come back */
constexpr size_t kOutKeep = 64 * 1024; /* an emptied output buffer above this is given back */
constexpr size_t kExactGrowth = 4 * 1024 * 1024; /* output buffers above this grow to fit, not by doubling */

// State bits of veskConn.flags. kConnecting gives way to kHandshake (TLS only) and then to
// kConnected, which stays set through teardown so that the right final callback is chosen. The
// other bits are requests or outcomes that settle and teardown act on.
enum : unsigned {
  kConnecting = 1u << 0,    /* TCP/Unix connect in flight */
  kHandshake = 1u << 1,     /* TLS handshake in flight */
  kConnected = 1u << 2,     /* connect callback reported success: data phase */
  kFailed = 1u << 3,        /* err is set; settle tears down */
  kFreeAsked = 1u << 4,     /* veskConnFree inside a callback */
  kDisconnecting = 1u << 5, /* veskConnDisconnect: drain, then close */
  kClosing = 1u << 6,       /* teardown running: everything is refused */
  kEarlyFail = 1u << 7,     /* failed inside veskConnConnect: no callbacks ever */
};

// One command awaiting its reply. A null cb is allowed: the reply is still taken off the ring,
// then dropped.
struct Pending {
  veskConnReplyCallback *cb;
  void *priv;
};

// A resolved address with storage large enough for IPv4, IPv6 and Unix sockets alike.
struct Addr {
  sockaddr_storage ss;
  socklen_t len;
};

}  // namespace

// Allocated and released through its own copy of the allocator table. The loop is only borrowed,
// while sslCtx holds one reference that teardown gives back.
struct veskConn {
  veskReplyAllocators a;
  struct ev_loop *loop;
  int fd;
  int kind;
  unsigned flags;
  // Depth of user callbacks on the stack. While it is non-zero, settle does nothing and
  // veskConnFree only records the request, so the struct outlives the callback that is using it.
  int inCallback;
  ev_io rio, wio;
  ev_timer connTimer, cmdTimer;
  veskReader *reader;
  char *obuf;
  // obuf[opos, olen) is formatted but unsent, and obuf[0, opos) has been handed to the socket or
  // to TLS. ocap is the allocated size, 0 when obuf is null.
  size_t olen, opos, ocap;
  /* obuf[0, secretEnd) may hold credentials (the handshake, queued before the connection is up):
   * wiped as soon as it is sent, and whenever the buffer moves or goes. */
  size_t secretEnd;
  Pending *fifo;
  // The ring's oldest entry is at fhead and the next free slot at (fhead + fcount) % fcap. Replies
  // are matched to commands purely by this order.
  size_t fhead, fcount, fcap;
  veskConnConnectCallback *onConnect;
  veskConnDisconnectCallback *onDisconnect;
  veskConnPushCallback *onPush;
  void *data;
  Addr *addrs;
  // addrAt is the address being tried. It only moves forward, so an address that failed is not
  // tried again.
  int naddrs, addrAt;
  int keepAlive;
  SSL_CTX *sslCtx;
  SSL *ssl;
  char *peerName; /* SNI and the name checked against the certificate */
  bool verifyPeer, verifyPeerName;
  bool readWantsWrite, writeWantsRead; /* TLS renegotiation/key-update crossings */
  int err;
  char errstr[128];
};

/* ---- small helpers ------------------------------------------------------------------------ */

__attribute__((format(printf, 3, 4))) static void setError(veskConn *c, int code, const char *fmt, ...) {
  // The flag is set even when an earlier error is kept. Nothing is torn down here: callers return
  // and leave that to settle, so code after a setError may still use c.
  c->flags |= kFailed;
  if (c->err) return; /* the first cause is the one worth reporting */
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(c->errstr, sizeof c->errstr, fmt, ap);
  va_end(ap);
  c->err = code;
}

static char *dupString(const veskReplyAllocators *a, const char *s) {
  size_t n = strlen(s);
  char *p = (char *)a->malloc(n + 1);
  if (p) memcpy(p, s, n + 1);
  return p;
}

static bool isIpLiteral(const char *s) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, s, buf) == 1 || inet_pton(AF_INET6, s, buf) == 1;
}

// kDisconnecting is left out on purpose: a draining connection must keep reading and writing until
// its pending replies are in.
static bool stopping(const veskConn *c) { return c->flags & (kFailed | kFreeAsked | kClosing); }

static double seconds(struct timeval tv) { return (double)tv.tv_sec + (double)tv.tv_usec / 1e6; }

// r is null when teardown reports a lost command. Otherwise processReplies frees r right after the
// callback, which must not keep the pointer.
static void callReply(veskConn *c, veskConnReplyCallback *cb, veskReply *r, void *priv) {
  c->inCallback++;
  cb(c, r, priv);
  c->inCallback--;
}

/* ---- TLS ---------------------------------------------------------------------------------- */

/* A socket BIO that writes with MSG_NOSIGNAL: a server that vanishes mid-write must give us
 * EPIPE, not a SIGPIPE that kills the whole process. */
static int bioWrite(BIO *b, const char *buf, int len) {
  BIO_clear_retry_flags(b);
  // The descriptor itself is stored in the BIO's data pointer, not a pointer to it. Setting the
  // retry flag is what makes SSL_get_error report WANT_WRITE instead of a fatal error.
  ssize_t n = send((int)(intptr_t)BIO_get_data(b), buf, (size_t)len, MSG_NOSIGNAL);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return (int)n;
}

static int bioRead(BIO *b, char *buf, int len) {
  BIO_clear_retry_flags(b);
  // A return of 0, with no retry flag, is how the peer's close reaches OpenSSL.
  ssize_t n = recv((int)(intptr_t)BIO_get_data(b), buf, (size_t)len, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return (int)n;
}

// OpenSSL flushes its write BIO during the handshake and treats a result of 0 as failure, so flush
// must answer 1 even though nothing is buffered here.
static long bioCtrl(BIO *, int cmd, long, void *) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

static BIO_METHOD *socketBioMethod() {
  // Built once per process and shared by all connections. A failed build is remembered as null,
  // which startTls turns into a connection error.
  static BIO_METHOD *method = [] {
    BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "vesk socket");
    if (m && (!BIO_meth_set_write(m, bioWrite) || !BIO_meth_set_read(m, bioRead) || !BIO_meth_set_ctrl(m, bioCtrl))) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

// The method stays owned by this module, so callers must not free it.
BIO_METHOD *veskTlsSocketBio(void) { return socketBioMethod(); }

// Returns a context the caller must free, or null with *code set. Steps after the first failure
// are skipped, so *code names the earliest one: an unreadable CA file is reported even if the
// certificate and key are mismatched too.
SSL_CTX *veskTlsContextCreate(const veskTlsOptions *o, int *code) {
  auto given = [](const char *s) { return s && *s; };
  *code = 0;
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    *code = VESK_TLS_CTX_CREATE_FAILED;
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Output can be compacted or reallocated between two attempts at the same SSL_write, and OpenSSL
  // refuses a retry from a different address unless the moving-buffer mode is on.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(ctx, o->verifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  // An explicit CA file or path replaces the system store instead of adding to it. The default
  // store is loaded only when verification is on and neither was given.
  if (given(o->caFile) || given(o->caPath)) {
    if (SSL_CTX_load_verify_locations(ctx, given(o->caFile) ? o->caFile : nullptr, given(o->caPath) ? o->caPath : nullptr) != 1)
      *code = VESK_TLS_CTX_CA_LOAD_FAILED;
  } else if (o->verifyPeer && SSL_CTX_set_default_verify_paths(ctx) != 1) {
    *code = VESK_TLS_CTX_DEFAULT_STORE_FAILED;
  }
  if (!*code && given(o->certFile) != given(o->keyFile)) *code = VESK_TLS_CTX_CERT_KEY_REQUIRED;
  if (!*code && given(o->certFile)) {
    if (SSL_CTX_use_certificate_chain_file(ctx, o->certFile) != 1)
      *code = VESK_TLS_CTX_CERT_LOAD_FAILED;
    else if (SSL_CTX_use_PrivateKey_file(ctx, o->keyFile, SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1)
      *code = VESK_TLS_CTX_KEY_LOAD_FAILED;
  }
  if (*code) {
    SSL_CTX_free(ctx);
    // OpenSSL's error queue is per thread: entries left here could make a later SSL_get_error on
    // another connection misreport its result.
    ERR_clear_error();
    return nullptr;
  }
  return ctx;
}

const char *veskTlsContextErrorText(int code) {
  switch (code) {
    case 0: return "No error";
    case VESK_TLS_CTX_CREATE_FAILED: return "Failed to create client SSL_CTX";
    case VESK_TLS_CTX_CERT_KEY_REQUIRED: return "Client cert and key must both be specified or skipped";
    case VESK_TLS_CTX_CA_LOAD_FAILED: return "Failed to load CA Certificate or CA Path";
    case VESK_TLS_CTX_CERT_LOAD_FAILED: return "Failed to load client certificate";
    case VESK_TLS_CTX_KEY_LOAD_FAILED: return "Failed to load private key";
    case VESK_TLS_CTX_DEFAULT_STORE_FAILED: return "Failed to load the default certificate store";
    default: return "Unknown TLS context error";
  }
}

// Turns a failed SSL call into a connection error. The verify result is consulted only for
// handshakes, because it persists on the SSL object and would otherwise mask the real cause of a
// later read or write failure.
static void tlsFailure(veskConn *c, int ret, const char *what, bool handshake) {
  int e = SSL_get_error(c->ssl, ret);
  long verify = SSL_get_verify_result(c->ssl);
  unsigned long q = ERR_peek_last_error();
  if (handshake && verify != X509_V_OK) {
    setError(c, VESK_ERR_IO, "TLS handshake failed: certificate verify failed (%s)", X509_verify_cert_error_string(verify));
  } else if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && !q && (ret == 0 || errno == 0))) {
    setError(c, VESK_ERR_EOF, "Server closed the connection");
  } else if (e == SSL_ERROR_SYSCALL && !q) {
    setError(c, VESK_ERR_IO, "%s", strerror(errno));
  } else {
    char buf[96];
    ERR_error_string_n(q, buf, sizeof buf);
    setError(c, VESK_ERR_IO, "TLS %s failed: %s", what, buf);
  }
  ERR_clear_error();
}

/* ---- watchers and the data phase ---------------------------------------------------------- */

static void updateWriteWatcher(veskConn *c) {
  // The watcher is level-triggered and a socket is writable nearly all the time, so leaving it
  // active with nothing to send would spin the loop. It runs while connecting, with unsent output,
  // or when a TLS read is waiting for writability.
  bool want;
  if (c->flags & kConnecting)
    want = true;
  else if (c->flags & kHandshake)
    want = ev_is_active(&c->wio); /* the handshake step manages it */
  else
    want = (c->flags & kConnected) && (c->opos < c->olen || c->readWantsWrite);
  if (want && !ev_is_active(&c->wio)) ev_io_start(c->loop, &c->wio);
  if (!want && ev_is_active(&c->wio)) ev_io_stop(c->loop, &c->wio);
}

// Restarts the full timeout if a reply is awaited on a live connection, and stops the timer
// otherwise. A repeat of 0 therefore means no command timeout.
static void armCommandTimer(veskConn *c) {
  if (c->cmdTimer.repeat > 0 && c->fcount && (c->flags & kConnected))
    ev_timer_again(c->loop, &c->cmdTimer);
  else
    ev_timer_stop(c->loop, &c->cmdTimer);
}

// Delivers every complete reply the reader holds. Pushes go to onPush without touching the ring,
// and anything else answers the oldest pending command. A null reply with success means more bytes
// are needed.
static void processReplies(veskConn *c) {
  for (;;) {
    veskReply *r;
    if (veskReaderGetReply(c->reader, &r) != 0) {
      setError(c, veskReaderErrorCode(c->reader), "%s", veskReaderError(c->reader));
      return;
    }
    if (!r) return;
    if (r->type == VESK_REPLY_TOO_BIG && r->len == VESK_REPLY_PUSH) {
      /* A push passed over may have been an invalidation: only a new connection (whose loss
       * flushes what this one tracked) keeps the cache right. */
      long long size = r->integer;
      // The size was copied out first because r is gone after this call.
      veskReplyFree(&c->a, r);
      setError(c, VESK_ERR_OOM, "Push message of %lld bytes does not fit", size);
      return;
    }
    if (r->type == VESK_REPLY_PUSH) {
      if (c->onPush) {
        c->inCallback++;
        c->onPush(c, r);
        c->inCallback--;
      }
    } else if (c->fcount == 0) {
      veskReplyFree(&c->a, r);
      setError(c, VESK_ERR_PROTOCOL, "Protocol error, reply without a pending command");
      return;
    } else {
      /* Pop before calling: the callback may queue more commands and grow the ring. */
      Pending p = c->fifo[c->fhead];
      // Wraps at the end of the ring: with fcap 16, a head of 15 moves to 0.
      c->fhead = (c->fhead + 1) % c->fcap;
      c->fcount--;
      if (c->fcount == 0) ev_timer_stop(c->loop, &c->cmdTimer);
      if (p.cb) callReply(c, p.cb, r, p.priv);
    }
    veskReplyFree(&c->a, r);
    // The callback may have asked for a free. Replies still in the reader are then not delivered,
    // and teardown gives their waiters a null reply.
    if (stopping(c)) return;
  }
}

static void doRead(veskConn *c) {
  char buf[kReadChunk];
  // Bytes OpenSSL has already decrypted do not make the socket readable again, so no event would
  // come back for them. The loop therefore runs past its limit until SSL_pending is 0.
  for (int i = 0; i < kReadsPerEvent || (c->ssl && SSL_pending(c->ssl) > 0); i++) {
    ssize_t n;
    if (c->ssl) {
      c->readWantsWrite = false;
      // SSL_get_error also looks at the thread's error queue, so a stale entry would turn a plain
      // WANT_READ into a fatal error.
      ERR_clear_error();
      int r = SSL_read(c->ssl, buf, (int)sizeof buf);
      if (r <= 0) {
        int e = SSL_get_error(c->ssl, r);
        if (e == SSL_ERROR_WANT_READ) break;
        if (e == SSL_ERROR_WANT_WRITE) {
          c->readWantsWrite = true;
          break;
        }
        tlsFailure(c, r, "read", false);
        return;
      }
      n = r;
    } else {
      n = recv(c->fd, buf, sizeof buf, 0);
      if (n == 0) {
        setError(c, VESK_ERR_EOF, "Server closed the connection");
        return;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        setError(c, VESK_ERR_IO, "%s", strerror(errno));
        return;
      }
    }
    if (veskReaderFeed(c->reader, buf, (size_t)n) != 0) {
      setError(c, VESK_ERR_OOM, "Out of memory");
      return;
    }
    /* Bytes arriving is progress: the command timeout measures silence, not reply size. */
    armCommandTimer(c);
    // Comes after the timer is re-armed, so that a reply that empties the ring can stop the timer
    // again.
    processReplies(c);
    if (stopping(c)) return;
  }
  // Reply callbacks may have queued commands, and a TLS read may now be waiting for writability.
  // Either one needs the write watcher.
  updateWriteWatcher(c);
}

/* Wipes what may hold credentials once it is all sent. */
static void wipeSentSecret(veskConn *c) {
  // A partly sent range is kept whole, since its tail must still go out unaltered.
  if (!c->secretEnd || c->opos < c->secretEnd) return;
  explicit_bzero(c->obuf, c->secretEnd);
  c->secretEnd = 0;
}

// Sends until the buffer is empty or the socket would block. Errors are only recorded, so each
// caller must run settle afterwards.
static void doWrite(veskConn *c) {
  while (c->opos < c->olen) {
    size_t left = c->olen - c->opos;
    ssize_t n;
    if (c->ssl) {
      c->writeWantsRead = false;
      ERR_clear_error();
      // SSL_write takes an int length, so larger buffers go out over several passes.
      int r = SSL_write(c->ssl, c->obuf + c->opos, left > INT_MAX ? INT_MAX : (int)left);
      if (r <= 0) {
        int e = SSL_get_error(c->ssl, r);
        if (e == SSL_ERROR_WANT_WRITE) break;
        if (e == SSL_ERROR_WANT_READ) {
          // TLS has to read before it can write on. onReadable retries the write, and
          // veskConnFlush holds back until then.
          c->writeWantsRead = true;
          break;
        }
        tlsFailure(c, r, "write", false);
        return;
      }
      n = r;
    } else {
      n = send(c->fd, c->obuf + c->opos, left, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        setError(c, VESK_ERR_IO, "%s", strerror(errno));
        return;
      }
    }
    c->opos += (size_t)n;
  }
  // Must run before opos is reset and before the buffer is freed: with opos back at 0 the range
  // would look unsent and the credentials would stay in memory.
  wipeSentSecret(c);
  if (c->opos == c->olen) {
    c->opos = c->olen = 0;
    if (c->ocap > kOutKeep) {
      c->a.free(c->obuf);
      c->obuf = nullptr;
      c->ocap = 0;
    }
  }
  updateWriteWatcher(c);
}

// Enters the data phase. Commands queued while connecting are already in obuf, so the write
// watcher and command timer are set up for them here. The callback comes last, when the connection
// is fully usable.
static void connected(veskConn *c) {
  c->flags = (c->flags & ~(kConnecting | kHandshake)) | kConnected;
  ev_timer_stop(c->loop, &c->connTimer);
  ev_io_start(c->loop, &c->rio);
  updateWriteWatcher(c);
  armCommandTimer(c);
  if (c->onConnect) {
    c->inCallback++;
    c->onConnect(c, 0);
    c->inCallback--;
  }
}

// Runs one step of the handshake and leaves active only the watcher for the direction TLS is
// waiting on. The connect timer keeps running until connected, so its limit covers TCP and TLS
// together.
static void handshakeStep(veskConn *c) {
  ERR_clear_error();
  int r = SSL_do_handshake(c->ssl);
  if (r == 1) {
    // While kHandshake is set, updateWriteWatcher leaves this watcher as it finds it. Stopping it
    // here lets connected decide afresh from the queued output.
    ev_io_stop(c->loop, &c->wio);
    connected(c);
    return;
  }
  int e = SSL_get_error(c->ssl, r);
  if (e == SSL_ERROR_WANT_READ) {
    ev_io_stop(c->loop, &c->wio);
    ev_io_start(c->loop, &c->rio);
  } else if (e == SSL_ERROR_WANT_WRITE) {
    ev_io_stop(c->loop, &c->rio);
    ev_io_start(c->loop, &c->wio);
  } else {
    tlsFailure(c, r, "handshake", true);
  }
}

static void startTls(veskConn *c) {
  c->ssl = SSL_new(c->sslCtx);
  BIO *bio = c->ssl ? (socketBioMethod() ? BIO_new(socketBioMethod()) : nullptr) : nullptr;
  // If only the BIO failed, c->ssl stays set and teardown frees it.
  if (!bio) {
    setError(c, VESK_ERR_OTHER, "Couldn't create new SSL instance");
    return;
  }
  BIO_set_data(bio, (void *)(intptr_t)c->fd);
  BIO_set_init(bio, 1);
  // Passes ownership of the BIO to the SSL object. The BIO does not own the descriptor, which
  // teardown closes itself.
  SSL_set_bio(c->ssl, bio, bio);
  // Repeated from the context because the caller may have supplied an SSL_CTX without these modes.
  SSL_set_mode(c->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // SNI carries host names only, so an IP literal is not sent. It is still checked, against the
  // certificate's IP entries instead of its DNS names.
  bool ip = c->peerName[0] && isIpLiteral(c->peerName);
  if (c->peerName[0] && !ip && !SSL_set_tlsext_host_name(c->ssl, c->peerName)) {
    setError(c, VESK_ERR_OTHER, "Failed to set peer_name/SNI");
    return;
  }
  if (c->verifyPeer && c->verifyPeerName && c->peerName[0]) {
    X509_VERIFY_PARAM *param = SSL_get0_param(c->ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, c->peerName) : X509_VERIFY_PARAM_set1_host(param, c->peerName, 0);
    if (ok != 1) {
      setError(c, VESK_ERR_OTHER, "Failed to set the peer name to verify");
      return;
    }
  }
  SSL_set_connect_state(c->ssl);
  c->flags |= kHandshake;
  handshakeStep(c);
}

static void setSocketOptions(veskConn *c, int fd) {
  if (c->kind != VESK_CONN_TCP) return;
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (c->keepAlive > 0) {
    // With the default of 15 seconds, probing starts after 15 idle seconds and repeats every 5, so
    // a dead peer is noticed after about 30. The floor of 1 covers idle times below 3, where the
    // division gives 0.
    int idle = c->keepAlive, intvl = idle / 3 > 0 ? idle / 3 : 1, cnt = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
  }
}

/* Starts a non-blocking connect to the next address that takes one. 0 when a connect is in
 * flight, else -1 with errno from the last attempt. */
static int tryConnect(veskConn *c) {
  int lastErrno = ECONNREFUSED;
  for (; c->addrAt < c->naddrs; c->addrAt++) {
    Addr *ad = &c->addrs[c->addrAt];
    int fd = socket(ad->ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      lastErrno = errno;
      continue;
    }
    setSocketOptions(c, fd);
    // A connect that succeeds at once, as Unix sockets often do, takes the same path as one in
    // progress. The connect callback thus runs from the event loop and not inside veskConnConnect.
    if (connect(fd, (sockaddr *)&ad->ss, ad->len) == 0 || errno == EINPROGRESS) {
      c->fd = fd;
      c->flags |= kConnecting;
      // libev allows ev_io_set only on a stopped watcher, which is why connectDone stops wio
      // before trying the next address.
      ev_io_set(&c->rio, fd, EV_READ);
      ev_io_set(&c->wio, fd, EV_WRITE);
      ev_io_start(c->loop, &c->wio);
      return 0;
    }
    lastErrno = errno;
    close(fd);
  }
  errno = lastErrno;
  return -1;
}

// Writability only says that the connect has ended; SO_ERROR tells how. On failure the next
// address is tried under the same connect timer, which is not restarted.
static void connectDone(veskConn *c) {
  int soerr = 0;
  socklen_t len = sizeof soerr;
  if (getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0) soerr = errno;
  if (soerr) {
    ev_io_stop(c->loop, &c->wio);
    close(c->fd);
    c->fd = -1;
    c->flags &= ~kConnecting;
    c->addrAt++;
    // With no address left, tryConnect returns its default ECONNREFUSED without trying anything,
    // so the socket's own error is reported instead.
    bool more = c->addrAt < c->naddrs;
    if (tryConnect(c) < 0) setError(c, VESK_ERR_IO, "%s", strerror(more ? errno : soerr));
    return;
  }
  c->flags &= ~kConnecting;
  ev_io_stop(c->loop, &c->wio);
  if (c->sslCtx)
    startTls(c);
  else
    connected(c);
}

/* ---- teardown ----------------------------------------------------------------------------- */

static void teardown(veskConn *c, int status) {
  // Set first so that the callbacks below can neither queue commands nor start a second teardown.
  c->flags |= kClosing;
  ev_io_stop(c->loop, &c->rio);
  ev_io_stop(c->loop, &c->wio);
  ev_timer_stop(c->loop, &c->connTimer);
  ev_timer_stop(c->loop, &c->cmdTimer);
  if (c->ssl) {
    // OpenSSL does not allow SSL_shutdown after a fatal error, so a failed connection skips it.
    if ((c->flags & kConnected) && !(c->flags & kFailed)) SSL_shutdown(c->ssl); /* best effort close_notify */
    SSL_free(c->ssl);
    c->ssl = nullptr;
    ERR_clear_error();
  }
  if (c->fd >= 0) close(c->fd);
  c->fd = -1;
  /* Every waiter hears exactly once, before the final status callback. */
  while (c->fcount) {
    // Popped before the call, so veskConnPending already excludes this command when its callback
    // runs.
    Pending p = c->fifo[c->fhead];
    c->fhead = (c->fhead + 1) % c->fcap;
    c->fcount--;
    if (p.cb) callReply(c, p.cb, nullptr, p.priv);
  }
  // A connection that was up reports a disconnect, and one that failed on the way up reports a
  // failed connect. One freed while still connecting, without an error, gets neither.
  if (c->flags & kConnected) {
    if (c->onDisconnect) {
      c->inCallback++;
      c->onDisconnect(c, c->err ? -1 : status);
      c->inCallback--;
    }
  } else if (c->err && !(c->flags & kEarlyFail) && c->onConnect) {
    c->inCallback++;
    c->onConnect(c, -1);
    c->inCallback--;
  }
  veskReaderFree(c->reader);
  if (c->obuf) {
    if (c->secretEnd) explicit_bzero(c->obuf, c->secretEnd);
    c->a.free(c->obuf);
  }
  if (c->fifo) c->a.free(c->fifo);
  if (c->addrs) c->a.free(c->addrs);
  if (c->peerName) c->a.free(c->peerName);
  if (c->sslCtx) SSL_CTX_free(c->sslCtx);
  // The function pointer lives inside c, so it is copied out before c is released.
  void (*release)(void *) = c->a.free;
  release(c);
}

/* Runs at the end of every libev handler: applies what callbacks asked for. */
static void settle(veskConn *c) {
  // May free c, so callers must not touch it afterwards. A failure outranks a requested free,
  // which in turn outranks draining. A drain ends only when no reply is pending.
  if (c->inCallback || (c->flags & kClosing)) return;
  if (c->flags & kFailed)
    teardown(c, -1);
  else if (c->flags & kFreeAsked)
    teardown(c, 0);
  else if ((c->flags & kDisconnecting) && c->fcount == 0)
    teardown(c, 0);
}

static void onWritable(struct ev_loop *, ev_io *w, int) {
  veskConn *c = (veskConn *)w->data;
  if (c->flags & kConnecting)
    connectDone(c);
  else if (c->flags & kHandshake)
    handshakeStep(c);
  else {
    // A TLS read that stalled on writability is retried first. It may fail the connection or run a
    // callback that frees it, hence the check before writing.
    if (c->readWantsWrite) doRead(c);
    if (!stopping(c)) doWrite(c);
  }
  settle(c);
}

static void onReadable(struct ev_loop *, ev_io *w, int) {
  veskConn *c = (veskConn *)w->data;
  if (c->flags & kHandshake)
    handshakeStep(c);
  else {
    // The mirror case: a TLS write that stalled waiting for input resumes now that bytes have
    // arrived.
    if (c->writeWantsRead) doWrite(c);
    if (!stopping(c)) doRead(c);
  }
  settle(c);
}

static void onConnectTimeout(struct ev_loop *, ev_timer *w, int) {
  veskConn *c = (veskConn *)w->data;
  setError(c, VESK_ERR_TIMEOUT, "Connection timed out");
  settle(c);
}

// A timeout ends the whole connection, not just one command. Replies are matched by order alone,
// so giving up on a single one would shift all that follow.
static void onCommandTimeout(struct ev_loop *, ev_timer *w, int) {
  veskConn *c = (veskConn *)w->data;
  setError(c, VESK_ERR_TIMEOUT, "Timeout");
  settle(c);
}

/* ---- public interface --------------------------------------------------------------------- */

static int resolve(veskConn *c, const veskConnOptions *o) {
  if (!o->host) {
    setError(c, VESK_ERR_OTHER, "No host or socket path given");
    return -1;
  }
  if (c->kind == VESK_CONN_UNIX) {
    sockaddr_un un;
    // sun_path must also hold the terminating NUL, so a path of exactly its size is refused and
    // the strcpy below fits.
    if (strlen(o->host) >= sizeof un.sun_path) {
      setError(c, VESK_ERR_OTHER, "Unix socket path too long");
      return -1;
    }
    if (!(c->addrs = (Addr *)c->a.calloc(1, sizeof(Addr)))) return setError(c, VESK_ERR_OOM, "Out of memory"), -1;
    memset(&un, 0, sizeof un);
    un.sun_family = AF_UNIX;
    strcpy(un.sun_path, o->host);
    memcpy(&c->addrs[0].ss, &un, sizeof un);
    c->addrs[0].len = sizeof un;
    c->naddrs = 1;
    return 0;
  }
  if (o->kind != VESK_CONN_TCP || o->port <= 0 || o->port > 65535) {
    setError(c, VESK_ERR_OTHER, "Bad connection kind or port");
    return -1;
  }
  char port[8];
  snprintf(port, sizeof port, "%d", o->port);
  addrinfo hints, *res = nullptr;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  // This lookup is synchronous: it blocks the loop's thread, and the connect timer has not been
  // started yet.
  int rc = getaddrinfo(o->host, port, &hints, &res);
  if (rc != 0) {
    setError(c, VESK_ERR_OTHER, "Can't resolve %s: %s", o->host, rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
    return -1;
  }
  int n = 0;
  // Counts first so that the array is allocated once: 11 results give 8 entries, and the copy loop
  // below stops at the same n.
  for (addrinfo *ai = res; ai && n < kMaxAddrs; ai = ai->ai_next) n++;
  c->addrs = (Addr *)c->a.calloc((size_t)n, sizeof(Addr));
  if (!c->addrs) {
    freeaddrinfo(res);
    setError(c, VESK_ERR_OOM, "Out of memory");
    return -1;
  }
  for (addrinfo *ai = res; ai && c->naddrs < n; ai = ai->ai_next) {
    memcpy(&c->addrs[c->naddrs].ss, ai->ai_addr, ai->ai_addrlen);
    c->addrs[c->naddrs++].len = ai->ai_addrlen;
  }
  freeaddrinfo(res);
  return 0;
}

// Returns null only when the connection or its reader can't be allocated. Any other failure
// returns an object with its error set, which runs no callbacks and which the caller must still
// free.
veskConn *veskConnConnect(struct ev_loop *loop, const veskConnOptions *o, const veskReplyAllocators *a) {
  if (!a) a = &veskLibcAllocators;
  veskConn *c = (veskConn *)a->calloc(1, sizeof(veskConn));
  if (!c) return nullptr;
  c->a = *a;
  c->loop = loop;
  c->fd = -1;
  c->kind = o->kind;
  // Zero selects 15 seconds. A negative value passes through and turns keep-alive off in
  // setSocketOptions.
  c->keepAlive = o->keepAliveSeconds == 0 ? 15 : o->keepAliveSeconds;
  ev_init(&c->rio, onReadable);
  ev_init(&c->wio, onWritable);
  ev_init(&c->connTimer, onConnectTimeout);
  ev_init(&c->cmdTimer, onCommandTimeout);
  c->rio.data = c->wio.data = c->connTimer.data = c->cmdTimer.data = c;
  c->cmdTimer.repeat = seconds(o->commandTimeout);
  if (!(c->reader = veskReaderCreate(a))) {
    a->free(c);
    return nullptr;
  }
  if (o->tls) {
    const char *name = o->tlsOptions.peerName && *o->tlsOptions.peerName ? o->tlsOptions.peerName : o->host ? o->host : "";
    c->verifyPeer = o->tlsOptions.verifyPeer;
    c->verifyPeerName = o->tlsOptions.verifyPeerName;
    if (!(c->peerName = dupString(a, name))) {
      setError(c, VESK_ERR_OOM, "Out of memory");
    } else if (o->sslCtx) {
      // Takes a reference of its own, so teardown can free a shared context and a private one
      // alike.
      SSL_CTX_up_ref(o->sslCtx);
      c->sslCtx = o->sslCtx;
    } else {
      int code;
      if (!(c->sslCtx = veskTlsContextCreate(&o->tlsOptions, &code)))
        setError(c, VESK_ERR_OTHER, "TLS context: %s", veskTlsContextErrorText(code));
    }
  }
  // An error from the TLS setup skips resolving. A failed resolve has already set its own error,
  // so only tryConnect's errno is reported here.
  if (!c->err && resolve(c, o) == 0 && tryConnect(c) < 0) setError(c, VESK_ERR_IO, "%s", strerror(errno));
  if (c->err) {
    c->flags |= kEarlyFail;
    return c;
  }
  // Zero or less means no limit on connecting.
  double ct = seconds(o->connectTimeout);
  if (ct > 0) {
    ev_timer_set(&c->connTimer, ct, 0.);
    ev_timer_start(loop, &c->connTimer);
  }
  return c;
}

int veskConnSetConnectCallback(veskConn *c, veskConnConnectCallback *cb) {
  c->onConnect = cb;
  return 0;
}
int veskConnSetDisconnectCallback(veskConn *c, veskConnDisconnectCallback *cb) {
  c->onDisconnect = cb;
  return 0;
}
void veskConnSetPushCallback(veskConn *c, veskConnPushCallback *cb) { c->onPush = cb; }
void veskConnSetData(veskConn *c, void *data) { c->data = data; }
void *veskConnData(const veskConn *c) { return c->data; }
int veskConnErrorCode(const veskConn *c) { return c->err; }
const char *veskConnError(const veskConn *c) { return c->errstr; }
int veskConnFd(const veskConn *c) { return c->fd; }
size_t veskConnPending(const veskConn *c) { return c->fcount; }

// Takes effect at once: if replies are pending, the wait starts over with the new value.
void veskConnSetTimeout(veskConn *c, struct timeval tv) {
  c->cmdTimer.repeat = seconds(tv);
  if (!(c->flags & kClosing)) armCommandTimer(c);
}

bool veskConnAcceptsCommands(const veskConn *c) {
  return !c->err && !(c->flags & (kFailed | kFreeAsked | kDisconnecting | kClosing));
}

void veskConnSetReplyLimit(veskConn *c, size_t (*limit)(void)) { veskReaderSetLimit(c->reader, limit); }

// Appends one command to obuf and its callback to the ring. Everything that can fail comes before
// either is changed, so -1 means that nothing was queued and cb will not be called.
static int queueCommand(veskConn *c, veskConnReplyCallback *cb, void *privdata, int argc, const char *const *argv,
                        const size_t *argvlen, bool secret) {
  if (!veskConnAcceptsCommands(c)) return -1;
  // The first formatting pass has no buffer and only measures. The second, below, writes into
  // space known to suffice.
  long long need = veskFormatCommandArgv(nullptr, 0, argc, argv, argvlen);
  if (need < 0) return -1;
  if (c->fcount == c->fcap) {
    size_t cap = c->fcap ? c->fcap * 2 : 16;
    Pending *ring = (Pending *)c->a.malloc(cap * sizeof(Pending));
    if (!ring) return -1;
    // Unrolls the ring in order: a full ring of 16 with its head at 5 copies slots 5-15 and then
    // 0-4 into 0-15, after which the head is 0.
    for (size_t i = 0; i < c->fcount; i++) ring[i] = c->fifo[(c->fhead + i) % c->fcap];
    if (c->fifo) c->a.free(c->fifo);
    c->fifo = ring;
    c->fcap = cap;
    c->fhead = 0;
  }
  size_t want = c->olen + (size_t)need + 1; /* the formatter may write one NUL past the end */
  if (want > c->ocap) {
    wipeSentSecret(c);
    // Reclaims the sent prefix before growing. With olen 1000, opos 600 and secretEnd 800, 400
    // bytes move to the front, secretEnd becomes 200 and bytes 400-999 are zeroed.
    if (c->opos) {
      size_t was = c->olen;
      memmove(c->obuf, c->obuf + c->opos, c->olen - c->opos);
      c->olen -= c->opos;
      /* Unsent credentials moved down; the copy they left behind goes. */
      if (c->secretEnd) {
        c->secretEnd -= c->opos;
        explicit_bzero(c->obuf + c->olen, was - c->olen);
      }
      c->opos = 0;
      want = c->olen + (size_t)need + 1;
    }
    if (want > c->ocap) {
      // With 4 MiB allocated and 5 MiB wanted, doubling gives 8 MiB. The 3 MiB of slack exceeds an
      // eighth of what is wanted, so the size becomes 5 MiB, rounded up to a multiple of 4096.
      size_t cap = c->ocap ? c->ocap : 16 * 1024;
      while (cap < want) cap *= 2;
      /* Past a few MiB doubling could ask for nearly twice a large command: take what it needs. */
      if (cap > kExactGrowth && cap - want > want / 8) cap = (want + 4095) & ~(size_t)4095;
      char *nb;
      if (!c->secretEnd) {
        nb = (char *)c->a.realloc(c->obuf, cap);
      } else if ((nb = (char *)c->a.malloc(cap))) {
        /* A realloc could leave the credentials in the block it gives back. */
        memcpy(nb, c->obuf, c->olen);
        explicit_bzero(c->obuf, c->secretEnd);
        c->a.free(c->obuf);
      }
      if (!nb) return -1;
      c->obuf = nb;
      c->ocap = cap;
    }
  }
  veskFormatCommandArgv(c->obuf + c->olen, (size_t)need + 1, argc, argv, argvlen);
  c->olen += (size_t)need;
  // The range starts at the front of the buffer, so ordinary commands queued earlier and still
  // there are wiped along with the secret.
  if (secret) c->secretEnd = c->olen;
  c->fifo[(c->fhead + c->fcount) % c->fcap] = Pending{cb, privdata};
  c->fcount++;
  // Before that, connected does this work for everything queued so far.
  if (c->flags & kConnected) {
    updateWriteWatcher(c);
    // Only the first pending command starts the clock. Later ones do not extend it, or steady
    // traffic could hide a silent server.
    if (c->fcount == 1) armCommandTimer(c);
  }
  return 0;
}

int veskConnCommandArgv(veskConn *c, veskConnReplyCallback *cb, void *privdata, int argc, const char *const *argv,
                        const size_t *argvlen) {
  // Anything queued before the connection is up counts as secret, since the handshake commands are
  // sent then.
  return queueCommand(c, cb, privdata, argc, argv, argvlen, !(c->flags & kConnected));
}

int veskConnCommandArgvSecret(veskConn *c, veskConnReplyCallback *cb, void *privdata, int argc,
                              const char *const *argv, const size_t *argvlen) {
  return queueCommand(c, cb, privdata, argc, argv, argvlen, true);
}

// Writes now instead of waiting for the loop to report writability. Settling may free c if the
// write fails, so the caller must not assume that c is still valid.
void veskConnFlush(veskConn *c) {
  /* Inside a callback the connection's own handler writes on its way out. */
  if (c->inCallback || (c->flags & (kClosing | kHandshake)) || !(c->flags & kConnected)) return;
  if (c->opos == c->olen || c->writeWantsRead) return;
  doWrite(c);
  settle(c);
}

// Refuses new commands and closes once the pending replies have arrived. Outside a callback with
// nothing pending, c is freed before this returns.
void veskConnDisconnect(veskConn *c) {
  if (c->flags & kClosing) return;
  c->flags |= kDisconnecting;
  settle(c);
}

// Does not wait for replies: pending commands get a null reply. Outside a callback this happens
// before returning, and inside one it is left to the handler's settle.
void veskConnFree(veskConn *c) {
  if (!c || (c->flags & kClosing)) return;
  if (c->inCallback) {
    c->flags |= kFreeAsked;
    return;
  }
  teardown(c, 0);
}
