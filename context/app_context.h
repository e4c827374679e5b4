#pragma once
// The built-in application context: identity, packaging data, service
// settings, the default window icon, the (empty) asset set and the access
// policy. Built once per process from constants.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/access_policy.h"
#include "platform/json/json_value.h"
#include "platform/semver/semver.h"

namespace lumovane {

// The update feed and the updater's public key (Base64 text of a minisign
// public-key file), fixed at build time; the updater holds the same values.
std::string_view update_endpoint();
std::string_view updater_public_key();
// Test builds only: a PEM file of one CA the updater trusts beside the
// built-in roots; empty in every other build.
std::string_view updater_extra_ca_file();

// 8-bit RGBA, straight alpha, rows top to bottom; the pixels are constant
// data the image refers to.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::span<const uint8_t> rgba;
};

// The pages and files the shell could serve from the application itself.
class AppAssets {
public:
    struct Asset {
        std::span<const uint8_t> bytes;
        std::string mime_type;
    };
    // Always nothing: the shell carries no pages of its own.
    std::optional<Asset> get(std::string_view path) const;
    size_t size() const { return 0; }
};

enum class PatternKind { plain };

struct SecurityConfig {
    std::optional<std::string> content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    std::optional<std::map<std::string, std::string>> extra_headers;
    bool freeze_prototype = false;
    std::vector<std::string> capabilities;
    PatternKind pattern = PatternKind::plain;
    std::vector<std::string> asset_protocol_scope;
};

struct AppSection {
    // The shell creates its windows and tray icon in code.
    size_t declared_windows = 0;
    bool declares_tray_icon = false;
    bool global_api_object = false;
    bool identifier_as_toolkit_app_id = false;
    bool macos_private_api = false;
};

struct BuildSection {
    std::optional<std::string> frontend_dist;
    std::optional<std::string> dev_url;
};

struct PackagingConfig {
    std::vector<std::string> icons;
    std::optional<std::string> license_file;
    std::optional<std::string> publisher;
    std::optional<std::string> copyright;
    std::optional<std::string> homepage;
    std::optional<std::string> category;
    std::optional<std::string> license;
    std::optional<std::string> short_description;
    std::optional<std::string> long_description;
    std::vector<std::string> resources;
    std::vector<std::string> external_binaries;
    std::vector<std::string> file_associations;
};

struct ApplicationConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    AppSection app;
    SecurityConfig security;
    BuildSection build;
    PackagingConfig bundle;
    // Service name -> its settings. "deep-link" and "updater".
    std::map<std::string, platform::json::Value> plugins;
};

struct PackageIdentity {
    std::string name;
    platform::semver::Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppContext {
    ApplicationConfig config;
    PackageIdentity package;
    AppAssets assets;
    RgbaImage default_window_icon;
    std::optional<RgbaImage> app_icon;
    std::optional<RgbaImage> tray_icon;
    PatternKind pattern = PatternKind::plain;
    // Shared with the command channel; it grows at run time and guards itself.
    std::shared_ptr<AccessPolicy> access_policy;
    std::vector<std::string> service_page_scripts;
};

// Builds the context from constants. Reads nothing from disk or the
// environment. A defect in the built-in constants (a version text or pattern
// that does not parse) throws std::logic_error: the generated-context thread
// catches it and turns it into the failure exit. The access policy grants
// `page_commands` to the shell's own pages.
AppContext generate_app_context(std::span<const PageCommand> page_commands, AppAssets assets = {});

}  // namespace lumovane
