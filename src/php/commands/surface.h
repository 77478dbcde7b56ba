/* The commands added after the first 98: their builders (most described by a short argument
 * pattern, the rest with options arrays or their own reply loops), their reply converters, and
 * the connection helpers that read a client's link. The command table in builders.cc names them. */
#ifndef VESK_SURFACE_H
#define VESK_SURFACE_H

#include "blocking.h"

/* Scan cursor behaviour (OPT_SCAN): bits of the client's scanFlags. */
#define VESK_SCAN_NORETRY 0
#define VESK_SCAN_RETRY 1
#define VESK_SCAN_PREFIX 2
#define VESK_SCAN_NOPREFIX 3

/* Arguments read by the pattern of the command id (surface_builders.cc); a key query is asked
 * first when the command has one. */
void veskPatternCommand(VESK_BUILDER_PARAMS);
/* SCAN, SSCAN, HSCAN, ZSCAN: the iterator by reference, OPT_SCAN's retry and prefix rules. */
void veskScanCommand(VESK_BUILDER_PARAMS);
/* Commands whose trailing options array names words and word-value pairs. */
void veskOptionsCommand(VESK_BUILDER_PARAMS);
void veskRandomFieldCommand(VESK_BUILDER_PARAMS); /* HRANDFIELD, ZRANDMEMBER */
void veskZrangestoreCommand(VESK_BUILDER_PARAMS);
void veskGeoCommand(VESK_BUILDER_PARAMS); /* GEOADD, GEOSEARCH(STORE), GEORADIUS(BYMEMBER) */
/* Set by georadius_ro()/georadiusbymember_ro() around their GEORADIUS(BYMEMBER) call: the name the
 * next geo builder sends instead of the table's (the read-only form). */
extern const char *veskGeoSendAs;
void veskMpopCommand(VESK_BUILDER_PARAMS);  /* LMPOP, ZMPOP without blocking */
void veskSortCommand(VESK_BUILDER_PARAMS);  /* SORT, SORT_RO */
void veskStreamCommand(VESK_BUILDER_PARAMS); /* X* commands */
void veskServerCommand(VESK_BUILDER_PARAMS); /* SCRIPT, CONFIG, CLIENT */
void veskInfoCommand(VESK_BUILDER_PARAMS);   /* INFO with any number of sections */
void veskSintercardCommand(VESK_BUILDER_PARAMS);

/* Reply converters. */
void veskRawReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);
void veskTypeReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);
void veskRandomFieldReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);
void veskMpopReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);
void veskStreamReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);
void veskGeoReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);
void veskClientReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);
void veskEvalReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);
void veskBlockingPopReply(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);

/* TYPE from the cache: the key's type when a record proves the key exists, none when one proves
 * it does not. rawCommand has no cached TYPE: its status reply converts to true. */
int veskTypeQueryFn(zval *return_value, uint32_t id, veskQuerySet *set);

/* Connection helpers. */
void veskIsConnectedMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskCloseMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskGetHostMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskGetPortMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskGetDbNumMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskGetTimeoutMethod(INTERNAL_FUNCTION_PARAMETERS);
void veskGetAuthMethod(INTERNAL_FUNCTION_PARAMETERS);

#endif
