/*
 * Keeps the audio of a failed dictation as one WAV file and reads it back for a retry. load checks
 * the format before handing anything out and fills only the audio and its length; the other fields
 * keep their defaults.
 */
#include "dictation/kept_recording.hpp"

#include <system_error>

#include "dictation/audio_wav.hpp"
#include "speech/wav_reader.hpp"
#include "support/file_io.hpp"

namespace orvalquin::kept_recording {

std::filesystem::path path_in(const std::filesystem::path& data_dir) { return data_dir / kFileName; }

Status save(const std::filesystem::path& data_dir, std::string_view wav) {
  return file_io::write_file_atomic(path_in(data_dir), wav, 0600);
}

Result<std::optional<KeptDictation>> load(const std::filesystem::path& data_dir) {
  const auto path = path_in(data_dir);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // exists also answers false when the lookup itself fails, so ec separates that from there
    // being no recording.
    if (ec) return fail(Error(ec.message()).context("cannot look for " + path.string()));
    return std::optional<KeptDictation>{};
  }
  OQ_TRY_ASSIGN(std::string wav, file_io::read_file(path));
  OQ_TRY_ASSIGN_CTX(const wav_reader::Reader reader, wav_reader::Reader::open(wav), path.string());
  const wav_reader::Spec& spec = reader.spec();
  if (spec.channels != 1 || spec.sample_rate != audio_wav::kSampleRate || spec.bits_per_sample != 16 ||
      spec.format != wav_reader::SampleFormat::Int)
    return fail(Error("not a 16 kHz mono 16-bit recording").context(path.string()));
  KeptDictation kept;
  // With one channel, 48000 samples at 16000 Hz give 3000 ms. Multiplying first keeps the part of
  // a second that dividing first would drop.
  kept.duration_ms = reader.sample_count() * 1000 / audio_wav::kSampleRate;
  kept.wav = std::move(wav);
  return std::optional<KeptDictation>(std::move(kept));
}

Status remove(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::remove(path_in(data_dir), ec);
  if (ec) return fail(Error(ec.message()).context("cannot remove " + path_in(data_dir).string()));
  return ok();
}

}  // namespace orvalquin::kept_recording
