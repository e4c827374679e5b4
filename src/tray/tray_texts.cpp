#include "src/tray/tray_texts.h"

#include <array>
#include <cstddef>

namespace lumovane {
namespace {

template <typename T>
using PerLocale = std::array<T, kLocaleCount>;

constexpr std::size_t index_of(Locale locale) { return static_cast<std::size_t>(locale); }

// Status labels, one row per TrayStatusLabel in its order; columns en, zh,
// ja, ko, de, es, pt-BR, fr, it.
constexpr std::array<PerLocale<std::string_view>, 9> kStatusLabels = {{
    {"connected", "已连接", "接続済み", "연결됨", "verbunden", "conectado", "conectado", "connecté", "connesso"},
    {"connecting", "连接中", "接続中", "연결 중", "wird verbunden", "conectando", "conectando", "connexion en cours",
     "connessione in corso"},
    {"reconnecting", "重连中", "再接続中", "재연결 중", "wird erneut verbunden", "reconectando", "reconectando",
     "reconnexion en cours", "riconnessione in corso"},
    {"disconnected", "已断开", "切断済み", "연결 끊김", "getrennt", "desconectado", "desconectado", "déconnecté",
     "disconnesso"},
    {"disabled", "已禁用", "無効", "비활성화됨", "deaktiviert", "deshabilitado", "desativado", "désactivé",
     "disabilitato"},
    {"running", "运行中", "実行中", "실행 중", "läuft", "en ejecución", "em execução", "en cours", "in esecuzione"},
    {"stopped", "已停止", "停止", "중지됨", "gestoppt", "detenido", "parado", "arrêté", "fermato"},
    {"unknown", "未知", "不明", "알 수 없음", "unbekannt", "desconocido", "desconhecido", "inconnu", "sconosciuto"},
    {"error", "错误", "エラー", "오류", "Fehler", "error", "erro", "erreur", "errore"},
}};

constexpr PerLocale<std::string_view> kCleanStartOn = {"on", "开", "オン", "켜짐", "ein",
                                                       "activado", "ligado", "activé", "attivo"};
constexpr PerLocale<std::string_view> kCleanStartOff = {"off", "关", "オフ", "꺼짐", "aus",
                                                        "desactivado", "desligado", "désactivé", "disattivo"};

// The panel body's fixed texts, one row per TrayBodyText in its order.
constexpr std::array<PerLocale<std::string_view>, 5> kBodyTexts = {{
    {"Runtime file descriptors", "Runtime 文件描述符", "ランタイムファイル記述子", "런타임 파일 디스크립터",
     "Laufzeitdateideskriptoren", "Descriptores de archivos en tiempo de ejecución",
     "Descritores de arquivos de tempo de execução", "Descripteurs de fichiers d'exécution",
     "Descrittori di file runtime"},
    {"Connections", "连接", "接続", "연결", "Verbindungen", "Conexiones", "Conexões", "Connexions", "Connessioni"},
    {"Proxies", "代理", "プロキシ", "프록시", "Proxys", "Proxies", "Proxies", "Proxy", "Proxy"},
    {"No active connections.", "暂无运行中的连接。", "接続なし。", "연결 없음.", "Keine aktiven Verbindungen.",
     "Sin conexiones.", "Sem conexões.", "Aucune connexion.", "Nessuna connessione."},
    {"No running proxies.", "暂无运行中的代理。", "実行中のプロキシはありません。", "실행 중인 프록시 없음.",
     "Keine laufenden Proxys.", "No hay servidores proxy en ejecución.", "Sem proxies em execução.",
     "Aucun proxy en cours d'exécution.", "Nessun proxy in esecuzione."},
}};

// When a locale's singular form is used instead of its plural form.
enum class Singular : std::uint8_t { Never, WhenOne, WhenZeroOrOne };

struct CountForms {
    std::string_view plural;    // with "{}" for the count
    std::string_view singular;  // may hold "{}"; unused when the rule is Never
    Singular rule;
};

constexpr PerLocale<CountForms> kConnectionsOverflow = {{
    {"Show {} more Connections in Lumovane", "", Singular::Never},
    {"在 Lumovane 中查看另外 {} 个连接", "", Singular::Never},
    {"Lumovane で他 {} 件の接続を表示", "", Singular::Never},
    {"Lumovane에서 연결 {}개 더 보기", "", Singular::Never},
    {"{} weitere Verbindungen in Lumovane anzeigen", "Eine weitere Verbindung in Lumovane anzeigen", Singular::WhenOne},
    {"Mostrar {} conexiones más en Lumovane", "Mostrar una conexión más en Lumovane", Singular::WhenOne},
    {"Mostrar mais {} conexões no Lumovane", "Mostrar mais uma conexão no Lumovane", Singular::WhenOne},
    {"Afficher {} connexions supplémentaires dans Lumovane", "Afficher une connexion supplémentaire dans Lumovane",
     Singular::WhenOne},
    // The singular holds the typographic apostrophe U+2019.
    {"Mostra altre {} connessioni in Lumovane", "Mostra un\u2019altra connessione in Lumovane", Singular::WhenOne},
}};

constexpr PerLocale<CountForms> kProxiesOverflow = {{
    {"Show {} more Proxies in Lumovane", "", Singular::Never},
    {"在 Lumovane 中查看另外 {} 个代理", "", Singular::Never},
    {"Lumovane で他 {} 件の Proxy を表示", "", Singular::Never},
    {"Lumovane에서 Proxy {}개 더 보기", "", Singular::Never},
    {"{} weitere Proxys in Lumovane anzeigen", "Einen weiteren Proxy in Lumovane anzeigen", Singular::WhenOne},
    {"Mostrar {} Proxies más en Lumovane", "Mostrar un Proxy más en Lumovane", Singular::WhenOne},
    {"Mostrar mais {} Proxies no Lumovane", "Mostrar mais um Proxy no Lumovane", Singular::WhenOne},
    {"Afficher {} Proxy supplémentaires dans Lumovane", "Afficher un Proxy supplémentaire dans Lumovane",
     Singular::WhenOne},
    {"Mostra altri {} Proxy in Lumovane", "Mostra un altro Proxy in Lumovane", Singular::WhenOne},
}};

constexpr PerLocale<CountForms> kClientCountLong = {{
    {"{} connected clients", "1 connected client", Singular::WhenOne},
    {"{} 个已连接客户端", "", Singular::Never},
    {"接続中のクライアント {} 件", "", Singular::Never},
    {"연결된 클라이언트 {}개", "", Singular::Never},
    {"{} verbundene Clients", "1 verbundener Client", Singular::WhenOne},
    {"{} Clients conectados", "1 Client conectado", Singular::WhenOne},
    {"{} Clients conectados", "{} Client conectado", Singular::WhenZeroOrOne},
    {"{} Clients connectés", "{} Client connecté", Singular::WhenZeroOrOne},
    {"{} Client connessi", "1 Client connesso", Singular::WhenOne},
}};

// The short word after the count; its singular is used when the count is 1.
struct ShortWord {
    std::string_view singular;
    std::string_view plural;
};
constexpr PerLocale<ShortWord> kClientCountShort = {{
    {"client", "clients"},
    {"个客户端", "个客户端"},
    {"クライアント", "クライアント"},
    {"클라이언트", "클라이언트"},
    {"Client", "Clients"},
    {"cliente", "clientes"},
    {"cliente", "clientes"},
    {"client", "clients"},
    {"client", "clienti"},
}};

std::string fill_count(std::string_view form, std::uint64_t count) {
    constexpr std::string_view kPlaceholder = "{}";
    const std::size_t at = form.find(kPlaceholder);
    if (at == std::string_view::npos) return std::string(form);
    std::string out(form.substr(0, at));
    out += std::to_string(count);
    out += form.substr(at + kPlaceholder.size());
    return out;
}

std::string choose_form(const CountForms& forms, std::uint64_t count) {
    const bool singular = (forms.rule == Singular::WhenOne && count == 1) ||
                          (forms.rule == Singular::WhenZeroOrOne && count <= 1);
    return fill_count(singular ? forms.singular : forms.plural, count);
}

}  // namespace

std::string_view tray_status_label_text(TrayStatusLabel row, Locale locale) {
    return kStatusLabels[static_cast<std::size_t>(row)][index_of(locale)];
}

std::string_view tray_clean_start_word(bool on, Locale locale) {
    return on ? kCleanStartOn[index_of(locale)] : kCleanStartOff[index_of(locale)];
}

std::string_view tray_body_text(TrayBodyText text, Locale locale) {
    return kBodyTexts[static_cast<std::size_t>(text)][index_of(locale)];
}

std::string tray_connections_overflow_text(std::uint64_t count, Locale locale) {
    return choose_form(kConnectionsOverflow[index_of(locale)], count);
}

std::string tray_proxies_overflow_text(std::uint64_t count, Locale locale) {
    return choose_form(kProxiesOverflow[index_of(locale)], count);
}

std::string tray_client_count_long_text(std::uint64_t count, Locale locale) {
    return choose_form(kClientCountLong[index_of(locale)], count);
}

std::string tray_client_count_short_text(std::uint64_t count, Locale locale) {
    const ShortWord& word = kClientCountShort[index_of(locale)];
    std::string out = std::to_string(count);
    out += ' ';
    out += count == 1 ? word.singular : word.plural;
    return out;
}

}  // namespace lumovane
