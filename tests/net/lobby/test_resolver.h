#pragma once
// The system resolver as the lobby tests see it. The test binary defines
// getaddrinfo itself, so every name the code under test looks up comes
// here first: a name a test has mapped answers with the address it was
// given, at once or only once the test lets it (a resolver that takes long,
// as a slow name server does). Addresses written as numbers and localhost
// go on to the C library; any other name (a built-in public server's, such
// as the public STUN server a room asks when its lobby names none) is
// answered as unknown without a lookup and named once on standard error,
// so no test reaches past this machine. The lobby driver and the network
// namespace tests carry it too.
#include <string>

namespace test_resolver {

// While it lives, `name` resolves to `address` (dotted IPv4). A held name
// answers no lookup until release() (or, so that a test can fail rather
// than hang, until 20 seconds have passed: timed_out() then says so).
class Mapping {
 public:
  Mapping(const std::string& name, const std::string& address, bool held);
  ~Mapping();
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  // Answers every waiting lookup and every later one at once.
  void release();
  // Lookups of the name begun so far, and those held now.
  int lookups() const;
  int waiting() const;
  // Whether a held lookup ended because its 20 seconds passed.
  bool timed_out() const;

 private:
  std::string name_;
};

}  // namespace test_resolver
