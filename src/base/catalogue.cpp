/*
 * Holds every user-facing message in English and Chinese, and text picks one by Msg key and
 * language. An entry's position in the array is the only link to its key, so entries must stay in
 * the order of Msg. The trailing comment on each entry names the key it should match. Some entries
 * are format strings whose placeholders the caller fills. For example, download_progress with 7
 * percent gives "  7%", because {:>3} right-aligns in three columns. Likewise {:.1f} turns 12.345
 * into "12.3".
 */
#include "base/catalogue.hpp"

#include <array>

namespace varnelo {
namespace {

// Both views point at string literals, so the views that text returns stay valid for the whole run
// of the program.
struct Entry {
    std::string_view en;
    std::string_view zh;
};

// In the order of Msg. The one-decimal placeholders are spelled {:.1f}, which
// is how fmt writes a fixed single decimal.
constexpr std::array entries{
    Entry{"Varnelo - A Simple & Easy SD-WAN Solution v{}",
          "Varnelo 瓦内洛® - 极简易用的 SD-WAN 解决方案 v{}"},        // banner
    Entry{"Varnelo Launcher", "Varnelo 启动器"},                      // launcher_title
    Entry{"insufficient privileges, exiting", "权限不足，正在退出"},  // insufficient_privileges
    Entry{"required privileged access, please run as root",
          "需要特权访问，请以 root 身份运行"},                  // privileged_access_required
    Entry{"invalid arguments, exiting", "参数无效，正在退出"},  // invalid_arguments
    Entry{"fatal error, exiting", "发生致命错误，正在退出"},    // fatal_error
    Entry{
        "config-id not found, filename must contain config-id, or use --config-id to specify",
        "未找到 config-id，文件名必须包含 config-id，或使用 --config-id 指定"},  // config_id_not_found
    Entry{"invalid config-id", "无效的 config-id"},  // invalid_config_id
    Entry{"invalid config-id: only lowercase letters and digits are allowed",
          "无效的 config-id：只允许小写字母和数字"},               // invalid_config_id_chars
    Entry{"failed to get program path", "无法获取程序路径"},       // program_path_failed
    Entry{"failed to resolve program path", "无法解析程序路径"},   // program_path_unresolved
    Entry{"failed to access user directory", "无法访问用户目录"},  // user_dir_failed
    Entry{"failed to create data directory", "无法创建数据目录"},  // data_dir_failed
    Entry{"failed to access lock directory", "无法访问锁定目录"},  // lock_dir_failed
    Entry{"installing service, applying changes",
          "正在安装服务，应用变更中"},                             // installing_service
    Entry{"service installed, starting", "服务已安装，正在启动"},  // service_installed
    Entry{"service start requested, exiting",
          "已请求启动服务，正在退出"},  // service_start_requested
    Entry{"uninstalling service, applying changes",
          "正在卸载服务，应用变更中"},                              // uninstalling_service
    Entry{"service uninstalled, exiting", "服务已卸载，正在退出"},  // service_uninstalled
    Entry{"service uninstall failed, exiting",
          "服务卸载失败，正在退出"},  // service_uninstall_failed
    Entry{"starting service, loading configuration",
          "正在启动服务，加载配置中"},                                 // starting_service
    Entry{"starting, loading configuration", "正在启动，加载配置中"},  // starting_foreground
    Entry{"loading configuration", "正在加载配置"},                    // loading_configuration
    Entry{"configuration unchanged, skipping",
          "配置无变化，跳过"},  // configuration_unchanged_skipping
    Entry{"failed to load configuration, retrying",
          "加载配置失败，正在重试"},  // load_configuration_retrying
    Entry{"configuration not found, exiting",
          "配置不存在，正在退出"},                   // configuration_not_found_exiting
    Entry{"configuration not found", "配置不存在"},  // configuration_not_found
    Entry{"failed to prepare core component, retrying",
          "准备核心组件失败，正在重试"},                              // prepare_core_retrying
    Entry{"starting core component", "正在启动核心组件"},             // starting_core
    Entry{"shutdown requested, stopping", "收到退出请求，正在停止"},  // shutdown_requested
    Entry{"update detected, restarting", "检测到更新，正在重启"},     // update_detected
    Entry{"configuration unchanged, no restart needed",
          "配置无变化，无需重启"},  // configuration_unchanged_no_restart
    Entry{"configuration updated, restarting", "配置已更新，正在重启"},  // configuration_updated
    Entry{"core component stopped, restarting",
          "核心组件已停止，正在重启"},  // core_stopped_restarting
    Entry{"error checking for updates, will retry later",
          "检查更新时出错，稍后重试"},                                    // update_check_error
    Entry{"update information invalid, skipping", "更新信息无效，跳过"},  // update_info_invalid
    Entry{"core component missing, downloading",
          "核心组件缺失，开始下载"},  // core_missing_downloading
    Entry{"downloading core component, progress {:>3}% ({}/{}) {:.1f} MB/s",
          "正在下载核心组件，进度 {:>3}% ({}/{}) {:.1f} MB/s"},  // download_progress
    Entry{"downloading core component, downloaded {} at {:.1f} MB/s",
          "正在下载核心组件，已下载 {}，速度 {:.1f} MB/s"},           // download_progress_no_total
    Entry{"failed to start core component: ", "启动核心组件失败："},  // start_core_failed
    Entry{"failed to communicate with core component",
          "无法与核心组件通信"},  // communicate_core_failed
    Entry{"failed to pass configuration to core component",
          "无法传递配置到核心组件"},                                 // pass_configuration_failed
    Entry{"failed to start uninstall process", "无法启动卸载进程"},  // uninstall_process_failed
    Entry{"invalid process identifier", "进程标识无效"},             // invalid_process_identifier
    Entry{"failed to stop process", "无法停止进程"},                 // stop_process_failed
};
// Counts keys only up to stop_process_failed, so it catches a missing or extra entry only while
// that is the last key of Msg. A swapped pair of entries still passes.
static_assert(entries.size() == static_cast<std::size_t>(Msg::stop_process_failed) + 1,
              "every Msg key has an entry");

}  // namespace

// Returns the stored text unformatted. A caller with placeholders must still run it through
// format.
std::string_view text(Msg key, UiLang lang) {
    // at() throws std::out_of_range for a key outside the array, such as an integer cast to Msg
    // past the last entry.
    const Entry& entry = entries.at(static_cast<std::size_t>(key));
    // Every language other than Zh gets English, so English is the fallback.
    return lang == UiLang::Zh ? entry.zh : entry.en;
}

}  // namespace varnelo
