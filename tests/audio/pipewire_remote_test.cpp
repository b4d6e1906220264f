#include "audio/pipewire_remote.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::set<std::string> sockets;
bool Exists(const std::string& path) { return sockets.count(path) != 0; }

struct Case {
  const char* pulseServer;
  std::set<std::string> sockets;
  const char* expected;
};

TEST(PipeWireRemote, FoundBesideThePulseAudioSocketOrNotAtAll) {
  const Case cases[] = {
      // The desktop's layout, and a private session's with both in one folder.
      {"unix:/run/user/1000/pulse/native", {"/run/user/1000/pipewire-0"}, "/run/user/1000/pipewire-0"},
      {"/tmp/session/native", {"/tmp/session/pipewire-0"}, "/tmp/session/pipewire-0"},
      // The nearer one wins; the first of a list of servers is the one.
      {"unix:/a/b/native", {"/a/b/pipewire-0", "/a/pipewire-0"}, "/a/b/pipewire-0"},
      {"unix:/a/b/native tcp:elsewhere", {"/a/pipewire-0"}, "/a/pipewire-0"},
      // Not two levels up: that is some other session's.
      {"unix:/a/b/c/native", {"/a/pipewire-0"}, ""},
      // A PulseAudio of its own, a network server, a socket at the root.
      {"unix:/run/user/1000/pulse/native", {}, ""},
      {"tcp:192.0.2.1:4713", {"/pipewire-0"}, ""},
      {"elsewhere", {"/pipewire-0"}, ""},
      {"unix:/native", {"/pipewire-0"}, "/pipewire-0"},
      {"", {"/pipewire-0"}, ""},
  };
  for (const Case& c : cases) {
    sockets = c.sockets;
    EXPECT_EQ(PipeWireRemoteBeside(c.pulseServer, &Exists), c.expected) << c.pulseServer;
  }
}

}  // namespace
