#include "src/updater/update_client.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/async/runtime.h"
#include "platform/core/file_io.h"
#include "platform/core/os_error.h"
#include "platform/http/http_client.h"
#include "platform/semver/semver.h"

namespace lumovane {
namespace {

namespace http = platform::http;

constexpr std::chrono::milliseconds kCancelPollInterval{10};

http::RequestOptions updater_request_options(const DesktopUpdater& updater) {
    http::RequestOptions options;
    options.schemes = http::RequestOptions::Schemes::https_only;
    options.extra_ca_file = updater.extra_ca_file;
    return options;
}

// The system's description of a failed file step; a write that wrote
// nothing reads as an input/output error.
std::string system_error_text(const platform::Error& error) {
    return std::error_code(platform::os_error_code(error).value_or(EIO), std::generic_category()).message();
}

}  // namespace

bool update_cancel_requested(UpdateCancelReceiver& cancel) {
    (void)cancel.try_recv();
    return cancel.is_closed();
}

platform::Result<std::optional<DesktopUpdateRelease>> fetch_update_release(const DesktopUpdater& updater,
                                                                           std::string_view running_version) {
    using Found = std::optional<DesktopUpdateRelease>;
    auto running = platform::semver::parse(running_version);
    if (!running)
        return update_error::failed("the running version is not a semantic version: " + std::string(running_version));
    http::RequestOptions options = updater_request_options(updater);
    options.total_timeout = updater.request_timeout;
    options.max_body_bytes = kUpdateFeedMaxBytes;
    options.headers = {{"Accept", "application/json"}};

    std::string last_error = "updater endpoints are empty";
    for (const platform::url::Url& endpoint : updater.endpoints) {
        auto response = http::get(endpoint.href(), options);
        if (!response) {
            last_error = "failed to fetch the update feed " + endpoint.href() + ": " + response.error();
            continue;
        }
        auto release = decode_update_feed(static_cast<int>(response->status), response->body);
        if (!release) {
            last_error = release.error();
            continue;
        }
        if (!*release) return Found();
        // decode_update_feed has checked that the version parses.
        auto version = platform::semver::parse((*release)->version);
        if (!version || !updater.accepts(*running, *version)) return Found();
        const minisign::KeyId& signed_with = (*release)->signature.key_id;
        if (signed_with != updater.public_key.key_id)
            return update_error::failed("the update feed's package is signed with key id " +
                                        minisign::key_id_text(signed_with) + ", not with the built-in key id " +
                                        minisign::key_id_text(updater.public_key.key_id));
        return Found(std::move(*release));
    }
    return update_error::failed(std::move(last_error));
}

namespace {

platform::Error signature_not_valid(const std::string& why) {
    return update_error::failed("update package signature is not valid: " + why);
}

// The verified trusted comment must begin with the product and exactly the
// release's version, as blank-separated words.
platform::Status check_signed_version(const minisign::Signature& signature, std::string_view version) {
    std::string_view comment = signature.trusted_comment;
    const std::size_t product_end = comment.find(' ');
    if (comment.substr(0, product_end) != kUpdateSignatureProduct)
        return platform::make_error("update package signature is not for a " + std::string(kUpdateSignatureProduct) +
                                    " release");
    std::string_view signed_version =
        product_end == std::string_view::npos ? std::string_view() : comment.substr(product_end + 1);
    signed_version = signed_version.substr(0, signed_version.find(' '));
    if (signed_version == version) return platform::ok_status();
    return platform::make_error(
        "update package signature is for " +
        (signed_version.empty() ? std::string("no version") : "version " + std::string(signed_version)) + ", not " +
        std::string(version));
}

// Where the package's bytes go as they arrive; an error text stops the
// download with it.
using PackageSink = std::function<std::optional<std::string>(std::string_view chunk)>;

// The download itself: the signature's comment is checked first, every
// chunk goes to the sink as it arrives, never past kUpdatePackageMaxBytes
// (a declared length above it is refused before any byte). The caller
// verifies what the sink kept.
platform::Status download_package(const DesktopUpdater& updater, const DesktopUpdateRelease& release,
                                  const PackageSink& sink, const UpdateDownloadProgress& on_progress,
                                  UpdateCancelReceiver* cancel) {
    const minisign::Signature& signature = release.signature;
    if (auto comment = minisign::verify_trusted_comment(updater.public_key, signature); !comment)
        return signature_not_valid(comment.error());
    if (auto bound = check_signed_version(signature, release.version); !bound)
        return update_error::failed(bound.error());

    std::optional<std::uint64_t> total;
    std::optional<std::string> sink_error;
    auto cancelled = [&] { return cancel != nullptr && update_cancel_requested(*cancel); };
    http::RequestOptions options = updater_request_options(updater);
    options.connect_timeout = kUpdateDownloadConnectTimeout;
    options.inactivity_timeout = updater.download_floor.span;
    options.min_bytes_per_second = updater.download_floor.bytes_per_second;
    options.max_body_bytes = kUpdatePackageMaxBytes;
    options.expected_status = 200;
    options.on_body_length = [&](std::optional<std::uint64_t> length) { total = length; };
    options.on_chunk = [&](std::string_view chunk) {
        if (cancelled()) return false;
        sink_error = sink(chunk);
        if (sink_error) return false;
        if (on_progress) on_progress(chunk.size(), total);
        return true;
    };
    if (cancel != nullptr) options.keep_going = [&] { return !cancelled(); };

    auto response = http::get(release.package_url, options);
    if (sink_error) return update_error::failed(std::move(*sink_error));
    if (!response) {
        if (response.failed_with(http::ErrorKind::cancelled)) return update_error::canceled();
        return update_error::failed("failed to download the update package: " + response.error());
    }
    return platform::ok_status();
}

std::optional<std::string> write_failure(const platform::Status& written) {
    if (written) return std::nullopt;
    return "failed to write the update package: " + system_error_text(written.error_value());
}

}  // namespace

platform::Result<std::filesystem::path> download_update_package(const DesktopUpdater& updater,
                                                                const DesktopUpdateRelease& release,
                                                                const std::filesystem::path& destination,
                                                                const UpdateDownloadProgress& on_progress,
                                                                UpdateCancelReceiver* cancel) {
    // The package as it arrives: a file that is removed unless it is kept.
    platform::file_io::ReplaceOptions options;
    options.sync_directory = false;
    auto file = platform::file_io::ReplacingFile::create(destination, options);
    if (!file)
        return update_error::failed("failed to create the update download file in " +
                                    destination.parent_path().string() + ": " + system_error_text(file.error_value()));
    TRY_STATUS(download_package(
        updater, release, [&](std::string_view chunk) { return write_failure(file->write(chunk)); }, on_progress,
        cancel));
    if (auto flushed = file->flush(); !flushed)
        return update_error::failed("failed to write the update package: " + system_error_text(flushed.error_value()));
    if (auto verified = minisign::verify_file(updater.public_key, release.signature, file->temp_path()); !verified)
        return signature_not_valid(verified.error());
    if (auto kept = file->commit(); !kept)
        return update_error::failed("failed to store the update package as " + destination.string() + ": " +
                                    system_error_text(kept.error_value()));
    return destination;
}

platform::Status download_update_package_to(const DesktopUpdater& updater, const DesktopUpdateRelease& release,
                                            int package_fd, const UpdateDownloadProgress& on_progress,
                                            UpdateCancelReceiver* cancel) {
    TRY_STATUS(download_package(
        updater, release,
        [&](std::string_view chunk) { return write_failure(platform::file_io::write_all(package_fd, chunk)); },
        on_progress, cancel));
    if (auto verified = minisign::verify_file_descriptor(updater.public_key, release.signature, package_fd); !verified)
        return signature_not_valid(verified.error());
    return platform::ok_status();
}

platform::Result<std::optional<DesktopUpdateRelease>> fetch_update_release(
    const DesktopUpdater& updater, const std::string& running_version, std::optional<UpdateCancelReceiver>& cancel) {
    if (!cancel) return fetch_update_release(updater, running_version);
    auto fetched = platform::async::Runtime::shared().spawn_blocking(
        [updater, running_version] { return fetch_update_release(updater, running_version); });
    for (;;) {
        if (update_cancel_requested(*cancel)) return update_error::canceled();
        if (fetched.ready()) break;
        fetched.wait_for(kCancelPollInterval);
    }
    auto result = fetched.get();
    if (!result) return update_error::failed(result.error());
    return std::move(result).value();
}

}  // namespace lumovane
