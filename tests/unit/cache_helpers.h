/* Test support for the cache units: a key record rendered as text in the order a PHP array made
 * from it would have (server order for whole values, list order, slot order otherwise), and
 * request copies built from argument lists, as the worker hands them to cache callbacks. */
#ifndef VESK_TEST_CACHE_HELPERS_H
#define VESK_TEST_CACHE_HELPERS_H

#include <stdio.h>

#include <string>
#include <vector>

#include "keys.h"
#include "request.h"

namespace veskTest {

inline std::string entryText(const veskMapEntry *e) {
  std::string s(e->name, e->nameLength);
  if (e->flags & VESK_MAPF_STRING) s += "=" + std::string(e->value.str->bytes ? e->value.str->bytes : "", e->value.str->length);
  if (e->flags & VESK_MAPF_INT) s += "=:" + std::to_string(e->value.integer);
  if (e->flags & VESK_MAPF_DOUBLE) {
    char d[40];
    snprintf(d, sizeof d, "=,%g", e->value.dval);
    s += d;
  }
  if (e->flags & VESK_MAPF_NIL) s += "=nil";
  if (e->flags & VESK_MAPF_MEMBER) s += "+";
  if (e->flags & VESK_MAPF_NON_MEMBER) s += "-";
  return s;
}

/* "type[flags]:contents". Flags: c complete, l<n> length known, s static. */
inline std::string recordText(const veskKeyRecord *r) {
  if (!r) return "(null)";
  std::string s = veskKeyTypeToString(r->type);
  s += "[";
  if (r->flags & VESK_KEYF_STATIC) s += "s";
  if (r->flags & VESK_KEYF_COMPLETE) s += "c";
  if (r->flags & VESK_KEYF_EXISTS) s += "e";
  if (r->flags & VESK_KEYF_LENGTH_KNOWN) s += "l" + std::to_string(r->realLength);
  s += "]";
  bool owned = (r->flags & VESK_KEYF_OWNED) != 0;
  switch (r->type) {
    case VESK_KEY_STRING:
      if (r->payload.bytes) s += ":" + std::string(r->payload.bytes, r->count);
      break;
    case VESK_KEY_INTEGER: s += ":" + std::to_string(r->payload.integer); break;
    case VESK_KEY_HASH:
    case VESK_KEY_SET: {
      if (!owned) break;
      s += ":{";
      bool first = true;
      auto add = [&](const veskMapEntry *e) {
        if (!first) s += ",";
        first = false;
        s += entryText(e);
      };
      if (r->order)
        for (uint32_t i = 0; i < r->count; i++) add(r->order[i]);
      else
        for (uint32_t i = 0; i < r->capacity; i++)
          if (r->payload.slots[i]) add(r->payload.slots[i]);
      s += "}";
      break;
    }
    case VESK_KEY_LIST:
      if (!owned) break;
      s += ":[";
      for (uint32_t i = 0; i < r->count; i++) {
        if (i) s += ",";
        s += r->payload.items[i].bytes ? std::string(r->payload.items[i].bytes, r->payload.items[i].length) : "nil";
      }
      s += "]";
      break;
    default: break;
  }
  return s;
}

/* A request copy over argument strings that outlive it. */
struct FakeRequest {
  std::vector<std::string> args;
  std::vector<char *> argv;
  std::vector<size_t> argvlen;
  veskKeyRequest r{};
  FakeRequest(int32_t cmd, std::vector<std::string> a, uint32_t link = 0) : args(std::move(a)) {
    for (std::string &s : args) {
      argv.push_back(&s[0]);
      argvlen.push_back(s.size());
    }
    r.cmd = cmd;
    r.link = link;
    r.argv = argv.data();
    r.argvlen = argvlen.data();
    r.argc = (uint32_t)args.size();
    r.argcap = r.argc;
  }
  veskKeyRequest *get() { return &r; }
};

}  // namespace veskTest

#endif
