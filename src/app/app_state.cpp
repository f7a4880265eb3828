/*
 * Registers and looks up the shared record by type, reporting refusals as a failed Status.
 */
#include "app/app_state.hpp"

namespace orvalquin {

Status register_app_state(platform::StateRegistry& registry, std::shared_ptr<AppState> state) {
  // Checked first, so a null record never reaches the registry.
  if (!state) return fail("AppState is missing");
  if (!registry.manage(std::move(state))) return fail("AppState is already registered");
  return ok();
}

std::shared_ptr<AppState> find_app_state(const platform::StateRegistry& registry) { return registry.find<AppState>(); }

}  // namespace orvalquin
