/* The machine's floor for invalidation delay, driven by bench/staleness_bench.php: one RESP3
 * connection with client tracking, parsed by the project's reader, blocked in recv until the
 * invalidation push for the key arrives. It notes [write number, CLOCK_MONOTONIC ns] per push as
 * JSON, the clock PHP's hrtime reads, so the caller compares the times with its writes' acks.
 *
 *   tracking_probe_bench SOCKET KEY WRITES OUT.json
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "resp3.h"

namespace {

uint64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

struct Probe {
  int fd = -1;
  veskReader *reader = veskReaderCreate(nullptr);

  bool send(std::vector<std::string> args) {
    std::vector<const char *> argv;
    std::vector<size_t> lens;
    for (auto &a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    std::string out;
    veskFormatCommandArgv(&out, (int)argv.size(), argv.data(), lens.data());
    return ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == (ssize_t)out.size();
  }
  /* The next reply or push, blocking; null when the connection ends or breaks. */
  veskReply *next() {
    for (;;) {
      veskReply *r = nullptr;
      if (veskReaderGetReply(reader, &r) != 0) return nullptr;
      if (r) return r;
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0 || veskReaderFeed(reader, buf, (size_t)n) != 0) return nullptr;
    }
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s SOCKET KEY WRITES OUT.json\n", argv[0]);
    return 2;
  }
  const std::string key = argv[2];
  long writes = atol(argv[3]);
  Probe p;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", argv[1]);
  p.fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (p.fd < 0 || connect(p.fd, (sockaddr *)&addr, sizeof addr) != 0) {
    perror("connect");
    return 1;
  }
  p.send({"HELLO", "3"});
  veskReplyFree(nullptr, p.next());
  p.send({"CLIENT", "TRACKING", "ON"});
  veskReplyFree(nullptr, p.next());
  std::vector<std::pair<long, uint64_t>> seen;
  while ((long)seen.size() < writes) {
    /* Read the key (tracking it again), then block until something is pushed. */
    p.send({"GET", key});
    veskReply *v = p.next();
    while (v && v->type == VESK_REPLY_PUSH) {
      veskReplyFree(nullptr, v);
      v = p.next();
    }
    if (!v) break;
    long k = v->type == VESK_REPLY_STRING && v->len > 1 && v->str[0] == 'v' ? atol(v->str + 1) : 0;
    veskReplyFree(nullptr, v);
    if (k >= writes) break;
    veskReply *push = p.next();
    uint64_t t = nowNs();
    if (!push) break;
    veskReplyFree(nullptr, push);
    seen.push_back({k + 1, t});
  }
  FILE *out = fopen(argv[4], "w");
  if (!out) return 1;
  fputc('[', out);
  for (size_t i = 0; i < seen.size(); i++) fprintf(out, "%s[%ld,%llu]", i ? "," : "", seen[i].first, (unsigned long long)seen[i].second);
  fputs("]\n", out);
  fclose(out);
  veskReaderFree(p.reader);
  close(p.fd);
  return 0;
}
