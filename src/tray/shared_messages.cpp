/*
 * Keeps the short messages in one flat constant array and finds a text by arithmetic, with nothing
 * to parse at run time. The messages stand in the order of SharedMessage, and each is a block of
 * kLocaleCount texts in the order of Locale. Reordering either enumeration without the array would
 * silently show wrong texts.
 */
#include "src/tray/shared_messages.h"

#include <array>

namespace lumovane {
namespace {

// One text too many does not compile, but one too few does: the texts after the gap move up by one
// place and the last element becomes an empty view. A further locale needs its text at the same
// position in each block.
constexpr std::array<std::string_view, kSharedMessageRows * kLocaleCount> kMessages = {
    // Updates are managed only in the local runtime.
    "Updates apply to this desktop app. Switch to Local Runtime to manage desktop updates.",
    "更新仅适用于此桌面应用。请切换到 Local Runtime 管理桌面更新。",
    "アップデートはこのデスクトップアプリにのみ適用されます。デスクトップのアップデートを管理するには Local Runtime に切り替えてください。",
    "업데이트는 이 데스크톱 앱에만 적용됩니다. 데스크톱 업데이트를 관리하려면 Local Runtime으로 전환하세요.",
    "Updates gelten für diese Desktop-App. Wechseln Sie zur lokalen Laufzeit, um Desktop-Updates zu verwalten.",
    "Las actualizaciones se aplican a esta aplicación de escritorio. Cambia a Local Runtime para administrarlas.",
    "As atualizações se aplicam a este aplicativo para desktop. Mude para o Local Runtime para gerenciá-las.",
    "Les mises à jour concernent cette application de bureau. Passez à Local Runtime pour les gérer.",
    "Gli aggiornamenti riguardano questa app desktop. Passa a Local Runtime per gestirli.",
    // The updater is not available in this build.
    "Desktop updater is unavailable in this build.",
    "此版本未提供桌面更新功能。",
    "このビルドではデスクトップアップデートを利用できません。",
    "이 빌드에서는 데스크톱 업데이트를 사용할 수 없습니다.",
    "Desktop-Updates sind in diesem Build nicht verfügbar.",
    "Las actualizaciones de escritorio no están disponibles en esta compilación.",
    "As atualizações para desktop não estão disponíveis nesta compilação.",
    "Les mises à jour de bureau ne sont pas disponibles dans cette version.",
    "Gli aggiornamenti desktop non sono disponibili in questa build.",
    // Open Connections.
    "Open Connections", "打开连接", "接続を開く", "연결 열기", "Verbindungen öffnen", "Abrir conexiones",
    "Abrir conexões", "Ouvrir les connexions", "Apri connessioni",
    // Open Proxy.
    "Open Proxy", "打开代理", "Proxy を開く", "Proxy 열기", "Proxy öffnen", "Abrir Proxy", "Abrir Proxy",
    "Ouvrir Proxy", "Apri Proxy",
    // Open Monitor.
    "Open Monitor", "打开监控", "モニターを開く", "모니터 열기", "Monitor öffnen", "Abrir Monitor",
    "Abrir Monitor", "Ouvrir Monitor", "Apri Monitor",
    // Heading of the unavailable card.
    "Tray status is unavailable", "托盘状态不可用", "トレイのステータスが利用できません",
    "트레이 상태를 사용할 수 없음", "Der Status in der Menüleiste ist nicht verfügbar",
    "El estado de la bandeja no está disponible", "O status da bandeja não está disponível",
    "L\u2019état de la barre des menus est indisponible", "Lo stato del vassoio non è disponibile",
    // Unit of days in online times.
    "d", "天", "日", "일", "T", "d", "d", "j", "g",
};

}  // namespace

std::string_view shared_message(SharedMessage row, Locale locale) {
    // With nine locales, TrayOpenProxy (3) in the third locale (2) reads element 3 * 9 + 2 = 29,
    // "Proxy を開く". Neither value is checked: a locale past the last would read from the next
    // message's block, and a row past the last would read beyond the array.
    return kMessages[static_cast<std::size_t>(row) * kLocaleCount + static_cast<std::size_t>(locale)];
}

// Ids are compared whole, and these three messages have a text in each locale, so an empty result
// can only mean an id without a title.
std::string_view tray_action_title(std::string_view action_id, Locale locale) {
    if (action_id == "tray.action.open-connections") return shared_message(SharedMessage::TrayOpenConnections, locale);
    if (action_id == "tray.action.open-proxy") return shared_message(SharedMessage::TrayOpenProxy, locale);
    if (action_id == "tray.action.open-monitor") return shared_message(SharedMessage::TrayOpenMonitor, locale);
    return {};
}

}  // namespace lumovane
