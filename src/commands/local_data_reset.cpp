#include "src/commands/local_data_reset.h"

#include <array>
#include <exception>

#include "context/app_identity.h"
#include "platform/core/dirs.h"
#include "platform/core/stderr_line.h"
#include "platform/core/utf8.h"
#include "platform/core/write_hold.h"
#include "src/runtime/credentials/credential_store.h"
#include "src/runtime/local/local_runtime.h"
#include "src/access/caller_guards.h"

namespace lumovane {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLocales = 9;
constexpr std::size_t kRows = 9;

// Rows in the order of ResetText; columns in the fixed locale order
// en, zh, ja, ko, de, es, pt-BR, fr, it.
constexpr std::array<std::array<std::string_view, kLocales>, kRows> kResetTexts = {{
    // the title
    {{
        "Credential recovery reset failed",
        "凭据恢复重置失败",
        "認証情報の復旧リセットに失敗しました",
        "자격 증명 복구 초기화에 실패했습니다",
        "Zurücksetzen zur Wiederherstellung der Anmeldeinformationen fehlgeschlagen",
        "Falló el restablecimiento para recuperar las credenciales",
        "Falha na redefinição para recuperar as credenciais",
        "Échec de la réinitialisation de récupération des identifiants",
        "Reimpostazione per il recupero delle credenziali non riuscita",
    }},
    // the key could not be deleted
    {{
        "Failed to remove the OS credential key",
        "无法删除操作系统凭据密钥",
        "OS の認証情報キーを削除できませんでした",
        "운영체제 자격 증명 키를 삭제하지 못했습니다",
        "Der Anmeldeinformationsschlüssel des Betriebssystems konnte nicht entfernt werden",
        "No se pudo eliminar la clave de credenciales del sistema operativo",
        "Não foi possível remover a chave de credenciais do sistema operacional",
        "Impossible de supprimer la clé d’identifiants du système d’exploitation",
        "Impossibile rimuovere la chiave delle credenziali del sistema operativo",
    }},
    // the archive could not be restored
    {{
        "Could not restore the archived data",
        "无法恢复归档数据",
        "アーカイブ済みデータを復元できませんでした",
        "보관된 데이터를 복원하지 못했습니다",
        "Die archivierten Daten konnten nicht wiederhergestellt werden",
        "No se pudieron restaurar los datos archivados",
        "Não foi possível restaurar os dados arquivados",
        "Impossible de restaurer les données archivées",
        "Impossibile ripristinare i dati archiviati",
    }},
    // the label of the original directory
    {{
        "Original data directory",
        "原数据目录",
        "元のデータディレクトリ",
        "원래 데이터 디렉터리",
        "Ursprüngliches Datenverzeichnis",
        "Directorio de datos original",
        "Diretório de dados original",
        "Répertoire de données d’origine",
        "Directory dei dati originale",
    }},
    // the key could not be deleted and the archive was restored
    {{
        "Failed to remove the OS credential key; restored the archived data",
        "无法删除操作系统凭据密钥；已恢复归档数据",
        "OS の認証情報キーを削除できませんでした。アーカイブ済みデータは復元されました",
        "운영체제 자격 증명 키를 삭제하지 못했습니다. 보관된 데이터는 복원되었습니다",
        "Der Anmeldeinformationsschlüssel des Betriebssystems konnte nicht entfernt werden; die archivierten Daten wurden wiederhergestellt",
        "No se pudo eliminar la clave de credenciales del sistema operativo; se restauraron los datos archivados",
        "Não foi possível remover a chave de credenciais do sistema operacional; os dados arquivados foram restaurados",
        "Impossible de supprimer la clé d’identifiants du système d’exploitation ; les données archivées ont été restaurées",
        "Impossibile rimuovere la chiave delle credenziali del sistema operativo; i dati archiviati sono stati ripristinati",
    }},
    // the label of the backup location
    {{
        "The data backup remains at:",
        "数据备份保留在：",
        "データのバックアップは次の場所に残っています：",
        "데이터 백업 보관 위치:",
        "Die Datensicherung befindet sich weiterhin unter:",
        "La copia de seguridad de los datos permanece en:",
        "O backup dos dados permanece em:",
        "La sauvegarde des données est conservée ici :",
        "Il backup dei dati rimane in:",
    }},
    // the advice when the backup stays in place
    {{
        "Do not retry this reset. Restore the backup directory manually to the original location, or include these paths in a support request.",
        "请勿重试此重置操作。请手动将备份目录恢复到原位置，或在支持请求中提供这些路径。",
        "このリセットを再試行しないでください。バックアップディレクトリを元の場所に手動で復元するか、サポートへの問い合わせにこれらのパスを記載してください。",
        "이 초기화를 다시 시도하지 마세요. 백업 디렉터리를 원래 위치로 수동 복원하거나 지원 요청에 이 경로들을 포함하세요.",
        "Versuchen Sie dieses Zurücksetzen nicht erneut. Stellen Sie das Sicherungsverzeichnis manuell am ursprünglichen Ort wieder her oder geben Sie diese Pfade in einer Supportanfrage an.",
        "No vuelva a intentar este restablecimiento. Restaure manualmente el directorio de copia de seguridad en su ubicación original o incluya estas rutas en una solicitud de soporte.",
        "Não tente esta redefinição novamente. Restaure manualmente o diretório de backup no local original ou inclua estes caminhos em uma solicitação de suporte.",
        "Ne réessayez pas cette réinitialisation. Restaurez manuellement le répertoire de sauvegarde à son emplacement d’origine ou joignez ces chemins à une demande d’assistance.",
        "Non riprovare questa reimpostazione. Ripristina manualmente la directory di backup nella posizione originale oppure includi questi percorsi in una richiesta di assistenza.",
    }},
    // the error page could not be shown
    {{
        "Failed to show the recovery error window",
        "无法显示恢复错误窗口",
        "復旧エラーウィンドウを表示できませんでした",
        "복구 오류 창을 표시하지 못했습니다",
        "Das Fenster mit dem Wiederherstellungsfehler konnte nicht angezeigt werden",
        "No se pudo mostrar la ventana de error de recuperación",
        "Não foi possível mostrar a janela de erro de recuperação",
        "Impossible d’afficher la fenêtre d’erreur de récupération",
        "Impossibile mostrare la finestra dell’errore di recupero",
    }},
    // the stop of the local runtime failed abnormally
    {{
        "Failed to stop the desktop runtime safely",
        "无法安全停止桌面运行时",
        "デスクトップランタイムを安全に停止できませんでした",
        "데스크톱 런타임을 안전하게 중지하지 못했습니다",
        "Die Desktop-Laufzeit konnte nicht sicher gestoppt werden",
        "No se pudo detener el entorno de ejecución de escritorio de forma segura",
        "Não foi possível parar o runtime de desktop com segurança",
        "Impossible d’arrêter le runtime de bureau en toute sécurité",
        "Impossibile arrestare in sicurezza il runtime desktop",
    }},
}};

// Paths in messages: their text, any bytes that are not UTF-8 replaced.
std::string path_text(const fs::path& path) { return platform::utf8::make_valid(path.native()); }

std::string labelled(ResetText row, std::size_t locale, std::string_view value) {
    std::string text(reset_text(row, locale));
    text += ": ";
    text += value;
    return text;
}

// The stop's own fault, as the reset reports it.
std::optional<std::string> stop_fault(const std::function<void()>& stop) {
    try {
        stop();
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown panic payload");
    }
    return std::nullopt;
}

// The steps in their order; the failure says where the data was left.
std::variant<fs::path, ResetFailure> run_steps(CredentialRecoveryKind kind, std::size_t locale,
                                              const LocalDataResetSteps& steps) {
    if (auto fault = stop_fault(steps.stop_runtime))
        return ResetFailure{ResetData::InPlace, labelled(ResetText::StopFailed, locale, *fault), {}};
    auto data_dir = steps.data_dir();
    if (!data_dir) return ResetFailure{ResetData::InPlace, data_dir.error(), {}};

    // From here nothing of this process may make the directory again (a log
    // line, a settings or window-state write, a runtime start): it would
    // stand where a restore has to go, or where the restarted program must
    // start afresh.
    platform::hold_writes(*data_dir);
    auto archived = steps.archive(*data_dir);
    if (!archived) {
        platform::release_writes(*data_dir);
        return ResetFailure{ResetData::InPlace, archived.error(), {}};
    }
    const fs::path backup = std::move(archived).value();
    if (kind != CredentialRecoveryKind::CredentialKeyUnusable) return backup;

    // Deleted only now: never while the encrypted data it opens is in place.
    auto deleted = steps.delete_key();
    if (deleted) return backup;
    auto restored = steps.restore(backup, *data_dir);
    if (restored) {
        platform::release_writes(*data_dir);
        return ResetFailure{ResetData::InPlace,
                            labelled(ResetText::KeyNotDeletedRestored, locale, deleted.error()) + "\n" +
                                labelled(ResetText::OriginalDir, locale, path_text(*data_dir)),
                            {}};
    }
    // The hold stays: the user is told to move the backup back by hand, and
    // a directory made meanwhile would stand in its way.
    return ResetFailure{ResetData::Archived,
                        labelled(ResetText::KeyNotDeleted, locale, deleted.error()) + "\n" +
                            labelled(ResetText::RestoreFailed, locale, restored.error()) + "\n" +
                            labelled(ResetText::OriginalDir, locale, path_text(*data_dir)),
                        backup};
}

}  // namespace

std::string_view reset_text(ResetText row, std::size_t locale) {
    return kResetTexts[static_cast<std::size_t>(row)][locale < kLocales ? locale : 0];
}

std::string reset_failure_text(const ResetFailure& failure, std::size_t locale) {
    std::string detail = failure.message;
    if (failure.data == ResetData::Archived) {
        detail += "\n";
        detail += reset_text(ResetText::BackupAt, locale);
        detail += " ";
        detail += path_text(failure.backup);
        detail += "\n";
        detail += reset_text(ResetText::DoNotRetry, locale);
    }
    return labelled(ResetText::Title, locale, detail);
}

LocalDataResetSteps local_data_reset_steps(AppState& state) {
    LocalDataResetSteps steps;
    steps.stop_runtime = [&state] { stop_sidecar(state); };
    steps.data_dir = [] { return platform::dirs::app_data_dir(kAppIdentifier); };
    steps.archive = [](const fs::path& dir) { return archive_app_data_dir(dir); };
    steps.delete_key = [] { return delete_credential_key(kAppIdentifier); };
    steps.restore = [](const fs::path& backup, const fs::path& dir) { return restore_app_data_dir(backup, dir); };
    return steps;
}

std::string archived_data_line(const fs::path& backup) {
    return "archived unrecoverable Lumovane data at " + path_text(backup) + " before local data reset";
}

DataResetOutcome reset_local_data(AppState& state, const platform::shell::CommandCaller& caller,
                                  std::optional<uint16_t> runtime_port, std::size_t locale,
                                  const LocalDataResetSteps& steps) {
    if (auto allowed = require_credential_recovery_caller(caller, runtime_port); !allowed)
        return ResetRejected{allowed.error()};
    auto kind = take_credential_recovery_state(state);
    if (!kind) return ResetRejected{"Credential recovery reset is not authorized for this desktop runtime."};

    auto ran = run_steps(*kind, locale, steps);
    if (auto* backup = std::get_if<fs::path>(&ran)) {
        platform::write_stderr_line(archived_data_line(*backup));
        complete_credential_recovery(state);
        return ResetDone{*backup};
    }
    ResetFailure failure = std::get<ResetFailure>(std::move(ran));
    std::string text = reset_failure_text(failure, locale);
    if (failure.data == ResetData::InPlace) {
        // Pending again with the same kind: the page offers the reset anew.
        resume_credential_recovery(state);
        record_startup_failure(state, text, *kind);
    } else {
        // Retrying would archive whatever stands at the data path now.
        complete_credential_recovery(state);
        record_startup_failure(state, text, std::nullopt);
    }
    return ResetFailed{std::move(failure), std::move(text)};
}

}  // namespace lumovane
