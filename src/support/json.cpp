#include "support/json.hpp"

#include <set>
#include <string>
#include <vector>

namespace orvalquin::json {

Result<OrderedJson> parse_strict(std::string_view text) {
  // One set of keys per object being read; the callback sees the events in order.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  const OrderedJson::parser_callback_t reject_duplicates = [&](int /*depth*/, OrderedJson::parse_event_t event,
                                                               OrderedJson& parsed) {
    using Event = OrderedJson::parse_event_t;
    if (event == Event::object_start) {
      open_objects.emplace_back();
    } else if (event == Event::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Event::key && !open_objects.empty()) {
      auto key = parsed.get<std::string>();
      if (!open_objects.back().insert(key).second && duplicate.empty()) duplicate = std::move(key);
    }
    return true;
  };

  OrderedJson value;
  try {
    value = OrderedJson::parse(text.begin(), text.end(), reject_duplicates);
  } catch (const OrderedJson::exception& e) {
    return fail(Error(e.what()).context("invalid JSON"));
  }
  if (!duplicate.empty()) return failf("invalid JSON: duplicate key \"{}\"", duplicate);
  return value;
}

}  // namespace orvalquin::json
