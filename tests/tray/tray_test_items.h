#pragma once
// What the tray's body and rows tests build their snapshots from.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "src/tray/tray_status.h"
#include "src/tray/tray_texts.h"

namespace lumovane::tray_test {

inline constexpr std::array<Locale, 9> kAllLocales = {Locale::En, Locale::Zh, Locale::Ja, Locale::Ko, Locale::De,
                                                      Locale::Es, Locale::PtBr, Locale::Fr, Locale::It};

inline bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

inline TrayConnectionItem connection(std::string broker, std::string client, bool enabled, std::string status) {
    TrayConnectionItem item;
    item.broker_name = std::move(broker);
    item.client_id = std::move(client);
    item.enabled = enabled;
    item.status = std::move(status);
    return item;
}

inline TrayProxyItem proxy(std::string name, std::string listen, std::string upstream, bool running,
                           std::string status, std::size_t clients) {
    return TrayProxyItem{std::move(name), std::move(listen), std::move(upstream), true, running, std::move(status),
                         clients};
}

}  // namespace lumovane::tray_test
