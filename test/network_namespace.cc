/*
 * Gives tests a network namespace of their own in one of two ways: a named one made with the ip
 * tool, which a fresh thread joins through setns, or a new one unshared by a forked child, which
 * reports back through a pipe and its exit status. RunProgram runs every ip command for both
 * paths. A ScopedNetworkNamespace exists only after Create has added its namespace, and its
 * destructor deletes it again.
 */
#include "test/network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "gtest/gtest.h"

namespace test {
namespace {

// The child exits with this status only when setup fails. The parent maps it to kUnavailable and
// uses the pipe text as why_not, so a failing body is never taken for a missing feature.
constexpr int kUnavailableExitCode = 77;

}  // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  int pipe_fds[2];
  // Close-on-exec keeps the original pipe ends out of the program, so read sees end of file once
  // the program and its children close the dup2 copies.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    // execvp returns only on failure, so a program that cannot run shows up as status 127, not -1.
    execvp(args[0], args.data());
    // _exit skips atexit handlers and stdio flushing, so output the child inherited in buffers is
    // not written twice.
    _exit(127);
  }
  // Without closing the parent's write end, read would never return 0.
  close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output != nullptr) {
    *output = text;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteFile(const std::string& path, const std::string& value) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool ok = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
  close(fd);
  return ok;
}

std::unique_ptr<ScopedNetworkNamespace> ScopedNetworkNamespace::Create(std::string* why_not) {
  if (geteuid() != 0) {
    *why_not = "named network namespaces need root; this test runs as uid " +
               std::to_string(geteuid());
    return nullptr;
  }
  static std::atomic<int> counter{0};
  std::string name = "norvane_test_" + std::to_string(getpid()) + "_" +
                     std::to_string(counter.fetch_add(1));
  std::string output;
  if (RunProgram({"ip", "netns", "add", name}, &output) != 0) {
    *why_not = "network namespaces are not allowed here (ip netns add: " + output + ")";
    return nullptr;
  }
  // The namespace exists from here on, so the early return below still deletes it through the
  // destructor.
  std::unique_ptr<ScopedNetworkNamespace> netns(new ScopedNetworkNamespace(name));
  if (!netns->Exec("ip link set lo up", &output)) {
    *why_not = "cannot bring up the namespace's loopback: " + output;
    return nullptr;
  }
  return netns;
}

ScopedNetworkNamespace::~ScopedNetworkNamespace() {
  RunProgram({"ip", "netns", "del", name_});
}

bool ScopedNetworkNamespace::Exec(const std::string& command, std::string* output) const {
  return RunProgram({"ip", "netns", "exec", name_, "/bin/sh", "-c", command}, output) == 0;
}

bool ScopedNetworkNamespace::AddLink(const std::string& link_name, bool up) const {
  // The kind that worked last time is tried first: each try costs a process.
  static std::atomic<int> working_kind{0};
  static const char* const kKinds[] = {"dummy", "ifb"};
  const std::string set_up = up ? " && ip link set " + link_name + " up" : "";
  const int first = working_kind.load();
  for (int i = 0; i < 2; ++i) {
    // With working_kind at 1 the tries are (1+0)%2 = 1, ifb, then (1+1)%2 = 0, dummy.
    const int kind = (first + i) % 2;
    if (Exec("ip link add " + link_name + " type " + kKinds[kind] + set_up)) {
      working_kind.store(kind);
      return true;
    }
  }
  return false;
}

void ScopedNetworkNamespace::RunInside(const std::function<void()>& body) const {
  const std::string path = "/var/run/netns/" + name_;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "open " << path << ": " << strerror(errno);
  // body is captured by reference, which holds because join waits for the thread before RunInside
  // returns.
  std::thread thread([fd, &body] {
    // Only this thread (and what it starts) moves into the namespace.
    ASSERT_EQ(setns(fd, CLONE_NEWNET), 0) << "setns: " << strerror(errno);
    // A failed setns returns from the lambda first, so body never runs in the host's namespace.
    body();
  });
  thread.join();
  close(fd);
}

ChildNamespaceResult RunInChildNetworkNamespace(const std::function<void()>& body,
                                                std::string* why_not) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *why_not = std::string("pipe: ") + strerror(errno);
    return ChildNamespaceResult::kUnavailable;
  }
  fflush(stdout);
  fflush(stderr);
  // Read before unsharing: inside the new user namespace, until the maps are written, the child's
  // ids are no longer the outside ones the maps must name.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  const pid_t pid = fork();
  if (pid < 0) {
    *why_not = std::string("fork: ") + strerror(errno);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return ChildNamespaceResult::kUnavailable;
  }
  if (pid == 0) {
    close(pipe_fds[0]);
    auto unavailable = [&](const std::string& reason) {
      ssize_t ignored = write(pipe_fds[1], reason.data(), reason.size());
      (void)ignored;
      _exit(kUnavailableExitCode);
    };
    const int flags = uid == 0 ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET;
    if (unshare(flags) != 0) {
      unavailable(std::string(uid == 0 ? "unshare(CLONE_NEWNET): "
                                       : "unshare(CLONE_NEWUSER | CLONE_NEWNET): ") +
                  strerror(errno));
    }
    // setgroups must say deny before an unprivileged gid_map write is allowed. Each map line is
    // inside id, outside id, count; for example, uid 1000 gives 0 1000 1.
    if (uid != 0) {
      // Map ourselves to root inside, so the namespace's settings are ours.
      if (!WriteFile("/proc/self/setgroups", "deny") ||
          !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        unavailable(std::string("cannot map the user into the new namespace: ") +
                    strerror(errno));
      }
    }
    std::string output;
    if (RunProgram({"ip", "link", "set", "lo", "up"}, &output) != 0) {
      unavailable("cannot bring up the namespace's loopback: " + output);
    }
    body();
    fflush(stdout);
    fflush(stderr);
    // _exit keeps the child from returning into the test runner and running the remaining tests
    // again.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  close(pipe_fds[1]);
  std::string reason;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) {
    reason.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Any other exit status, or death by a signal, counts as failed.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return ChildNamespaceResult::kPassed;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kUnavailableExitCode) {
    *why_not = reason;
    return ChildNamespaceResult::kUnavailable;
  }
  return ChildNamespaceResult::kFailed;
}

}  // namespace test
