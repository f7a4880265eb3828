/*
 * Turns one recording into text by running it through a chain of steps: transcription, clean-up,
 * transform, translation, a length check and the text rules, then injection. Each language-model
 * step starts from the text of the step before and keeps that text when it fails, so after a
 * successful transcription such a failure costs polish but not the words. Only transcription
 * failures take another path, which stores the recording for a retry. Cancellation is checked
 * between the steps, and the settings are read once near the start, so a change made midway does
 * not affect a running dictation.
 */
#include "dictation/pipeline.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/settings.hpp"
#include "dictation/dictation.hpp"
#include "dictation/injection_step.hpp"
#include "platform/event_names.hpp"
#include "support/log.hpp"
#include "support/unicode.hpp"
#include "text/text_rules.hpp"

namespace orvalquin::dictation {
namespace {

namespace ev = events;
using Clock = std::chrono::steady_clock;

// What a call to the hosted backend needs, gathered once per run. The shared pointer keeps the
// client alive for the whole run.
struct CloudCreds {
  std::string backend_url;
  std::string token;
  std::shared_ptr<http::Client> client;
};

long long millis_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The overlay shows the outermost message: a backend failure's sentence, with its detail behind it for the log.
Error to_error(const TranscribeError& error) { return error.to_error(); }

// A language model that answers with nothing has not done its job: the step then
// keeps its input, exactly as after a failed call.
Result<std::string> non_blank(Result<std::string> result) {
  // Only a success is inspected; an error passes through with its own message. A reply of spaces
  // or line breaks counts as blank.
  if (result && unicode::trim(*result).empty()) return fail("the language model returned no text");
  return result;
}

// Reduces a local result to its text, so that local and cloud steps can share non_blank.
Result<std::string> text_of(Result<cleanup_local::LocalCleanupResult> result) {
  if (!result) return std::unexpected(std::move(result).error());
  return std::move(result->text);
}

std::string describe(const std::optional<std::string>& value) { return value ? *value : std::string("none"); }

std::string describe(const std::optional<context::FrontmostApp>& target) {
  if (!target) return "none";
  return fmt::format("pid={} bundle={}", target->pid, describe(target->bundle_id));
}

// The check is a replaceable callable that may be unset; unset counts as no model, where calling
// it would throw.
bool ai_model_present(const LocalSteps& local, const std::filesystem::path& app_data) {
  return local.ai_model_present && local.ai_model_present(app_data);
}

// The preflight call's token, if it came in time: from the slot, or from the
// call itself when it settles within the short wait.
std::optional<std::string> preflight_token(PipelineInput& in, const PipelineTimings& timings,
                                           const std::stop_token& stop) {
  // A token already in the slot makes the rest of the call pointless, so the task is told to stop
  // and no time is spent waiting.
  if (auto token = in.preflight_slot ? in.preflight_slot->load() : std::nullopt) {
    if (in.preflight_task) in.preflight_task->abort();
    return token;
  }
  if (!in.preflight_task) return std::nullopt;
  // Waits at most 250 ms by default. A call that settles without a token is a success holding an
  // empty optional, so it returns from the next line and is not logged as a failure.
  auto outcome = in.preflight_task->wait_for(timings.preflight_wait, stop);
  if (outcome) return std::move(*outcome);
  if (outcome.error() == runtime::RecvError::TimedOut) {
    log::debug(kLogTarget, "{}", kPreflightUnsettledLine);
  } else {
    log::debug(kLogTarget, "preflight task join error: {}", runtime::to_string(outcome.error()));
  }
  return std::nullopt;
}

// After a 401: the user interface refreshes the session and hands the new token
// over; one retry with it, without the preflight token of the old session.
Transcription refresh_and_retry(DictationEngine& engine, const http::Client& client, TranscribeJob& job,
                                const std::stop_token& stop) {
  const PipelineTimings& timings = engine.timings().pipeline;
  log::info(kLogTarget, "transcribe got 401 — requesting session refresh and retrying");
  engine.emit(ev::kAuthRefreshNeeded, nullptr);
  const auto state = engine.app_state();
  if (!state) return std::unexpected(TranscribeError::unauthorized());
  const auto deadline = Clock::now() + timings.refresh_wait;
  while (true) {
    // Only a token that differs from the rejected one ends the wait, since sending the same one
    // again would just earn another 401. The look comes before the deadline test, so a token that
    // arrives during the last sleep is still used. With the defaults of 5000 ms and 100 ms there
    // are about 50 looks.
    if (auto token = state->auth_token.get(); token && *token != job.auth_token) {
      job.auth_token = std::move(*token);
      break;
    }
    if (Clock::now() >= deadline) {
      log::warn(kLogTarget, "{}", kRefreshTimedOutLine);
      return std::unexpected(TranscribeError::unauthorized());
    }
    // The sleep reports false when it is cut short by a stop request; the caller then gets the
    // same unauthorized error as after a timeout.
    if (!runtime::sleep_for(timings.refresh_poll, stop)) return std::unexpected(TranscribeError::unauthorized());
  }
  job.preflight_token.reset();
  return transcription::transcribe_job(client, job, stop, timings.transcription);
}

// A transcription that failed (the backend unreachable or failing, an unreadable
// reply, no answer in time, the on-device model missing or failing) loses no
// speech: the recording is kept, and the overlay keeps the error with an offer to
// try again until the user acts or dictates anew.
Result<bool> transcription_failed(DictationEngine& engine, const PipelineInput& in, std::string wav, Error error,
                                  const std::stop_token& stop) {
  // Cancelled: the user let this dictation go.
  if (cancelled(in.cancel, stop)) return false;
  // A spoken instruction belongs to a menu that is gone by the time anyone could retry it.
  if (in.capture_only) return fail(std::move(error));
  // From here on the recording is handed to the engine, so the steps above that return early must
  // stay ahead of it.
  log::error(kLogTarget, "transcription failed, keeping the recording for another try: {}", error);
  kept_recording::KeptDictation kept;
  kept.wav = std::move(wav);
  kept.duration_ms = in.duration_ms;
  kept.target_app = in.target_app;
  kept.screen_context = in.screen_context;
  // A retry keeps the transform chosen for the original dictation. A first attempt takes it from
  // the engine, which also empties it there, so the next dictation does not inherit it.
  kept.pending_transform = in.retry ? in.retry->pending_transform : engine.take_pending_transform();
  // Stored before the state is emitted, so the recording is already there when the overlay offers
  // another try. Returning true then keeps the caller from replacing that offer with `idle`.
  engine.keep_failed(std::move(kept));
  engine.emit_state(DictationState::retryable_error(error.message()));
  return true;
}

}  // namespace

Result<PreflightTask> PreflightTask::spawn(http::Client client, std::string backend_url, std::string access_token,
                                           std::shared_ptr<preflight::TokenSlot> slot, preflight::Timings timings) {
  auto [tx, rx] = runtime::one_slot<std::optional<std::string>>();
  auto sender = std::make_shared<runtime::Sender<std::optional<std::string>>>(std::move(tx));
  OQ_TRY_ASSIGN(runtime::Task task,
                runtime::spawn("oq-preflight", [client = std::move(client), url = std::move(backend_url),
                                                token = std::move(access_token), slot = std::move(slot), timings,
                                                sender](std::stop_token stop) {
                  // The slot and the channel carry the same outcome: the slot serves a pipeline
                  // that arrives after the call has settled, the channel one that has to wait for
                  // it.
                  auto outcome = preflight::run(client, url, token, slot, stop, timings);
                  if (!stop.stop_requested()) sender->send(std::move(outcome));
                }));
  return PreflightTask(std::move(task), std::move(rx));
}

std::expected<std::optional<std::string>, runtime::RecvError> PreflightTask::wait_for(std::chrono::nanoseconds limit,
                                                                                      std::stop_token stop) {
  return outcome_.recv_for(limit, std::move(stop));
}

std::optional<std::string> app_context_text(const std::optional<context::FrontmostApp>& target,
                                            const std::optional<context::ScreenContext>& screen) {
  std::vector<std::string> lines;
  const auto add = [&](std::string_view label, const std::optional<std::string>& value) {
    // Unknown and empty values leave no line at all, so the model never sees a label with nothing
    // behind it.
    if (value && !value->empty()) lines.push_back(fmt::format("{}: {}", label, *value));
  };
  if (target) add("App", target->bundle_id);
  if (screen) {
    add("Window", screen->window_title);
    add("Selected text", screen->selected_text);
    add("Text field content", screen->field_text);
  }
  if (lines.empty()) return std::nullopt;
  // A bundle id `com.example.mail` and a window title `Inbox` give the two lines `App:
  // com.example.mail` and `Window: Inbox`.
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// The floor rules up to 200 characters: 150 would give 750 and is raised to 1000, while 300 gives
// 1500. Short dictations thus keep room for a snappy phrase to grow.
std::size_t ai_output_cap(std::size_t raw_chars) { return std::max<std::size_t>(raw_chars * 5, 1000); }

// Without `retry` the input must hold a recorder, as it is dereferenced unchecked. The bool says
// who owns the overlay afterwards, not whether text was inserted: an empty transcript and a
// cancelled run both return false.
Result<bool> process(DictationEngine& engine, PipelineInput in, std::stop_token stop) {
  platform::Platform& app = engine.app();
  const PipelineTimings& timings = engine.timings().pipeline;
  const LocalSteps& local = engine.local_steps();

  std::string wav;
  if (in.retry) {
    // Copied, not moved: the kept dictation is shared and const, and it must still hold its audio
    // if this try fails as well.
    wav = in.retry->wav;
  } else {
    OQ_TRY_ASSIGN(const std::vector<std::uint8_t> wav_bytes, std::move(*in.recorder).stop_into_wav());
    wav.assign(wav_bytes.begin(), wav_bytes.end());
  }
  // Stopping only moved from the recorder; the reset destroys it now, before the slow steps,
  // instead of at the end of the run.
  in.recorder.reset();

  const Settings settings = engine.settings().get();
  if (cancelled(in.cancel, stop)) return false;
  const bool use_local = settings.transcribe_engine == TranscribeEngine::Local;

  OQ_TRY_ASSIGN_CTX(const std::filesystem::path app_data, app.paths.data_dir(), "app data dir");

  // Stays empty in local mode when nobody is signed in, which is allowed there. In cloud mode the
  // checks below return first, so later cloud branches may dereference it without a test.
  std::optional<CloudCreds> creds;
  {
    const auto state = engine.app_state();
    if (!use_local && !state) return fail("AppState not available");
    if (state && state->http_client) {
      if (auto token = state->auth_token.get())
        creds = CloudCreds{state->backend_url, std::move(*token), state->http_client};
    }
    if (!use_local && !creds) return fail("No access token — user not signed in");
  }

  const auto started = Clock::now();
  TranscribeResult transcript;
  if (use_local) {
    // The preflight token is used only by the cloud request, so a local run has no need to let the
    // call finish.
    if (in.preflight_task) in.preflight_task->abort();
    if (!local.speech_model_present || !local.speech_model_present(app_data)) {
      log::warn(kLogTarget, "{}", kSpeechModelMissingLine);
      // A missing model is treated like any failed transcription, so the speech survives until the
      // model has been downloaded and the user tries again.
      return transcription_failed(engine, in, std::move(wav), Error(std::string(kSpeechModelMissing)), stop);
    }
    log::info(kLogTarget, "transcribing locally (whisper.cpp)");
    auto result =
        local.transcribe(local.speech_model_path(app_data), wav, settings.language, settings.custom_vocabulary, stop);
    if (!result) return transcription_failed(engine, in, std::move(wav), to_error(result.error()), stop);
    transcript = std::move(*result);
  } else {
    // The audio moves into the job, leaving `wav` without it from here on. The members are
    // initialised in the order written, so the possible wait for the preflight token comes last.
    TranscribeJob job{std::move(wav),    creds->backend_url,
                      creds->token,      settings.custom_vocabulary,
                      settings.language, preflight_token(in, timings, stop)};
    log::info(kLogTarget, "transcribing via cloud proxy");
    auto result = transcription::transcribe_job(*creds->client, job, stop, timings.transcription);
    // Only a 401 earns a second attempt, and only one: whatever the retry returns, even another
    // 401, replaces the first result.
    if (!result && result.error().is_unauthorized()) result = refresh_and_retry(engine, *creds->client, job, stop);
    // The recording is taken back out of the job, which has owned it since it was built.
    if (!result) return transcription_failed(engine, in, std::move(job.wav), to_error(result.error()), stop);
    transcript = std::move(*result);
  }
  // Transcribed at last: the kept recording has served its purpose.
  if (in.retry) engine.forget_kept(in.retry->serial);
  log::info(kLogTarget, "transcribe finished in {} ms ({})", millis_since(started), use_local ? "local" : "cloud");

  // A reference into `transcript`, which must therefore stay unchanged. The untouched transcript
  // is needed again as the fallback for overlong output and for the injection step.
  const std::string& raw = transcript.text;
  // Counted in code points, not bytes, so that the cap below treats scripts alike: `é` takes two
  // bytes in UTF-8 but counts as one.
  const std::size_t raw_chars = unicode::code_point_count(raw);
  log::info(kLogTarget, "transcription complete: {} chars, language={}, target_app={}", raw_chars,
            describe(transcript.detected_language), describe(in.target_app));
  const std::string_view trimmed = unicode::trim(raw);
  if (trimmed.empty()) {
    log::warn(kLogTarget, "{}", kEmptyTranscriptLine);
    return false;
  }
  if (cancelled(in.cancel, stop)) return false;

  // A captured prompt leaves here as trimmed text: no clean-up, text rules or injection, and the
  // engine's pending transform stays where it is.
  if (in.capture_only) {
    log::info(kLogTarget, "capture-only transcript: {} chars → dictation://prompt-capture-transcript",
              unicode::code_point_count(trimmed));
    engine.emit(ev::kPromptCaptureTranscript, std::string(trimmed));
    return false;
  }

  const std::optional<std::string> app_context = app_context_text(in.target_app, in.screen_context);

  // Clean-up.
  std::string cleaned = raw;
  if (settings.ai_cleanup) {
    if (use_local) {
      if (!ai_model_present(local, app_data)) {
        log::debug(kLogTarget, "{}", kNoCleanupModelLine);
      } else {
        if (cancelled(in.cancel, stop)) return false;
        // The raw transcript is sent out before the model starts, so there is text to show while
        // it works.
        engine.emit(ev::kDictationPartial, raw);
        engine.emit_state(DictationState::cleaning());
        const auto cleanup_started = Clock::now();
        // This call is given no stop token, so a cancel that arrives during it takes effect only
        // at the check after the clean-up block.
        auto result = non_blank(
            text_of(local.cleanup(local.ai_model_path(app_data), raw, app_context, settings.custom_vocabulary)));
        if (result) {
          log::info(kLogTarget, "local AI cleanup completed in {} ms", millis_since(cleanup_started));
          cleaned = std::move(*result);
        } else {
          log::warn(kLogTarget, kLocalCleanupFailedLine, result.error());
        }
      }
    } else {
      if (cancelled(in.cancel, stop)) return false;
      engine.emit(ev::kDictationPartial, raw);
      engine.emit_state(DictationState::cleaning());
      auto result = non_blank(ai::cleanup(*creds->client, creds->backend_url, creds->token, raw, app_context,
                                          settings.custom_vocabulary, stop, timings.ai));
      if (result) {
        cleaned = std::move(*result);
      } else {
        log::warn(kLogTarget, kCleanupFailedLine, result.error());
      }
    }
  }
  if (cancelled(in.cancel, stop)) return false;

  // The transform picked during the recording; taken even when it cannot run, so it
  // never carries over to the next dictation.
  std::optional<std::string> pending = engine.take_pending_transform();
  // The engine's transform has already been taken above, so in a retry it is dropped in favour of
  // the kept one, even when the kept one is empty.
  if (in.retry) pending = in.retry->pending_transform;
  const bool local_model = ai_model_present(local, app_data);
  log::info(kLogTarget, "in-flight transform check: pending={} use_local={} local_model_present={} cloud_creds={}",
            describe(pending), use_local, local_model, creds.has_value());
  // Starts as the cleaned text, so every branch that fails or is skipped below leaves a usable
  // value.
  std::string transformed = cleaned;
  if (pending && use_local) {
    if (local_model) {
      engine.emit_state(DictationState::cleaning());
      const auto transform_started = Clock::now();
      auto result = non_blank(
          text_of(local.transform(local.ai_model_path(app_data), *pending, cleaned, std::nullopt, std::nullopt)));
      if (result) {
        log::info(kLogTarget, "in-flight transform '{}' applied locally in {} ms", *pending,
                  millis_since(transform_started));
        transformed = std::move(*result);
      } else {
        log::warn(kLogTarget, kLocalTransformFailedLine, *pending, result.error());
      }
    } else {
      log::debug(kLogTarget, kNoTransformModelLine, *pending);
    }
  } else if (pending) {
    // Reached only in cloud mode, as the branch above covers every local case, including a missing
    // model. That is why `creds` can be dereferenced here.
    engine.emit_state(DictationState::cleaning());
    auto result =
        non_blank(ai::transform(*creds->client, creds->backend_url, creds->token, *pending, cleaned, stop, timings.ai));
    if (result) {
      log::info(kLogTarget, "in-flight transform '{}' applied", *pending);
      transformed = std::move(*result);
    } else {
      log::warn(kLogTarget, kTransformFailedLine, *pending, result.error());
    }
  }
  if (cancelled(in.cancel, stop)) return false;

  // Translation always goes through the hosted backend, whichever engine transcribed.
  std::string translated = transformed;
  // Credentials are tested here because a local run may have none; translation is then skipped
  // silently. It is also skipped when the target equals the spoken language setting, for instance
  // `en` to `en`.
  if (settings.ai_translate && creds && !settings.ai_target_language.empty() &&
      settings.ai_target_language != settings.language) {
    engine.emit_state(DictationState::translating());
    auto result = non_blank(ai::translate(*creds->client, creds->backend_url, creds->token, transformed,
                                          settings.ai_target_language, stop, timings.ai));
    if (result) {
      translated = std::move(*result);
    } else {
      log::warn(kLogTarget, kTranslationFailedLine, result.error());
    }
  }
  if (cancelled(in.cancel, stop)) return false;

  // A model that rambles on is not trusted with the user's words.
  const std::size_t cap = ai_output_cap(raw_chars);
  // The limit is inclusive: for a transcript of 30 characters the cap is 1000, so 1000 pass and
  // 1001 do not. Falling back goes all the way to the raw transcript, which discards clean-up,
  // transform and translation together, since the check does not know which step ran on.
  if (const std::size_t chars = unicode::code_point_count(translated); chars > cap) {
    log::warn(kLogTarget, kOutputOverCapLine, chars, cap);
    translated = raw;
  }

  // The rules run after the cap, so text that a snippet adds is not measured against it, and they
  // also apply when the raw transcript was restored.
  std::string final_text = text_rules::apply(translated, settings.snippets);
  // Checked again because the rules can leave nothing of a transcript that was not blank before.
  if (unicode::trim(final_text).empty()) {
    log::warn(kLogTarget, "{}", kEmptyFinalTextLine);
    return false;
  }

  // The raw transcript travels beside the final text, and the injection step's answer becomes the
  // pipeline's own, including whether the overlay must stay.
  return inject_and_record(engine,
                           InjectionInput{std::move(final_text), raw, transcript.detected_language, in.duration_ms,
                                          in.target_app, in.screen_context, settings.inject_method, in.cancel},
                           stop);
}

}  // namespace orvalquin::dictation
