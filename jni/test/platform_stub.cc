// Test-only stand-in of a platform library that ties sockets to networks
// (libandroid.so's android_setsocknetwork, libnetd_client.so's
// setNetworkForSocket): records the handle and descriptor it was given and
// answers a scripted value. Built twice, once under each library name.
#include <stdint.h>
#include <stdio.h>

namespace {

int g_answer = 0;
int g_calls = 0;
long long g_handle = 0;  // NOLINT: printed with %lld
int g_fd = -1;
char g_state[128];

int Record(long long handle, int fd) {  // NOLINT: printed with %lld
  ++g_calls;
  g_handle = handle;
  g_fd = fd;
  return g_answer;
}

}  // namespace

extern "C" {

#ifdef NORVANE_STUB_ANDROID
int android_setsocknetwork(int64_t network, int fd) { return Record(network, fd); }
#else
int setNetworkForSocket(unsigned net_id, int socket_fd) { return Record(net_id, socket_fd); }
#endif

void norvane_platform_stub_answer(int answer) { g_answer = answer; }

const char* norvane_platform_stub_state() {
  snprintf(g_state, sizeof(g_state), "calls=%d handle=%lld fd=%d", g_calls, g_handle, g_fd);
  return g_state;
}

}  // extern "C"
