#pragma once
// The twelve local-component commands, bound to the process-wide component
// states and to the speech modules' real paths and caches. The command handler
// calls these by name; `app` is the application handle.
//
// download_*: asynchronous; answer null on success, else reject with the error.
// *_status: answer the status record. cancel_*: answer null. delete_*: null, or
// reject with the error.

#include "offline/local_components.hpp"

namespace orvalquin::local_components {

// The speech modules' own functions.
Hooks default_hooks();
// The build-time sources with default_hooks() and the default timings.
Config default_config();
// Created on first use; lives as long as the process.
LocalComponents& process_wide();

Status download_local_model(platform::Platform& app);
Status download_local_ai_model(platform::Platform& app);
Status download_local_ai_runtime(platform::Platform& app);

platform::Json local_model_status(const platform::Platform& app);
platform::Json local_ai_model_status(const platform::Platform& app);
platform::Json local_ai_runtime_status(const platform::Platform& app);

void cancel_local_model_download();
void cancel_local_ai_model_download();
void cancel_local_ai_runtime_download();

Status delete_local_model(platform::Platform& app);
Status delete_local_ai_model(platform::Platform& app);
Status delete_local_ai_runtime(platform::Platform& app);

LocalModelStatus snapshot_status(const platform::Platform& app);
LocalModelStatus snapshot_ai_status(const platform::Platform& app);
LocalAiRuntimeStatus snapshot_runtime_status(const platform::Platform& app);

}  // namespace orvalquin::local_components
