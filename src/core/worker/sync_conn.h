/* A synchronous Redis connection owned by one PHP process: blocking calls bounded by timeouts,
 * over TCP, TLS or a Unix socket, with the project's RESP3 reader and command writer. It carries
 * what must hold a connection of its own (WATCH, blocking pops, subscriptions), so it never
 * touches shared memory and allocates with libc. */
#ifndef VESK_SYNC_CONN_H
#define VESK_SYNC_CONN_H

#include <stddef.h>

#include "connection.h"
#include "links.h"
#include "resp3.h"

struct veskSyncConn;

/* Connects (connectTimeout bounds the TCP connect and the TLS handshake together; zero: 10 s).
 * Null with the reason in err. */
veskSyncConn *veskSyncConnOpen(const veskConnOptions *o, char *err, size_t errSize);
void veskSyncConnClose(veskSyncConn *c);

/* Appends a formatted command to the output buffer. 0, or -1 (out of memory). */
int veskSyncConnAppend(veskSyncConn *c, int argc, const char *const *argv, const size_t *argvlen);
/* Writes everything buffered, waiting at most timeoutMs in all (negative: no bound). 0 or -1. */
int veskSyncConnFlush(veskSyncConn *c, long timeoutMs);
/* The next reply (push messages included), waiting at most timeoutMs (negative: no bound).
 * 0 with *out (free it with veskReplyFree(nullptr, *out)), or -1 with the error set. After an
 * error the connection is unusable. */
int veskSyncConnRead(veskSyncConn *c, veskReply **out, long timeoutMs);

/* VESK_ERR_* of the last failure (VESK_ERR_TIMEOUT for a wait that ran out), 0 while healthy. */
int veskSyncConnErrorCode(const veskSyncConn *c);
const char *veskSyncConnError(const veskSyncConn *c);

/* Opens a connection with a link's parameters and runs the handshake a link's connection starts
 * with (HELLO 3, with AUTH when body has credentials; SELECT for a database other than 0), each
 * step bounded by stepMs (negative: no bound). The password is deciphered with passKey when body
 * holds it enciphered. The connection, or null with the reason in err; *refused tells whether the
 * server answered a step with an error (err is then its text) rather than the connection failing. */
veskSyncConn *veskSyncConnOpenLink(const veskConnBody *body, const uint8_t passKey[16], long stepMs, char *err,
                                   size_t errSize, bool *refused);

#endif
