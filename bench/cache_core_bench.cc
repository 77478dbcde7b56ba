/* Cache core benchmark: the costs on the read path (a hit inside a read section, typed and
 * untyped), on the worker (replacing a record, building a hash from a reply, collection) and one
 * eviction call over a large key set, on a cache of its own in a fresh shared heap. Bounded:
 * fixed iteration counts, a few seconds in all. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "cache.h"
#include "eviction.h"
#include "keys.h"
#include "shared_heap.h"
#include "shared_strings.h"

namespace {

using Clock = std::chrono::steady_clock;

double nsSince(Clock::time_point t, long n) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t).count() / (double)n;
}

veskReply *stringReply(const std::string &s, char *buf) {
  static veskReply r;
  memcpy(buf, s.data(), s.size());
  buf[s.size()] = 0;
  r.type = VESK_REPLY_STRING;
  r.str = buf;
  r.len = s.size();
  return &r;
}

}  // namespace

int main() {
  if (veskShCreate(size_t(512) << 20) != 0) return 1;
  char *raw = (char *)veskShCalloc(1, sizeof(veskCacheRecord) + 64);
  veskCacheRecord *cache = (veskCacheRecord *)(((uintptr_t)raw + 63) & ~(uintptr_t)63);
  if (veskCacheInit(cache, 8) != 0) return 1;
  if (!ck_rhs_init(&cache->keySets[0], CK_RHS_MODE_OBJECT, veskCacheRhsHash, veskCacheRhsCmp, &veskCacheAllocators,
                   16, 12345))
    return 1;
  cache->linkCount = 1;
  veskReaderSlot *reader = veskCacheRegisterReader(cache);

  const int keys = 100000;
  std::vector<std::string> names;
  char buf[256];
  for (int i = 0; i < keys; i++) names.push_back("user:" + std::to_string(i * 7919) + ":profile");
  Clock::time_point t = Clock::now();
  for (int i = 0; i < keys; i++) {
    veskKeyRecord *r = veskKeyFromReply(VESK_KEY_STRING, VESK_KEYF_COMPLETE, stringReply("value-" + std::to_string(i), buf));
    if (!r || veskCacheSetEx(cache, 0, names[i].data(), names[i].size(), 1, r) != 0) return 2;
  }
  printf("store (new key, record built from a reply): %.0f ns\n", nsSince(t, keys));
  struct ck_rhs_stat st;
  ck_rhs_stat(&cache->keySets[0], &st);
  printf("key set: %lu entries, longest probe %u\n", (unsigned long)st.n_entries, (unsigned)st.probe_maximum);

  const long lookups = 2000000;
  uint64_t sink = 0;
  t = Clock::now();
  for (long i = 0; i < lookups; i++) {
    const std::string &k = names[(size_t)(i * 31) % keys];
    veskEpochBeginOn(reader);
    veskKeyRecord *r = veskCacheGet(cache, 0, k.data(), k.size());
    sink += r ? r->count : 0;
    veskEpochEndOn(reader);
  }
  printf("hit inside a read section, 100000 keys at random (memory-bound): %.1f ns\n", nsSince(t, lookups));
  t = Clock::now();
  for (long i = 0; i < lookups; i++) {
    const std::string &k = names[(size_t)i & 1023];
    veskEpochBeginOn(reader);
    veskKeyRecord *r = veskCacheGet(cache, 0, k.data(), k.size());
    sink += r ? r->count : 0;
    veskEpochEndOn(reader);
  }
  printf("hit inside a read section, 1024 hot keys: %.1f ns\n", nsSince(t, lookups));
  t = Clock::now();
  for (long i = 0; i < lookups; i++) {
    const std::string &k = names[(size_t)(i * 31) % keys];
    veskKeyRecord *r = nullptr;
    veskEpochBeginOn(reader);
    sink += (uint64_t)veskCacheGetType(cache, 0, k.data(), k.size(), VESK_KEY_HASH, &r);
    veskEpochEndOn(reader);
  }
  printf("typed lookup (other type) inside a read section: %.1f ns\n", nsSince(t, lookups));
  t = Clock::now();
  for (long i = 0; i < lookups; i++) {
    std::string k = "absent" + std::to_string(i & 1023);
    veskEpochBeginOn(reader);
    sink += veskCacheGet(cache, 0, k.data(), k.size()) != nullptr;
    veskEpochEndOn(reader);
  }
  printf("miss inside a read section (key built each time): %.1f ns\n", nsSince(t, lookups));

  const int replaces = 200000;
  t = Clock::now();
  for (int i = 0; i < replaces; i++) {
    const std::string &k = names[(size_t)i % keys];
    veskKeyRecord *r = veskKeyFromReply(VESK_KEY_STRING, VESK_KEYF_COMPLETE, stringReply("new", buf));
    if (veskCacheSetEx(cache, 0, k.data(), k.size(), 1, r) != 0) return 3;
    if ((i & 255) == 0) veskCacheGC(cache);
  }
  for (int i = 0; i < 4; i++) veskCacheGC(cache);
  printf("replace with retire and collection: %.0f ns\n", nsSince(t, replaces));

  /* A 100-field hash reply. */
  veskReply map{};
  map.type = VESK_REPLY_MAP;
  map.elements = 200;
  std::vector<veskReply> parts(200);
  std::vector<veskReply *> ptrs(200);
  std::vector<std::string> texts(200);
  for (int i = 0; i < 200; i++) {
    texts[i] = (i % 2 ? "value" : "field") + std::to_string(i);
    parts[i].type = VESK_REPLY_STRING;
    parts[i].str = &texts[i][0];
    parts[i].len = texts[i].size();
    ptrs[i] = &parts[i];
  }
  map.element = ptrs.data();
  const int builds = 5000;
  t = Clock::now();
  for (int i = 0; i < builds; i++) veskKeyFree(veskKeyFromReply(VESK_KEY_HASH, VESK_KEYF_COMPLETE, &map));
  printf("hash of 100 fields built from a reply and freed: %.1f us\n", nsSince(t, builds) / 1000);

  const int evictions = 200;
  size_t removed = 0;
  t = Clock::now();
  for (int i = 0; i < evictions; i++) removed += veskCacheEvictKeys(cache, 128, VESK_EVICT_LRU);
  printf("lru eviction call over %d keys, 128 samples: %.1f us, %.1f removed a call\n", keys,
         nsSince(t, evictions) / 1000, (double)removed / evictions);
  t = Clock::now();
  removed = 0;
  for (int i = 0; i < evictions; i++) removed += veskCacheEvictKeys(cache, 128, VESK_EVICT_RANDOM);
  printf("random eviction call: %.1f us, %.1f removed a call\n", nsSince(t, evictions) / 1000,
         (double)removed / evictions);
  return sink == 42 ? 4 : 0;
}
