#pragma once
// Shared pieces of the lobby tests: the test's own certificate authority
// and a server certificate for 127.0.0.1 (made once per process with the
// openssl tool and trusted through SSL_CERT_FILE), the stand-in lobby
// server, and a fake browser opener first on PATH that logs the URL.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/lobby/psx_lobby_client.h"
#include "tests/net/znet/netns/netns_rig.h"

namespace lobbytest {

inline const std::string& pki_dir() {
  static const std::string dir = [] {
    const std::string d = rig::scratch_dir("lobby-pki");
    const std::string script =
        "set -e; cd '" + d +
        "'; "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Kestralon Test CA' "
        "-keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign; "
        "openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout server.key -out server.csr; "
        "printf 'subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf "
        "-out server.pem";
    rig::run({"sh", "-c", script}, d + "/openssl.log");
    ::setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1);
    return d;
  }();
  return dir;
}

inline std::string standin_path() {
  return std::string(KESTRALON_TEST_SOURCE_DIR) + "/tests/net/lobby/standins/lobby_standin.py";
}

// The stand-in on 127.0.0.1:`port`, over TLS unless `plain`; `extra` are
// its scripting options.
struct Standin {
  rig::Process p;
  Standin(const std::string& log, int port, bool plain, std::vector<std::string> extra)
      : p(args(port, plain, std::move(extra)), log) {
    ready = rig::wait_for([&] { return p.output().find("listening") != std::string::npos; }, 60);
  }
  static std::vector<std::string> args(int port, bool plain, std::vector<std::string> extra) {
    std::vector<std::string> a = {"/usr/bin/python3", standin_path(), "--port", std::to_string(port)};
    if (!plain) {
      a.push_back("--cert");
      a.push_back(pki_dir() + "/server.pem");
      a.push_back("--key");
      a.push_back(pki_dir() + "/server.key");
    }
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  bool ready = false;
};

// A folder with a fake "xdg-open" that appends its arguments to
// opened.log there; put first on PATH.
inline std::string fake_opener(const std::string& dir) {
  const std::string bin = dir + "/bin";
  rig::run({"mkdir", "-p", bin});
  const std::string script = "#!/bin/sh\necho \"$@\" >> '" + dir + "/opened.log'\nexit 0\n";
  FILE* f = std::fopen((bin + "/xdg-open").c_str(), "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  return dir + "/opened.log";
}

// Pumps the lobby client until `done` or `seconds` pass (a safety bound, not
// a timing check), sleeping `step_ms` between passes.
template <typename F>
bool pump_until(F done, double seconds, int step_ms = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  while (std::chrono::steady_clock::now() < until) {
    psx_lobby_pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
  return done();
}

// How often `what` occurs in `text` (overlapping occurrences count).
inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace lobbytest
