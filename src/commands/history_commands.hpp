#pragma once
// The history page's commands: list, delete one, delete all, and insert a past
// dictation again into the application the user works in.

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "app/app_state.hpp"
#include "dictation/context.hpp"
#include "dictation/injection.hpp"
#include "platform/platform.hpp"
#include "support/error.hpp"
#include "support/json.hpp"

namespace orvalquin::commands {

// list_history: at most `limit` rows, newest first, as the page reads them, keys
// in the row's order (a negative limit: every row).
Result<json::OrderedJson> list_history(AppState& state, std::int64_t limit);
// delete_history_entry: an id that matches no row is no error.
Status delete_history_entry(AppState& state, std::int64_t id);
Status clear_history(AppState& state);

struct ReinjectTimings {
  // From hiding `main` to the injection: the window goes and the focus moves on.
  std::chrono::milliseconds hide_settle{250};
  // From the injection's answer to showing `main` again: the target takes the keystrokes.
  std::chrono::milliseconds show_delay{450};
  // From the injection's answer to putting the user's clipboard text back.
  std::chrono::milliseconds restore_delay{1500};
  // How long the last target application may take to come back to the front.
  std::chrono::milliseconds frontmost_wait{1000};
  injection::Timings injection{};
  context::Timings context{};
};

// reinject_history: reads the row (a missing one fails with "history entry not
// found" and changes nothing), hides `main`, brings the last target application
// back to the front when this process still is, inserts the row's `formatted`
// text on the main thread with the configured method, and shows and focuses
// `main` again on every way out, failures included. After a paste the user's
// clipboard text comes back `restore_delay` later if the clipboard still holds
// the inserted text; after a failed injection it comes back at once. Blocking:
// runs as a task, never on the main thread. Adds no history row.
Status reinject_history(platform::Platform& app, AppState& state, std::int64_t id, const ReinjectTimings& timings = {},
                        std::stop_token stop = {});

}  // namespace orvalquin::commands
