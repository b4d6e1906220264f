/*
 * Tries a PulseAudio client connection against a running server that is then stopped, and against
 * socket paths where no server answers properly. PULSE_SERVER leads the client to the chosen
 * socket, so it is set before Open. Waits carry a deadline, and queries to the running server are
 * made with the connection's lock held.
 */
#include "audio/pulse_connection.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "support/pulse_session.h"

namespace {

using std::chrono::milliseconds;
using Clock = PulseConnection::Clock;

Clock::time_point In(milliseconds wait) { return Clock::now() + wait; }

// Call with the connection locked. The result stays empty if no answer comes in time, and answered
// tells the two apart.
std::string DefaultSink(PulseConnection& connection, bool* answered) {
  std::string sink;
  // PulseAudio passes a null info when the request fails, and the name lives only as long as the
  // callback, so it is copied.
  auto onServer = [](pa_context*, const pa_server_info* info, void* data) {
    if (info != nullptr && info->default_sink_name != nullptr) *static_cast<std::string*>(data) = info->default_sink_name;
  };
  *answered = connection.Finish(pa_context_get_server_info(connection.Context(), +onServer, &sink), In(milliseconds(2000)));
  return sink;
}

TEST(PulseConnectionTest, AsksARunningServerAndNoticesWhenItGoes) {
  PulseSession pulse;
  if (!pulse.Ok()) GTEST_SKIP() << pulse.Error();
  pulse.UseForThisProcess();
  PulseConnection connection;
  int lost = 0;  // under the loop's lock
  connection.onLost = [&lost] { ++lost; };
  std::string error;
  ASSERT_TRUE(connection.Open(In(milliseconds(2000)), &error)) << error;
  EXPECT_EQ(error, "");

  // Held to the end of the test, and released before the connection, declared earlier, is
  // destroyed.
  PulseConnection::Locked lock(connection);
  EXPECT_TRUE(connection.Ready());
  bool answered = false;
  EXPECT_EQ(DefaultSink(connection, &answered), "mossgate_null");
  EXPECT_TRUE(answered);
  // A wait for what never comes ends at its deadline.
  EXPECT_FALSE(connection.WaitUntil([] { return false; }, In(milliseconds(50))));

  pulse.StopServer();
  EXPECT_TRUE(connection.WaitUntil([&] { return connection.Lost(); }, In(milliseconds(3000))));
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(connection.Ready());
  // PulseAudio starts no operation on a context that is not ready, so Finish gets a null one and
  // must report no answer.
  DefaultSink(connection, &answered);
  EXPECT_FALSE(answered);
}

// A unix socket where a server would be, which lets clients in and then
// either says nothing or hangs up at once.
class FakeServer {
 public:
  FakeServer(const std::string& path, bool hangUp) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the last byte left alone, so the path stays terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // The kernel completes connections up to the backlog without an accept, so the silent server
    // needs no thread.
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 8) == 0;
    if (ok_ && hangUp) {
      thread_ = std::thread([this] {
        for (int client; (client = accept(fd_, nullptr, nullptr)) >= 0;) close(client);
      });
    }
  }
  ~FakeServer() {
    // Closing comes after the join, or the thread could call accept on a number already reused.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);  // ends the accept
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::thread thread_;
};

struct Unreachable {
  const char* what;
  enum { kNone, kSilent, kHangsUp } server;
  const char* error;  // its beginning
};
// Found by GoogleTest to print the parameter by name.
void PrintTo(const Unreachable& c, std::ostream* out) { *out << c.what; }

class PulseConnectionFailsTest : public ::testing::TestWithParam<Unreachable> {};

TEST_P(PulseConnectionFailsTest, SaysWhyBeforeTheDeadline) {
  const Unreachable& c = GetParam();
  // mkdtemp fills in the X's in place, so this must be a writable array.
  char folder[] = "/tmp/mossgate-connection-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string socketPath = std::string(folder) + "/native";
  std::unique_ptr<FakeServer> server;
  if (c.server != Unreachable::kNone) {
    server = std::make_unique<FakeServer>(socketPath, c.server == Unreachable::kHangsUp);
    ASSERT_TRUE(server->Ok());
  }
  setenv("PULSE_SERVER", ("unix:" + socketPath).c_str(), 1);
  const milliseconds timeout(500);
  const auto start = Clock::now();
  {
    PulseConnection connection;
    std::string error;
    EXPECT_FALSE(connection.Open(start + timeout, &error));
    // Matches at the start only, as a refusal goes on with its reason.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_LT(Clock::now() - start, timeout + milliseconds(1000));
  }
  // The connection is gone by now, so the server ends without a client.
  server.reset();
  std::filesystem::remove_all(folder);
}

// The names become part of the test names, so they hold only letters.
INSTANTIATE_TEST_SUITE_P(
    Servers, PulseConnectionFailsTest,
    ::testing::Values(
        Unreachable{"NoServer", Unreachable::kNone, "no audio server answers (PulseAudio or PipeWire)"},
        Unreachable{"Silent", Unreachable::kSilent, "the audio server does not answer (PulseAudio or PipeWire)"},
        Unreachable{"HangsUp", Unreachable::kHangsUp,
                    "the audio server refused the connection (PulseAudio or PipeWire): "}),
    [](const ::testing::TestParamInfo<Unreachable>& info) { return std::string(info.param.what); });

}  // namespace
