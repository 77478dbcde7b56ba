/* The connection helpers of Vesk\Vesk: what a client's link was set up with (host, port,
 * database, connect timeout, credentials), whether the client has a link, and close, which lets
 * go of the link for this client only: the link is shared, so nothing here touches it. */
#include "links.h"
#include "surface.h"
#include "vesk_shared.h"

/* The client's link, or null (nothing thrown) when the client has none. */
static veskLink *veskClientLink(zval *self) {
  veskClient *c = Z_VESK_CLIENT_P(self);
  if (!c->linkKey) return nullptr;
  if (c->link >= 0) return veskCacheGetLinkByDb(veskCache(), (uint64_t)c->link);
  veskLink *link = veskCacheGetLink(veskCache(), ZSTR_VAL(c->linkKey), ZSTR_LEN(c->linkKey));
  if (link) c->link = link->index;
  return link;
}

void veskIsConnectedMethod(INTERNAL_FUNCTION_PARAMETERS) {
  ZEND_PARSE_PARAMETERS_NONE();
  RETURN_BOOL(veskClientLink(ZEND_THIS) != nullptr);
}

void veskCloseMethod(INTERNAL_FUNCTION_PARAMETERS) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskClient *c = Z_VESK_CLIENT_P(ZEND_THIS);
  if (c->linkKey) zend_string_release(c->linkKey);
  c->linkKey = nullptr;
  c->link = -1;
  RETURN_TRUE;
}

void veskGetHostMethod(INTERNAL_FUNCTION_PARAMETERS) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskLink *l = veskClientLink(ZEND_THIS);
  if (!l || !l->settings.host) RETURN_FALSE;
  RETURN_STRINGL(l->settings.host, l->settings.hostLength);
}

void veskGetPortMethod(INTERNAL_FUNCTION_PARAMETERS) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskLink *l = veskClientLink(ZEND_THIS);
  if (!l) RETURN_FALSE;
  RETURN_LONG(l->settings.kind == VESK_LINK_UNIX ? 0 : l->settings.port);
}

void veskGetDbNumMethod(INTERNAL_FUNCTION_PARAMETERS) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskLink *l = veskClientLink(ZEND_THIS);
  if (!l) RETURN_FALSE;
  RETURN_LONG(l->settings.database);
}

void veskGetTimeoutMethod(INTERNAL_FUNCTION_PARAMETERS) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskLink *l = veskClientLink(ZEND_THIS);
  if (!l) RETURN_FALSE;
  RETURN_DOUBLE((double)l->settings.connectTimeout.sec + (double)l->settings.connectTimeout.usec / 1000000.0);
}

/* null without credentials, the password alone, or [user, password]. The password is deciphered
 * into request memory only for the caller. */
void veskGetAuthMethod(INTERNAL_FUNCTION_PARAMETERS) {
  ZEND_PARSE_PARAMETERS_NONE();
  veskLink *l = veskClientLink(ZEND_THIS);
  if (!l) RETURN_FALSE;
  const veskConnBody &b = l->settings;
  bool hasUser = b.user && b.userLength;
  if (!hasUser && b.passwordKind == VESK_PASS_NONE) RETURN_NULL();
  zval pass;
  ZVAL_NULL(&pass);
  if (b.passwordKind == VESK_PASS_ENCIPHERED) {
    char plain[VESK_LINK_PASS_MAX + 1];
    if (veskXteaDecodePass(plain, sizeof plain, b.passBlocks, b.passBlockCount, b.passLength, veskSharedData->passKey) == 0)
      ZVAL_STRINGL(&pass, plain, (size_t)b.passLength);
    explicit_bzero(plain, sizeof plain);
  }
  if (!hasUser) {
    RETURN_COPY_VALUE(&pass);
  }
  array_init(return_value);
  add_next_index_stringl(return_value, b.user, b.userLength);
  add_next_index_zval(return_value, &pass);
}
