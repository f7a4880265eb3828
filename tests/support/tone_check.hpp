#pragma once
// Judging a recorded test tone the way real-time audio on a loaded machine
// delivers it: a blocked callback thread or a late sound server loses a block
// now and then, which shifts the phase and dents the amplitude of a fit over the
// whole stretch. The tone is fitted window by window (each window holds whole
// periods, with its own phase), and the judgement reports the typical window and
// how many windows a dropout spoiled, so a test can bound those separately.

#include <cstddef>
#include <span>
#include <string>

namespace orvalquin::testing {

struct ToneJudgement {
  double amplitude = 0.0;  // median over the windows, of the component at the tone's frequency
  double residual = 0.0;   // median over the windows, RMS of everything else
  std::size_t windows = 0;
  std::size_t spoiled = 0;  // windows whose fit is off (a dropout, a glitch)
  std::string spoiled_at;   // "window 3: amplitude 0.21 residual 0.30; …", for the failure message
  // The typical window holds the tone, and dropouts spoiled fewer than half the
  // windows: a machine with every core busy can starve the sound server for tens
  // of milliseconds, while a wrong format or conversion spoils every window.
  [[nodiscard]] bool holds(double expected_amplitude) const;
};

// Windows of about 10 ms of whole periods of `frequency` at `rate`. A window is
// spoiled when its amplitude is more than a tenth off `expected_amplitude` or its
// residual exceeds a tenth of it.
std::string to_string(const ToneJudgement& judgement);

ToneJudgement judge_tone(std::span<const float> samples, double frequency, double rate, double expected_amplitude);

}  // namespace orvalquin::testing
