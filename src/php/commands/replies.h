/* Reply converters: the commands whose PHP method promises another shape than the default
 * conversion of a filed reply (a boolean for 0/1, a float for a number sent as text, the typed
 * INFO array, HMGET's field => value map, member => score maps of sorted sets). Every converter
 * reads what a reply actually looks like, so a reply in another protocol's framing gives the same
 * PHP value, and a shape it cannot pair falls back to the default conversion. */
#ifndef VESK_REPLIES_H
#define VESK_REPLIES_H

#include "blocking.h"

/* Converter signature (veskReplyFn): raw nonzero unpacks values with no options. */
void veskLongToBool(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);
void veskStringToFloat(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);
void veskInfoResponseToZVal(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);
/* context: the array of field names the request carried, in order. */
void veskZipKeysAndVals(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);
/* context: true when WITHSCORES was written. */
void veskZipZsetVals(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);
void veskZipZpopVals(zval *return_value, veskClient *client, int raw, veskFutureMarker *marker, zval *context);

/* Adds name => value to the array: an integer or float when the whole value is numeric, else the
 * string. A decimal-integer name becomes an integer key, as in a PHP literal. */
void veskAddAssocVariant(zval *array, const char *name, size_t nameLength, const char *text, size_t textLength);

#endif
