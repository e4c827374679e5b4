// Tray rows and status texts, and the localized short texts
// behind them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/tray/tray_rows.h"
#include "src/tray/tray_texts.h"
#include "tests/tray/tray_test_items.h"

namespace lumovane {
namespace {

using tray_test::connection;
using tray_test::contains;
using tray_test::kAllLocales;
using tray_test::proxy;

// An action link's target carries the id escaped.
TEST(TrayRows, ActionHref) {
    EXPECT_EQ(tray_action_href("tray.action.open-proxy"), "/action/tray.action.open-proxy");
    EXPECT_EQ(tray_action_href("a\"b"), "/action/a&quot;b");
}

TEST(TrayRows, VisibleConnections) {
    const std::vector<TrayConnectionItem> items = {
        connection("a", "1", true, "connected"),     connection("b", "2", true, "connecting"),
        connection("c", "3", true, "error"),         connection("d", "4", true, "unavailable"),
        connection("e", "5", false, "connected"),    connection("f", "6", true, "reconnecting"),
        connection("g", "7", true, "disabled"),      connection("h", "8", true, "Connected"),
        connection("i", "9", true, "disconnected"),  connection("j", "0", true, ""),
    };
    std::vector<std::string> shown;
    for (const TrayConnectionItem* item : visible_connection_items(items)) shown.push_back(item->broker_name);
    EXPECT_EQ(shown, (std::vector<std::string>{"a", "b", "f", "i"}));
    EXPECT_TRUE(visible_connection_items({}).empty());
}

TEST(TrayRows, StatusLabelsInEveryLocale) {
    // Each row of the label table, column by column (en, zh, ja, ko, de, es, pt-BR, fr, it).
    const std::array<std::pair<const char*, std::array<const char*, 9>>, 9> table = {{
        {"connected", {"connected", "已连接", "接続済み", "연결됨", "verbunden", "conectado", "conectado", "connecté", "connesso"}},
        {"connecting", {"connecting", "连接中", "接続中", "연결 중", "wird verbunden", "conectando", "conectando",
                        "connexion en cours", "connessione in corso"}},
        {"reconnecting", {"reconnecting", "重连中", "再接続中", "재연결 중", "wird erneut verbunden", "reconectando",
                          "reconectando", "reconnexion en cours", "riconnessione in corso"}},
        {"disconnected", {"disconnected", "已断开", "切断済み", "연결 끊김", "getrennt", "desconectado", "desconectado",
                          "déconnecté", "disconnesso"}},
        {"disabled", {"disabled", "已禁用", "無効", "비활성화됨", "deaktiviert", "deshabilitado", "desativado", "désactivé",
                      "disabilitato"}},
        {"running", {"running", "运行中", "実行中", "실행 중", "läuft", "en ejecución", "em execução", "en cours",
                     "in esecuzione"}},
        {"stopped", {"stopped", "已停止", "停止", "중지됨", "gestoppt", "detenido", "parado", "arrêté", "fermato"}},
        {"unknown", {"unknown", "未知", "不明", "알 수 없음", "unbekannt", "desconocido", "desconhecido", "inconnu",
                     "sconosciuto"}},
        {"error", {"error", "错误", "エラー", "오류", "Fehler", "error", "erro", "erreur", "errore"}},
    }};
    for (const auto& [word, labels] : table) {
        for (std::size_t l = 0; l < kAllLocales.size(); ++l)
            EXPECT_EQ(tray_status_label(word, kAllLocales[l]), labels[l]) << word << " " << l;
    }
    // Anything else is unknown, "unavailable" and case variants included.
    for (const char* other : {"unavailable", "Connected", "", "connected ", "starting"})
        EXPECT_EQ(tray_status_label(other, Locale::De), "unbekannt") << other;
}

TEST(TrayRows, RowClasses) {
    const std::array<std::pair<const char*, const char*>, 12> table = {{
        {"connected", "connected"}, {"running", "connected"}, {"connecting", "reconnecting"},
        {"reconnecting", "reconnecting"}, {"disconnected", "disconnected"}, {"disabled", "disconnected"},
        {"stopped", "disconnected"}, {"unavailable", "disconnected"}, {"error", "error"},
        {"", "unknown"}, {"Error", "unknown"}, {"paused", "unknown"},
    }};
    for (const auto& [status, row_class] : table) EXPECT_EQ(connection_row_class(status), row_class) << status;
}

TEST(TrayRows, MqttVersionLabel) {
    EXPECT_EQ(mqtt_version_label(std::nullopt), std::nullopt);
    EXPECT_EQ(mqtt_version_label(std::string("")), std::nullopt);
    EXPECT_EQ(mqtt_version_label(std::string(" \t\u3000")), std::nullopt);
    EXPECT_EQ(mqtt_version_label(std::string("5")), "v5");
    EXPECT_EQ(mqtt_version_label(std::string("5.0")), "v5");
    EXPECT_EQ(mqtt_version_label(std::string("\u00a05 ")), "v5");
    EXPECT_EQ(mqtt_version_label(std::string("3.1")), "v3.1");
    EXPECT_EQ(mqtt_version_label(std::string(" 3.1.1 ")), "v3.1.1");
    EXPECT_EQ(mqtt_version_label(std::string("4")), "v4");
    EXPECT_EQ(mqtt_version_label(std::string("v5")), "vv5");
    EXPECT_EQ(mqtt_version_label(std::string("5.00")), "v5.00");
}

TEST(TrayRows, EllipsizeMiddle) {
    const std::string nineteen = "abcdefghijklmnopqrs";
    EXPECT_EQ(ellipsize_middle(nineteen, 18), "abcdefgh\u2026klmnopqrs");
    EXPECT_EQ(ellipsize_middle("abcdefghijklmnopqr", 18), "abcdefghijklmnopqr");
    EXPECT_EQ(ellipsize_middle("  abcdefghijklmnopqr \n", 18), "abcdefghijklmnopqr");
    EXPECT_EQ(ellipsize_middle(std::string(29, 'x') + "y", 28), std::string(13, 'x') + "\u2026" + std::string(13, 'x') + "y");
    EXPECT_EQ(ellipsize_middle(std::string(35, 'p'), 34), std::string(16, 'p') + "\u2026" + std::string(17, 'p'));
    EXPECT_EQ(ellipsize_middle("abc", 0), "");
    EXPECT_EQ(ellipsize_middle("abc", 1), "\u2026");
    EXPECT_EQ(ellipsize_middle("abc", 2), "\u2026c");
    EXPECT_EQ(ellipsize_middle("", 0), "");
    EXPECT_EQ(ellipsize_middle("   ", 0), "");
    // Characters are Unicode scalar values: cut between characters, never inside one.
    EXPECT_EQ(ellipsize_middle("中文字符测试数据很长", 5), "中文\u2026很长");
    EXPECT_EQ(ellipsize_middle("\U0001F600\U0001F601\U0001F602\U0001F603", 3), "\U0001F600\u2026\U0001F603");
    EXPECT_EQ(ellipsize_middle("äöüäöü", 6), "äöüäöü");
    // Blanks inside are characters like any other.
    EXPECT_EQ(ellipsize_middle("a b c d", 5), "a \u2026 d");
}

TEST(TrayRows, ShortDurations) {
    EXPECT_EQ(format_duration_short(0), "0");
    EXPECT_EQ(format_duration_short(7200), "2h");
    EXPECT_EQ(format_duration_short(3600), "1h");
    EXPECT_EQ(format_duration_short(90), "90s");
    EXPECT_EQ(format_duration_short(120), "2m");
    EXPECT_EQ(format_duration_short(3660), "61m");
    EXPECT_EQ(format_duration_short(1), "1s");
    EXPECT_EQ(format_duration_short(18446744073709551615u), "18446744073709551615s");
}

TEST(TrayRows, OnlineTimes) {
    EXPECT_EQ(format_online_time(0, Locale::En), "00:00:00");
    EXPECT_EQ(format_online_time(59, Locale::En), "00:00:59");
    EXPECT_EQ(format_online_time(86399, Locale::En), "23:59:59");
    EXPECT_EQ(format_online_time(86400, Locale::En), "1d 00:00:00");
    const std::uint64_t one_of_each = 86400 + 3600 + 60 + 1;
    const std::array<const char*, 9> expected = {"1d 01:01:01", "1天 01:01:01", "1日 01:01:01",
                                                 "1일 01:01:01", "1T 01:01:01",  "1d 01:01:01",
                                                 "1d 01:01:01", "1j 01:01:01",  "1g 01:01:01"};
    for (std::size_t l = 0; l < kAllLocales.size(); ++l)
        EXPECT_EQ(format_online_time(one_of_each, kAllLocales[l]), expected[l]) << l;
    EXPECT_EQ(format_online_time(18446744073709551615u, Locale::En), "213503982334601d 07:00:15");
}

TEST(TrayRows, DetailLine) {
    TrayConnectionItem item = connection("b", "c", true, "connected");
    item.mqtt_version = " 3.1.1 ";
    item.keep_alive = 60;
    item.clean_start = false;
    item.session_expiry_interval = 3600;
    EXPECT_EQ(connection_detail_text(item, Locale::En), "v3.1.1 \u00b7 KA 60s \u00b7 CS off \u00b7 SE 1h");
    EXPECT_EQ(connection_detail_text(item, Locale::De), "v3.1.1 \u00b7 KA 60s \u00b7 CS aus \u00b7 SE 1h");
    item.clean_start = true;
    const std::array<const char*, 9> on = {"on", "开", "オン", "켜짐", "ein", "activado", "ligado", "activé", "attivo"};
    const std::array<const char*, 9> off = {"off", "关", "オフ", "꺼짐", "aus", "desactivado", "desligado", "désactivé",
                                            "disattivo"};
    for (std::size_t l = 0; l < kAllLocales.size(); ++l) {
        EXPECT_EQ(tray_clean_start_word(true, kAllLocales[l]), on[l]);
        EXPECT_EQ(tray_clean_start_word(false, kAllLocales[l]), off[l]);
    }

    TrayConnectionItem bare = connection("b", "c", true, "connected");
    EXPECT_EQ(connection_detail_text(bare, Locale::De), "verbunden");
    bare.mqtt_version = "  ";  // present but blank: no version part
    EXPECT_EQ(connection_detail_text(bare, Locale::En), "connected");
    bare.session_expiry_interval = 0;
    EXPECT_EQ(connection_detail_text(bare, Locale::En), "SE 0");
    bare.session_expiry_interval.reset();
    bare.keep_alive = 0;
    EXPECT_EQ(connection_detail_text(bare, Locale::En), "KA 0s");
}

TEST(TrayRows, ConnectedRowGolden) {
    TrayConnectionItem item = connection("b1", "c", true, "connected");
    item.online_seconds = 59;
    EXPECT_EQ(render_connection_row(item, Locale::En),
              "<a class=\"entity-row status-connected\" href=\"/action/tray.action.connection.6231.63\" "
              "title=\"b1 / c\nconnected\" aria-label=\"b1 / c, connected, 00:00:59\"><span class=\"status-dot\" "
              "aria-hidden=\"true\"></span>"
              "<span class=\"entity-main\"><span class=\"entity-title\">b1 / c</span>"
              "<span class=\"entity-detail\">connected</span></span><span class=\"entity-meta\">"
              "<span class=\"entity-status sr-only\">connected</span>"
              "<span class=\"online-time\" data-online-seconds=\"59\">00:00:59</span></span></a>");
}

TEST(TrayRows, ConnectedRowWithoutOnlineSecondsShowsADash) {
    const std::string row = render_connection_row(connection("b", "c", true, "connected"), Locale::En);
    EXPECT_TRUE(contains(row, "<span class=\"online-time\">\u2014</span>")) << row;
    EXPECT_FALSE(contains(row, "data-online-seconds")) << row;
}

TEST(TrayRows, OtherRowsShowOnlyTheVisibleLabel) {
    TrayConnectionItem item = connection("b", "c", true, "connecting");
    item.online_seconds = 30;  // not shown outside "connected"
    EXPECT_EQ(render_connection_row(item, Locale::En),
              "<a class=\"entity-row status-reconnecting\" href=\"/action/tray.action.connection.62.63\" "
              "title=\"b / c\nconnecting\" aria-label=\"b / c, connecting\"><span class=\"status-dot\" "
              "aria-hidden=\"true\"></span>"
              "<span class=\"entity-main\"><span class=\"entity-title\">b / c</span>"
              "<span class=\"entity-detail\">connecting</span></span><span class=\"entity-meta\">"
              "<span class=\"entity-status\">connecting</span></span></a>");
    const std::string disconnected = render_connection_row(connection("b", "c", true, "disconnected"), Locale::Ja);
    EXPECT_FALSE(contains(disconnected, "online-time"));
    EXPECT_TRUE(contains(disconnected, "<span class=\"entity-status\">切断済み</span>"));
}

// The name a screen reader gives a row, by the rules these rows meet: an
// element's aria-label stands for it and its content, an aria-hidden one
// gives nothing, and otherwise the texts follow one another as they are.
std::string accessible_name(std::string_view html) {
    const auto unescaped = [](std::string_view text) {
        static const std::pair<std::string_view, std::string_view> kEntities[] = {
            {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
        std::string out;
        for (std::size_t i = 0; i < text.size();) {
            bool replaced = false;
            for (const auto& [entity, character] : kEntities)
                if (text.substr(i).starts_with(entity)) {
                    out += character;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            if (!replaced) out += text[i++];
        }
        return out;
    };
    const auto attribute = [](std::string_view tag, std::string_view name) -> std::optional<std::string_view> {
        const std::string key = " " + std::string(name) + "=\"";
        const auto at = tag.find(key);
        if (at == std::string_view::npos) return std::nullopt;
        const auto start = at + key.size();
        return tag.substr(start, tag.find('"', start) - start);
    };
    std::string name;
    std::vector<bool> skipped{false};  // per open element: its content is not read
    for (std::size_t i = 0; i < html.size();) {
        if (html[i] != '<') {
            const auto end = std::min(html.find('<', i), html.size());
            if (!skipped.back()) name += unescaped(html.substr(i, end - i));
            i = end;
            continue;
        }
        const auto end = html.find('>', i);
        const std::string_view tag = html.substr(i, end - i);
        i = end + 1;
        if (tag.starts_with("</")) {
            skipped.pop_back();
            continue;
        }
        bool skip = skipped.back();
        if (!skip && attribute(tag, "aria-hidden") == "true") skip = true;
        if (!skip)
            if (auto label = attribute(tag, "aria-label")) {
                name += unescaped(*label);
                skip = true;
            }
        skipped.push_back(skip);
    }
    return name;
}

// Each part of a row is read on its own, not run into the next.
TEST(TrayRows, RowsAreReadPartByPart) {
    const auto with_online = [](TrayConnectionItem item, std::uint64_t seconds) {
        item.online_seconds = seconds;
        item.mqtt_version = "5";
        item.keep_alive = 60;
        return item;
    };
    const struct Case {
        const char* name;
        std::string row;
        std::string read;
    } cases[] = {
        {"connected", render_connection_row(with_online(connection("b1", "c", true, "connected"), 77), Locale::En),
         "b1 / c, connected, 00:01:17"},
        {"connected for days, German",
         render_connection_row(with_online(connection("b1", "c", true, "connected"), 90061), Locale::De),
         "b1 / c, verbunden, 1T 01:01:01"},
        {"connected, no time", render_connection_row(connection("b1", "c", true, "connected"), Locale::En),
         "b1 / c, connected"},
        {"connecting has no time",
         render_connection_row(with_online(connection("b1", "c", true, "connecting"), 30), Locale::En),
         "b1 / c, connecting"},
        {"disconnected, Japanese", render_connection_row(connection("edge", "sensor-7", true, "disconnected"), Locale::Ja),
         "edge / sensor-7, 切断済み"},
        {"long names read whole",
         render_connection_row(connection(std::string(30, 'b'), std::string(40, 'c'), true, "disconnected"), Locale::En),
         std::string(30, 'b') + " / " + std::string(40, 'c') + ", disconnected"},
        {"markup in names", render_connection_row(connection("<b&\"'>", "x", true, "disconnected"), Locale::En),
         "<b&\"'> / x, disconnected"},
        {"proxy", render_proxy_row(proxy("edge", "0.0.0.0:1883", "broker:1883", true, "running", 3), Locale::En),
         "edge, running, 3 connected clients"},
        {"proxy, French", render_proxy_row(proxy("edge", "l", "u", true, "running", 0), Locale::Fr),
         "edge, en cours, 0 Client connecté"},
        {"proxy, markup", render_proxy_row(proxy("<p>", "l", "u", true, "running", 1), Locale::En),
         "<p>, running, 1 connected client"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accessible_name(c.row), c.read) << c.name << ": " << c.row;
        EXPECT_FALSE(contains(c.row, "aria-label=\"<")) << c.name;
    }
}

TEST(TrayRows, TitleIsShortenedButTheTooltipKeepsTheNames) {
    TrayConnectionItem item = connection(" abcdefghijklmnopqrs ", std::string(30, 'c'), true, "disconnected");
    const std::string row = render_connection_row(item, Locale::En);
    EXPECT_TRUE(contains(row, "<span class=\"entity-title\">abcdefgh\u2026klmnopqrs / " + std::string(13, 'c') +
                                  "\u2026" + std::string(14, 'c') + "</span>"))
        << row;
    EXPECT_TRUE(contains(row, "title=\" abcdefghijklmnopqrs  / " + std::string(30, 'c') + "\ndisconnected\""))
        << row;
}

TEST(TrayRows, ConnectionTextsAreEscaped) {
    TrayConnectionItem item = connection("<b&\"'>", "<script>alert(1)</script>", true, "connected");
    item.mqtt_version = "\"><img src=x onerror=y>";
    item.online_seconds = 1;
    const std::string row = render_connection_row(item, Locale::En);
    EXPECT_FALSE(contains(row, "<script")) << row;
    EXPECT_FALSE(contains(row, "<img")) << row;
    EXPECT_FALSE(contains(row, "<b&")) << row;
    EXPECT_TRUE(contains(row, "<span class=\"entity-title\">&lt;b&amp;&quot;&#39;&gt; / "
                              "&lt;script&gt;alert(1)&lt;/script&gt;</span>"))
        << row;
    EXPECT_TRUE(contains(row, "title=\"&lt;b&amp;&quot;&#39;&gt; / &lt;script&gt;alert(1)&lt;/script&gt;\n"
                              "v&quot;&gt;&lt;img src=x onerror=y&gt;\""))
        << row;
    EXPECT_TRUE(contains(row, "href=\"/action/tray.action.connection.3c622622273e."))
        << row;  // the id is hexadecimal, so nothing in it needs escaping
}

TEST(TrayRows, ProxyRowGolden) {
    EXPECT_EQ(render_proxy_row(proxy("edge", "0.0.0.0:1883", "broker:1883", true, "running", 1), Locale::En),
              "<a class=\"entity-row proxy-row status-connected\" href=\"/action/tray.action.proxy.65646765\" "
              "title=\"edge\n0.0.0.0:1883 \u2192 broker:1883\" aria-label=\"edge, running, 1 connected client\">"
              "<span class=\"entity-main\">"
              "<span class=\"entity-title\">edge</span><span class=\"entity-detail\">0.0.0.0:1883 \u2192 "
              "broker:1883</span></span><span class=\"entity-meta\"><span class=\"entity-status sr-only\">running"
              "</span><span class=\"proxy-client-count\" aria-label=\"1 connected client\">1 client</span></span></a>");
}

TEST(TrayRows, ProxyRowIsAlwaysRunningLooking) {
    const std::string row = render_proxy_row(proxy("p", "l", "u", false, "stopped", 0), Locale::En);
    EXPECT_TRUE(contains(row, "class=\"entity-row proxy-row status-connected\""));
    EXPECT_TRUE(contains(row, "<span class=\"entity-status sr-only\">running</span>"));
    EXPECT_TRUE(contains(row, "aria-label=\"0 connected clients\">0 clients</span>"));
    EXPECT_FALSE(contains(row, "status-dot"));
}

TEST(TrayRows, ProxyTextsAreEscaped) {
    const std::string row =
        render_proxy_row(proxy("<script>x</script>", "\"onmouseover=\"a", "&amp;'", true, "running", 2), Locale::En);
    EXPECT_FALSE(contains(row, "<script")) << row;
    EXPECT_TRUE(contains(row, "<span class=\"entity-title\">&lt;script&gt;x&lt;/script&gt;</span>")) << row;
    EXPECT_TRUE(contains(row, "<span class=\"entity-detail\">&quot;onmouseover=&quot;a \u2192 &amp;amp;&#39;</span>"))
        << row;
    EXPECT_TRUE(contains(row, "title=\"&lt;script&gt;x&lt;/script&gt;\n&quot;onmouseover=&quot;a \u2192 &amp;amp;&#39;\""))
        << row;
}

TEST(TrayRows, ClientCountTexts) {
    struct Case {
        std::uint64_t n;
        std::array<const char*, 9> long_text;
        std::array<const char*, 9> short_text;
    } cases[] = {
        {0,
         {"0 connected clients", "0 个已连接客户端", "接続中のクライアント 0 件", "연결된 클라이언트 0개",
          "0 verbundene Clients", "0 Clients conectados", "0 Client conectado", "0 Client connecté",
          "0 Client connessi"},
         {"0 clients", "0 个客户端", "0 クライアント", "0 클라이언트", "0 Clients", "0 clientes", "0 clientes",
          "0 clients", "0 clienti"}},
        {1,
         {"1 connected client", "1 个已连接客户端", "接続中のクライアント 1 件", "연결된 클라이언트 1개",
          "1 verbundener Client", "1 Client conectado", "1 Client conectado", "1 Client connecté",
          "1 Client connesso"},
         {"1 client", "1 个客户端", "1 クライアント", "1 클라이언트", "1 Client", "1 cliente", "1 cliente",
          "1 client", "1 client"}},
        {2,
         {"2 connected clients", "2 个已连接客户端", "接続中のクライアント 2 件", "연결된 클라이언트 2개",
          "2 verbundene Clients", "2 Clients conectados", "2 Clients conectados", "2 Clients connectés",
          "2 Client connessi"},
         {"2 clients", "2 个客户端", "2 クライアント", "2 클라이언트", "2 Clients", "2 clientes", "2 clientes",
          "2 clients", "2 clienti"}},
    };
    for (const Case& c : cases) {
        for (std::size_t l = 0; l < kAllLocales.size(); ++l) {
            EXPECT_EQ(tray_client_count_long_text(c.n, kAllLocales[l]), c.long_text[l]) << c.n << " " << l;
            EXPECT_EQ(tray_client_count_short_text(c.n, kAllLocales[l]), c.short_text[l]) << c.n << " " << l;
        }
    }
    const std::string fr = render_proxy_row(proxy("p", "l", "u", true, "running", 0), Locale::Fr);
    EXPECT_TRUE(contains(fr, "aria-label=\"0 Client connecté\">0 clients</span>")) << fr;
}

TEST(TrayRows, ProxyStatusCards) {
    const std::array<TrayStatusCount, 2> error_only = {{{2, "error"}, {0, "unknown"}}};
    std::vector<std::string> cards;
    for (const std::string& card : proxy_status_cards(error_only, Locale::En)) cards.push_back(card);
    EXPECT_EQ(cards, (std::vector<std::string>{
                         "<a class=\"warning-card\" href=\"/action/tray.action.open-proxy\">error: 2</a>"}));

    const std::array<TrayStatusCount, 2> both = {{{1, "error"}, {3, "unknown"}}};
    cards.clear();
    for (const std::string& card : proxy_status_cards(both, Locale::Ko)) cards.push_back(card);
    EXPECT_EQ(cards, (std::vector<std::string>{
                         "<a class=\"warning-card\" href=\"/action/tray.action.open-proxy\">오류: 1</a>",
                         "<a class=\"warning-card\" href=\"/action/tray.action.open-proxy\">알 수 없음: 3</a>"}));

    const std::array<TrayStatusCount, 2> none = {{{0, "error"}, {0, "unknown"}}};
    auto empty = proxy_status_cards(none, Locale::En);
    EXPECT_TRUE(empty.begin() == empty.end());

    // Lazy: only the cards asked for are built.
    auto first = proxy_status_cards(both, Locale::En);
    EXPECT_EQ(*first.begin(), "<a class=\"warning-card\" href=\"/action/tray.action.open-proxy\">error: 1</a>");
}

}  // namespace
}  // namespace lumovane
