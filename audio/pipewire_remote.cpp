/*
 * Cuts the first entry of a server list down to a socket path, then walks up its folders, touching
 * the file system only through the `exists` callback; the environment entry point passes a
 * stat-based socket test.
 */
#include "audio/pipewire_remote.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

bool IsSocket(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string Parent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string PipeWireRemoteBeside(const std::string& pulseServer, bool (*exists)(const std::string& path)) {
  // A list of servers is tried in order by libpulse: the first is the one.
  std::string server = pulseServer.substr(0, pulseServer.find_first_of(" \t"));
  if (server.rfind("unix:", 0) == 0) server.erase(0, 5);
  // A "tcp:" address or bare host name ends here, as does a value with a leading blank, whose
  // first entry is empty.
  if (server.empty() || server[0] != '/') return {};
  std::string folder = Parent(server);
  // For unix:/run/user/1000/pulse/native this tries /run/user/1000/pulse/pipewire-0, then
  // /run/user/1000/pipewire-0.
  for (int level = 0; level < 2; ++level) {
    const std::string candidate = (folder == "/" ? "" : folder) + "/pipewire-0";
    if (exists(candidate)) return candidate;
    // Parent("/") is "/" again, so another round would only repeat the same candidate.
    if (folder == "/") break;
    folder = Parent(folder);
  }
  return {};
}

std::string PipeWireRemoteBesidePulseServer() {
  const char* server = std::getenv("PULSE_SERVER");
  if (server == nullptr || *server == '\0') return {};
  return PipeWireRemoteBeside(server, &IsSocket);
}
