#pragma once
// The names of the events the native side sends to the pages, once. The pages keep
// their own copy (ui/src/bridge/events.ts), which their tests hold against this one.

#include <string_view>

namespace orvalquin::events {

// The dictation.
inline constexpr std::string_view kDictationState = "dictation://state";
inline constexpr std::string_view kDictationPartial = "dictation://partial";
inline constexpr std::string_view kPromptCaptureTranscript = "dictation://prompt-capture-transcript";
inline constexpr std::string_view kDictationFinal = "dictation://final";
inline constexpr std::string_view kDictationSelection = "dictation://selection";
inline constexpr std::string_view kTransformMenuRequest = "dictation://transform-menu-request";
inline constexpr std::string_view kPendingTransform = "dictation://pending-transform";
inline constexpr std::string_view kDictationSilent = "dictation://silent";
inline constexpr std::string_view kDictationBusy = "dictation://busy";
// The text went where it was going, but its history row could not be written.
inline constexpr std::string_view kHistoryNotSaved = "dictation://history-not-saved";
inline constexpr std::string_view kLockedMode = "dictation://locked-mode";
inline constexpr std::string_view kAuthRefreshNeeded = "auth://refresh-needed";

// The windows.
inline constexpr std::string_view kNavigate = "app://navigate";
inline constexpr std::string_view kOverlayHover = "overlay://hover";
inline constexpr std::string_view kWindowFocus = "window://focus";
inline constexpr std::string_view kWindowBlur = "window://blur";

// The offline components' states.
inline constexpr std::string_view kLocalModelStatus = "local-model://status";
inline constexpr std::string_view kLocalAiModelStatus = "local-ai-model://status";
inline constexpr std::string_view kLocalAiRuntimeStatus = "local-ai-runtime://status";

// To `main` while the Transcription page's test records: {"rmsLevel": the level of
// the latest audio buffer}, as a dictation's "recording" state carries it.
inline constexpr std::string_view kQuickTestLevel = "quick-test://level";

// The links of our scheme a later launch received.
inline constexpr std::string_view kDeepLinkNewUrl = "deep-link://new-url";
// An update's download progress, to the window installing it.
inline constexpr std::string_view kUpdaterDownloadProgress = "updater://download-progress";

}  // namespace orvalquin::events
