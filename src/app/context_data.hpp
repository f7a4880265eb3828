#pragma once
// The data the build generates from config/ and the front-end build (see
// cmake/app_context/gen_app_context.cpp). Only the application context reads it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/asset_server.hpp"

namespace orvalquin::app_context::generated {

using platform::EmbeddedAsset;

// The hash of a script written inline in a page, in the policy's source form.
struct PageScriptHash {
  std::string_view page;
  std::string_view hash;
};

// A shell operation key ("plugin:window|show") that the capability at `capability`
// (an index into capabilities_json()) grants.
struct ShellGrant {
  std::string_view key;
  std::size_t capability = 0;
};

// The configuration with the build-time settings filled in, as JSON.
std::string_view config_json();
// Sorted by key.
std::span<const EmbeddedAsset> assets();
// "'sha256-…'" of each script file of the build.
std::span<const std::string_view> script_hashes();
std::span<const PageScriptHash> page_script_hashes();
// [{identifier, windows, local}] in the order the grants refer to them.
std::string_view capabilities_json();
std::span<const ShellGrant> shell_grants();
// 32 x 32 RGBA, 4,096 bytes.
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace orvalquin::app_context::generated
