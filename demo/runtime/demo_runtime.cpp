// The demo runtime: a stand-in for the Lumovane server release, installed as
// desktop-release/bin/lumovane_desktop when no release is given, so that the
// shell can be started and tried without a server. Its page says so.
//
// It keeps the server's side of the exchange with the shell: reads the
// credential key line from standard input, serves /__desktop/ready on
// 127.0.0.1:$PORT with $LUMOVANE_DESKTOP_STARTUP_TOKEN and its process id,
// stops at the end of standard input, reports "eaddrinuse" and exits when
// its port is taken, and keeps the inherited data-directory lock open.
// It also serves its page at "/", whose controls call the shell's page
// commands, a tray status document with a demo broker and proxy at
// /__desktop/tray-status, a short page at each address the tray panel opens
// (a connection at "/" with ?broker=&client=, /proxy with or without
// ?proxy=, /monitor/metrics), a file to download at
// /download/demo-connections.csv, and the sign-in pages /auth/start and
// /auth/callback; every connection on a thread of its own.
//
// Test builds (LUMOVANE_TEST_HOOKS) are also the shell's tests' runtime: they
// serve at /accept-language the Accept-Language header of that request as
// its text, and at /download/report.csv kFixtureDownload as an attachment
// named report.csv (at /download/cut.csv the same attachment, its connection
// reset after the first line; at /download/held.csv one named held.csv whose
// connection, after 64 KiB of it, a process of its own holds open until
// the peer closes it, beyond the runtime's end: reported as holder=PID), and
// take the test modes below.
//
// Behaviour is chosen by LUMOVANE_FIXTURE_MODE (or the content of the file
// named by LUMOVANE_FIXTURE_MODE_FILE), a comma-separated list of:
//   delay=MS            start listening MS ms after start
//   listen-gate=PATH    start listening once the file PATH exists
//   never-listen        never listen
//   exit=N              exit with status N after reading the key
//   signal=N            end by signal N after reading the key
//   port-claimed[=N]    report eaddrinuse and exit (only the first N launches,
//                       counted in $LUMOVANE_DATA_DIR/fixture-launch-count)
//   wrong-token         report another start-up token
//   credential-recovery ask for credential recovery
//   ignore-eof          keep running after the end of standard input
//   ignore-term         ignore SIGTERM
//   invalid-utf8        write a line that is not UTF-8 to standard error,
//                       then 256 KiB of further lines, before listening
//   report-pid=TEXT     report TEXT as the process id
//   report-pid=helper   start a helper process, report its id, and exit when
//                       the helper ends
//   stray-child         start a child that keeps standard output and error
//                       open, ignores SIGTERM and never ends by itself
//                       (reported as stray=PID)
//   lines=N             write N numbered lines to standard output at start
//   stop-delay=MS       take MS ms to stop after the end of standard input
//   quiet               no routine status lines on standard error
//   tray-code=N         answer the tray status with status N and no body
//   tray-stall=MS       wait MS ms before answering the tray status
//   tray-hang           never answer the tray status: its connection is held
//                       open until the shell gives up on it
// Other variables: LUMOVANE_FIXTURE_REPORT (a file that receives what the
// fixture was given: argument, working directory, environment, descriptors,
// key line, and at the end the byte count of standard input),
// LUMOVANE_FIXTURE_REQUEST_LOG (receives the target of each page request),
// LUMOVANE_FIXTURE_PAGE_SCRIPT (a script added to the "/" and /auth/start pages),
// LUMOVANE_FIXTURE_CALLBACK_FILE (receives each /auth/callback query as a
// line), LUMOVANE_FIXTURE_TRAY_STATUS (a file served as the tray status, read
// again on every request, so a test can change it), LUMOVANE_FIXTURE_TRAY_LOG
// (receives the token header of each tray status request as a line),
// LUMOVANE_FIXTURE_GATE_FILE (/gate?n=K answers 200 once the file holds a
// number of at least K, 404 before: a test lets a page script go on),
// LUMOVANE_FIXTURE_AUTH_REDIRECT (the marked /auth/start answers with a
// redirect to this address). Test builds also answer /hold?MS after MS ms
// and /redirect?ADDRESS with a redirect to ADDRESS.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/ascii.h"
#include "platform/core/html_escape.h"
#include "platform/url/url.h"

#ifdef LUMOVANE_TEST_HOOKS
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace {

std::string env_or(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void say(int fd, const std::string& line) { write_all(fd, line + "\n"); }

bool quiet = false;
// A routine status line on standard error; none in quiet mode.
void status(const std::string& line) {
    if (!quiet) say(2, line);
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // lower-case names
};

std::string header_or(const Request& request, const std::string& name) {
    auto found = request.headers.find(name);
    return found == request.headers.end() ? "" : found->second;
}

std::optional<Request> read_request(int fd) {
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string buffer;
    char chunk[2048];
    while (buffer.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (buffer.size() > 65536) return std::nullopt;
    }
    Request request;
    std::stringstream lines(buffer.substr(0, buffer.find("\r\n\r\n")));
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::stringstream first(line);
    first >> request.method >> request.target;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = platform::ascii::to_lower(std::string_view(line).substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers[name] = value;
    }
    return request;
}

// `extra_headers`: further header lines, each ending in CR LF.
void respond(int fd, int status, const std::string& reason, const std::string& type,
             const std::string& body, const std::string& extra_headers = "") {
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                           "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n" + extra_headers +
                           "Connection: close\r\n\r\n" + body;
    ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
}

const char* kTrayStatus =
    R"({"runtime":{"mode":"local","status":"running","fd_warning":null},)"
    R"("connections":{"summary":{"connected":1,"reconnecting":0,"disconnected":1,"unknown":0,"disabled":0},)"
    R"("items":[{"broker_name":"Demo broker","client_id":"demo-client-1","enabled":true,)"
    R"("status":"connected","mqtt_version":"5","keep_alive":60,"clean_start":true,)"
    R"("session_expiry_interval":0,"online_seconds":42},)"
    R"({"broker_name":"Demo broker","client_id":"demo-client-2","enabled":true,)"
    R"("status":"disconnected","mqtt_version":"3.1.1","keep_alive":30,"clean_start":null,)"
    R"("session_expiry_interval":null,"online_seconds":null}],"overflow_count":0},)"
    R"("proxies":{"summary":{"running":1,"stopped":0,"error":0,"unknown":0},)"
    R"("items":[{"proxy_name":"Demo proxy","listen_address":"127.0.0.1:1884",)"
    R"("upstream_address":"127.0.0.1:1883","enabled":true,"running":true,"status":"running",)"
    R"("client_count":2}],"overflow_count":0}})";

// The demo's page, in the languages of the shell: its title, and how to run
// the shell with the server.
struct DemoPageText {
    const char* tag;   // BCP 47
    const char* name;  // the language's own name for itself
    const char* title;
    const char* install;
};

// The controls of the home page and the headings of the pages the tray
// panel opens, in the same languages.
struct DemoControlText {
    const char* stand_in;  // the one line on every page
    const char* try_heading;
    const char* tray_on;
    const char* tray_off;
    const char* language;
    const char* shortcut_set;
    const char* shortcut_clear;
    const char* login_on;
    const char* login_off;
    const char* notify;
    const char* notification_body;
    const char* export_file;
    const char* download;
    const char* dialog;
    const char* dialog_text;
    const char* outside_link;
    const char* connections;
    const char* connection;
    const char* proxies;
    const char* proxy;
    const char* monitor;
    const char* monitor_text;
    const char* home;
    const char* login_ask;
    const char* check_now;
    const char* update_window;
    const char* auto_check;
    const char* choose_language;  // the language list's first row: no language is chosen
};

const DemoControlText kDemoControlTexts[] = {
    {"A stand-in for the real Lumovane server: what it lists is made up.", "Try the shell", "Show the tray icon",
     "Hide the tray icon", "Language", "Set the shortcut Ctrl+Alt+K", "Clear the shortcut", "Start at login",
     "Do not start at login", "Send a notification", "A notification from the demo runtime.", "Export a file",
     "Download a file", "Open a page dialog", "A dialog of the demo page.", "Open an outside link", "Connections",
     "Connection", "Proxies", "Proxy", "Monitor", "The demo runtime measures nothing.", "Back to the demo page",
     "Does it start at login?", "Check for updates now", "Open the update window", "Check for updates automatically",
     "Choose a language"},
    {"真实 Lumovane 服务器的替身：其中列出的内容均为虚构。", "试用外壳", "显示托盘图标", "隐藏托盘图标", "语言",
     "设置快捷键 Ctrl+Alt+K", "清除快捷键", "登录时启动", "登录时不启动", "发送通知", "来自演示运行时的通知。",
     "导出文件", "下载文件", "打开页面对话框", "演示页面的对话框。", "打开外部链接", "连接", "连接", "代理", "代理",
     "监控", "演示运行时不做任何测量。", "返回演示页面",
     "是否登录时启动？", "立即检查更新", "打开更新窗口", "自动检查更新", "选择一种语言"},
    {"本物の Lumovane サーバーの代わりです。表示される内容は架空のものです。", "シェルを試す", "トレイアイコンを表示",
     "トレイアイコンを隠す", "言語", "ショートカット Ctrl+Alt+K を設定", "ショートカットを解除", "ログイン時に起動",
     "ログイン時に起動しない", "通知を送る", "デモランタイムからの通知です。", "ファイルをエクスポート",
     "ファイルをダウンロード", "ページのダイアログを開く", "デモページのダイアログです。", "外部リンクを開く", "接続",
     "接続", "プロキシ", "プロキシ", "モニター", "デモランタイムは何も計測しません。", "デモページに戻る",
     "ログイン時に起動するか確認", "今すぐアップデートを確認", "アップデートウィンドウを開く",
     "アップデートを自動で確認", "言語を選択"},
    {"실제 Lumovane 서버를 대신합니다. 표시되는 내용은 가상입니다.", "셸 체험하기", "트레이 아이콘 표시",
     "트레이 아이콘 숨기기", "언어", "단축키 Ctrl+Alt+K 설정", "단축키 지우기", "로그인 시 시작",
     "로그인 시 시작 안 함",
     "알림 보내기", "데모 런타임의 알림입니다.", "파일 내보내기", "파일 다운로드", "페이지 대화 상자 열기",
     "데모 페이지의 대화 상자입니다.", "외부 링크 열기", "연결", "연결", "프록시", "프록시", "모니터",
     "데모 런타임은 아무것도 측정하지 않습니다.", "데모 페이지로 돌아가기",
     "로그인 시 시작 여부 확인", "지금 업데이트 확인", "업데이트 창 열기", "업데이트 자동 확인", "언어 선택"},
    {"Ein Platzhalter für den echten Lumovane-Server: Was er auflistet, ist erfunden.", "Die Shell ausprobieren",
     "Tray-Symbol anzeigen", "Tray-Symbol ausblenden", "Sprache", "Tastenkürzel Strg+Alt+K festlegen",
     "Tastenkürzel entfernen", "Bei der Anmeldung starten", "Nicht bei der Anmeldung starten",
     "Benachrichtigung senden", "Eine Benachrichtigung der Demo-Laufzeit.", "Datei exportieren", "Datei herunterladen",
     "Seitendialog öffnen", "Ein Dialog der Demo-Seite.", "Externen Link öffnen", "Verbindungen", "Verbindung",
     "Proxys", "Proxy", "Monitor", "Die Demo-Laufzeit misst nichts.", "Zurück zur Demo-Seite",
     "Startet sie bei der Anmeldung?", "Jetzt nach Updates suchen", "Update-Fenster öffnen",
     "Automatisch nach Updates suchen", "Sprache wählen"},
    {"Un sustituto del servidor Lumovane real: lo que muestra es ficticio.", "Probar el shell",
     "Mostrar el icono de la bandeja", "Ocultar el icono de la bandeja", "Idioma", "Definir el atajo Ctrl+Alt+K",
     "Quitar el atajo", "Iniciar al iniciar sesión", "No iniciar al iniciar sesión", "Enviar una notificación",
     "Una notificación del entorno de demostración.", "Exportar un archivo", "Descargar un archivo",
     "Abrir un diálogo de la página", "Un diálogo de la página de demostración.", "Abrir un enlace externo",
     "Conexiones", "Conexión", "Proxies", "Proxy", "Monitor", "El entorno de demostración no mide nada.",
     "Volver a la página de demostración",
     "¿Se inicia al iniciar sesión?", "Buscar actualizaciones ahora", "Abrir la ventana de actualización",
     "Buscar actualizaciones automáticamente", "Elija un idioma"},
    {"Um substituto do servidor Lumovane real: o que ele lista é fictício.", "Experimentar o shell",
     "Mostrar o ícone da bandeja", "Ocultar o ícone da bandeja", "Idioma", "Definir o atalho Ctrl+Alt+K",
     "Remover o atalho", "Iniciar ao entrar", "Não iniciar ao entrar", "Enviar uma notificação",
     "Uma notificação do ambiente de demonstração.", "Exportar um arquivo", "Baixar um arquivo",
     "Abrir um diálogo da página", "Um diálogo da página de demonstração.", "Abrir um link externo", "Conexões",
     "Conexão", "Proxies", "Proxy", "Monitor", "O ambiente de demonstração não mede nada.",
     "Voltar à página de demonstração",
     "Inicia ao entrar?", "Procurar atualizações agora", "Abrir a janela de atualização",
     "Procurar atualizações automaticamente", "Escolha um idioma"},
    {"Un substitut du vrai serveur Lumovane : ce qu’il affiche est fictif.", "Essayer le shell",
     "Afficher l’icône de notification", "Masquer l’icône de notification", "Langue",
     "Définir le raccourci Ctrl+Alt+K", "Supprimer le raccourci", "Démarrer à l’ouverture de session",
     "Ne pas démarrer à l’ouverture de session", "Envoyer une notification",
     "Une notification de l’environnement de démonstration.", "Exporter un fichier", "Télécharger un fichier",
     "Ouvrir une boîte de dialogue", "Une boîte de dialogue de la page de démonstration.", "Ouvrir un lien externe",
     "Connexions", "Connexion", "Proxys", "Proxy", "Moniteur", "L’environnement de démonstration ne mesure rien.",
     "Retour à la page de démonstration",
     "Démarre-t-il à l’ouverture de session ?", "Rechercher des mises à jour", "Ouvrir la fenêtre de mise à jour",
     "Rechercher les mises à jour automatiquement", "Choisir une langue"},
    {"Un sostituto del vero server Lumovane: ciò che elenca è fittizio.", "Prova la shell",
     "Mostra l’icona nell’area di notifica", "Nascondi l’icona nell’area di notifica", "Lingua",
     "Imposta la scorciatoia Ctrl+Alt+K", "Rimuovi la scorciatoia", "Avvia all’accesso", "Non avviare all’accesso",
     "Invia una notifica", "Una notifica del runtime dimostrativo.", "Esporta un file", "Scarica un file",
     "Apri una finestra di dialogo", "Una finestra di dialogo della pagina dimostrativa.", "Apri un link esterno",
     "Connessioni", "Connessione", "Proxy", "Proxy", "Monitor", "Il runtime dimostrativo non misura nulla.",
     "Torna alla pagina dimostrativa",
     "Si avvia all’accesso?", "Cerca aggiornamenti ora", "Apri la finestra di aggiornamento",
     "Cerca aggiornamenti automaticamente", "Scegli una lingua"},
};

// The sentences that tell the shell's answers on the home page, by the
// names its script uses; "{0}" stands for what the answer names.
constexpr const char* kAnswerNames[] = {
    "asking", "no_bridge", "failed", "tray_shown", "tray_hidden", "language_set", "shortcut_set", "shortcut_cleared",
    "login_on", "login_off", "notified", "exported", "not_exported", "confirmed", "cancelled", "up_to_date",
    "available", "checked", "window_open", "auto_on", "auto_off",
};

const char* const kDemoAnswerTexts[][std::size(kAnswerNames)] = {
    {"Waiting for the shell’s answer…", "This page is not open in the Lumovane shell: nothing can answer.",
     "That did not work: {0}", "The tray icon is shown.", "The tray icon is hidden.",
     "The shell’s language is now {0}.", "Ctrl+Alt+K now shows and hides the window.",
     "The window has no shortcut now.", "The shell starts at login.", "The shell does not start at login.",
     "The notification is sent.", "The file is saved.", "Nothing was saved.", "You confirmed the dialog.",
     "You cancelled the dialog.", "Version {0} is the newest: there is no update.",
     "Version {0} is available: the update window installs it.", "The check is done.", "The update window is open.",
     "The shell checks for updates by itself.", "The shell checks for updates only when you ask."},
    {"正在等待外壳的回答…", "此页面未在 Lumovane 外壳中打开：没有谁能回答。", "未能完成：{0}", "托盘图标已显示。",
     "托盘图标已隐藏。", "外壳的语言现在是 {0}。", "现在按 Ctrl+Alt+K 可显示和隐藏窗口。", "窗口现在没有快捷键。",
     "外壳会在登录时启动。", "外壳不会在登录时启动。", "通知已发送。", "文件已保存。", "没有保存任何内容。",
     "你确认了对话框。", "你取消了对话框。", "版本 {0} 已是最新：没有可用更新。", "版本 {0} 可用：更新窗口可以安装它。",
     "检查已完成。", "更新窗口已打开。", "外壳会自动检查更新。", "外壳只在你要求时检查更新。"},
    {"シェルの応答を待っています…", "このページは Lumovane シェルで開かれていないため、応答できるものがありません。",
     "実行できませんでした：{0}", "トレイアイコンを表示しました。", "トレイアイコンを隠しました。",
     "シェルの言語は {0} になりました。", "Ctrl+Alt+K でウィンドウを表示・非表示にできるようになりました。",
     "ウィンドウのショートカットはありません。", "シェルはログイン時に起動します。",
     "シェルはログイン時に起動しません。", "通知を送りました。", "ファイルを保存しました。",
     "何も保存されませんでした。", "ダイアログを確定しました。", "ダイアログをキャンセルしました。",
     "バージョン {0} が最新です。アップデートはありません。",
     "バージョン {0} が利用できます。アップデートウィンドウからインストールできます。", "確認が終わりました。",
     "アップデートウィンドウを開きました。", "シェルはアップデートを自動で確認します。",
     "シェルは求められたときだけアップデートを確認します。"},
    {"셸의 응답을 기다리는 중…", "이 페이지는 Lumovane 셸에서 열려 있지 않아 응답할 수 없습니다.",
     "실행하지 못했습니다: {0}", "트레이 아이콘이 표시됩니다.", "트레이 아이콘이 숨겨졌습니다.",
     "셸의 언어가 이제 {0}입니다.", "이제 Ctrl+Alt+K로 창을 표시하거나 숨깁니다.", "이제 창에 단축키가 없습니다.",
     "셸이 로그인 시 시작됩니다.", "셸이 로그인 시 시작되지 않습니다.", "알림을 보냈습니다.", "파일을 저장했습니다.",
     "아무것도 저장하지 않았습니다.", "대화 상자를 확인했습니다.", "대화 상자를 취소했습니다.",
     "{0} 버전이 최신입니다. 업데이트가 없습니다.",
     "{0} 버전을 사용할 수 있습니다. 업데이트 창에서 설치할 수 있습니다.", "확인을 마쳤습니다.",
     "업데이트 창이 열렸습니다.", "셸이 업데이트를 자동으로 확인합니다.", "셸은 요청할 때만 업데이트를 확인합니다."},
    {"Warte auf die Antwort der Shell …",
     "Diese Seite ist nicht in der Lumovane-Shell geöffnet: Niemand kann antworten.", "Das hat nicht geklappt: {0}",
     "Das Tray-Symbol wird angezeigt.", "Das Tray-Symbol ist ausgeblendet.", "Die Sprache der Shell ist jetzt {0}.",
     "Strg+Alt+K zeigt und verbirgt jetzt das Fenster.", "Das Fenster hat jetzt kein Tastenkürzel.",
     "Die Shell startet bei der Anmeldung.", "Die Shell startet nicht bei der Anmeldung.",
     "Die Benachrichtigung ist gesendet.", "Die Datei ist gespeichert.", "Es wurde nichts gespeichert.",
     "Sie haben den Dialog bestätigt.", "Sie haben den Dialog abgebrochen.",
     "Version {0} ist die neueste: Es gibt kein Update.",
     "Version {0} ist verfügbar: Das Update-Fenster installiert sie.", "Die Suche ist abgeschlossen.",
     "Das Update-Fenster ist geöffnet.", "Die Shell sucht selbst nach Updates.",
     "Die Shell sucht nur auf Ihren Wunsch nach Updates."},
    {"Esperando la respuesta del shell…", "Esta página no está abierta en el shell de Lumovane: nadie puede responder.",
     "No funcionó: {0}", "El icono de la bandeja está visible.", "El icono de la bandeja está oculto.",
     "El idioma del shell ahora es {0}.", "Ctrl+Alt+K ahora muestra y oculta la ventana.",
     "La ventana ya no tiene atajo.", "El shell se inicia al iniciar sesión.",
     "El shell no se inicia al iniciar sesión.", "La notificación se ha enviado.", "El archivo se ha guardado.",
     "No se guardó nada.", "Ha confirmado el diálogo.", "Ha cancelado el diálogo.",
     "La versión {0} es la más reciente: no hay actualización.",
     "La versión {0} está disponible: la ventana de actualización la instala.", "La búsqueda ha terminado.",
     "La ventana de actualización está abierta.", "El shell busca actualizaciones por sí mismo.",
     "El shell solo busca actualizaciones cuando usted lo pide."},
    {"Aguardando a resposta do shell…", "Esta página não está aberta no shell do Lumovane: ninguém pode responder.",
     "Não funcionou: {0}", "O ícone da bandeja está visível.", "O ícone da bandeja está oculto.",
     "O idioma do shell agora é {0}.", "Ctrl+Alt+K agora mostra e oculta a janela.", "A janela não tem mais atalho.",
     "O shell inicia ao entrar.", "O shell não inicia ao entrar.", "A notificação foi enviada.", "O arquivo foi salvo.",
     "Nada foi salvo.", "Você confirmou o diálogo.", "Você cancelou o diálogo.",
     "A versão {0} é a mais recente: não há atualização.",
     "A versão {0} está disponível: a janela de atualização a instala.", "A verificação terminou.",
     "A janela de atualização está aberta.", "O shell procura atualizações sozinho.",
     "O shell só procura atualizações quando você pede."},
    {"En attente de la réponse du shell…",
     "Cette page n’est pas ouverte dans le shell Lumovane : personne ne peut répondre.",
     "Cela n’a pas fonctionné : {0}", "L’icône de notification est affichée.", "L’icône de notification est masquée.",
     "La langue du shell est désormais {0}.", "Ctrl+Alt+K affiche et masque maintenant la fenêtre.",
     "La fenêtre n’a plus de raccourci.", "Le shell démarre à l’ouverture de session.",
     "Le shell ne démarre pas à l’ouverture de session.", "La notification est envoyée.", "Le fichier est enregistré.",
     "Rien n’a été enregistré.", "Vous avez confirmé la boîte de dialogue.", "Vous avez annulé la boîte de dialogue.",
     "La version {0} est la plus récente : il n’y a pas de mise à jour.",
     "La version {0} est disponible : la fenêtre de mise à jour l’installe.", "La recherche est terminée.",
     "La fenêtre de mise à jour est ouverte.", "Le shell recherche les mises à jour de lui-même.",
     "Le shell ne recherche les mises à jour que si vous le demandez."},
    {"In attesa della risposta della shell…",
     "Questa pagina non è aperta nella shell di Lumovane: nessuno può rispondere.", "Non ha funzionato: {0}",
     "L’icona nell’area di notifica è visibile.", "L’icona nell’area di notifica è nascosta.",
     "La lingua della shell ora è {0}.", "Ctrl+Alt+K ora mostra e nasconde la finestra.",
     "La finestra non ha più una scorciatoia.", "La shell si avvia all’accesso.", "La shell non si avvia all’accesso.",
     "La notifica è stata inviata.", "Il file è stato salvato.", "Non è stato salvato nulla.",
     "Hai confermato la finestra di dialogo.", "Hai annullato la finestra di dialogo.",
     "La versione {0} è la più recente: nessun aggiornamento.",
     "La versione {0} è disponibile: la finestra di aggiornamento la installa.", "La ricerca è terminata.",
     "La finestra di aggiornamento è aperta.", "La shell cerca gli aggiornamenti da sola.",
     "La shell cerca gli aggiornamenti solo quando lo chiedi."},
};

const DemoPageText kDemoPageTexts[] = {
    {"en", "English", "Lumovane demo runtime",
     "To work with Lumovane, install the shell with a Lumovane server release:"},
    {"zh", "中文", "Lumovane 演示运行时",
     "要使用 Lumovane，请连同 Lumovane 服务器发行版一起安装外壳："},
    {"ja", "日本語", "Lumovane デモランタイム",
     "Lumovane を使うには、Lumovane サーバーのリリースと一緒にシェルをインストールしてください："},
    {"ko", "한국어", "Lumovane 데모 런타임",
     "Lumovane를 사용하려면 Lumovane 서버 릴리스와 함께 셸을 설치하세요:"},
    {"de", "Deutsch", "Lumovane-Demo-Laufzeit",
     "Um mit Lumovane zu arbeiten, installieren Sie die Shell mit einer Version des Lumovane-Servers:"},
    {"es", "Español", "Lumovane: entorno de demostración",
     "Para trabajar con Lumovane, instale el shell con una versión del servidor Lumovane:"},
    {"pt-BR", "Português (Brasil)", "Lumovane: ambiente de demonstração",
     "Para trabalhar com o Lumovane, instale o shell com uma versão do servidor Lumovane:"},
    {"fr", "Français", "Lumovane : environnement de démonstration",
     "Pour travailler avec Lumovane, installez le shell avec une version du serveur Lumovane :"},
    {"it", "Italiano", "Lumovane: runtime dimostrativo",
     "Per lavorare con Lumovane, installa la shell con una release del server Lumovane:"},
};

// The first language of an Accept-Language header that the page has, by its
// language subtag (the shell's tags write it in lower case); English without
// one.
std::size_t demo_language(const std::string& accept_language) {
    std::stringstream items(accept_language);
    std::string item;
    while (std::getline(items, item, ',')) {
        item.erase(0, item.find_first_not_of(' '));
        const std::string language = item.substr(0, item.find_first_of(";- "));
        for (std::size_t at = 0; at < std::size(kDemoPageTexts); ++at) {
            const std::string tag = kDemoPageTexts[at].tag;
            if (tag.substr(0, tag.find('-')) == language) return at;
        }
    }
    return 0;
}

const char* kDemoStyle =
    "body{font-family:system-ui,sans-serif;max-width:40rem;margin:3rem auto;padding:0 2rem;line-height:1.5}"
    "h1{font-size:1.6rem;font-weight:600;margin:0 0 1rem}"
    "h2{font-size:1.15rem;font-weight:600;margin:1.6rem 0 .6rem}"
    "p{margin:0 0 .8rem}"
    ".install{margin-top:2rem}"
    "code{font-family:ui-monospace,monospace;font-size:.95em;white-space:nowrap}"
    ".controls{display:flex;flex-wrap:wrap;gap:.5rem;margin:0 0 .6rem}"
    "label{display:inline-flex;align-items:center;gap:.6rem}"
    ".controls button,.controls select,.controls a,.controls .toggle{font:inherit;font-size:.95rem;"
    "padding:.35rem .8rem;border:1px solid color-mix(in srgb,CanvasText 30%,transparent);border-radius:6px;"
    "background:Canvas;color:CanvasText;text-decoration:none;cursor:pointer}"
    ".controls .toggle{gap:.45rem}.toggle input{margin:0}"
    ".controls button:focus-visible,.controls select:focus-visible,.controls a:focus-visible,"
    ".toggle:has(input:focus-visible){outline:2px solid Highlight;outline-offset:2px}"
    "output{display:block;min-height:1.5em;overflow-wrap:anywhere}"
    "output small{font-family:ui-monospace,monospace;font-size:.8rem;"
    "color:color-mix(in srgb,CanvasText 65%,Canvas)}"
    "dl{display:grid;grid-template-columns:max-content 1fr;gap:.3rem 1rem}dd{margin:0}";

std::string page_frame(std::size_t language, const std::string& title, const std::string& body) {
    const DemoControlText& c = kDemoControlTexts[language];
    return std::string("<!doctype html><html lang=\"") + kDemoPageTexts[language].tag +
           "\"><head><meta charset=\"utf-8\"><meta name=\"color-scheme\" content=\"light dark\"><title>" + title +
           "</title><style>" + kDemoStyle + "</style></head><body><h1>" + title + "</h1><p class=\"stand-in\">" +
           c.stand_in + "</p>" + body + "</body></html>";
}

// One page of the tray panel's addresses: what it shows, the way back.
std::string tray_address_page(std::size_t language, const char* heading,
                              const std::vector<std::pair<std::string, std::string>>& rows) {
    const DemoControlText& c = kDemoControlTexts[language];
    std::string body = "<dl>";
    for (const auto& [name, value] : rows)
        body += "<dt>" + platform::html_escape(name) + "</dt><dd>" + platform::html_escape(value) + "</dd>";
    body += "</dl><p><a href=\"/\">" + std::string(c.home) + "</a></p>";
    return page_frame(language, heading, body);
}

// The query value named `name`; empty when there is none.
std::string query_value(const std::string& query, const std::string& name) {
    for (const auto& [key, value] : platform::url::parse_form_urlencoded(query))
        if (key == name) return value;
    return "";
}

// The home page's script: each control calls the page command that does what
// it says, and the answer shows below them as one sentence of `said`, the
// command's raw answer beside it. The language list names no language until
// the page knows the shell's, which only a pick tells it: the page's own
// language follows the system's until then, so a pick of that language must
// still reach the shell.
const char* kHomeScript = R"JS(
const answer = document.querySelector('[data-demo="answer"]');
const fill = (text, value) => text.replace('{0}', () => value);
const show = (sentence, raw) => {
  const plain = document.createElement('span');
  plain.dataset.demo = 'sentence';
  plain.textContent = sentence;
  const small = document.createElement('small');
  small.dataset.demo = 'raw';
  small.textContent = raw;
  answer.replaceChildren(plain, ' ', small);
};
const raw = (command, value) => command + ': ' + JSON.stringify(value === undefined ? null : value);
// The answer's value, or undefined when the shell refused.
const call = (command, args, sentence) => {
  const ipc = window.__lumovaneIpc;
  if (!ipc) { show(said.no_bridge, ''); return Promise.resolve(undefined); }
  show(said.asking, command);
  return ipc.invoke(command, args).then(
    value => { show(sentence(value), raw(command, value)); return value === undefined ? null : value; },
    error => {
      const message = String(error && error.message || error);
      // The sentence quotes the shell's reason; beside it, what was asked.
      show(fill(said.failed, message), command);
      return undefined;
    });
};
const loginState = on => on ? said.login_on : said.login_off;
const actions = {
  'tray-on': () => call('desktop_shell_set_tray_visible', {showTrayIcon: true},
                        v => v.show_tray_icon ? said.tray_shown : said.tray_hidden),
  'tray-off': () => call('desktop_shell_set_tray_visible', {showTrayIcon: false},
                         v => v.show_tray_icon ? said.tray_shown : said.tray_hidden),
  'shortcut-set': () => call('desktop_global_shortcut_replace',
                             {binding: {code: 'KeyK', superKey: false, control: true, alt: true, shift: false}},
                             v => v.registered ? said.shortcut_set : said.shortcut_cleared),
  'shortcut-clear': () => call('desktop_global_shortcut_clear', {},
                               v => v.registered ? said.shortcut_set : said.shortcut_cleared),
  'login-on': () => call('plugin:autostart|enable', {}, () => loginState(true)),
  'login-off': () => call('plugin:autostart|disable', {}, () => loginState(false)),
  'login-ask': () => call('plugin:autostart|is_enabled', {}, loginState),
  'update-check': () => call('desktop_update_check_now', {},
                             v => v.state === 'available' ? fill(said.available, v.ready_version)
                                : v.state === 'up_to_date' ? fill(said.up_to_date, v.current_version)
                                : said.checked),
  'update-window': () => call('desktop_update_open_window', {}, () => said.window_open),
  'notify': () => call('desktop_notification_show', {payload: {title: 'Lumovane', body: notice}},
                       () => said.notified),
  'export': () => call('desktop_save_export', {filename: 'demo-connections.csv',
                       data: 'broker,client,status\nDemo broker,demo-client-1,connected\n'},
                       saved => saved ? said.exported : said.not_exported),
  'dialog': () => {
    const confirmed = window.confirm(dialogText);
    show(confirmed ? said.confirmed : said.cancelled, 'window.confirm: ' + confirmed);
  },
};
for (const button of document.querySelectorAll('button[data-demo]'))
  button.addEventListener('click', () => actions[button.dataset.demo]());

// The automatic check: its box shows what the shell's update status says.
const autoCheck = document.querySelector('[data-demo="auto-check"]');
const readAutoCheck = () => {
  const ipc = window.__lumovaneIpc;
  if (!ipc) return;
  ipc.invoke('desktop_update_status', {}).then(status => { autoCheck.checked = status.auto_check_enabled; },
                                               () => {});
};
autoCheck.addEventListener('change', () =>
  call('desktop_update_set_auto_check_enabled', {autoCheckEnabled: autoCheck.checked},
       v => v.auto_check_enabled ? said.auto_on : said.auto_off).then(readAutoCheck));
window.addEventListener('lumovane:desktop-update-status-changed', readAutoCheck);
readAutoCheck();

// A pick reloads the page in the new language; the answer is shown there.
const locale = document.querySelector('[data-demo="locale"]');
const languageSet = v => fill(said.language_set, names[v] || v);
const picked = sessionStorage.getItem('demo-locale-answer');
if (picked !== null) {
  sessionStorage.removeItem('demo-locale-answer');
  const value = JSON.parse(picked);
  if (names[value]) locale.value = value;
  show(languageSet(value), raw('desktop_shell_set_locale', value));
}
locale.addEventListener('change', () =>
  call('desktop_shell_set_locale', {locale: locale.value}, languageSet).then(value => {
    if (value === undefined) { locale.value = ''; return; }
    sessionStorage.setItem('demo-locale-answer', JSON.stringify(value));
    location.reload();
  }));
)JS";

// What a runtime's page can ask of the shell, each through the page command
// that does it; the shell's answer (or refusal) shows below the controls.
std::string home_controls(std::size_t language) {
    const DemoControlText& c = kDemoControlTexts[language];
    std::string languages = std::string("<option value=\"\" selected disabled>") + c.choose_language + "</option>";
    std::string names = "{";
    for (std::size_t at = 0; at < std::size(kDemoPageTexts); ++at) {
        languages += std::string("<option value=\"") + kDemoPageTexts[at].tag + "\">" + kDemoPageTexts[at].name +
                     "</option>";
        names += (at ? "," : "") + json_string(kDemoPageTexts[at].tag) + ":" + json_string(kDemoPageTexts[at].name);
    }
    std::string said = "{";
    for (std::size_t at = 0; at < std::size(kAnswerNames); ++at)
        said += (at ? "," : "") + json_string(kAnswerNames[at]) + ":" + json_string(kDemoAnswerTexts[language][at]);
    const auto button = [](const char* control, const char* text) {
        return std::string("<button type=\"button\" data-demo=\"") + control + "\">" + text + "</button>";
    };
    const auto row = [](const std::string& controls) { return "<div class=\"controls\">" + controls + "</div>"; };
    return std::string("<h2>") + c.try_heading + "</h2>" +
           row(button("tray-on", c.tray_on) + button("tray-off", c.tray_off)) +
           row(std::string("<label>") + c.language + " <select data-demo=\"locale\">" + languages +
               "</select></label>") +
           row(button("shortcut-set", c.shortcut_set) + button("shortcut-clear", c.shortcut_clear)) +
           row(button("login-on", c.login_on) + button("login-off", c.login_off) +
               button("login-ask", c.login_ask)) +
           row(button("update-check", c.check_now) + button("update-window", c.update_window)) +
           row(std::string("<label class=\"toggle\"><input type=\"checkbox\" data-demo=\"auto-check\"> ") +
               c.auto_check + "</label>") +
           row(button("notify", c.notify) + button("export", c.export_file) +
               "<a href=\"/download/demo-connections.csv\" data-demo=\"download\">" + c.download + "</a>") +
           row(button("dialog", c.dialog) + "<a href=\"https://mqtt.org/\" data-demo=\"outside\">" +
               c.outside_link + "</a>") +
           "<output data-demo=\"answer\"></output><script>(() => {const said = " + said +
           "};const names = " + names + "};const notice = " + json_string(c.notification_body) +
           ";const dialogText = " + json_string(c.dialog_text) + ";" + kHomeScript + "})();</script>";
}

// `extra`: markup added at the end of the body.
std::string demo_page(const std::string& accept_language, const std::string& extra) {
    const std::size_t language = demo_language(accept_language);
    const DemoPageText& text = kDemoPageTexts[language];
    return page_frame(language, text.title,
                      home_controls(language) + "<p class=\"install\">" + text.install +
                          "</p><p><code>scripts/install --runtime-release DIR</code></p>" + extra);
}

const char* kDemoDownload = "broker,client,status\nDemo broker,demo-client-1,connected\n"
                            "Demo broker,demo-client-2,disconnected\n";

#ifdef LUMOVANE_TEST_HOOKS
// Test builds only: the modes and files through which the shell's tests
// steer the runtime (see the top of this file).

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Mode {
    int delay_ms = 0;
    std::string listen_gate;
    bool never_listen = false;
    std::optional<int> exit_code;
    std::optional<int> signal_number;
    std::optional<int> port_claimed_launches;  // -1: every launch
    bool wrong_token = false;
    bool credential_recovery = false;
    bool ignore_eof = false;
    bool ignore_term = false;
    bool invalid_utf8 = false;
    std::optional<std::string> report_pid;
    bool stray_child = false;
    int lines = 0;
    int stop_delay_ms = 0;
    bool quiet = false;
    std::optional<int> tray_code;
    int tray_stall_ms = 0;
    bool tray_hang = false;
};

Mode parse_mode(std::string text) {
    Mode mode;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        std::string name = item.substr(0, item.find('='));
        std::string value = item.find('=') == std::string::npos ? "" : item.substr(item.find('=') + 1);
        if (name == "delay") mode.delay_ms = std::atoi(value.c_str());
        else if (name == "listen-gate") mode.listen_gate = value;
        else if (name == "never-listen") mode.never_listen = true;
        else if (name == "exit") mode.exit_code = std::atoi(value.c_str());
        else if (name == "signal") mode.signal_number = std::atoi(value.c_str());
        else if (name == "port-claimed") mode.port_claimed_launches = value.empty() ? -1 : std::atoi(value.c_str());
        else if (name == "wrong-token") mode.wrong_token = true;
        else if (name == "credential-recovery") mode.credential_recovery = true;
        else if (name == "ignore-eof") mode.ignore_eof = true;
        else if (name == "ignore-term") mode.ignore_term = true;
        else if (name == "invalid-utf8") mode.invalid_utf8 = true;
        else if (name == "report-pid") mode.report_pid = value;
        else if (name == "stray-child") mode.stray_child = true;
        else if (name == "lines") mode.lines = std::atoi(value.c_str());
        else if (name == "stop-delay") mode.stop_delay_ms = std::atoi(value.c_str());
        else if (name == "quiet") mode.quiet = true;
        else if (name == "tray-code") mode.tray_code = std::atoi(value.c_str());
        else if (name == "tray-stall") mode.tray_stall_ms = std::atoi(value.c_str());
        else if (name == "tray-hang") mode.tray_hang = true;
    }
    return mode;
}

Mode read_mode() {
    std::string mode_text = env_or("LUMOVANE_FIXTURE_MODE");
    if (std::string file = env_or("LUMOVANE_FIXTURE_MODE_FILE"); !file.empty()) {
        mode_text = read_file(file);
    }
    return parse_mode(mode_text);
}

long long unix_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void append_report(const std::string& text) {
    std::string path = env_or("LUMOVANE_FIXTURE_REPORT");
    if (path.empty()) return;
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

std::string descriptor_report() {
    std::string text;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return text;
    int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        char target[4096];
        ssize_t n = ::readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target,
                               sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
        text += "fd=" + std::to_string(fd) + " " + target + "\n";
    }
    ::closedir(dir);
    return text;
}

// What the runtime was given: to be taken before it changes its own signal
// handling.
std::string start_report(int argc, char** argv) {
    struct sigaction inherited_pipe {};
    ::sigaction(SIGPIPE, nullptr, &inherited_pipe);
    sigset_t inherited_mask;
    ::sigprocmask(SIG_BLOCK, nullptr, &inherited_mask);
    bool mask_empty = true;
    for (int sig = 1; sig < NSIG; ++sig) mask_empty = mask_empty && !sigismember(&inherited_mask, sig);
    std::string report = "argc=" + std::to_string(argc) + "\n";
    for (int i = 1; i < argc; ++i) report += "arg=" + std::string(argv[i]) + "\n";
    char cwd[4096];
    report += "cwd=" + std::string(::getcwd(cwd, sizeof cwd) ? cwd : "") + "\n";
    for (char** entry = environ; *entry; ++entry) report += "env=" + std::string(*entry) + "\n";
    report += descriptor_report();
    report += std::string("sigpipe=") + (inherited_pipe.sa_handler == SIG_IGN ? "ignored" : "default") + "\n";
    report += std::string("sigmask_empty=") + (mask_empty ? "1" : "0") + "\n";
    return report;
}

int launch_number() {
    std::string data_dir = env_or("LUMOVANE_DATA_DIR");
    if (data_dir.empty()) return 1;
    std::string path = data_dir + "/fixture-launch-count";
    int count = std::atoi(read_file(path).c_str()) + 1;
    std::ofstream(path, std::ios::trunc) << count;
    return count;
}

int signal_pipe[2] = {-1, -1};

void on_term(int) {
    char byte = 't';
    (void)!::write(signal_pipe[1], &byte, 1);
}

pid_t start_helper() {
    pid_t pid = ::fork();
    if (pid == 0) {
        // The helper must hold neither the shell's pipes nor the lock.
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::close_range(3, ~0U, 0);
        ::signal(SIGTERM, SIG_DFL);
        for (;;) ::pause();
    }
    return pid;
}

// Left behind by the runtime: holds its output pipes (and nothing else).
pid_t start_stray_child() {
    pid_t pid = ::fork();
    if (pid == 0) {
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::close_range(3, ~0U, 0);
        ::signal(SIGTERM, SIG_IGN);
        for (;;) ::pause();
    }
    return pid;
}

// What a mode does once the key is read and before the runtime listens: a
// status to exit with, or none to go on.
std::optional<int> run_start_modes(const Mode& mode, int port) {
    for (int i = 1; i <= mode.lines; ++i) say(1, "fixture line " + std::to_string(i));
    if (mode.invalid_utf8) {
        say(2, "demo runtime: \xff\xfe not UTF-8");
        std::string filler(255, 'x');
        for (int i = 0; i < 1024; ++i) say(2, filler);
    }
    if (mode.exit_code) {
        say(2, "demo runtime: exiting with status " + std::to_string(*mode.exit_code));
        return *mode.exit_code;
    }
    if (mode.signal_number) {
        say(2, "demo runtime: ending by signal " + std::to_string(*mode.signal_number));
        ::signal(*mode.signal_number, SIG_DFL);
        ::raise(*mode.signal_number);
        return 1;
    }
    if (mode.port_claimed_launches) {
        int launch = launch_number();
        if (*mode.port_claimed_launches < 0 || launch <= *mode.port_claimed_launches) {
            say(2, "** (RuntimeError) failed to start HTTP listener on port " +
                       std::to_string(port) + ": eaddrinuse");
            return 1;
        }
    }
    return std::nullopt;
}

const char* kFixtureDownload = "id,value\n1,served by the fixture runtime\n";

// A request as the test modes and the tests' files see it, before the
// demo's own answer: true when that answered it.
bool serve_test_request(int fd, const Request& request, const std::string& path, const std::string& query,
                        const Mode& mode) {
    if (std::string log = env_or("LUMOVANE_FIXTURE_REQUEST_LOG"); !log.empty() && path.rfind("/__desktop/", 0) != 0 &&
        path != "/gate")
        std::ofstream(log, std::ios::app) << request.target << "\n";
    if (path == "/__desktop/tray-status") {
        auto sent = request.headers.find("x-lumovane-desktop-token");
        if (std::string log = env_or("LUMOVANE_FIXTURE_TRAY_LOG"); !log.empty())
            std::ofstream(log, std::ios::app) << (sent == request.headers.end() ? "-" : sent->second) << "\n";
        if (mode.tray_hang) {
            // Until the shell gives up on the request.
            pollfd peer{fd, POLLIN, 0};
            while (::poll(&peer, 1, -1) < 0 && errno == EINTR) {
            }
            return true;
        }
        if (mode.tray_stall_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(mode.tray_stall_ms));
        if (mode.tray_code) {
            respond(fd, *mode.tray_code, "Fixture", "application/json", "");
            return true;
        }
    } else if (path == "/gate") {
        const std::string wanted = query.rfind("n=", 0) == 0 ? query.substr(2) : "";
        const std::string file = env_or("LUMOVANE_FIXTURE_GATE_FILE");
        const bool open = !file.empty() && !wanted.empty() && std::atoll(read_file(file).c_str()) >= std::atoll(wanted.c_str());
        respond(fd, open ? 200 : 404, open ? "OK" : "Not Found", "text/plain", open ? "open" : "closed");
        return true;
    } else if (path == "/hold") {
        // Answers after the milliseconds its query names: a fetch in flight.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(query.c_str())));
        respond(fd, 200, "OK", "text/plain", "held");
        return true;
    } else if (path == "/redirect") {
        // Sends the page on to the address its query holds, as it is.
        respond(fd, 302, "Found", "text/plain", "", "Location: " + query + "\r\n");
        return true;
    } else if (path == "/auth/start" && query.find("desktop=1") != std::string::npos &&
               !env_or("LUMOVANE_FIXTURE_AUTH_REDIRECT").empty()) {
        // The runtime's answer to a marked sign-in start: on to the authorize address.
        respond(fd, 302, "Found", "text/plain", "", "Location: " + env_or("LUMOVANE_FIXTURE_AUTH_REDIRECT") + "\r\n");
        return true;
    } else if (path == "/accept-language") {
        auto sent = request.headers.find("accept-language");
        respond(fd, 200, "OK", "text/plain; charset=utf-8", sent == request.headers.end() ? "" : sent->second);
        return true;
    } else if (path == "/auth/callback") {
        std::string file = env_or("LUMOVANE_FIXTURE_CALLBACK_FILE");
        if (!file.empty()) std::ofstream(file, std::ios::app) << query << "\n";
    } else if (path == "/download/report.csv") {
        respond(fd, 200, "OK", "text/csv", kFixtureDownload,
                "Content-Disposition: attachment; filename=\"report.csv\"\r\n");
        return true;
    } else if (path == "/download/cut.csv") {
        // The first line of what it announces, then a reset: the download fails.
        const std::string cut = "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Length: 100000\r\n"
                                "Content-Disposition: attachment; filename=\"report.csv\"\r\n"
                                "Connection: close\r\n\r\nid,value\n";
        ::send(fd, cut.data(), cut.size(), MSG_NOSIGNAL);
        // Reset, not closed: the engine takes a closed connection for the
        // body's end, whatever length was announced. The line goes first.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return true;
    } else if (path == "/download/held.csv") {
        // Enough of the body that the engine has begun to write the file.
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Length: 1000000\r\n"
            "Content-Disposition: attachment; filename=\"held.csv\"\r\n"
            "Connection: close\r\n\r\nid,value\n" +
            std::string(65536, '0');
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        const pid_t holder = ::fork();
        if (holder == 0) {
            // Nothing of the runtime's but the connection: no lock, no pipe.
            if (fd > 0) ::close_range(0, static_cast<unsigned>(fd) - 1, 0);
            ::close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
            ::setsid();
            // Bounded, so that a test that never ends its shell leaves none.
            pollfd peer{fd, POLLIN, 0};
            ::poll(&peer, 1, 600000);
            ::_exit(0);
        }
        append_report("holder=" + std::to_string(holder) + "\n");
        return true;
    }
    return false;
}
#endif

// What a connection is answered with: the start-up token and process id the
// runtime reports, and in test builds its modes.
struct Exchange {
    std::string token;
    std::string reported_pid;
#ifdef LUMOVANE_TEST_HOOKS
    Mode mode;
#endif
};

void serve(int fd, const Exchange& exchange) {
    auto request = read_request(fd);
    if (!request) return;
    std::string path = request->target.substr(0, request->target.find('?'));
    std::string query = request->target.find('?') == std::string::npos
                            ? ""
                            : request->target.substr(request->target.find('?') + 1);
    std::string reported_token = exchange.token;
    bool credential_recovery = false;
    std::string script_tag;
#ifdef LUMOVANE_TEST_HOOKS
    if (serve_test_request(fd, *request, path, query, exchange.mode)) return;
    if (exchange.mode.wrong_token) reported_token = std::string(32, '0');
    credential_recovery = exchange.mode.credential_recovery;
    // A test's script for the runtime's pages, to drive the shell's navigation.
    if (std::string page_script = env_or("LUMOVANE_FIXTURE_PAGE_SCRIPT"); !page_script.empty())
        script_tag = "<script>" + page_script + "</script>";
#endif
    if (path == "/__desktop/ready") {
        std::string body = "{\"desktop\":true,\"pid\":" + json_string(exchange.reported_pid) +
                           ",\"token\":" + json_string(reported_token) +
                           ",\"credential_recovery\":" + (credential_recovery ? "true" : "false") + "}";
        respond(fd, 200, "OK", "application/json", body);
    } else if (path == "/__desktop/tray-status") {
        auto sent = request->headers.find("x-lumovane-desktop-token");
        if (sent == request->headers.end() || sent->second != exchange.token) {
            respond(fd, 401, "Unauthorized", "application/json",
                    R"({"error":"invalid desktop token"})");
            return;
        }
        std::string document = kTrayStatus;
#ifdef LUMOVANE_TEST_HOOKS
        if (std::string file = env_or("LUMOVANE_FIXTURE_TRAY_STATUS"); !file.empty()) document = read_file(file);
#endif
        respond(fd, 200, "OK", "application/json", document);
    } else if (path == "/auth/callback") {
        respond(fd, 200, "OK", "text/html; charset=utf-8",
                "<!doctype html><html><head><title>Sign-in callback</title></head>"
                "<body><p>Sign-in callback received.</p></body></html>");
    } else if (path == "/auth/start") {
        respond(fd, 200, "OK", "text/html; charset=utf-8",
                "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                "<title>Sign in (demo runtime)</title></head><body><p>Signing in.</p>" +
                    script_tag + "</body></html>");
    } else if (path == "/" && !query_value(query, "broker").empty()) {
        const std::size_t language = demo_language(header_or(*request, "accept-language"));
        const DemoControlText& c = kDemoControlTexts[language];
        respond(fd, 200, "OK", "text/html; charset=utf-8",
                tray_address_page(language, c.connection,
                                  {{"broker", query_value(query, "broker")}, {"client", query_value(query, "client")}}) );
    } else if (path == "/") {
        respond(fd, 200, "OK", "text/html; charset=utf-8",
                demo_page(header_or(*request, "accept-language"), script_tag));
    } else if (path == "/proxy") {
        const std::size_t language = demo_language(header_or(*request, "accept-language"));
        const DemoControlText& c = kDemoControlTexts[language];
        const std::string proxy = query_value(query, "proxy");
        respond(fd, 200, "OK", "text/html; charset=utf-8",
                proxy.empty() ? tray_address_page(language, c.proxies,
                                                  {{"Demo proxy", "127.0.0.1:1884 \u2192 127.0.0.1:1883"}})
                              : tray_address_page(language, c.proxy, {{"proxy", proxy}}));
    } else if (path == "/monitor/metrics") {
        const std::size_t language = demo_language(header_or(*request, "accept-language"));
        const DemoControlText& c = kDemoControlTexts[language];
        respond(fd, 200, "OK", "text/html; charset=utf-8", tray_address_page(language, c.monitor, {{"", c.monitor_text}}));
    } else if (path == "/download/demo-connections.csv") {
        respond(fd, 200, "OK", "text/csv", kDemoDownload,
                "Content-Disposition: attachment; filename=\"demo-connections.csv\"\r\n");
    } else {
        respond(fd, 404, "Not Found", "text/plain", "not found");
    }
}

int listen_on(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef LUMOVANE_TEST_HOOKS
    const std::string report = start_report(argc, argv);
    const Mode mode = read_mode();
    quiet = mode.quiet;
#else
    (void)argc;
    (void)argv;
#endif
    ::signal(SIGPIPE, SIG_IGN);
    const int port = std::atoi(env_or("PORT", "0").c_str());
    Exchange exchange;
    exchange.token = env_or("LUMOVANE_DESKTOP_STARTUP_TOKEN");
    exchange.reported_pid = std::to_string(::getpid());

    // Status lines all go to standard error, so their order in the shell's
    // ring of recent output is fixed; `lines=N` writes to standard output.
    status("demo runtime: process " + std::to_string(::getpid()) + " starting on port " + std::to_string(port));

    // The key line: 64 hexadecimal characters and a line feed.
    std::string key;
    std::size_t stdin_bytes = 0;
    bool stdin_open = true;
    if (env_or("LUMOVANE_CREDENTIAL_KEY_STDIN") == "1") {
        char c;
        for (;;) {
            ssize_t n = ::read(0, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                stdin_open = false;
                break;
            }
            ++stdin_bytes;
            if (c == '\n') break;
            key += c;
        }
        if (key.size() != 64 || key.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            say(2, "demo runtime: no valid credential key on standard input");
#ifdef LUMOVANE_TEST_HOOKS
            append_report(report + "key_valid=0\n");
#endif
            return 2;
        }
        status("demo runtime: credential key received");
    }

    auto listen_at = std::chrono::steady_clock::now();
    bool may_listen = true;
    bool stop_at_eof = true;
#ifdef LUMOVANE_TEST_HOOKS
    append_report(report + "key=" + key + "\n");
    if (auto code = run_start_modes(mode, port)) return *code;
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 3;
    struct sigaction action {};
    action.sa_handler = mode.ignore_term ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    if (mode.report_pid == std::string("helper") && !mode.ignore_term) {
        // With a helper, TERM is counted so the test can see who received it.
        action.sa_handler = on_term;
        ::sigaction(SIGTERM, &action, nullptr);
    }

    if (mode.stray_child) append_report("stray=" + std::to_string(start_stray_child()) + "\n");

    pid_t helper = -1;
    if (mode.report_pid) {
        if (*mode.report_pid == "helper") {
            helper = start_helper();
            exchange.reported_pid = std::to_string(helper);
            append_report("helper=" + exchange.reported_pid + "\n");
        } else {
            exchange.reported_pid = *mode.report_pid;
        }
    }
    exchange.mode = mode;
    listen_at += std::chrono::milliseconds(mode.delay_ms);
    may_listen = !mode.never_listen;
    stop_at_eof = !mode.ignore_eof;
#endif

    int listener = -1;
    std::string end_reason = "eof";
    for (;;) {
        bool listen_now = listener < 0 && may_listen && std::chrono::steady_clock::now() >= listen_at;
#ifdef LUMOVANE_TEST_HOOKS
        listen_now = listen_now && (mode.listen_gate.empty() || ::access(mode.listen_gate.c_str(), F_OK) == 0);
#endif
        if (listen_now) {
            listener = listen_on(static_cast<uint16_t>(port));
            if (listener < 0) {
                say(2, std::string("** (RuntimeError) failed to start HTTP listener: ") +
                           (errno == EADDRINUSE ? "eaddrinuse" : std::strerror(errno)));
                return 1;
            }
#ifdef LUMOVANE_TEST_HOOKS
            append_report("listening_unix_us=" + std::to_string(unix_us()) + "\n");
#endif
            status("demo runtime: listening on 127.0.0.1:" + std::to_string(port));
        }
        std::vector<pollfd> fds;
        if (stdin_open) fds.push_back({0, POLLIN, 0});
        if (listener >= 0) fds.push_back({listener, POLLIN, 0});
        // Short polls while a start waits for its time to listen.
        bool waiting = listener < 0 && may_listen;
#ifdef LUMOVANE_TEST_HOOKS
        if (helper > 0) {
            int status;
            if (::waitpid(helper, &status, WNOHANG) == helper) {
                end_reason = "helper-exited";
                break;
            }
        }
        fds.push_back({signal_pipe[0], POLLIN, 0});
        waiting = waiting || helper > 0;
#endif
        if (::poll(fds.data(), fds.size(), waiting ? 10 : 1000) < 0 && errno != EINTR) return 3;
        for (const auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == 0) {
                char chunk[256];
                ssize_t n = ::read(0, chunk, sizeof chunk);
                if (n > 0) stdin_bytes += static_cast<std::size_t>(n);
                if (n == 0 || (n < 0 && errno != EINTR)) stdin_open = false;
            } else if (p.fd == listener) {
                int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                // Each connection on its own thread, as a real server serves
                // them: a connection the web engine opens ahead and leaves
                // idle, or a held tray request, must not stall the others.
                if (client >= 0) {
                    std::thread([client, exchange] {
                        serve(client, exchange);
                        ::close(client);
                    }).detach();
                }
#ifdef LUMOVANE_TEST_HOOKS
            } else if (p.fd == signal_pipe[0]) {
                char drain[16];
                while (::read(signal_pipe[0], drain, sizeof drain) > 0) {
                }
                append_report("term_received=1\n");
#endif
            }
        }
        if (!stdin_open && stop_at_eof) break;
    }
#ifdef LUMOVANE_TEST_HOOKS
    if (mode.stop_delay_ms > 0) {
        status("demo runtime: stopping in " + std::to_string(mode.stop_delay_ms) + " ms");
        std::this_thread::sleep_for(std::chrono::milliseconds(mode.stop_delay_ms));
    }
    append_report("stdin_total=" + std::to_string(stdin_bytes) + "\nend=" + end_reason + "\n");
#endif
    status("demo runtime: stopping (" + end_reason + ")");
#ifdef LUMOVANE_TEST_HOOKS
    if (helper > 0 && end_reason != "helper-exited") {
        ::kill(helper, SIGKILL);
        ::waitpid(helper, nullptr, 0);
    }
#endif
    return 0;
}
