// The tray panel body. Golden renders of one small fixture in
// English, Chinese and German, key strings in all nine locales, the edge
// cases that matter, counts that overflow 64 bits, and hostile texts.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "platform/core/html_escape.h"
#include "src/tray/tray_body.h"
#include "src/tray/tray_rows.h"
#include "src/tray/tray_texts.h"
#include "tests/tray/tray_test_items.h"

namespace lumovane {
namespace {

using tray_test::connection;
using tray_test::contains;
using tray_test::kAllLocales;
using tray_test::proxy;

// The largest 64-bit count, 18446744073709551615. Adding 1 to it in 64-bit arithmetic gives 0,
// which makes it the value to try wherever counts are summed or printed.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Counts matches that do not overlap, since each search resumes behind the previous match. The
// part must not be empty: an empty match would not move the position and the loop would not end.
std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The fixture of the golden renders: a descriptor warning; nine connections
// counted (two unknown), three listed of which two are shown, one more left
// out; three proxies counted (one in error), two listed of which one runs.
TrayStatusSnapshot fixture() {
    TrayStatusSnapshot s;
    s.runtime = {"local", "ready", TrayFdWarning{950, 1024}};
    // The fields are connected, reconnecting, disconnected, unknown and disabled. The header shows
    // the first over the sum of all five, 3 + 1 + 1 + 2 + 2 = 9. These counts are independent of
    // the items listed below.
    s.connections.summary = {3, 1, 1, 2, 2};
    TrayConnectionItem online = connection("b1", "c", true, "connected");
    online.mqtt_version = "5";
    online.keep_alive = 60;
    online.clean_start = true;
    online.session_expiry_interval = 3600;
    // 90061 is 86400 + 3600 + 60 + 1, so the days, hours, minutes and seconds are all 1 and a part
    // that is dropped or swapped with the day shows in "1d 01:01:01". The session expiry of 3600
    // seconds is shown as "1h".
    online.online_seconds = 90061;
    // The second item has no protocol details, so its detail line falls back to the status text.
    // The third is connected but disabled and must get no row.
    s.connections.items = {online, connection("edge", "sensor-7", true, "disconnected"),
                           connection("x", "y", false, "connected")};
    s.connections.overflow_count = 1;
    // The order is running, stopped, error, unknown: one of three runs, and the single error calls
    // for a warning card while the zero unknown count does not.
    s.proxies.summary = {1, 1, 1, 0};
    // One client gives the singular "1 client". The second proxy neither has the running flag nor
    // the running status and stays hidden.
    s.proxies.items = {proxy("edge", "0.0.0.0:1883", "broker:1883", true, "running", 1),
                       proxy("idle", "l", "u", false, "stopped", 0)};
    s.proxies.overflow_count = 0;
    return s;
}

// Fixed pieces of the templates, spelled out once.
const std::string kArrow =
    "<svg class=\"header-arrow\" viewBox=\"0 0 12 12\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"1.5\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\" focusable=\"false\">"
    "<path d=\"m4.5 2.5 3.5 3.5-3.5 3.5\"/></svg>";
// Holds just the opening svg tag. The expected texts add a drawing, or none, and then the closing
// tag.
const std::string kIcon =
    "<svg class=\"action-svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2.2\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\" aria-hidden=\"true\" focusable=\"false\">";
// The drawing for the open-connections action.
const std::string kChain =
    "<path d=\"M9.5 7.25h-1a4.75 4.75 0 0 0 0 9.5h1\"/><path d=\"M14.5 16.75h1a4.75 4.75 0 0 0 0-9.5h-1\"/>"
    "<path d=\"M8.75 12h6.5\"/>";
// The drawing for the open-proxy action.
const std::string kArrows =
    "<path d=\"M7 7h10\"/><path d=\"m14 4 3 3-3 3\"/><path d=\"M17 17H7\"/><path d=\"m10 14-3 3 3 3\"/>";
// The drawing for the open-monitor action, the one action row that the fixture's own render
// contains.
const std::string kGauge = "<path d=\"m12 14 4-4\"/><path d=\"M3.34 19a10 10 0 1 1 17.32 0\"/>";

TEST(TrayBody, GoldenEnglish) {
    // The whole body is compared as one string, so a change to the markup, the attribute order or
    // a text must be repeated in every golden render. In the links, 65646765 is "edge" and
    // 73656e736f722d37 is "sensor-7". The connected row shows its online time and keeps its status
    // in an sr-only span, while the disconnected row has no time and shows the status openly. The
    // action section offers the monitor alone, because the headers of the two cards already link
    // to connections and proxies.
    const std::string expected =
        "<a class=\"warning-card\" href=\"/action/tray.action.runtime-warning\">\u26a0 Runtime file descriptors: "
        "950/1024</a>"
        "<section id=\"connections\" class=\"menu-card\"><a class=\"card-header\" "
        "href=\"/action/tray.action.open-connections\"><h2>Connections</h2><span class=\"card-header-trailing\">"
        "<span class=\"card-meta\">3/9 connected</span>" + kArrow + "</span></a>"
        "<a class=\"warning-card\" href=\"/action/tray.action.open-connections\">unknown: 2</a>"
        "<div class=\"entry-list\">"
        "<a class=\"entity-row status-connected\" href=\"/action/tray.action.connection.6231.63\" "
        "title=\"b1 / c\nv5 \u00b7 KA 60s \u00b7 CS on \u00b7 SE 1h\" "
        "aria-label=\"b1 / c, connected, 1d 01:01:01\"><span class=\"status-dot\" aria-hidden=\"true\">"
        "</span><span class=\"entity-main\"><span class=\"entity-title\">b1 / c</span><span class=\"entity-detail\">"
        "v5 \u00b7 KA 60s \u00b7 CS on \u00b7 SE 1h</span></span><span class=\"entity-meta\"><span "
        "class=\"entity-status sr-only\">connected</span><span class=\"online-time\" data-online-seconds=\"90061\">"
        "1d 01:01:01</span></span></a>"
        "<a class=\"entity-row status-disconnected\" href=\"/action/tray.action.connection.65646765.73656e736f722d37\" "
        "title=\"edge / sensor-7\ndisconnected\" "
        "aria-label=\"edge / sensor-7, disconnected\"><span class=\"status-dot\" aria-hidden=\"true\"></span>"
        "<span class=\"entity-main\"><span class=\"entity-title\">edge / sensor-7</span><span class=\"entity-detail\">"
        "disconnected</span></span><span class=\"entity-meta\"><span class=\"entity-status\">disconnected</span>"
        "</span></a>"
        "<a class=\"overflow-row\" href=\"/action/tray.action.connections-overflow\">Show 1 more Connections in "
        "Lumovane</a>"
        "</div></section>"
        "<section id=\"proxies\" class=\"menu-card\"><a class=\"card-header\" href=\"/action/tray.action.open-proxy\">"
        "<h2>Proxies</h2><span class=\"card-header-trailing\"><span class=\"card-meta\">1/3 running</span>" + kArrow +
        "</span></a>"
        "<a class=\"warning-card\" href=\"/action/tray.action.open-proxy\">error: 1</a>"
        "<div class=\"entry-list\">"
        "<a class=\"entity-row proxy-row status-connected\" href=\"/action/tray.action.proxy.65646765\" "
        "title=\"edge\n0.0.0.0:1883 \u2192 broker:1883\" "
        "aria-label=\"edge, running, 1 connected client\"><span class=\"entity-main\"><span class=\"entity-title\">"
        "edge</span><span class=\"entity-detail\">0.0.0.0:1883 \u2192 broker:1883</span></span>"
        "<span class=\"entity-meta\"><span class=\"entity-status sr-only\">running</span>"
        "<span class=\"proxy-client-count\" aria-label=\"1 connected client\">1 client</span></span></a>"
        "</div></section>"
        "<section class=\"action-section\"><div class=\"action-list\">"
        "<a class=\"action-row\" href=\"/action/tray.action.open-monitor\">" + kIcon + kGauge +
        "</svg><span class=\"action-title\">Open Monitor</span><span class=\"accelerator\"></span></a>"
        "</div></section>";
    EXPECT_EQ(render_tray_body(fixture(), Locale::En), expected);
}

TEST(TrayBody, GoldenChinese) {
    // Texts for the reader change with the locale, down to the day unit and the on/off word behind
    // CS. Class names, action ids, data-online-seconds and the abbreviations KA, CS and SE stay
    // the same, so styling and links do not depend on the language.
    const std::string expected =
        "<a class=\"warning-card\" href=\"/action/tray.action.runtime-warning\">\u26a0 Runtime 文件描述符: "
        "950/1024</a>"
        "<section id=\"connections\" class=\"menu-card\"><a class=\"card-header\" "
        "href=\"/action/tray.action.open-connections\"><h2>连接</h2><span class=\"card-header-trailing\">"
        "<span class=\"card-meta\">3/9 已连接</span>" + kArrow + "</span></a>"
        "<a class=\"warning-card\" href=\"/action/tray.action.open-connections\">未知: 2</a>"
        "<div class=\"entry-list\">"
        "<a class=\"entity-row status-connected\" href=\"/action/tray.action.connection.6231.63\" "
        "title=\"b1 / c\nv5 \u00b7 KA 60s \u00b7 CS 开 \u00b7 SE 1h\" "
        "aria-label=\"b1 / c, 已连接, 1天 01:01:01\"><span class=\"status-dot\" aria-hidden=\"true\">"
        "</span><span class=\"entity-main\"><span class=\"entity-title\">b1 / c</span><span class=\"entity-detail\">"
        "v5 \u00b7 KA 60s \u00b7 CS 开 \u00b7 SE 1h</span></span><span class=\"entity-meta\"><span "
        "class=\"entity-status sr-only\">已连接</span><span class=\"online-time\" data-online-seconds=\"90061\">"
        "1天 01:01:01</span></span></a>"
        "<a class=\"entity-row status-disconnected\" href=\"/action/tray.action.connection.65646765.73656e736f722d37\" "
        "title=\"edge / sensor-7\n已断开\" aria-label=\"edge / sensor-7, 已断开\"><span class=\"status-dot\" aria-hidden=\"true\"></span>"
        "<span class=\"entity-main\"><span class=\"entity-title\">edge / sensor-7</span><span class=\"entity-detail\">"
        "已断开</span></span><span class=\"entity-meta\"><span class=\"entity-status\">已断开</span>"
        "</span></a>"
        "<a class=\"overflow-row\" href=\"/action/tray.action.connections-overflow\">在 Lumovane 中查看另外 1 个连接</a>"
        "</div></section>"
        "<section id=\"proxies\" class=\"menu-card\"><a class=\"card-header\" href=\"/action/tray.action.open-proxy\">"
        "<h2>代理</h2><span class=\"card-header-trailing\"><span class=\"card-meta\">1/3 运行中</span>" + kArrow +
        "</span></a>"
        "<a class=\"warning-card\" href=\"/action/tray.action.open-proxy\">错误: 1</a>"
        "<div class=\"entry-list\">"
        "<a class=\"entity-row proxy-row status-connected\" href=\"/action/tray.action.proxy.65646765\" "
        "title=\"edge\n0.0.0.0:1883 \u2192 broker:1883\" "
        "aria-label=\"edge, 运行中, 1 个已连接客户端\"><span class=\"entity-main\"><span class=\"entity-title\">"
        "edge</span><span class=\"entity-detail\">0.0.0.0:1883 \u2192 broker:1883</span></span>"
        "<span class=\"entity-meta\"><span class=\"entity-status sr-only\">运行中</span>"
        "<span class=\"proxy-client-count\" aria-label=\"1 个已连接客户端\">1 个客户端</span></span></a>"
        "</div></section>"
        "<section class=\"action-section\"><div class=\"action-list\">"
        "<a class=\"action-row\" href=\"/action/tray.action.open-monitor\">" + kIcon + kGauge +
        "</svg><span class=\"action-title\">打开监控</span><span class=\"accelerator\"></span></a>"
        "</div></section>";
    EXPECT_EQ(render_tray_body(fixture(), Locale::Zh), expected);
}

TEST(TrayBody, GoldenGerman) {
    // German spells out a single left-out connection as "Eine weitere Verbindung" where English
    // prints the number 1. The ü and ä in the texts are written as they are, not as HTML entities.
    const std::string expected =
        "<a class=\"warning-card\" href=\"/action/tray.action.runtime-warning\">\u26a0 Laufzeitdateideskriptoren: "
        "950/1024</a>"
        "<section id=\"connections\" class=\"menu-card\"><a class=\"card-header\" "
        "href=\"/action/tray.action.open-connections\"><h2>Verbindungen</h2><span class=\"card-header-trailing\">"
        "<span class=\"card-meta\">3/9 verbunden</span>" + kArrow + "</span></a>"
        "<a class=\"warning-card\" href=\"/action/tray.action.open-connections\">unbekannt: 2</a>"
        "<div class=\"entry-list\">"
        "<a class=\"entity-row status-connected\" href=\"/action/tray.action.connection.6231.63\" "
        "title=\"b1 / c\nv5 \u00b7 KA 60s \u00b7 CS ein \u00b7 SE 1h\" "
        "aria-label=\"b1 / c, verbunden, 1T 01:01:01\"><span class=\"status-dot\" aria-hidden=\"true\">"
        "</span><span class=\"entity-main\"><span class=\"entity-title\">b1 / c</span><span class=\"entity-detail\">"
        "v5 \u00b7 KA 60s \u00b7 CS ein \u00b7 SE 1h</span></span><span class=\"entity-meta\"><span "
        "class=\"entity-status sr-only\">verbunden</span><span class=\"online-time\" data-online-seconds=\"90061\">"
        "1T 01:01:01</span></span></a>"
        "<a class=\"entity-row status-disconnected\" href=\"/action/tray.action.connection.65646765.73656e736f722d37\" "
        "title=\"edge / sensor-7\ngetrennt\" aria-label=\"edge / sensor-7, getrennt\"><span class=\"status-dot\" aria-hidden=\"true\"></span>"
        "<span class=\"entity-main\"><span class=\"entity-title\">edge / sensor-7</span><span class=\"entity-detail\">"
        "getrennt</span></span><span class=\"entity-meta\"><span class=\"entity-status\">getrennt</span>"
        "</span></a>"
        "<a class=\"overflow-row\" href=\"/action/tray.action.connections-overflow\">Eine weitere Verbindung in "
        "Lumovane anzeigen</a>"
        "</div></section>"
        "<section id=\"proxies\" class=\"menu-card\"><a class=\"card-header\" href=\"/action/tray.action.open-proxy\">"
        "<h2>Proxys</h2><span class=\"card-header-trailing\"><span class=\"card-meta\">1/3 läuft</span>" + kArrow +
        "</span></a>"
        "<a class=\"warning-card\" href=\"/action/tray.action.open-proxy\">Fehler: 1</a>"
        "<div class=\"entry-list\">"
        "<a class=\"entity-row proxy-row status-connected\" href=\"/action/tray.action.proxy.65646765\" "
        "title=\"edge\n0.0.0.0:1883 \u2192 broker:1883\" "
        "aria-label=\"edge, läuft, 1 verbundener Client\"><span class=\"entity-main\"><span class=\"entity-title\">"
        "edge</span><span class=\"entity-detail\">0.0.0.0:1883 \u2192 broker:1883</span></span>"
        "<span class=\"entity-meta\"><span class=\"entity-status sr-only\">läuft</span>"
        "<span class=\"proxy-client-count\" aria-label=\"1 verbundener Client\">1 Client</span></span></a>"
        "</div></section>"
        "<section class=\"action-section\"><div class=\"action-list\">"
        "<a class=\"action-row\" href=\"/action/tray.action.open-monitor\">" + kIcon + kGauge +
        "</svg><span class=\"action-title\">Monitor öffnen</span><span class=\"accelerator\"></span></a>"
        "</div></section>";
    EXPECT_EQ(render_tray_body(fixture(), Locale::De), expected);
}

TEST(TrayBody, GoldenUnavailableEnglish) {
    // Without a snapshot there are no cards and so no card headers to click. The action section
    // therefore offers all three open actions, where the body with both cards offers one.
    const std::string expected =
        "<section class=\"summary-card\"><p class=\"unavailable-title\">Tray status is unavailable</p>"
        "<p class=\"empty-note\">Tray is disabled in Remote Runtime.</p></section>"
        "<section class=\"action-section\"><div class=\"action-list\">"
        "<a class=\"action-row\" href=\"/action/tray.action.open-connections\">" + kIcon + kChain +
        "</svg><span class=\"action-title\">Open Connections</span><span class=\"accelerator\"></span></a>"
        "<a class=\"action-row\" href=\"/action/tray.action.open-proxy\">" + kIcon + kArrows +
        "</svg><span class=\"action-title\">Open Proxy</span><span class=\"accelerator\"></span></a>"
        "<a class=\"action-row\" href=\"/action/tray.action.open-monitor\">" + kIcon + kGauge +
        "</svg><span class=\"action-title\">Open Monitor</span><span class=\"accelerator\"></span></a>"
        "</div></section>";
    // A status that holds an error must render exactly as a direct call with the error's message,
    // so both ways in are compared with the same text.
    EXPECT_EQ(render_tray_body(TrayStatus(platform::make_error("Tray is disabled in Remote Runtime.")), Locale::En),
              expected);
    EXPECT_EQ(render_unavailable_tray_body("Tray is disabled in Remote Runtime.", Locale::En), expected);
}

// Key strings of the fixture's render and of the unavailable form in all
// nine locales, straight from the texts the panel must show.
TEST(TrayBody, KeyStringsInAllNineLocales) {
    // One locale's expected texts, kept as plain text. They pass through html_escape before the
    // search, so an apostrophe as in the French "d'exécution" is looked for in its escaped form.
    struct Keys {
        const char* fd_label;
        const char* connections_title;
        const char* proxies_title;
        const char* meta;
        const char* overflow_one;
        const char* online;
        const char* monitor_title;
        const char* unavailable;
        const char* empty_connections;
        const char* empty_proxies;
        const char* overflow_many;
    };
    // Row l is read together with kAllLocales[l], so the rows must stay in that order: English,
    // Chinese, Japanese, Korean, German, Spanish, Portuguese, French, Italian. A new locale needs
    // a row here and a larger array size.
    const std::array<Keys, 9> keys = {{
        {"Runtime file descriptors", "Connections", "Proxies", "3/9 connected", "Show 1 more Connections in Lumovane",
         "1d 01:01:01", "Open Monitor", "Tray status is unavailable", "No active connections.", "No running proxies.",
         "Show 7 more Proxies in Lumovane"},
        {"Runtime 文件描述符", "连接", "代理", "3/9 已连接", "在 Lumovane 中查看另外 1 个连接", "1天 01:01:01", "打开监控",
         "托盘状态不可用", "暂无运行中的连接。", "暂无运行中的代理。", "在 Lumovane 中查看另外 7 个代理"},
        {"ランタイムファイル記述子", "接続", "プロキシ", "3/9 接続済み", "Lumovane で他 1 件の接続を表示", "1日 01:01:01",
         "モニターを開く", "トレイのステータスが利用できません", "接続なし。", "実行中のプロキシはありません。",
         "Lumovane で他 7 件の Proxy を表示"},
        {"런타임 파일 디스크립터", "연결", "프록시", "3/9 연결됨", "Lumovane에서 연결 1개 더 보기", "1일 01:01:01",
         "모니터 열기", "트레이 상태를 사용할 수 없음", "연결 없음.", "실행 중인 프록시 없음.",
         "Lumovane에서 Proxy 7개 더 보기"},
        {"Laufzeitdateideskriptoren", "Verbindungen", "Proxys", "3/9 verbunden",
         "Eine weitere Verbindung in Lumovane anzeigen", "1T 01:01:01", "Monitor öffnen",
         "Der Status in der Menüleiste ist nicht verfügbar", "Keine aktiven Verbindungen.", "Keine laufenden Proxys.",
         "7 weitere Proxys in Lumovane anzeigen"},
        {"Descriptores de archivos en tiempo de ejecución", "Conexiones", "Proxies", "3/9 conectado",
         "Mostrar una conexión más en Lumovane", "1d 01:01:01", "Abrir Monitor",
         "El estado de la bandeja no está disponible", "Sin conexiones.", "No hay servidores proxy en ejecución.",
         "Mostrar 7 Proxies más en Lumovane"},
        {"Descritores de arquivos de tempo de execução", "Conexões", "Proxies", "3/9 conectado",
         "Mostrar mais uma conexão no Lumovane", "1d 01:01:01", "Abrir Monitor",
         "O status da bandeja não está disponível", "Sem conexões.", "Sem proxies em execução.",
         "Mostrar mais 7 Proxies no Lumovane"},
        // Fixed texts go in unescaped, the ASCII apostrophe included.
        {"Descripteurs de fichiers d'exécution", "Connexions", "Proxy", "3/9 connecté",
         "Afficher une connexion supplémentaire dans Lumovane", "1j 01:01:01", "Ouvrir Monitor",
         "L\u2019état de la barre des menus est indisponible", "Aucune connexion.",
         "Aucun proxy en cours d'exécution.", "Afficher 7 Proxy supplémentaires dans Lumovane"},
        {"Descrittori di file runtime", "Connessioni", "Proxy", "3/9 connesso",
         "Mostra un\u2019altra connessione in Lumovane", "1g 01:01:01", "Apri Monitor",
         "Lo stato del vassoio non è disponibile", "Nessuna connessione.", "Nessun proxy in esecuzione.",
         "Mostra altri 7 Proxy in Lumovane"},
    }};

    // The summaries keep their counts, so both cards are still drawn, but no item qualifies for a
    // row: one list is empty and the other holds a stopped proxy. That is the state in which the
    // empty notes appear.
    TrayStatusSnapshot nothing_shown = fixture();
    nothing_shown.connections.items.clear();
    nothing_shown.proxies.items = {proxy("idle", "l", "u", false, "stopped", 0)};
    // Seven left-out proxies bring out the plural text, which the connections card with its count
    // of 1 does not reach.
    TrayStatusSnapshot many = fixture();
    many.proxies.overflow_count = 7;

    for (std::size_t l = 0; l < kAllLocales.size(); ++l) {
        const Locale locale = kAllLocales[l];
        const Keys& k = keys[l];
        const std::string body = render_tray_body(fixture(), locale);
        EXPECT_TRUE(contains(body, std::string("\u26a0 ") + platform::html_escape(k.fd_label) + ": 950/1024</a>")) << l << body;
        EXPECT_TRUE(contains(body, std::string("<h2>") + platform::html_escape(k.connections_title) + "</h2>")) << l;
        EXPECT_TRUE(contains(body, std::string("<h2>") + platform::html_escape(k.proxies_title) + "</h2>")) << l;
        EXPECT_TRUE(contains(body, std::string("<span class=\"card-meta\">") + platform::html_escape(k.meta) + "</span>")) << l;
        // The closing div directly after the link shows that the overflow row is the last entry of
        // its list.
        EXPECT_TRUE(contains(body, std::string("\">") + platform::html_escape(k.overflow_one) + "</a></div>")) << l;
        EXPECT_TRUE(contains(body, std::string("data-online-seconds=\"90061\">") + platform::html_escape(k.online) + "</span>")) << l;
        EXPECT_TRUE(contains(body, std::string("<span class=\"action-title\">") + platform::html_escape(k.monitor_title) + "</span>")) << l;

        // The message is empty here because the heading alone is being checked; the message itself
        // is not a translated text.
        const std::string unavailable = render_unavailable_tray_body("", locale);
        EXPECT_TRUE(contains(unavailable, std::string("<p class=\"unavailable-title\">") + platform::html_escape(k.unavailable) + "</p>"))
            << l;

        const std::string empty = render_tray_body(nothing_shown, locale);
        EXPECT_TRUE(contains(empty, std::string("<p class=\"empty-note\">") + platform::html_escape(k.empty_connections) + "</p>")) << l;
        EXPECT_TRUE(contains(empty, std::string("<p class=\"empty-note\">") + platform::html_escape(k.empty_proxies) + "</p>")) << l;

        EXPECT_TRUE(contains(render_tray_body(many, locale), std::string("\">") + platform::html_escape(k.overflow_many) + "</a></div>")) << l;
        // The same text is checked inside the panel and straight from the text function, so a
        // failure of one without the other tells whether the wording or the rendering is at fault.
        EXPECT_EQ(tray_proxies_overflow_text(7, locale), k.overflow_many) << l;
    }
}

TEST(TrayBody, OverflowTextsSingularAndPlural) {
    // For a count of 1, German, Spanish, Portuguese, French and Italian use a sentence of their
    // own with the number as a word. English, Chinese, Japanese and Korean use the same pattern as
    // for larger counts, so English says "1 more Connections".
    const std::array<const char*, 9> connections_one = {
        "Show 1 more Connections in Lumovane", "在 Lumovane 中查看另外 1 个连接", "Lumovane で他 1 件の接続を表示",
        "Lumovane에서 연결 1개 더 보기", "Eine weitere Verbindung in Lumovane anzeigen",
        "Mostrar una conexión más en Lumovane", "Mostrar mais uma conexão no Lumovane",
        "Afficher une connexion supplémentaire dans Lumovane", "Mostra un\u2019altra connessione in Lumovane"};
    // Two is the smallest count that takes the plural, so a wrong limit between singular and
    // plural shows up here.
    const std::array<const char*, 9> connections_two = {
        "Show 2 more Connections in Lumovane", "在 Lumovane 中查看另外 2 个连接", "Lumovane で他 2 件の接続を表示",
        "Lumovane에서 연결 2개 더 보기", "2 weitere Verbindungen in Lumovane anzeigen",
        "Mostrar 2 conexiones más en Lumovane", "Mostrar mais 2 conexões no Lumovane",
        "Afficher 2 connexions supplémentaires dans Lumovane", "Mostra altre 2 connessioni in Lumovane"};
    // Connections and proxies need separate sentences, since the article follows the noun: "Eine
    // weitere Verbindung" but "Einen weiteren Proxy", "uma conexão" but "um Proxy".
    const std::array<const char*, 9> proxies_one = {
        "Show 1 more Proxies in Lumovane", "在 Lumovane 中查看另外 1 个代理", "Lumovane で他 1 件の Proxy を表示",
        "Lumovane에서 Proxy 1개 더 보기", "Einen weiteren Proxy in Lumovane anzeigen", "Mostrar un Proxy más en Lumovane",
        "Mostrar mais um Proxy no Lumovane", "Afficher un Proxy supplémentaire dans Lumovane",
        "Mostra un altro Proxy in Lumovane"};
    for (std::size_t l = 0; l < kAllLocales.size(); ++l) {
        EXPECT_EQ(tray_connections_overflow_text(1, kAllLocales[l]), connections_one[l]) << l;
        EXPECT_EQ(tray_connections_overflow_text(2, kAllLocales[l]), connections_two[l]) << l;
        EXPECT_EQ(tray_proxies_overflow_text(1, kAllLocales[l]), proxies_one[l]) << l;
    }
    // The count must be printed as unsigned; read as a signed 64-bit number it would come out as
    // -1.
    EXPECT_EQ(tray_connections_overflow_text(kMax, Locale::De),
              "18446744073709551615 weitere Verbindungen in Lumovane anzeigen");
}

// ---- edge cases ----

TEST(TrayBody, EmptyMessageGivesTheHeadingAlone) {
    const std::string body = render_unavailable_tray_body("", Locale::En);
    // With no message the paragraph for it is left out altogether: the section closes right after
    // the heading, with no blank note in between.
    EXPECT_TRUE(body.starts_with("<section class=\"summary-card\"><p class=\"unavailable-title\">Tray status is "
                                 "unavailable</p></section><section class=\"action-section\">"))
        << body;
    EXPECT_EQ(count_of(body, "class=\"action-row\""), 3u);
}

TEST(TrayBody, MessageIsEscaped) {
    // The message is free text, such as a parser error that quotes its input, so it may hold
    // markup. The backticks have no meaning in HTML and stay as they are.
    const std::string body =
        render_unavailable_tray_body("json: expected `<` & \"more\" at line 1 column 2 <script>x</script>", Locale::En);
    EXPECT_TRUE(contains(body, "<p class=\"empty-note\">json: expected `&lt;` &amp; &quot;more&quot; at line 1 "
                               "column 2 &lt;script&gt;x&lt;/script&gt;</p>"))
        << body;
    EXPECT_FALSE(contains(body, "<script"));
}

TEST(TrayBody, WarningCardOnlyWithAWarning) {
    TrayStatusSnapshot s = fixture();
    // The warning is optional. Without it no placeholder is drawn, so the connections card becomes
    // the first element of the body.
    s.runtime.fd_warning.reset();
    const std::string body = render_tray_body(s, Locale::En);
    EXPECT_TRUE(body.starts_with("<section id=\"connections\"")) << body;
    EXPECT_FALSE(contains(body, "runtime-warning"));
}

TEST(TrayBody, ConnectionsMetaAndUnknownCard) {
    TrayStatusSnapshot s = fixture();
    // With no unknown connections the total is 3 + 1 + 1 + 0 + 2 = 7 and there is no unknown card.
    // Disabled connections still count towards the total although they get no row.
    s.connections.summary = {3, 1, 1, 0, 2};
    std::string body = render_tray_body(s, Locale::En);
    EXPECT_TRUE(contains(body, "<span class=\"card-meta\">3/7 connected</span>"));
    EXPECT_FALSE(contains(body, "unknown: "));

    // The unknown count adds to the total and also brings the warning card, so one changed field
    // has two effects.
    s.connections.summary.unknown = 2;
    body = render_tray_body(s, Locale::En);
    // The unknown card is the first element after the card header.
    EXPECT_TRUE(contains(body, kArrow + "</span></a><a class=\"warning-card\" "
                                        "href=\"/action/tray.action.open-connections\">unknown: 2</a>"))
        << body;
}

TEST(TrayBody, NoVisibleConnectionMeansNoOverflowRow) {
    TrayStatusSnapshot s = fixture();
    // One connection is disabled and the other is enabled with a status that gets no row. An
    // overflow row continues a list of rows, so the count of 5 is not shown when the list is
    // empty. The card "unknown: 2" comes from the summary, not from these items.
    s.connections.items = {connection("a", "b", false, "connected"), connection("c", "d", true, "error")};
    s.connections.overflow_count = 5;
    const std::string body = render_tray_body(s, Locale::En);
    EXPECT_TRUE(contains(body, "</span></a><a class=\"warning-card\" href=\"/action/tray.action.open-connections\">"
                               "unknown: 2</a><p class=\"empty-note\">No active connections.</p></section>"))
        << body;
    EXPECT_FALSE(contains(body, "connections-overflow"));
}

TEST(TrayBody, OverflowRowCount) {
    TrayStatusSnapshot s = fixture();
    s.connections.overflow_count = 0;
    // The fixture's proxies have an overflow count of 0 as well, so neither card may contain the
    // row.
    EXPECT_FALSE(contains(render_tray_body(s, Locale::En), "overflow-row"));
    s.connections.overflow_count = 1;
    EXPECT_TRUE(contains(render_tray_body(s, Locale::En), ">Show 1 more Connections in Lumovane</a>"));
    EXPECT_TRUE(contains(render_tray_body(s, Locale::De), ">Eine weitere Verbindung in Lumovane anzeigen</a>"));

    s.proxies.overflow_count = 3;
    EXPECT_TRUE(contains(render_tray_body(s, Locale::En),
                         "<a class=\"overflow-row\" href=\"/action/tray.action.proxy-overflow\">Show 3 more Proxies in "
                         "Lumovane</a></div></section>"));
    // The overflow count is still 3, but without a proxy row there is no list for the overflow row
    // to end.
    s.proxies.items.clear();
    EXPECT_FALSE(contains(render_tray_body(s, Locale::En), "proxy-overflow"));
}

TEST(TrayBody, NoProxyCountedLeavesOutTheProxiesCard) {
    TrayStatusSnapshot s = fixture();
    // The sum of the four counts decides whether the card is drawn, not the list: the fixture's
    // running proxy is still among the items. With the card goes its header link, so the action
    // section takes in Open Proxy, placed before Open Monitor.
    s.proxies.summary = {0, 0, 0, 0};
    const std::string body = render_tray_body(s, Locale::En);
    EXPECT_FALSE(contains(body, "id=\"proxies\""));
    EXPECT_TRUE(body.ends_with("</section><section class=\"action-section\"><div class=\"action-list\">"
                               "<a class=\"action-row\" href=\"/action/tray.action.open-proxy\">" + kIcon + kArrows +
                               "</svg><span class=\"action-title\">Open Proxy</span><span class=\"accelerator\"></span>"
                               "</a><a class=\"action-row\" href=\"/action/tray.action.open-monitor\">" + kIcon +
                               kGauge + "</svg><span class=\"action-title\">Open Monitor</span>"
                               "<span class=\"accelerator\"></span></a></div></section>"))
        << body;
}

TEST(TrayBody, OneStoppedProxyShowsTheCardWithTheEmptyNote) {
    TrayStatusSnapshot s = fixture();
    // A single stopped proxy makes the total 1, which is enough for the card. Nothing runs, so the
    // note stands in place of the list and the overflow count of 4 is not shown.
    s.proxies.summary = {0, 1, 0, 0};
    s.proxies.items = {proxy("idle", "l", "u", false, "stopped", 0)};
    s.proxies.overflow_count = 4;
    const std::string body = render_tray_body(s, Locale::En);
    EXPECT_TRUE(contains(body, "<span class=\"card-meta\">0/1 running</span>" + kArrow +
                                   "</span></a><p class=\"empty-note\">No running proxies.</p></section>"))
        << body;
    // The card's header already links to the proxies, so the monitor is the one action left.
    EXPECT_EQ(count_of(body, "class=\"action-row\""), 1u);
    EXPECT_TRUE(contains(body, "<span class=\"action-title\">Open Monitor</span>"));
    EXPECT_FALSE(contains(body, "proxy-overflow"));
}

TEST(TrayBody, RunningProxiesByFlagOrStatus) {
    TrayStatusSnapshot s = fixture();
    // Either the flag or the exact status "running" is enough for a row. The comparison is
    // case-sensitive, so "Running" without the flag does not count.
    s.proxies.items = {proxy("by-status", "l", "u", false, "running", 0), proxy("by-flag", "l", "u", true, "stopped", 0),
                       proxy("neither", "l", "u", false, "Running", 0)};
    const std::string body = render_tray_body(s, Locale::En);
    EXPECT_TRUE(contains(body, ">by-status</span>"));
    EXPECT_TRUE(contains(body, ">by-flag</span>"));
    EXPECT_FALSE(contains(body, ">neither</span>"));
    // Rows keep the order of the items; they are not sorted by name, which would put by-flag
    // first.
    EXPECT_LT(body.find(">by-status</span>"), body.find(">by-flag</span>"));
}

TEST(TrayBody, ProxyStatusCardsComeBeforeTheRows) {
    TrayStatusSnapshot s = fixture();
    // One error and three unknown proxies give two cards in that order, both above the list. The
    // stopped count gets no card of its own.
    s.proxies.summary = {1, 0, 1, 3};
    const std::string body = render_tray_body(s, Locale::En);
    EXPECT_TRUE(contains(body, kArrow + "</span></a>"
                                        "<a class=\"warning-card\" href=\"/action/tray.action.open-proxy\">error: 1</a>"
                                        "<a class=\"warning-card\" href=\"/action/tray.action.open-proxy\">unknown: 3</a>"
                                        "<div class=\"entry-list\"><a class=\"entity-row proxy-row"))
        << body;
}

TEST(TrayBody, NoLineBreakBetweenElementsAndRendersAreIdentical) {
    for (const Locale locale : kAllLocales) {
        const std::string body = render_tray_body(fixture(), locale);
        // White space between inline elements would be drawn as a gap. The line breaks inside the
        // title attributes stand between two pieces of text, so these searches do not match them.
        EXPECT_FALSE(contains(body, ">\n")) << static_cast<int>(locale);
        EXPECT_FALSE(contains(body, "\n<")) << static_cast<int>(locale);
        EXPECT_FALSE(contains(body, "> <"));
        // Both bodies come from freshly built snapshots, so equal input must give equal bytes,
        // with nothing left over from an earlier render.
        EXPECT_EQ(body, render_tray_body(fixture(), locale));
    }
}

TEST(TrayBody, ActionPieces) {
    // The pieces take plain text and escape it themselves. A caller that escaped first would get
    // the escapes shown as text.
    EXPECT_EQ(render_overflow_row("tray.action.proxy-overflow", "a<b"),
              "<a class=\"overflow-row\" href=\"/action/tray.action.proxy-overflow\">a&lt;b</a>");
    // The drawing is chosen by the action id, independently of the title passed beside it.
    EXPECT_EQ(render_action_row("tray.action.open-proxy", "Open \"Proxy\""),
              "<a class=\"action-row\" href=\"/action/tray.action.open-proxy\">" + kIcon + kArrows +
                  "</svg><span class=\"action-title\">Open &quot;Proxy&quot;</span><span class=\"accelerator\"></span></a>");
    // An id without a drawing or a title still gives a well-formed row.
    EXPECT_EQ(render_action_section({"tray.action.show"}, Locale::En),
              "<section class=\"action-section\"><div class=\"action-list\"><a class=\"action-row\" "
              "href=\"/action/tray.action.show\">" + kIcon +
                  "</svg><span class=\"action-title\"></span><span class=\"accelerator\"></span></a></div></section>");
    // The id is escaped inside the link too, since a raw quote would end the href attribute early.
    EXPECT_EQ(render_action_row("a\"b", ""),
              "<a class=\"action-row\" href=\"/action/a&quot;b\">" + kIcon +
                  "</svg><span class=\"action-title\"></span><span class=\"accelerator\"></span></a>");
}

// ---- sums that do not fit 64 bits ----

TEST(TrayBody, ConnectionTotalBeyond64BitsIsExact) {
    TrayStatusSnapshot s = fixture();
    // In 64-bit arithmetic this sum would wrap to 2^64 − 5 = 18446744073709551611 and the header
    // would show more connected than counted in all.
    s.connections.summary = {kMax, kMax, kMax, kMax, kMax};
    const std::string body = render_tray_body(s, Locale::En);
    // 5 × (2^64 − 1) = 92233720368547758075.
    EXPECT_TRUE(contains(body, "<span class=\"card-meta\">18446744073709551615/92233720368547758075 connected</span>"))
        << body;
    EXPECT_TRUE(contains(body, "unknown: 18446744073709551615</a>"));
}

TEST(TrayBody, ProxyTotalThatWouldWrapToZeroStillShowsTheCard) {
    TrayStatusSnapshot s = fixture();
    // The card is drawn when the total is not zero. The exact total is 2^64 =
    // 18446744073709551616, so a wrapped sum would hide a card that has proxies to show.
    s.proxies.summary = {kMax, 1, 0, 0};  // wraps to 0 in 64-bit arithmetic
    const std::string body = render_tray_body(s, Locale::En);
    EXPECT_TRUE(contains(body, "id=\"proxies\"")) << body;
    EXPECT_TRUE(contains(body, "<span class=\"card-meta\">18446744073709551615/18446744073709551616 running</span>"));
    // The choice of actions must rest on the same exact total as the card; a wrapped sum in that
    // place would add Open Proxy as a second row.
    EXPECT_EQ(count_of(body, "class=\"action-row\""), 1u);

    // All four counts at their limit give the largest total this card can have: 4 × (2^64 − 1) =
    // 73786976294838206460.
    s.proxies.summary = {kMax, kMax, kMax, kMax};
    EXPECT_TRUE(contains(render_tray_body(s, Locale::En),
                         "<span class=\"card-meta\">18446744073709551615/73786976294838206460 running</span>"));
}

TEST(TrayBody, LargestNumbersElsewhere) {
    TrayStatusSnapshot s = fixture();
    // These numbers are printed without being summed first, in the places where a narrower or
    // signed type would cut them: the warning card, the overflow row, a status card and a client
    // count.
    s.runtime.fd_warning = TrayFdWarning{kMax, kMax};
    s.connections.overflow_count = kMax;
    s.proxies.summary.error = kMax;
    s.proxies.items[0].client_count = kMax;
    const std::string body = render_tray_body(s, Locale::En);
    EXPECT_TRUE(contains(body, ": 18446744073709551615/18446744073709551615</a>"));
    EXPECT_TRUE(contains(body, ">Show 18446744073709551615 more Connections in Lumovane</a>"));
    EXPECT_TRUE(contains(body, ">error: 18446744073709551615</a>"));
    // The label says "connected clients" and the visible text just "clients"; both take the plural
    // from the count.
    EXPECT_TRUE(contains(body, "aria-label=\"18446744073709551615 connected clients\">18446744073709551615 clients<"));
}

// ---- hostile texts from the snapshot ----

// Every tag in the output is one of the templates' own.
void expect_only_template_tags(const std::string& html) {
    // The element names that the templates use. Names such as script or img are missing, so a tag
    // that comes in through snapshot text is reported.
    static const std::set<std::string> kTags = {"a", "span", "section", "div", "p", "h2", "svg", "path"};
    // Escaped text holds no raw "<", so each one found must begin a tag of the templates.
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        std::size_t name_begin = at + 1;
        // Skips the slash of a closing tag, so that "</a>" and "<a" are both looked up as "a".
        if (name_begin < html.size() && html[name_begin] == '/') ++name_begin;
        std::size_t name_end = name_begin;
        while (name_end < html.size() && std::isalnum(static_cast<unsigned char>(html[name_end]))) ++name_end;
        // The name is the run of letters and digits, which keeps "h2" whole. A "<" followed by
        // anything else gives an empty name, which is not in the set and fails too.
        const std::string name = html.substr(name_begin, name_end - name_begin);
        EXPECT_TRUE(kTags.contains(name)) << "unexpected tag <" << name << "> at " << at;
    }
}

// Every attribute value is closed by the quote that the template opened:
// after `="` comes text without a double quote, then `"` and a blank, `>`
// or `/`.
void expect_attributes_closed(const std::string& html) {
    for (std::size_t at = html.find("=\""); at != std::string::npos; at = html.find("=\"", at + 2)) {
        const std::size_t close = html.find('"', at + 2);
        // A failed ASSERT leaves this helper but not the test that called it. It is needed here
        // because the lines below compute with the position of the closing quote.
        ASSERT_NE(close, std::string::npos);
        const std::string value = html.substr(at + 2, close - at - 2);
        // Angle brackets in a value mean that text was not escaped, or that the quote found
        // belongs to a later attribute and the value ran on through markup.
        EXPECT_EQ(value.find_first_of("<>"), std::string::npos) << value;
        ASSERT_LT(close + 1, html.size());
        const char next = html[close + 1];
        // If snapshot text had ended the value early, the closing quote would as a rule be
        // followed by other characters of that text.
        EXPECT_TRUE(next == ' ' || next == '>' || next == '/') << html.substr(at, close - at + 2);
        // The loop adds 2 before it searches again, so the next search starts right behind the
        // closing quote: with close at 9, at becomes 8 and the search resumes at 10.
        at = close - 1;
    }
}

TEST(TrayBody, HostileSnapshotTextIsEscapedEverywhere) {
    const std::string hostile = "<script>alert(\"x\" & 'y')</script>";
    TrayStatusSnapshot s = fixture();
    // The golden renders show neither the mode nor the status of the runtime. They are hostile
    // here as well, so that drawing them unescaped would be noticed.
    s.runtime.mode = hostile;
    s.runtime.status = hostile;
    // The status and the enabled flag stay as they are, because a row that is not drawn would test
    // nothing.
    for (TrayConnectionItem& item : s.connections.items) {
        item.broker_name = hostile;
        // Begins with a quote and a bracket to break out of an attribute, which matters because
        // the names also go into title and aria-label.
        item.client_id = "\"><img src=x onerror=alert(1)>";
        item.mqtt_version = hostile;
    }
    s.connections.items.push_back(connection(hostile, hostile, true, hostile));  // unknown status: not shown
    s.proxies.items[0].proxy_name = hostile;
    s.proxies.items[0].listen_address = "\" onmouseover=\"alert(1)";
    // This text looks escaped already. It must be escaped once more, to "&amp;amp;&amp;#39;", so
    // that the reader sees the characters the runtime sent rather than their decoded form.
    s.proxies.items[0].upstream_address = "&amp;&#39;";
    // The running flag is still set, so the row is drawn although the status is no known word.
    s.proxies.items[0].status = hostile;

    for (const Locale locale : kAllLocales) {
        const std::string body = render_tray_body(s, locale);
        EXPECT_FALSE(contains(body, "<script")) << body;
        EXPECT_FALSE(contains(body, "<img")) << body;
        // The search includes the quote itself: the escaped form ends in "&quot;" before the blank
        // and does not match.
        EXPECT_FALSE(contains(body, "\" onmouseover")) << body;
        EXPECT_TRUE(contains(body, "&lt;script&gt;alert(&quot;x&quot; &amp; &#39;y&#39;)&lt;/script&gt;")) << body;
        EXPECT_TRUE(contains(body, "&amp;amp;&amp;#39;")) << body;
        expect_only_template_tags(body);
        expect_attributes_closed(body);
    }

    // The error message takes a different path to the output than the snapshot does, so it is
    // checked separately.
    const std::string unavailable = render_tray_body(TrayStatus(platform::make_error(hostile)), Locale::Ja);
    EXPECT_FALSE(contains(unavailable, "<script"));
    expect_only_template_tags(unavailable);
    expect_attributes_closed(unavailable);
}

TEST(TrayBody, DecodedHostileDocumentRendersEscaped) {
    const std::string text =
        R"({"runtime":{"mode":"<x>","status":"\"&'"},"connections":{"summary":{"connected":1,"reconnecting":0,)"
        R"("disconnected":0,"unknown":0,"disabled":0},"items":[{"broker_name":"<\/script><script>","client_id":)"
        R"("\u0026quot;","enabled":true,"status":"connected","online_seconds":3}],"overflow_count":0},)"
        R"("proxies":{"summary":{"running":0,"stopped":0,"error":0,"unknown":0},"items":[],"overflow_count":0}})";
    auto snapshot = parse_tray_status_snapshot(text);
    ASSERT_TRUE(snapshot.ok()) << snapshot.error();
    const std::string body = render_tray_body(snapshot.value(), Locale::En);
    EXPECT_TRUE(contains(body, "<span class=\"entity-title\">&lt;/script&gt;&lt;script&gt; / &amp;quot;</span>"))
        << body;
    expect_only_template_tags(body);
    expect_attributes_closed(body);
}

}  // namespace
}  // namespace lumovane

namespace lumovane {
namespace {

using tray_test::connection;
using tray_test::proxy;

// Items that get no row take no room either: a runtime listing a quarter of
// a million disabled connections or stopped proxies gets a body of a few
// kilobytes, not a buffer sized for rows it never shows.
TEST(TrayBody, HiddenItemsReserveNoRoom) {
    constexpr std::size_t kHidden = 250000;
    // 65536 bytes for 250000 hidden items is less than one byte per item, so even the smallest
    // reservation for each of them would break the bound.
    constexpr std::size_t kBound = 64 * 1024;
    struct {
        const char* name;
        TrayConnectionItem connection;
        bool fill_proxies;
    } cases[] = {
        {"disabled connections", connection("b", "c", false, "connected"), false},
        {"connections in an unlisted status", connection("b", "c", true, "error"), false},
        {"stopped proxies", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayStatusSnapshot s;
        s.runtime = {"local", "running", std::nullopt};
        s.connections.summary = {1, 0, 0, 0, kHidden};
        s.proxies.summary = {1, kHidden, 0, 0};
        // One visible item per card keeps both lists in the output; without it the cards would
        // show their empty notes and the case would not cover a list with rows.
        s.connections.items.push_back(connection("shown", "one", true, "connected"));
        s.proxies.items.push_back(proxy("shown", "l", "u", true, "running", 0));
        if (c.fill_proxies) {
            // The first item is kept and the rest filled with copies of a stopped proxy, so the
            // list holds one shown item and 250000 hidden ones.
            s.proxies.items.resize(kHidden + 1, proxy("idle", "l", "u", false, "stopped", 0));
        } else {
            s.connections.items.resize(kHidden + 1, c.connection);
        }
        const std::string body = render_tray_body(s, Locale::En);
        // The pattern leaves out the closing quote so that it matches connection rows as well as
        // proxy rows, whose class continues with "proxy-row".
        EXPECT_EQ(count_of(body, "class=\"entity-row"), 2u);
        // Looks at the capacity, not the size: a buffer reserved too large would hold the same
        // short text and pass a check of its length.
        EXPECT_LE(body.capacity(), kBound) << "reserved for hidden items: " << body.capacity();
    }
}

// A runtime that lists more than a card renders: the card shows the first
// rows up to the limit, in order, and counts the rest into its overflow row
// beside the runtime's own overflow count; items that get no row are not
// counted. Up to the limit the card is exactly its rows.
TEST(TrayBody, CardsRenderAtMostTheRowLimitAndCountTheRest) {
    // The overflow row shows the items beyond the limit plus the count sent: 5 + 7 = 12 in the
    // fourth case. The last case is written out for a limit of 200: 100000 − 200 +
    // 18446744073709551615 = 18446744073709651415, which no longer fits 64 bits. A different limit
    // needs a new text there.
    constexpr std::size_t kLimit = kTrayCardRowLimit;
    struct {
        const char* name;
        std::size_t shown;   // items that get a row
        std::size_t hidden;  // items that do not, one after each shown one
        std::uint64_t overflow_count;
        const char* connections_more;  // the overflow row's text, or none
        const char* proxies_more;
    } cases[] = {
        {"at the limit", kLimit, 0, 0, nullptr, nullptr},
        {"at the limit with an overflow count", kLimit, 3, 2, "Show 2 more Connections in Lumovane",
         "Show 2 more Proxies in Lumovane"},
        {"one over", kLimit + 1, 0, 0, "Show 1 more Connections in Lumovane", "Show 1 more Proxies in Lumovane"},
        {"over, with hidden items and an overflow count", kLimit + 5, kLimit + 5, 7,
         "Show 12 more Connections in Lumovane", "Show 12 more Proxies in Lumovane"},
        {"a hundred thousand, with the largest overflow count", 100000, 0, kMax,
         "Show 18446744073709651415 more Connections in Lumovane",
         "Show 18446744073709651415 more Proxies in Lumovane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayStatusSnapshot s;
        s.runtime = {"local", "running", std::nullopt};
        s.connections.summary = {c.shown, 0, 0, 0, c.hidden};
        s.connections.overflow_count = c.overflow_count;
        s.proxies.summary = {c.shown, c.hidden, 0, 0};
        s.proxies.overflow_count = c.overflow_count;
        for (std::size_t i = 0; i < c.shown; ++i) {
            const std::string n = std::to_string(i);
            s.connections.items.push_back(connection("broker-" + n, "client-" + n, true, "connected"));
            s.proxies.items.push_back(proxy("proxy-" + n, "l", "u", true, "running", i));
            // Hidden items are mixed in between shown ones, so a limit that counted items looked
            // at instead of rows drawn would stop too early.
            if (i < c.hidden) {
                s.connections.items.push_back(connection("off-" + n, "c", false, "connected"));
                s.proxies.items.push_back(proxy("idle-" + n, "l", "u", false, "stopped", 0));
            }
        }
        // The expected list is put together from the single-row functions, so this test covers
        // selection, order and counting, and leaves the markup of a row to the golden renders.
        std::string connections_rows = "<div class=\"entry-list\">";
        std::string proxies_rows = connections_rows;
        std::size_t rows = 0;
        for (const TrayConnectionItem& item : s.connections.items) {
            // Applies the rule under test by hand: skip items that get no row, and stop adding
            // once the limit is reached.
            if (!item.enabled || rows == kLimit) continue;
            connections_rows += render_connection_row(item, Locale::En);
            ++rows;
        }
        // Each card has a limit of its own, so the count starts again for the proxies.
        rows = 0;
        for (const TrayProxyItem& item : s.proxies.items) {
            if (!item.running || rows == kLimit) continue;
            proxies_rows += render_proxy_row(item, Locale::En);
            ++rows;
        }
        if (c.connections_more)
            connections_rows += render_overflow_row("tray.action.connections-overflow", c.connections_more);
        if (c.proxies_more) proxies_rows += render_overflow_row("tray.action.proxy-overflow", c.proxies_more);
        // The closing tags are part of the expected text, so a row too many at the end of the list
        // would be found.
        connections_rows += "</div></section>";
        proxies_rows += "</div></section>";

        const std::string body = render_tray_body(s, Locale::En);
        // Both cards list the same number of shown items, hence the factor of 2.
        EXPECT_EQ(count_of(body, "class=\"entity-row"), 2 * std::min(c.shown, kLimit));
        EXPECT_TRUE(contains(body, connections_rows)) << c.name;
        EXPECT_TRUE(contains(body, proxies_rows)) << c.name;
        // Matches the class name alone; the action ids read "connections-overflow" and
        // "proxy-overflow" and do not contain this text.
        EXPECT_EQ(count_of(body, "overflow-row"), (c.connections_more ? 1u : 0u) + (c.proxies_more ? 1u : 0u));
    }
}

// Decoding keeps only the rows a card renders and counts the rest, so the
// snapshot as decoded renders as the whole list the runtime sent.
TEST(TrayBody, ADecodedSnapshotRendersAsTheListSent) {
    TrayStatusSnapshot long_lists = fixture();
    // With the rows beyond the limit added, the connections count no longer fits 64 bits, so the
    // number must survive decoding without wrapping as well as rendering.
    long_lists.connections.overflow_count = kMax;
    for (std::size_t i = 0; i < 100000; ++i) {
        const std::string n = std::to_string(i);
        // Every third item is disabled, so hidden items are spread through the whole list. The
        // proxies below have the status "stopped" and are shown by their flag alone.
        long_lists.connections.items.push_back(connection("broker-" + n, "client-" + n, i % 3 != 0, "connected"));
        long_lists.proxies.items.push_back(proxy("proxy-" + n, "l", "u", i % 3 != 0, "stopped", i));
    }
    const struct {
        const char* name;
        TrayStatusSnapshot sent;
    } cases[] = {{"the golden fixture", fixture()}, {"a hundred thousand per card", long_lists}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The snapshot is written out as the runtime's document and parsed back, so the decoder
        // sees the full list.
        auto decoded = parse_tray_status_snapshot(tray_test::runtime_document(c.sent));
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        for (const Locale locale : {Locale::En, Locale::De}) {
            // The rendered bodies are compared rather than the snapshots, which differ by design:
            // the decoded one has fewer items and a larger overflow count.
            EXPECT_EQ(render_tray_body(decoded.value(), locale), render_tray_body(c.sent, locale));
        }
    }
}

}  // namespace
}  // namespace lumovane
