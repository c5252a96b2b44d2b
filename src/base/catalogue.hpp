#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "base/language.hpp"

namespace varnelo {

// Every text the launcher shows a person, by key. Each key has an English and
// a Chinese text; templates use fmt placeholders.
enum class Msg {
    banner,
    launcher_title,
    insufficient_privileges,
    privileged_access_required,
    invalid_arguments,
    fatal_error,
    config_id_not_found,
    invalid_config_id,
    invalid_config_id_chars,
    program_path_failed,
    program_path_unresolved,
    user_dir_failed,
    data_dir_failed,
    lock_dir_failed,
    installing_service,
    service_installed,
    service_start_requested,
    uninstalling_service,
    service_uninstalled,
    service_uninstall_failed,
    starting_service,
    starting_foreground,
    loading_configuration,
    configuration_unchanged_skipping,
    load_configuration_retrying,
    configuration_not_found_exiting,
    configuration_not_found,
    prepare_core_retrying,
    starting_core,
    shutdown_requested,
    update_detected,
    configuration_unchanged_no_restart,
    configuration_updated,
    core_stopped_restarting,
    update_check_error,
    update_info_invalid,
    core_missing_downloading,
    download_progress,
    download_progress_no_total,
    start_core_failed,
    communicate_core_failed,
    pass_configuration_failed,
    uninstall_process_failed,
    invalid_process_identifier,
    stop_process_failed
};

// The text of an entry in the given language.
std::string_view text(Msg key, UiLang lang);
// The text of an entry in the process-wide language.
inline std::string_view text(Msg key) {
    return text(key, current_lang());
}

// A template entry filled with its values, in the process-wide language.
template <class... Args>
std::string format(Msg key, Args&&... args) {
    return fmt::format(fmt::runtime(text(key)), std::forward<Args>(args)...);
}

}  // namespace varnelo
