// What the PulseAudio server says of itself and of the sink the built-in
// synthesizer's stream will play on, asked once before the engine is made.
#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <cstring>

#include "audio/pulse_connection.h"
#include "midi/synth/audio_output.h"

PulseSinkInfo QueryPulseSink(std::chrono::milliseconds timeout) {
  const auto deadline = PulseConnection::Clock::now() + timeout;
  PulseSinkInfo info;
  PulseConnection connection;
  if (!connection.Open(deadline, nullptr)) return info;
  PulseConnection::Locked lock(connection);
  auto onServer = [](pa_context*, const pa_server_info* server, void* data) {
    // PipeWire's server names itself "PulseAudio (on PipeWire x.y.z)".
    if (server != nullptr && server->server_name != nullptr) {
      static_cast<PulseSinkInfo*>(data)->pipeWire = std::strstr(server->server_name, "PipeWire") != nullptr;
    }
  };
  auto onSink = [](pa_context*, const pa_sink_info* sink, int eol, void* data) {
    auto* result = static_cast<PulseSinkInfo*>(data);
    if (eol == 0 && sink != nullptr && result->sampleRate == 0) result->sampleRate = sink->sample_spec.rate;
  };
  // The sink the stream will play on: the client's chosen one, else the server's default.
  const char* sink = std::getenv("PULSE_SINK");
  // Both asked at once, so the two answers take one round trip.
  pa_operation* sinkOp = pa_context_get_sink_info_by_name(
      connection.Context(), sink != nullptr && *sink != '\0' ? sink : "@DEFAULT_SINK@", +onSink, &info);
  pa_operation* serverOp = pa_context_get_server_info(connection.Context(), +onServer, &info);
  connection.Finish(sinkOp, deadline);
  connection.Finish(serverOp, deadline);
  return info;
}
