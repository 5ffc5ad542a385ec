// The lobby tests' resolver (see test_resolver.h): getaddrinfo defined in
// the test binary, in front of the C library's.
#include "tests/net/lobby/test_resolver.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

struct Entry {
  std::string address;
  bool held = false;
  int lookups = 0;
  int waiting = 0;
  bool timed_out = false;
};

struct Table {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, Entry> names;
  std::set<std::string> refused;
};

// Names the C library answers from this machine alone: addresses written
// as numbers, and localhost.
bool local_name(const char* name) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, name, &v4) == 1 || inet_pton(AF_INET6, name, &v6) == 1 ||
         std::strcmp(name, "localhost") == 0 || std::strcmp(name, "localhost.") == 0;
}

Table& table() {
  static Table* t = new Table();  // lookups may still run on detached threads at exit
  return *t;
}

using GetaddrinfoFn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetaddrinfoFn libc_getaddrinfo() {
  static const GetaddrinfoFn fn = reinterpret_cast<GetaddrinfoFn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return fn;
}

}  // namespace

extern "C" int getaddrinfo(const char* __restrict name, const char* __restrict service,
                           const addrinfo* __restrict hints, addrinfo** __restrict result) {
  std::string address;
  if (name) {
    Table& t = table();
    std::unique_lock<std::mutex> lock(t.mu);
    auto it = t.names.find(name);
    if (it != t.names.end()) {
      ++it->second.lookups;
      if (it->second.held) {
        ++it->second.waiting;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const std::string key = name;
        const bool answered = t.cv.wait_until(lock, until, [&] {
          auto e = t.names.find(key);
          return e == t.names.end() || !e->second.held;
        });
        it = t.names.find(key);
        if (it != t.names.end()) {
          --it->second.waiting;
          if (!answered) it->second.timed_out = true;
        }
      }
      if (it != t.names.end()) address = it->second.address;
    } else if (!local_name(name)) {
      // No test reaches past this machine: a name nobody mapped (a built-in
      // public server's) is not looked up at all.
      if (t.refused.insert(name).second) std::fprintf(stderr, "test_resolver: no lookup of %s\n", name);
      return EAI_NONAME;
    }
  }
  const GetaddrinfoFn real = libc_getaddrinfo();
  if (!real) return EAI_SYSTEM;
  return real(address.empty() ? name : address.c_str(), service, hints, result);
}

namespace test_resolver {

Mapping::Mapping(const std::string& name, const std::string& address, bool held) : name_(name) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  Entry& e = t.names[name];
  e = Entry{};
  e.address = address;
  e.held = held;
}

Mapping::~Mapping() {
  Table& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    t.names.erase(name_);
  }
  t.cv.notify_all();
}

void Mapping::release() {
  Table& t = table();
  {
    std::lock_guard<std::mutex> lock(t.mu);
    t.names[name_].held = false;
  }
  t.cv.notify_all();
}

int Mapping::lookups() const {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.names.find(name_);
  return it == t.names.end() ? 0 : it->second.lookups;
}

int Mapping::waiting() const {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.names.find(name_);
  return it == t.names.end() ? 0 : it->second.waiting;
}

bool Mapping::timed_out() const {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.names.find(name_);
  return it != t.names.end() && it->second.timed_out;
}

}  // namespace test_resolver
