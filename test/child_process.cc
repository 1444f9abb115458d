/*
 * Runs an outside program as a child in its own process group, with its standard output and error
 * going to a file and its standard input coming from a pipe held here. Signal and Stop reach the
 * whole group through its negated id. Exited only polls and Stop alone reaps, so the group id
 * stays reserved until the last signal is sent. Output rereads the file on each call, and Printed
 * and WordAfter search that text.
 */
#include "test/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace test {

ChildProcess::ChildProcess(const std::string& output_path, const std::vector<std::string>& argv)
    : output_path_(output_path) {
  if (argv.empty()) return;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int stdin_pipe[2];
  if (out < 0) return;
  if (pipe2(stdin_pipe, O_CLOEXEC) != 0) {
    close(out);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The child gets its own group, so kill(-pid) reaches it and any helpers it forks. The dup2
    // copies carry no O_CLOEXEC, so they survive exec while the originals close. Exit code 127
    // marks a program that execvp could not run.
    setpgid(0, 0);
    dup2(stdin_pipe[0], 0);
    dup2(out, 1);
    dup2(out, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid_ > 0) setpgid(pid_, pid_);  // also here, so Signal works at once
  close(out);
  close(stdin_pipe[0]);
  stdin_ = stdin_pipe[1];
}

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Exited() {
  if (pid_ <= 0 || exited_) return true;
  // Not reaped yet (WNOWAIT): while the child stays a zombie its id, and so
  // its process group's id, cannot be given to another process, so Stop can
  // still signal the group safely.
  siginfo_t info;
  memset(&info, 0, sizeof(info));
  // With WNOHANG and no child exited yet, waitid returns 0 and leaves si_pid zero, which is why
  // info is cleared and si_pid is compared.
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == pid_) {
    exited_ = true;
  }
  return exited_;
}

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) kill(-pid_, signal);
}

void ChildProcess::Stop() {
  if (stdin_ >= 0) {
    close(stdin_);
    stdin_ = -1;
  }
  if (pid_ <= 0) return;
  // Helpers the child forked share its group and may outlive it: the group
  // is signalled even when the child itself has ended (it is reaped only
  // after the last signal, see Exited).
  kill(-pid_, SIGCONT);
  kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!Exited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Sent whether or not the child has ended, to end helpers that ignored SIGTERM; waitpid then
  // reaps the child.
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  exited_ = true;
  pid_ = -1;
}

void ChildProcess::Type(const std::string& text) {
  if (stdin_ < 0) return;
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(stdin_, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

std::string ChildProcess::Output() const {
  std::ifstream file(output_path_, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool ChildProcess::Printed(const std::string& text) const {
  return Output().find(text) != std::string::npos;
}

std::string ChildProcess::WordAfter(const std::string& prefix) const {
  const std::string output = Output();
  size_t start = output.find(prefix);
  if (start == std::string::npos) return "";
  start += prefix.size();
  const size_t end = output.find_first_of(" \r\n", start);
  // Example: prefix "ACCEPT " in "ACCEPT 4433\n" gives "4433". While the output still ends at
  // "ACCEPT 44", no separator follows and "" comes back, so a poller never sees a partial word.
  if (end == std::string::npos) return "";
  return output.substr(start, end - start);
}

int PickFreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = -1;
  // Binding port 0 makes the kernel pick a free ephemeral port, which getsockname reads back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool TcpPortAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

bool UdpPortBound(int port) {
  std::ifstream table("/proc/net/udp");
  char needle[8];
  // The port as four uppercase hex digits after a colon, as the table prints ports: 5004 gives
  // ":138C ".
  snprintf(needle, sizeof(needle), ":%04X ", port);
  std::string line;
  while (std::getline(table, line)) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace test
