#pragma once
// The shell services as the window shell runs them: deep links, single
// instance, saved window state, start at login and logging, each wrapping
// its display-free implementation.

#include <memory>
#include <optional>

#include "platform/services/autostart.h"
#include "platform/services/deep_links.h"
#include "platform/services/single_instance.h"
#include "platform/shell/app.h"
#include "src/app/service_settings.h"

namespace lumovane {

// Its URL schemes come from the application context's service settings.
class DeepLinkService : public platform::shell::Service {
public:
    std::string_view name() const override { return "deep-link"; }
    platform::Result<platform::shell::ServiceInit> init(const platform::shell::AppHandle& app) override;
    const std::shared_ptr<platform::services::DeepLinks>& links() const { return links_; }

private:
    std::shared_ptr<platform::services::DeepLinks> links_;
};

// A second launch hands its arguments to the running instance and exits 0
// (not 0 when the running one refuses it, with the reason on standard
// error); the running one passes deep links on, then reopens its main
// window, once the setup step has built it.
class SingleInstanceService : public platform::shell::Service {
public:
    std::string_view name() const override { return "single-instance"; }
    platform::Result<platform::shell::ServiceInit> init(const platform::shell::AppHandle& app) override;
    void before_restart(const platform::shell::AppHandle& app) override;

    // Called by the setup step when it has built the main window (or shown
    // why it could not): a launch that came before is answered now.
    void setup_done(const platform::shell::AppHandle& app) const;

private:
    std::unique_ptr<platform::services::SingleInstance> guard_;
    std::shared_ptr<EarlySecondLaunches> early_ = std::make_shared<EarlySecondLaunches>();
};

class AutostartService : public platform::shell::Service {
public:
    std::string_view name() const override { return "autostart"; }
    platform::Result<platform::shell::ServiceInit> init(const platform::shell::AppHandle& app) override;
    const platform::services::Autostart* autostart() const { return autostart_ ? &*autostart_ : nullptr; }

private:
    std::optional<platform::services::Autostart> autostart_;
};

// Standard output and the log file, from here on; the window shell's own
// messages go through the same facade under its component target.
class LoggingService : public platform::shell::Service {
public:
    std::string_view name() const override { return "log"; }
    platform::Result<platform::shell::ServiceInit> init(const platform::shell::AppHandle& app) override;
};

}  // namespace lumovane
