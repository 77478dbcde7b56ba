/* Throwaway redis-server processes for tests that need a real server: free loopback ports, a Unix
 * socket, optional TLS with test certificates, extra configuration (ACL users, databases), a
 * restart on the same port, and a small blocking client for side-channel commands (CLIENT LIST,
 * INFO) that replies through our own RESP3 reader. Without redis-server a test skips, or fails
 * when CI is set. */
#ifndef VESK_TEST_REDIS_FIXTURE_H
#define VESK_TEST_REDIS_FIXTURE_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "resp3.h"

namespace veskTest {

/* Skips without CI, fails with it. */
#define VESK_REQUIRE_REDIS(ok)                                                \
  do {                                                                        \
    if (!(ok)) {                                                              \
      if (getenv("CI")) FAIL() << "redis-server is required when CI is set"; \
      GTEST_SKIP() << "redis-server not available";                          \
    }                                                                         \
  } while (0)

inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, (sockaddr *)&a, sizeof a);
  getsockname(fd, (sockaddr *)&a, &len);
  close(fd);
  return ntohs(a.sin_port);
}

inline int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool PortAnswers(int port) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

inline bool HaveRedis() { return system("command -v redis-server >/dev/null 2>&1") == 0; }

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/vesk-test-XXXXXX";
    if (mkdtemp(t)) path = t;
  }
  ~TempDir() {
    if (path.size() > 15) (void)system(("rm -rf '" + path + "'").c_str());
  }
};

/* One redis-server child: TCP on `port`, a Unix socket in dir, TLS when tlsArgs are given. */
struct RedisServer {
  pid_t pid = -1;
  int port = 0, tlsPort = 0;
  std::string dir, socketPath;
  std::vector<std::string> extra;

  bool Start(const std::string &where, const std::vector<std::string> &args = {}) {
    dir = where;
    extra = args;
    port = FreePort();
    socketPath = dir + "/redis-" + std::to_string(port) + ".sock";
    bool tls = false;
    for (const std::string &a : extra) tls = tls || a == "--tls-cert-file";
    if (tls) tlsPort = FreePort();
    return Launch();
  }
  /* Stops the server and starts it again on the same ports. */
  bool Restart() {
    Kill();
    return Launch();
  }
  bool Launch() {
    if (!HaveRedis()) return false;
    std::vector<std::string> args = {"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1",
                                     "--save", "", "--appendonly", "no", "--unixsocket", socketPath,
                                     "--enable-debug-command", "local",
                                     "--logfile", dir + "/redis-" + std::to_string(port) + ".log"};
    if (tlsPort) args.insert(args.end(), {"--tls-port", std::to_string(tlsPort)});
    args.insert(args.end(), extra.begin(), extra.end());
    pid = fork();
    if (pid == 0) {
      std::vector<char *> av;
      for (std::string &s : args) av.push_back(&s[0]);
      av.push_back(nullptr);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execvp("redis-server", av.data());
      _exit(127);
    }
    for (int i = 0; i < 500; i++) { /* up to 5 s */
      if (PortAnswers(port) && (!tlsPort || PortAnswers(tlsPort))) return true;
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      usleep(10000);
    }
    return false;
  }
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~RedisServer() { Kill(); }
};

/* Writes a CA, a server certificate it signs for localhost and 127.0.0.1, and an unrelated CA
 * into dir (ca.crt, server.crt/.key, other.crt). */
inline bool MakeTestCertificates(const std::string &dir) {
  const std::string script = dir + "/make-certs.sh";
  FILE *f = fopen(script.c_str(), "w");
  if (!f) return false;
  fputs("set -e\n"
        "K='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'\n"
        "openssl req -x509 $K -keyout ca.key -out ca.crt -days 2 -subj '/CN=vesk test CA'\n"
        "openssl req -x509 $K -keyout other.key -out other.crt -days 2 -subj '/CN=other CA'\n"
        "openssl req $K -keyout server.key -out server.csr -subj '/CN=localhost'\n"
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf\n"
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
        "-extfile ext.cnf\n",
        f);
  fclose(f);
  return system(("cd '" + dir + "' && bash make-certs.sh >make-certs.log 2>&1").c_str()) == 0;
}

/* A reply as text: "+OK", "-ERR ...", ":1", "$bytes", "=verbatim", "*[a,b]", "%[map]", ">[push]". */
inline std::string Describe(const veskReply *r) {
  if (!r) return "NULL";
  switch (r->type) {
    case VESK_REPLY_STRING: return "$" + std::string(r->str, r->len);
    case VESK_REPLY_VERB: return "=" + std::string(r->str, r->len);
    case VESK_REPLY_STATUS: return "+" + std::string(r->str, r->len);
    case VESK_REPLY_ERROR: return "-" + std::string(r->str, r->len);
    case VESK_REPLY_INTEGER: return ":" + std::to_string(r->integer);
    case VESK_REPLY_NIL: return "nil";
    default: break;
  }
  std::string s = r->type == VESK_REPLY_PUSH ? ">[" : r->type == VESK_REPLY_MAP ? "%[" : "*[";
  for (size_t i = 0; i < r->elements; i++) s += (i ? "," : "") + Describe(r->element[i]);
  return s + "]";
}

/* A blocking one-shot command on a fresh connection: the reply as text, or "" when the server
 * gives no complete reply within two seconds. */
inline std::string SyncCommand(int port, const std::vector<std::string> &args) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  std::vector<const char *> av;
  std::vector<size_t> lens;
  for (const std::string &a : args) av.push_back(a.data()), lens.push_back(a.size());
  std::string out;
  veskFormatCommandArgv(&out, (int)args.size(), av.data(), lens.data());
  std::string result;
  if (write(fd, out.data(), out.size()) == (ssize_t)out.size()) {
    veskReader *r = veskReaderCreate(nullptr);
    veskReply *reply = nullptr;
    char buf[16384];
    pollfd p{fd, POLLIN, 0};
    while (!reply && poll(&p, 1, 2000) == 1) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0 || veskReaderFeed(r, buf, (size_t)n) != 0 || veskReaderGetReply(r, &reply) != 0) break;
    }
    if (reply) result = Describe(reply);
    veskReplyFree(nullptr, reply);
    veskReaderFree(r);
  }
  close(fd);
  return result;
}

}  // namespace veskTest

#endif
