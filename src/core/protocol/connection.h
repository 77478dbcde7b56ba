/* An asynchronous Redis connection on a libev loop: non-blocking connect over TCP, TLS or a Unix
 * socket, commands queued with their callbacks in FIFO order, RESP3 push messages to a push
 * callback, connect/disconnect callbacks and timeouts. The cache worker runs one per link. Every
 * byte the connection allocates (itself, its buffers, its callback queue and every reply) comes
 * from the allocator table it was created with; OpenSSL and getaddrinfo allocate on their own. */
#ifndef VESK_CONNECTION_H
#define VESK_CONNECTION_H

#include <stddef.h>
#include <sys/time.h>

#include "resp3.h"

struct ev_loop;
struct ssl_ctx_st;
struct veskConn;

#define VESK_CONN_TCP 0
#define VESK_CONN_UNIX 1

/* TLS context failures, as veskTlsContextCreate reports them. */
#define VESK_TLS_CTX_CREATE_FAILED 1
#define VESK_TLS_CTX_CERT_KEY_REQUIRED 2
#define VESK_TLS_CTX_CA_LOAD_FAILED 3
#define VESK_TLS_CTX_CERT_LOAD_FAILED 4
#define VESK_TLS_CTX_KEY_LOAD_FAILED 5
#define VESK_TLS_CTX_DEFAULT_STORE_FAILED 6

/* Null or "" means "not given" for every string. */
struct veskTlsOptions {
  const char *caFile, *caPath;
  const char *certFile, *keyFile; /* client certificate chain and its PEM key, both or neither */
  bool verifyPeer;     /* verify the chain against caFile/caPath, or the system store without them */
  bool verifyPeerName; /* with verifyPeer: the certificate must match peerName, else the host */
  const char *peerName; /* sent as SNI (else the host, unless it is an IP literal) */
};

struct veskConnOptions {
  int kind;         /* VESK_CONN_TCP or VESK_CONN_UNIX */
  const char *host; /* host name or address (TCP), socket path (Unix) */
  int port;
  struct timeval connectTimeout; /* zero: none (TCP connect and TLS handshake together) */
  struct timeval commandTimeout; /* zero: none; see veskConnSetTimeout */
  int keepAliveSeconds;          /* TCP keep-alive idle time; 0 means 15, negative turns it off */
  bool tls;
  veskTlsOptions tlsOptions;
  /* A context to use instead of building one from tlsOptions; the connection takes a reference.
   * Peer-name checking and SNI still follow tlsOptions. */
  struct ssl_ctx_st *sslCtx;
};

/* Reply callbacks get null when the command will never be answered (the connection failed or
 * was freed). Replies belong to the connection and are freed when the callback returns. */
typedef void veskConnReplyCallback(veskConn *c, veskReply *reply, void *privdata);
typedef void veskConnPushCallback(veskConn *c, veskReply *reply);
/* status 0: connected (TCP and TLS). -1: the attempt failed; the connection is freed after the
 * callback returns. */
typedef void veskConnConnectCallback(veskConn *c, int status);
/* Called once, after every pending callback got its null, for a connection whose connect had
 * succeeded. status 0: freed or disconnected on request; -1: an error (veskConnErrorCode). The
 * connection is freed after the callback returns. */
typedef void veskConnDisconnectCallback(veskConn *c, int status);

/* Starts a connection. Null only when the connection record cannot be allocated (a null table
 * means libc). Otherwise check veskConnErrorCode: non-zero means the attempt failed at once
 * (resolution, socket, TLS context) and no callback will ever run; free it with veskConnFree.
 * Note: host names are resolved with getaddrinfo, which blocks the caller. */
veskConn *veskConnConnect(struct ev_loop *loop, const veskConnOptions *o, const veskReplyAllocators *a);

int veskConnSetConnectCallback(veskConn *c, veskConnConnectCallback *cb);
int veskConnSetDisconnectCallback(veskConn *c, veskConnDisconnectCallback *cb);
void veskConnSetPushCallback(veskConn *c, veskConnPushCallback *cb);
/* Command timeout: while replies are outstanding, a connection that receives nothing for this
 * long fails with VESK_ERR_TIMEOUT. Zero turns it off. */
void veskConnSetTimeout(veskConn *c, struct timeval tv);
void veskConnSetData(veskConn *c, void *data);
void *veskConnData(const veskConn *c);

/* Formats argv (argvlen may be null for C strings) and queues it with cb (may be null: the
 * reply is dropped). Commands queued before the connect completes are sent once it does.
 * 0, or -1 when the connection is failing, disconnecting, or out of memory (nothing queued). */
int veskConnCommandArgv(veskConn *c, veskConnReplyCallback *cb, void *privdata, int argc, const char *const *argv,
                        const size_t *argvlen);

/* Bytes of commands queued before the connection is up (the handshake, with its credentials) are
 * wiped from the output buffer once sent, and whenever the buffer moves or is freed, so they do
 * not outlive their sending in the allocator's memory (the worker's is the shared heap). The
 * Secret form does the same for a command with credentials on a connection that is up. */
int veskConnCommandArgvSecret(veskConn *c, veskConnReplyCallback *cb, void *privdata, int argc,
                              const char *const *argv, const size_t *argvlen);

/* Sends what is queued now instead of on the loop's next turn (the write watcher takes any rest).
 * For a caller outside the connection's callbacks that queued a batch: one send for all of it.
 * The connection may fail here and be torn down, its callbacks run: touch it no more after. */
void veskConnFlush(veskConn *c);
/* False once the connection fails, disconnects or closes: then veskConnCommandArgv refuses
 * everything, and a refusal while it is true means there was no room to format the command. */
bool veskConnAcceptsCommands(const veskConn *c);
/* Replies the reader may keep: a bulk string longer than limit() returns is passed over and its
 * reply answered as VESK_REPLY_TOO_BIG (null: only allocation failures do that). */
void veskConnSetReplyLimit(veskConn *c, size_t (*limit)(void));

/* Stops accepting commands; once every pending reply has arrived the connection closes with
 * disconnect status 0 and is freed. */
void veskConnDisconnect(veskConn *c);
/* Closes now: pending callbacks get null, then the disconnect callback runs with status 0. Safe
 * inside any of the connection's callbacks (the work happens when the callback returns), and a
 * no-op while the connection is already closing. */
void veskConnFree(veskConn *c);

int veskConnErrorCode(const veskConn *c); /* 0 or a VESK_ERR_* code */
const char *veskConnError(const veskConn *c);
int veskConnFd(const veskConn *c); /* -1 when there is no socket */
/* Number of commands whose replies are outstanding. */
size_t veskConnPending(const veskConn *c);

/* Builds a client TLS context: TLS 1.2 or later, peer verification as asked, CA file/path (or
 * the system default store when verifying without them), optional client certificate and key.
 * Null with *code (VESK_TLS_CTX_*) on failure. OpenSSL allocates the context itself. */
struct ssl_ctx_st *veskTlsContextCreate(const veskTlsOptions *o, int *code);
const char *veskTlsContextErrorText(int code);
/* The socket BIO of these connections (writes with MSG_NOSIGNAL; the descriptor is the BIO's
 * data), for other connections over the same sockets. Null when OpenSSL refused to build it. */
struct bio_method_st *veskTlsSocketBio(void);

#endif
