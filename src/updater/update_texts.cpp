#include "src/updater/update_texts.h"

#include "platform/core/utf8.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "src/tray/shared_messages.h"

namespace lumovane {
namespace {

using Texts = std::array<std::string_view, kLocaleCount>;

constexpr Texts kAlreadyRunning = {
    "An update operation is already running.",
    "更新操作正在进行。",
    "アップデート操作はすでに実行されています。",
    "업데이트 작업이 이미 실행 중입니다.",
    "Es läuft bereits ein Update-Vorgang.",
    "Ya se está ejecutando una operación de actualización.",
    "Uma operação de atualização já está em execução.",
    "Une opération de mise à jour est déjà en cours.",
    "Un'operazione di aggiornamento è già in esecuzione.",
};

constexpr Texts kCanceled = {
    "Update canceled.",
    "更新已取消。",
    "アップデートをキャンセルしました。",
    "업데이트가 취소되었습니다.",
    "Update abgebrochen.",
    "Actualización cancelada.",
    "Atualização cancelada.",
    "Mise à jour annulée.",
    "Aggiornamento annullato.",
};

constexpr Texts kNothingToInstall = {
    "No update is available to install.",
    "没有可安装的更新。",
    "インストールできるアップデートはありません。",
    "설치할 수 있는 업데이트가 없습니다.",
    "Es ist kein Update zur Installation verfügbar.",
    "No hay ninguna actualización disponible para instalar.",
    "Nenhuma atualização está disponível para instalação.",
    "Aucune mise à jour n'est disponible à installer.",
    "Nessun aggiornamento è disponibile per l'installazione.",
};

constexpr Texts kUpdateFailed = {
    "Update failed",
    "更新失败",
    "アップデートに失敗しました",
    "업데이트 실패",
    "Update fehlgeschlagen",
    "La actualización falló",
    "Falha na atualização",
    "La mise à jour a échoué",
    "Aggiornamento non riuscito",
};

// {} is the version.
constexpr Texts kChanged = {
    "A newer update ({}) is now available. Review it before installing.",
    "已有更新的版本（{}）。请确认后再安装。",
    "新しいアップデート（{}）があります。確認してからインストールしてください。",
    "더 새로운 업데이트({})가 있습니다. 확인한 후 설치하세요.",
    "Ein neueres Update ({}) ist verfügbar. Prüfen Sie es vor der Installation.",
    "Hay una actualización más reciente ({}). Revísala antes de instalarla.",
    "Uma atualização mais recente ({}) está disponível. Revise-a antes de instalar.",
    "Une mise à jour plus récente ({}) est disponible. Vérifiez-la avant de l\u2019installer.",
    "È disponibile un aggiornamento più recente ({}). Controllalo prima di installarlo.",
};

// The version, then the error text.
constexpr Texts kInstallFailed = {
    "update {} install failed after desktop runtime shutdown: {}",
    "版本 {} 安装失败；Desktop Runtime 已停止：{}",
    "バージョン {} のインストールに失敗しました。Desktop Runtime は停止しました：{}",
    "버전 {} 설치에 실패했습니다. Desktop Runtime이 중지되었습니다: {}",
    "Update {} konnte nach dem Beenden der Desktop-Laufzeit nicht installiert werden: {}",
    "No se pudo instalar la versión {}; Desktop Runtime se ha detenido: {}",
    "Falha ao instalar a versão {}; o Desktop Runtime foi encerrado: {}",
    "Échec de l\u2019installation de la version {} ; Desktop Runtime a été arrêté : {}",
    "Impossibile installare la versione {}; Desktop Runtime è stato arrestato: {}",
};

std::string_view in(const Texts& texts, Locale locale) { return texts[static_cast<std::size_t>(locale)]; }

// Replaces each "{}" in turn with the next argument.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    auto value = values.begin();
    for (std::size_t at; value != values.end() && (at = pattern.find("{}")) != std::string_view::npos; ++value) {
        out.append(pattern.substr(0, at)).append(*value);
        pattern.remove_prefix(at + 2);
    }
    out.append(pattern);
    return out;
}

}  // namespace

std::string_view localized_generic_update_failure(Locale locale) { return in(kUpdateFailed, locale); }

std::string localized_update_error_message(const platform::Error& error, Locale locale) {
    using Kind = DesktopUpdateErrorKind;
    const std::optional<Kind> kind = error.kind_as<Kind>();
    if (!kind) return error.message;
    // A part the kind's message was made from; empty where none was kept.
    auto part = [&](std::size_t at) -> std::string_view {
        return at < error.parts.size() ? std::string_view(error.parts[at]) : std::string_view();
    };
    switch (*kind) {
    case Kind::Unavailable:
        for (SharedMessage row : {SharedMessage::UpdatesLocalRuntimeOnly, SharedMessage::UpdaterUnavailable}) {
            if (error.message == shared_message(row, Locale::En)) return std::string(shared_message(row, locale));
        }
        return error.message;
    case Kind::AlreadyRunning:
        return std::string(in(kAlreadyRunning, locale));
    case Kind::Canceled:
        return std::string(in(kCanceled, locale));
    case Kind::Failed:
        if (error.message == kNoUpdateToInstall) return std::string(in(kNothingToInstall, locale));
        return error.message;
    case Kind::Changed:
        return fill(in(kChanged, locale), {part(0)});
    case Kind::InstallFailed:
        return fill(in(kInstallFailed, locale), {part(0), part(1)});
    }
    return error.message;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
    std::string_view kept = platform::utf8::prefix(text, max_chars);
    if (kept.size() == text.size()) return std::string(text);
    return std::string(kept) + "\u2026";
}

std::string first_error_line(std::string_view error_text) {
    std::string_view line = platform::utf8::trim_white_space(error_text);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = platform::utf8::trim_white_space(line);
    if (line.empty()) return std::string(kGenericUpdateFailure);
    return truncate_chars(line, 160);
}

std::optional<std::string> release_notes_normalize(const std::optional<std::string>& notes) {
    if (!notes) return std::nullopt;
    std::string_view trimmed = platform::utf8::trim_white_space(*notes);
    std::string text;
    text.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] != '\r') {
            text.push_back(trimmed[i]);
        } else if (i + 1 >= trimmed.size() || trimmed[i + 1] != '\n') {
            text.push_back('\n');  // a lone CR; a CR before LF is dropped
        }
    }
    if (text.empty()) return std::nullopt;
    return truncate_chars(text, 16000);
}

std::optional<std::string> format_release_date(const std::optional<platform::rfc3339::DateTime>& date) {
    if (!date) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date->date.year, date->date.month, date->date.day);
    return std::string(text);
}

std::string now_rfc3339() {
    using namespace std::chrono;
    auto since_epoch = system_clock::now().time_since_epoch();
    auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    auto nanos = duration_cast<nanoseconds>(since_epoch - seconds);
    auto text = platform::rfc3339::format_utc(seconds.count(), static_cast<uint32_t>(nanos.count()));
    return text ? std::move(text).value() : std::string("1970-01-01T00:00:00Z");
}

}  // namespace lumovane
