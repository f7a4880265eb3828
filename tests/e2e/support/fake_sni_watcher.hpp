#pragma once
// A stand-in for the desktop's tray host: it owns org.kde.StatusNotifierWatcher
// on the session bus of the test desktop, records the items that register with
// it, and reads and drives them the way a host does (the item's properties, its
// com.canonical.dbusmenu menu, clicks on menu entries, the middle click).
//
// The watcher has a bus connection of its own, served by a thread with its own
// main context, so it is a separate peer on the bus like a real host and keeps
// answering while the test thread or the GTK main thread waits.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace orvalquin::e2e {

// One registration: the item's bus name and object path.
struct SniItem {
  std::string bus_name;
  std::string path;
  friend bool operator==(const SniItem&, const SniItem&) = default;
};

// The org.kde.StatusNotifierItem properties a host draws the item from.
struct SniProperties {
  std::string id;
  std::string title;
  std::string status;
  std::string icon_name;
  std::string icon_theme_path;
  std::string menu;  // object path of the item's dbusmenu
};

// One top-level entry of the item's menu, as the host would draw it.
struct SniMenuEntry {
  int id = 0;
  std::string label;
  bool separator = false;
  bool enabled = true;
  bool visible = true;
};

class FakeSniWatcher {
 public:
  // Owns the watcher name on the current session bus; fails when the name is
  // taken or the bus cannot be reached.
  static Result<std::unique_ptr<FakeSniWatcher>> start();
  ~FakeSniWatcher();
  FakeSniWatcher(const FakeSniWatcher&) = delete;
  FakeSniWatcher& operator=(const FakeSniWatcher&) = delete;

  // Every registration so far, in order, without repeats.
  [[nodiscard]] std::vector<SniItem> registered() const;

  // The registered item whose Id is `id`, once there is one that still answers.
  std::optional<SniItem> wait_for_item(std::string_view id,
                                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

  Result<SniProperties> properties(const SniItem& item);
  // The entries directly under the menu's root, in order.
  Result<std::vector<SniMenuEntry>> menu(const SniItem& item);
  // Sends the "clicked" event to the first entry labelled `label`.
  Status click(const SniItem& item, std::string_view label);
  // What a host calls on a middle click.
  Status secondary_activate(const SniItem& item);

  struct State;

 private:
  explicit FakeSniWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace orvalquin::e2e
