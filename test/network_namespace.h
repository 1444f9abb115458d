// Fresh network namespaces for tests that need interfaces, addresses or
// sysctls of their own, so nothing a test does reaches the machine's real
// networks.
//
// A named namespace (needs root), joined by a thread of the test process;
// every socket and thread that the body creates lives in it:
//
//   std::string why_not;
//   auto netns = test::ScopedNetworkNamespace::Create(&why_not);
//   if (netns == nullptr) GTEST_SKIP() << why_not;
//   ASSERT_TRUE(netns->AddLink("wlan0"));
//   ASSERT_TRUE(netns->Exec("ip addr add 192.168.43.17/24 dev wlan0"));
//   netns->RunInside([&] { ... });
//
// A child process in a namespace of its own (a user and network namespace
// when not root), for code that needs a whole process inside:
//
//   switch (test::RunInChildNetworkNamespace([] { ... gtest checks ... }, &why_not)) {
//     case test::ChildNamespaceResult::kUnavailable: GTEST_SKIP() << why_not;
//     case test::ChildNamespaceResult::kFailed: ADD_FAILURE() << "see the child's output";
//     case test::ChildNamespaceResult::kPassed: break;
//   }
#ifndef TEST_NETWORK_NAMESPACE_H_
#define TEST_NETWORK_NAMESPACE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace test {

class ScopedNetworkNamespace {
 public:
  // A new namespace with its loopback up, or null with the reason in
  // `why_not` when namespaces cannot be made here.
  static std::unique_ptr<ScopedNetworkNamespace> Create(std::string* why_not);
  // Deletes the namespace.
  ~ScopedNetworkNamespace();

  ScopedNetworkNamespace(const ScopedNetworkNamespace&) = delete;
  ScopedNetworkNamespace& operator=(const ScopedNetworkNamespace&) = delete;

  const std::string& name() const { return name_; }

  // Runs `command` with /bin/sh inside the namespace. True when it exits
  // with 0; its standard output and error go to `output` when given.
  bool Exec(const std::string& command, std::string* output = nullptr) const;

  // Adds an interface that carries no traffic and brings it up (unless
  // `up` is false): a dummy link, or an ifb link where this kernel has no
  // dummy driver. The caller picks the name (wlan0, rmnet_data3, ...).
  bool AddLink(const std::string& link_name, bool up = true) const;

  // Runs `body` on a new thread that has entered the namespace, and waits
  // for it.
  void RunInside(const std::function<void()>& body) const;

 private:
  explicit ScopedNetworkNamespace(std::string name) : name_(std::move(name)) {}

  std::string name_;
};

enum class ChildNamespaceResult { kPassed, kFailed, kUnavailable };

// Forks; the child enters a new network namespace (as root) or a new user and
// network namespace (otherwise), brings its loopback up, runs `body` and
// reports whether any check failed. The child prints its own failures.
ChildNamespaceResult RunInChildNetworkNamespace(const std::function<void()>& body,
                                                std::string* why_not);

// Writes `value` to a file such as /proc/sys/net/ipv4/ping_group_range.
bool WriteFile(const std::string& path, const std::string& value);

// Runs `argv` (no shell) and returns its exit status, -1 when it could not
// run; standard output and error go to `output` when given.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace test

#endif  // TEST_NETWORK_NAMESPACE_H_
