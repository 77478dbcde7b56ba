/* The live half of phpinfo() and `php --ri vesk`: the version and what the cache is doing now
 * (lookups, hit rate, heap use against its limit, links and how many are connected), printed as
 * a table of its own after the settings so the settings' rows keep their places. Figures are
 * single loads of shared counters, as loose as stats()'s. */
#include "php_vesk.h"

#include <stdio.h>

extern "C" {
#include "ext/standard/info.h"
}

#include "links.h"
#include "shared_heap.h"
#include "vesk_shared.h"

void veskInfoLiveRows() {
  php_info_print_table_start();
  php_info_print_table_row(2, "Version", PHP_VESK_VERSION);
  if (!veskSharedData) {
    php_info_print_table_end();
    return;
  }
  char buf[64];
  const uint32_t *shared = veskSharedStatPtr();
  uint64_t hits = __atomic_load_n(&shared[VESK_STAT_HITS], __ATOMIC_RELAXED) + VESK_G(requestStats)[VESK_STAT_HITS];
  uint64_t misses =
      __atomic_load_n(&shared[VESK_STAT_MISSES], __ATOMIC_RELAXED) + VESK_G(requestStats)[VESK_STAT_MISSES];
  snprintf(buf, sizeof buf, "%llu", (unsigned long long)hits);
  php_info_print_table_row(2, "Cache hits", buf);
  snprintf(buf, sizeof buf, "%llu", (unsigned long long)misses);
  php_info_print_table_row(2, "Cache misses", buf);
  if (hits + misses)
    snprintf(buf, sizeof buf, "%.1f%%", 100.0 * (double)hits / (double)(hits + misses));
  else
    snprintf(buf, sizeof buf, "-");
  php_info_print_table_row(2, "Cache hit rate", buf);
  snprintf(buf, sizeof buf, "%llu", (unsigned long long)__atomic_load_n(&veskSharedData->memoryStats[1], __ATOMIC_RELAXED));
  php_info_print_table_row(2, "Memory used", buf);
  snprintf(buf, sizeof buf, "%zu", veskShCappedSize());
  php_info_print_table_row(2, "Memory limit", buf);
  unsigned links = 0, connected = 0;
  for (uint64_t i = 0; i < VESK_MAX_LINKS; i++) {
    const veskLink *l = veskCacheGetLinkByDb(veskCache(), i);
    if (!l) break;
    links++;
    if (__atomic_load_n(&l->state, __ATOMIC_ACQUIRE) == VESK_LINK_READY) connected++;
  }
  snprintf(buf, sizeof buf, "%u", links);
  php_info_print_table_row(2, "Links", buf);
  snprintf(buf, sizeof buf, "%u", connected);
  php_info_print_table_row(2, "Links connected", buf);
  php_info_print_table_end();
}
