/* Test support: builds reply trees in ordinary memory (freed with veskReplyFree and the libc
 * table) and compares two trees deeply, so tests can check copies against their originals. */
#ifndef VESK_TEST_REPLY_BUILDERS_H
#define VESK_TEST_REPLY_BUILDERS_H

#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "resp3.h"

inline veskReply *mkText(int type, const std::string &text) {
  veskReply *r = (veskReply *)calloc(1, sizeof(veskReply));
  r->type = type;
  r->str = (char *)malloc(text.size() + 1);
  memcpy(r->str, text.data(), text.size());
  r->str[text.size()] = 0;
  r->len = text.size();
  return r;
}

inline veskReply *mkStr(const std::string &text) { return mkText(VESK_REPLY_STRING, text); }

inline veskReply *mkNil() {
  veskReply *r = (veskReply *)calloc(1, sizeof(veskReply));
  r->type = VESK_REPLY_NIL;
  return r;
}

inline veskReply *mkInt(int type, long long v) {
  veskReply *r = (veskReply *)calloc(1, sizeof(veskReply));
  r->type = type;
  r->integer = v;
  return r;
}

inline veskReply *mkDouble(double d, const std::string &text) {
  veskReply *r = mkText(VESK_REPLY_DOUBLE, text);
  r->dval = d;
  return r;
}

inline veskReply *mkVerb(const char *fmt, const std::string &text) {
  veskReply *r = mkText(VESK_REPLY_VERB, text);
  memcpy(r->vtype, fmt, 3);
  return r;
}

inline veskReply *mkAgg(int type, std::initializer_list<veskReply *> children) {
  veskReply *r = (veskReply *)calloc(1, sizeof(veskReply));
  r->type = type;
  r->elements = children.size();
  if (r->elements) {
    r->element = (veskReply **)calloc(r->elements, sizeof(veskReply *));
    size_t i = 0;
    for (veskReply *c : children) r->element[i++] = c;
  }
  return r;
}

inline void freeBuilt(veskReply *r) { veskReplyFree(nullptr, r); }

/* Empty string if equal, else the path to the first difference. */
inline std::string replyDiff(const veskReply *a, const veskReply *b, const std::string &path = "$") {
  if (!a || !b) return a == b ? "" : path + ": null";
  if (a->type != b->type) return path + ": type";
  if (a->integer != b->integer) return path + ": integer";
  if (memcmp(&a->dval, &b->dval, sizeof a->dval) != 0) return path + ": dval";
  if (a->len != b->len) return path + ": len";
  if ((a->str == nullptr) != (b->str == nullptr)) return path + ": str presence";
  if (a->str && (memcmp(a->str, b->str, a->len) != 0 || b->str[b->len] != 0)) return path + ": str";
  if (a->type == VESK_REPLY_VERB && memcmp(a->vtype, b->vtype, 3) != 0) return path + ": vtype";
  if (a->elements != b->elements) return path + ": elements";
  for (size_t i = 0; i < a->elements; i++) {
    std::string d = replyDiff(a->element[i], b->element[i], path + "[" + std::to_string(i) + "]");
    if (!d.empty()) return d;
  }
  return "";
}

#endif
