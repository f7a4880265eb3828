#pragma once
// The ports, bundled: what the core receives from the backend chosen at start-up
// (the Linux desktop in the application, SimDesktop in tests). It is the
// application handle that modules keep; it must outlive every thread that holds it.

#include "platform/accessibility.hpp"
#include "platform/audio_host.hpp"
#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/focus_watch.hpp"
#include "platform/input_synth.hpp"
#include "platform/key_state.hpp"
#include "platform/overlay_panel.hpp"
#include "platform/permissions.hpp"
#include "platform/scheme_handler.hpp"
#include "platform/screens.hpp"
#include "platform/shell.hpp"
#include "platform/sound_player.hpp"
#include "platform/state_registry.hpp"
#include "platform/workspace.hpp"

namespace orvalquin::platform {

struct Platform {
  EventLoop& loop;
  Windows& windows;
  WebViews& web_views;
  Tray& tray;
  LoginItem& login_item;
  UrlOpener& urls;
  SchemeHandler& schemes;
  AppPaths& paths;
  StateRegistry& state;  // the application's shared records, one per type
  KeyState& keys;
  InputSynth& input;
  Clipboard& clipboard;
  Workspace& workspace;
  Accessibility& accessibility;
  FocusWatch& focus;
  Screens& screens;
  OverlayPanel& overlay;
  AudioHost& audio;
  Permissions& permissions;
  SoundPlayer& sound;
  Clock& clock;
};

}  // namespace orvalquin::platform
