/*
 * Compiles an embedded C program against libnice at test time and checks that libnice is present.
 * Interop tests can then run a real peer as a child process without the build depending on the
 * library.
 */
#include "p2p/base/nice_peer_for_testing.h"

#include <fstream>

#include "test/run_command.h"

namespace rtcmedia {
namespace {

// This is the peer's program. main exits with 2 on a wrong argument count, 3 if gathering fails
// and 4 with no local candidate, and its CRED line reports only the first local candidate. A first
// stdin watch ignores lines until GO, then installs the command watch and returns FALSE to remove
// itself. Each printed line is flushed at once so the parent sees it through the pipe, and CAND
// also prints ADDED with libnice's count of accepted candidates. End of input or 40 seconds quits
// the main loop.
constexpr char kNicePeerSource[] = R"(
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <nice/agent.h>

static GMainLoop* loop;
static NiceAgent* agent;
static guint stream;
static const char* our_ufrag;
static const char* our_pwd;

static gboolean quit(gpointer data) { g_main_loop_quit(loop); return FALSE; }

static void on_state(NiceAgent* a, guint s, guint c, guint state, gpointer d) {
  printf("STATE %u\n", state);
  if (state == NICE_COMPONENT_STATE_READY) {
    NiceCandidate* local = NULL;
    NiceCandidate* remote = NULL;
    if (nice_agent_get_selected_pair(a, s, c, &local, &remote)) {
      char ip[NICE_ADDRESS_STRING_LEN];
      nice_address_to_string(&remote->addr, ip);
      printf("READY %s %u\n", ip, nice_address_get_port(&remote->addr));
    }
  } else if (state == NICE_COMPONENT_STATE_FAILED) {
    printf("FAILED\n");
  }
  fflush(stdout);
}

static void on_recv(NiceAgent* a, guint s, guint c, guint len, gchar* buf, gpointer d) {
  printf("DATA %.*s\n", (int)len, buf);
  fflush(stdout);
  char reply[256];
  int n = snprintf(reply, sizeof(reply), "echo:%.*s", (int)len, buf);
  nice_agent_send(a, s, c, n, reply);
}

static void add_remote(unsigned port, guint32 priority) {
  NiceCandidate* c = nice_candidate_new(NICE_CANDIDATE_TYPE_HOST);
  c->component_id = 1;
  c->stream_id = stream;
  c->transport = NICE_CANDIDATE_TRANSPORT_UDP;
  nice_address_set_from_string(&c->addr, "127.0.0.1");
  nice_address_set_port(&c->addr, port);
  c->priority = priority;
  strncpy(c->foundation, "1", NICE_CANDIDATE_MAX_FOUNDATION - 1);
  GSList* remotes = g_slist_append(NULL, c);
  int added = nice_agent_set_remote_candidates(agent, stream, 1, remotes);
  printf("ADDED %d\n", added);
  fflush(stdout);
  g_slist_free_full(remotes, (GDestroyNotify)nice_candidate_free);
}

static gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
  gchar* line = NULL;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, NULL, NULL);
  if (status != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return FALSE;
  }
  char word[16] = "";
  char a[257] = "";
  char b[257] = "";
  sscanf(line, "%15s %256s %256s", word, a, b);
  if (strcmp(word, "CAND") == 0) {
    add_remote((unsigned)atoi(a), (guint32)strtoul(b, NULL, 10));
  } else if (strcmp(word, "DONE") == 0) {
    nice_agent_peer_candidate_gathering_done(agent, stream);
  } else if (strcmp(word, "RESTART") == 0) {
    nice_agent_restart_stream(agent, stream);
    gchar* ufrag = NULL;
    gchar* pwd = NULL;
    nice_agent_get_local_credentials(agent, stream, &ufrag, &pwd);
    nice_agent_set_remote_credentials(agent, stream, a, b);
    printf("RESTARTED %s %s\n", ufrag, pwd);
    fflush(stdout);
    g_free(ufrag);
    g_free(pwd);
  }
  g_free(line);
  return TRUE;
}

static guint32 first_priority;
static unsigned first_port;

static gboolean on_first_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
  gchar* line = NULL;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, NULL, NULL) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return FALSE;
  }
  if (strncmp(line, "GO", 2) == 0) {
    nice_agent_set_remote_credentials(agent, stream, our_ufrag, our_pwd);
    if (first_port != 0) add_remote(first_port, first_priority);
    g_io_add_watch(channel, G_IO_IN | G_IO_HUP, on_stdin, NULL);
    g_free(line);
    return FALSE;
  }
  g_free(line);
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) return 2;
  our_ufrag = argv[2];
  our_pwd = argv[3];
  first_port = (unsigned)atoi(argv[4]);
  first_priority = (guint32)strtoul(argv[5], NULL, 10);
  NiceAgentOption options = 0;
  if (argc == 7 && strstr(argv[6], "regular") != NULL) {
    options |= NICE_AGENT_OPTION_REGULAR_NOMINATION;
  }
  if (argc == 7 && strstr(argv[6], "trickle") != NULL) options |= NICE_AGENT_OPTION_ICE_TRICKLE;
  loop = g_main_loop_new(NULL, FALSE);
  agent = nice_agent_new_full(g_main_loop_get_context(loop), NICE_COMPATIBILITY_RFC5245, options);
  g_object_set(agent, "upnp", FALSE, "controlling-mode", atoi(argv[1]) ? TRUE : FALSE,
               "ice-tcp", FALSE, NULL);
  g_signal_connect(agent, "component-state-changed", G_CALLBACK(on_state), NULL);
  NiceAddress base;
  nice_address_init(&base);
  nice_address_set_from_string(&base, "127.0.0.1");
  nice_agent_add_local_address(agent, &base);
  stream = nice_agent_add_stream(agent, 1);
  nice_agent_attach_recv(agent, stream, 1, g_main_loop_get_context(loop), on_recv, NULL);
  if (!nice_agent_gather_candidates(agent, stream)) return 3;
  gchar* ufrag = NULL;
  gchar* pwd = NULL;
  nice_agent_get_local_credentials(agent, stream, &ufrag, &pwd);
  GSList* locals = nice_agent_get_local_candidates(agent, stream, 1);
  if (locals == NULL) return 4;
  NiceCandidate* mine = (NiceCandidate*)locals->data;
  printf("CRED %s %s PORT %u PRIO %u\n", ufrag, pwd, nice_address_get_port(&mine->addr),
         mine->priority);
  fflush(stdout);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_first_stdin, NULL);
  g_timeout_add_seconds(40, quit, NULL);
  g_main_loop_run(loop);
  return 0;
}
)";

}  // namespace

// pkg-config exits with 0 only when it finds the nice package. `why` is written only on the false
// path, and the command's output is not used.
bool NicePeerAvailable(std::string* why) {
  if (test::RunCommand("pkg-config --exists nice").exit_status == 0) return true;
  *why = "libnice-dev is not installed (scripts/install-deps.sh)";
  return false;
}

// The binary path is stored before compiling, so *binary is set even when the build fails; callers
// should read it only on true.
bool BuildNicePeer(const std::string& dir, std::string* binary, std::string* error) {
  const std::string source = dir + "/nice_peer.c";
  {
    // The inner scope destroys the ofstream, which closes and flushes the file before cc reads it.
    std::ofstream out(source);
    out << kNicePeerSource;
    // Checked while the stream is still open, this catches a file that could not be opened or
    // written.
    if (!out) {
      *error = "cannot write " + source;
      return false;
    }
  }
  *binary = dir + "/nice_peer";
  // Paths are shell-quoted, but the pkg-config substitution is left for the shell to expand into
  // libnice's compile and link flags. 2>&1 folds compiler errors into the output returned in
  // *error.
  const test::CommandResult build =
      test::RunCommand("cc -o " + test::ShellQuoted(*binary) + " " + test::ShellQuoted(source) +
                       " $(pkg-config --cflags --libs nice) 2>&1");
  if (build.exit_status != 0) {
    *error = build.output;
    return false;
  }
  return true;
}

}  // namespace rtcmedia
