#pragma once
// The second Link peer of the tests: tests/link/link_peer, another process,
// talked to over its stdin and stdout. Only inside scripts/private-net.sh.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

class PeerProcess {
 public:
  explicit PeerProcess(const char* program) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      execl(program, program, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in_ = fdopen(toChild[1], "w");
    out_ = fdopen(fromChild[0], "r");
  }
  ~PeerProcess() { End(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // End of input ends it, leaving the session as a peer that quits does.
  void End() {
    if (pid_ < 0) return;
    fclose(in_);
    fclose(out_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  std::string Ask(const std::string& command) {
    std::fprintf(in_, "%s\n", command.c_str());
    std::fflush(in_);
    char line[256] = "";
    if (std::fgets(line, sizeof line, out_) == nullptr) return "";
    return line;
  }
  int Peers() { return std::atoi(Ask("peers").c_str()); }
  // The session's tempo and beat at `ns`, as this peer sees them.
  bool ForceBeatAt(double beat, std::int64_t ns) {
    char command[96];
    std::snprintf(command, sizeof command, "force %.9f %lld", beat, static_cast<long long>(ns));
    return Ask(command) == "ok\n";
  }
  std::pair<double, double> TempoAndBeatAt(std::int64_t ns) {
    std::istringstream answer(Ask("beat " + std::to_string(ns)));
    std::pair<double, double> result{0, 0};
    answer >> result.first >> result.second;
    return result;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};
