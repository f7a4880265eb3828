#pragma once
// Rewriting text with the language model behind the hosted backend's `cleanup`
// function: clean-up of a dictated transcript, a named transform, and translation.
// No state and no fallback: a failure goes back to the caller, which keeps the
// text it had.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/http.hpp"

namespace orvalquin::ai {

struct Timings {
  // For the whole exchange, from connecting to the end of the reply body.
  std::chrono::milliseconds request_timeout{20000};
};

// Limits, in characters (Unicode scalar values).
inline constexpr std::size_t kMaxTextChars = 5000;
inline constexpr std::size_t kMaxContextChars = 1000;
inline constexpr std::size_t kMaxVocabularyEntries = 100;
inline constexpr std::size_t kMaxVocabularyEntryChars = 80;

// A text longer than kMaxTextChars is not sent (the answer would stand for its first
// part only): every operation then returns it unchanged, with a warning.

Result<std::string> cleanup(const http::Client& client, std::string_view backend_url, std::string_view access_token,
                            std::string_view raw_text, const std::optional<std::string>& app_context,
                            const std::vector<std::string>& vocabulary, std::stop_token stop = {},
                            const Timings& timings = {});

// `action` is a transform identifier (`improve`, `formal`, `email`, `fix_grammar`, `refine_prompt`).
Result<std::string> transform(const http::Client& client, std::string_view backend_url, std::string_view access_token,
                              std::string_view action, std::string_view text, std::stop_token stop = {},
                              const Timings& timings = {});

// `target_language` is a language code; the request names the language in English.
Result<std::string> translate(const http::Client& client, std::string_view backend_url, std::string_view access_token,
                              std::string_view text, std::string_view target_language, std::stop_token stop = {},
                              const Timings& timings = {});

// The English name of a language code ("ht" → "Haitian Creole"); any code not in the
// table (another case, a region suffix) comes back unchanged.
std::string iso_to_language_name(std::string_view code);

// The first `n` characters of `text`; never splits a character, adds no mark.
std::string cap_chars(std::string_view text, std::size_t n);

}  // namespace orvalquin::ai
