#include "platform/linux/sound_server_probe.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

namespace orvalquin::linux_desktop {
namespace {

struct SourceCount {
  int sources = 0;
  bool listed = false;
};

// libpulse calls this once per source, then once more with eol set.
void count_source(pa_context* /*context*/, const pa_source_info* info, int eol, void* data) {
  auto* count = static_cast<SourceCount*>(data);
  if (eol != 0) {
    count->listed = true;
    return;
  }
  if (info != nullptr) ++count->sources;
}

CaptureAccess from_errno(int error) {
  return error == PA_ERR_ACCESS || error == PA_ERR_AUTHKEY ? CaptureAccess::Refused : CaptureAccess::NoServer;
}

// One connection on a loop of its own, freed on every way out.
class Probe {
 public:
  Probe() : loop_(pa_mainloop_new()) {
    if (loop_ != nullptr) context_ = pa_context_new(pa_mainloop_get_api(loop_), "Orvalquin");
  }
  ~Probe() {
    if (operation_ != nullptr) pa_operation_unref(operation_);
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  CaptureAccess run(std::chrono::milliseconds timeout) {
    if (context_ == nullptr) return CaptureAccess::NoServer;
    // A server that is not running is not started for a question.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return from_errno(pa_context_errno(context_));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return from_errno(pa_context_errno(context_));
      if (state == PA_CONTEXT_READY && operation_ == nullptr) {
        operation_ = pa_context_get_source_info_list(context_, count_source, &count_);
        if (operation_ == nullptr) return from_errno(pa_context_errno(context_));
      }
      if (count_.listed) return count_.sources > 0 ? CaptureAccess::Available : CaptureAccess::NoSource;
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return CaptureAccess::NoServer;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0)
        return CaptureAccess::NoServer;
    }
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_operation* operation_ = nullptr;
  SourceCount count_;
};

}  // namespace

std::string_view to_string(CaptureAccess access) {
  switch (access) {
    case CaptureAccess::Available:
      return "a capture source is available";
    case CaptureAccess::NoSource:
      return "the sound server offers no capture source";
    case CaptureAccess::Refused:
      return "the sound server refused access";
    case CaptureAccess::NoServer:
      return "no sound server answered";
  }
  return "unknown";
}

CaptureAccess probe_capture_access(std::chrono::milliseconds timeout) { return Probe().run(timeout); }

}  // namespace orvalquin::linux_desktop
