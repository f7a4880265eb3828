/*
 * Finds a newer release in a manifest and installs its package over the running application's
 * executable. Both halves read the network through fetch, which caps the size and heeds a stop
 * request. A check leaves its offer in pending_, and download_and_install works from a copy of
 * that, so a check must have found something first. The install then runs in a fixed order:
 * download, signature, signed comment, unpacking, replacement. pending_ is shared under mutex_,
 * while installing_ keeps two installs from overlapping.
 */
#include "platform/linux/release_updater.hpp"

#include "platform/linux/executable_package.hpp"
#include "support/http_download.hpp"
#include "support/http_status.hpp"
#include "support/log.hpp"
#include "support/minisign.hpp"

namespace orvalquin::linux_desktop {

namespace {

constexpr std::string_view kTarget = "orvalquin_lib::updater";

using platform::DownloadProgress;

// Told of a download as it goes: its announced length, then each piece's size.
struct FetchWatcher {
  // Called once, after the status and the announced size were accepted; the length is empty when
  // the server gave none. Either callback may be left unset.
  std::function<void(std::optional<std::uint64_t>)> started;
  std::function<void(std::size_t)> received;
};

// The whole body of `url`, at most `max_bytes` of it.
Result<std::string> fetch(const std::string& url, std::size_t max_bytes, const ReleaseUpdaterTimings& timings,
                          std::stop_token stop, const FetchWatcher& watcher = {}) {
  // Manifest and package addresses both pass here before any connection is made.
  OQ_TRY(update_manifest::check_release_url(url));
  // A release server on this machine (tests) is spoken to as it is, but never lets
  // a redirect lead the download elsewhere.
  const bool loopback = update_manifest::is_loopback_http(url);
  const http::DownloadOptions options{.stall_timeout = timings.stall_timeout,
                                      .wait_slice = timings.wait_slice,
                                      .max_redirects = loopback ? 0L : 10L,
                                      .https_only = !loopback};
  OQ_TRY_ASSIGN(auto download, http::Download::start(url, options));
  const http::InterruptCheck interrupted = [&stop] { return stop.stop_requested(); };

  OQ_TRY_ASSIGN(const auto head, download.wait_head(interrupted));
  if (head == http::HeadWait::Interrupted) return fail("stopped");
  if (download.status() < 200 || download.status() > 299) {
    return failf("the release server answered {}", http::status_text(download.status()));
  }
  const auto announced = download.content_length();
  // An oversized body is refused before any of it is read. A reply without a length passes here,
  // and the check inside the loop holds the limit instead.
  if (announced && *announced > max_bytes) {
    return failf("the release server announced {} bytes, more than the {} allowed", *announced, max_bytes);
  }
  if (watcher.started) watcher.started(announced);

  std::string body;
  for (;;) {
    OQ_TRY_ASSIGN(auto piece, download.next(interrupted));
    if (piece.kind == http::Piece::Kind::End) break;
    if (piece.kind == http::Piece::Kind::Interrupted) return fail("stopped");
    // Tested before appending, so body never grows past the limit: with 1,048,576 allowed,
    // 1,048,000 held and a piece of 1,000 arriving, the sum 1,049,000 is refused. Exactly the
    // limit is accepted.
    if (body.size() + piece.data.size() > max_bytes) return failf("the reply is larger than {} bytes", max_bytes);
    body += piece.data;
    if (watcher.received) watcher.received(piece.data.size());
  }
  // Catches a transfer cut short. Without an announced length there is nothing to compare, and the
  // body is returned as it ended.
  if (announced && body.size() != *announced) {
    return failf("the reply ended after {} of {} bytes", body.size(), *announced);
  }
  return body;
}

}  // namespace

ReleaseUpdater::ReleaseUpdater(ReleaseUpdaterConfig config, ReleaseUpdaterTimings timings, ReleaseUpdaterLimits limits)
    : config_(std::move(config)), timings_(timings), limits_(limits) {}

Result<std::optional<platform::AvailableUpdate>> ReleaseUpdater::check(std::stop_token stop) {
  // The work sits in find_update so that its many early returns share this one log line; the error
  // still goes to the caller.
  auto found = find_update(std::move(stop));
  if (!found) log::warn(kTarget, "updater: check failed: {}", found.error());
  return found;
}

// Errors return before pending_ is touched, so a failed check leaves the offer of an earlier one
// installable.
Result<std::optional<platform::AvailableUpdate>> ReleaseUpdater::find_update(std::stop_token stop) {
  OQ_TRY_ASSIGN_CTX(const auto current, semver::parse(config_.current_version), "the running version");
  OQ_TRY_ASSIGN_CTX(const auto text, fetch(config_.endpoint, limits_.manifest_bytes, timings_, std::move(stop)),
                    fmt::format("cannot read the release manifest {}", config_.endpoint));
  OQ_TRY_ASSIGN(const auto release, update_manifest::parse(text));
  OQ_TRY_ASSIGN(auto offer, update_manifest::offer_for(release, current, config_.platform_key));
  if (!offer) {
    log::debug(kTarget, "updater: no newer version (latest {}, running {})", release.version, config_.current_version);
    const std::lock_guard lock(mutex_);
    pending_.reset();  // a release withdrawn since the last check is not installed either
    return std::optional<platform::AvailableUpdate>();
  }
  // Refused now rather than after the user chose to install.
  OQ_TRY_CTX(update_manifest::check_release_url(offer->package.url), "the package's address");
  OQ_TRY_ASSIGN_CTX(const auto signature, minisign::parse_signature(offer->package.signature),
                    "the package's signature");
  // Not yet verified, so it can only refuse: a package signed for another version is never offered.
  OQ_TRY_CTX(update_manifest::check_claim(signature.trusted_comment, offer->version, config_.platform_key),
             "the package's signature");

  log::info(kTarget, "updater: version {} is available (running {})", offer->version, config_.current_version);
  // Built before the offer is moved into pending_ below, since it copies the version, notes and
  // date out of it.
  platform::AvailableUpdate update{offer->version, config_.current_version, offer->notes, offer->pub_date};
  // Taken after the network work, so an install copying pending_ does not wait for a slow server.
  const std::lock_guard lock(mutex_);
  pending_ = std::move(*offer);
  return std::optional<platform::AvailableUpdate>(std::move(update));
}

Status ReleaseUpdater::download_and_install(const platform::ProgressHandler& progress, std::stop_token stop) {
  // Setting the flag and reading its old value is one atomic step, so of two simultaneous calls
  // one goes on. The refused call leaves the flag alone, as it belongs to the running install.
  if (installing_.exchange(true)) return fail("an update is already being installed");
  std::optional<update_manifest::Offer> offer;
  {
    // Copied, so a check may replace or clear pending_ during the download without changing this
    // install. The offer also stays in place, so a failed install can be tried again without a new
    // check.
    const std::lock_guard lock(mutex_);
    offer = pending_;
  }
  Status installed = offer ? install(*offer, progress, std::move(stop))
                           : Status(fail("there is no update to install: no check has found one"));
  installing_ = false;
  if (!installed) log::warn(kTarget, kInstallFailedLine, installed.error());
  return installed;
}

Status ReleaseUpdater::install(const update_manifest::Offer& offer, const platform::ProgressHandler& progress,
                               std::stop_token stop) {
  // Key, signature and target path are settled before the download, so a bad configuration fails
  // without fetching a large package.
  if (config_.pubkey.empty()) return fail("no update public key is configured, so no package can be trusted");
  OQ_TRY_ASSIGN_CTX(const auto key, minisign::parse_public_key(config_.pubkey), "the configured update key");
  OQ_TRY_ASSIGN_CTX(const auto signature, minisign::parse_signature(offer.package.signature),
                    "the package's signature");
  if (!config_.installed_executable) return fail("the installed executable is unknown");
  OQ_TRY_ASSIGN(const auto target, config_.installed_executable());

  log::info(kTarget, "updater: downloading version {} from {}", offer.version, offer.package.url);
  auto report = [&progress](const DownloadProgress& event) {
    if (progress) progress(event);
  };
  std::uint64_t unreported = 0;
  const FetchWatcher watcher{
      .started = [&](std::optional<std::uint64_t> length) { report(DownloadProgress::started(length)); },
      .received =
          [&](std::size_t size) {
            // Reports carry increments, not totals. With a step of 262,144 and pieces of 100,000,
            // the third piece brings the sum to 300,000, which is reported and reset to zero.
            unreported += size;
            if (unreported < limits_.progress_step_bytes) return;
            report(DownloadProgress::progress(std::exchange(unreported, 0)));
          },
  };
  // The token is passed as a copy because it is asked once more before the replacement.
  OQ_TRY_ASSIGN_CTX(const auto package, fetch(offer.package.url, limits_.package_bytes, timings_, stop, watcher),
                    fmt::format("cannot download {}", offer.package.url));
  // The remainder below one step is reported too, so the increments add up to the package size
  // before the finish is announced.
  if (unreported > 0) report(DownloadProgress::progress(unreported));
  report(DownloadProgress::finished());

  // Unpacking must stay behind this check and the next, since until both pass the bytes are merely
  // what the server sent.
  OQ_TRY_CTX(minisign::verify(key, signature, package), "the package's signature is not valid");
  // The signature vouches for the bytes and for the comment; only the comment says which release they are.
  OQ_TRY_CTX(
      update_manifest::check_signed_package(signature.trusted_comment, offer.version, config_.platform_key, package),
      "the package is not the release offered");
  log::info(kTarget, "updater: package signature verified (key {}, {})", minisign::key_id_text(key.key_id),
            signature.trusted_comment);
  // Unpacked data has a cap of its own, because package_bytes bounds just the download.
  OQ_TRY_ASSIGN(const auto executable, unpack_executable(package, limits_.executable_bytes));
  // The last point where a stop is honoured: the replacement gets no token and runs to its end.
  if (stop.stop_requested()) return fail("stopped");
  OQ_TRY(install_executable(target, executable));
  log::info(kTarget, "updater: installed version {} at {} — it runs from the next start", offer.version,
            target.string());
  return ok();
}

}  // namespace orvalquin::linux_desktop
