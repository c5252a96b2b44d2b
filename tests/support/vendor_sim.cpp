/*
 * Drives the vendor simulator, a Python program started as a ChildProcess with its own TempDir as
 * state directory. The constructor waits for the simulator to write ready.json, then reads the
 * ports, name servers and public keys from it. Later calls control the simulator only through
 * files in that directory: JSON control files replaced atomically, and JSON-lines logs read back.
 */
#include "support/vendor_sim.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <thread>

namespace varnelo::testing {

namespace {

// Hashes with EVP and writes each digest byte as two lower-case hex digits, high nibble first. For
// example, byte 0xa3 gives "a3", and MD5's 16 bytes give 32 characters.
std::string md5_hex(std::string_view content) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(content.data(), content.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xf];
    }
    return hex;
}

// Errors are ignored, so withdrawing something never published does nothing.
void remove_file(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Missing and non-string members both give "", which is how a disabled fallback name server reads.
std::string text_or_empty(const boost::json::object& ready, std::string_view key) {
    const auto* value = ready.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

}  // namespace

// VARNELO_BUILD_DIR is fixed at compile time, so the directory does not depend on the working
// directory.
std::filesystem::path vendor_sim_dir() {
    return std::filesystem::path(VARNELO_BUILD_DIR) / "vendor-sim";
}

std::filesystem::path vendor_sim_ca() {
    return vendor_sim_dir() / "ca.pem";
}

// state_ is declared before process_, so its directory exists when the simulator starts. Members
// are destroyed in reverse order, so the simulator is stopped before its directory is removed.
VendorSim::VendorSim(VendorSimOptions options) {
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        VARNELO_SOURCE_DIR "/tools/vendor-sim/vendor_sim.py",
        "--state",
        state_.path().string(),
        "--cert",
        options.cert.string(),
        "--key",
        options.key.string(),
        "--https-listen",
        options.https_listen,
        "--dns-listen",
        options.dns_listen,
        "--fallback-dns-listen",
        options.fallback_dns_listen,
        "--host-address",
        options.host_address,
    };
    // The proxy flag is passed only when a proxy address is given; otherwise the simulator gets no
    // proxy option.
    if (!options.proxy_listen.empty()) {
        argv.insert(argv.end(), {"--proxy-listen", options.proxy_listen});
    }
    const auto log = state_.path() / "sim.log";
    const auto ready_path = state_.path() / "ready.json";
    process_.emplace(argv, log);

    const auto deadline = std::chrono::steady_clock::now() + options.ready_timeout;
    while (!std::filesystem::exists(ready_path)) {
        // A simulator that has exited will never write ready.json, so the loop stops at once
        // instead of waiting out the timeout.
        if (!process_->running() || std::chrono::steady_clock::now() > deadline) {
            // Stopping the child before reading the log leaves the log complete for the error
            // message.
            process_.reset();
            throw std::runtime_error("vendor simulator did not become ready:\n" +
                                     read_whole_file(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto ready = boost::json::parse(read_whole_file(ready_path)).as_object();
    // at() throws when https_port is missing, while proxy_port may be absent or null and then
    // leaves proxy_port_ at 0.
    https_port_ = static_cast<int>(ready.at("https_port").to_number<std::int64_t>());
    if (const auto* proxy = ready.if_contains("proxy_port"); proxy && !proxy->is_null()) {
        proxy_port_ = static_cast<int>(proxy->to_number<std::int64_t>());
    }
    dns_server_ = text_or_empty(ready, "dns");
    fallback_dns_server_ = text_or_empty(ready, "fallback_dns");
    public_keys_ = ready.at("public_keys").as_object();
}

std::string VendorSim::dns_address() const {
    return dns_server_.substr(0, dns_server_.rfind(':'));
}

std::string VendorSim::public_key(std::string_view kid) const {
    return std::string(public_keys_.at(kid).as_string());
}

std::string VendorSim::url(std::string_view path, std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(https_port_) + std::string(path);
}

std::filesystem::path VendorSim::write_resolv_conf(const std::filesystem::path& dir) const {
    return testing::write_resolv_conf(dir, dns_address());
}

void VendorSim::publish_config(std::string_view config_id, std::string_view data,
                               std::string_view kid, const boost::json::object& options) {
    // The options are copied first, so data and kid overwrite any members of the same name in
    // options.
    boost::json::object entry = options;
    entry["data"] = data;
    entry["kid"] = kid;
    write_json(state_dir() / "configs" / (std::string(config_id) + ".json"), entry);
}

void VendorSim::withdraw_config(std::string_view config_id) {
    remove_file(state_dir() / "configs" / (std::string(config_id) + ".json"));
}

void VendorSim::publish_software(std::string_view config_id, std::string_view url,
                                 std::string_view mode, const boost::json::object& options) {
    boost::json::object entry = options;
    entry["mode"] = mode;
    entry["url"] = url;
    write_json(state_dir() / "software" / (std::string(config_id) + ".json"), entry);
}

void VendorSim::withdraw_software(std::string_view config_id) {
    remove_file(state_dir() / "software" / (std::string(config_id) + ".json"));
}

std::string VendorSim::publish_file(std::string_view name, std::string_view content,
                                    const boost::json::object& meta) {
    auto path = file_path(name);
    auto meta_path = path;
    meta_path += ".meta.json";
    // An empty meta deletes metadata left by an earlier publish of the same name. The meta file is
    // written before the content, so the content never appears beside stale metadata.
    if (meta.empty()) {
        remove_file(meta_path);
    } else {
        write_json(meta_path, meta);
    }
    // write_file_atomically creates the files directory on first use.
    write_file_atomically(path, content);
    return md5_hex(content);
}

std::filesystem::path VendorSim::file_path(std::string_view name) const {
    return state_dir() / "files" / name;
}

void VendorSim::set_script(const boost::json::array& rules) {
    write_json(state_dir() / "script.json", rules);
}

void VendorSim::add_rule(const boost::json::object& rule) {
    // Rebuilds the whole script from what the simulator has left, then writes it back in one
    // replacement.
    auto rules = script();
    rules.push_back(rule);
    set_script(rules);
}

boost::json::array VendorSim::script() const {
    const auto path = state_dir() / "script.json";
    // Before any script is set there is no file, and that reads as an empty script.
    if (!std::filesystem::exists(path)) {
        return {};
    }
    return boost::json::parse(read_whole_file(path)).as_array();
}

void VendorSim::set_dns(const boost::json::object& settings) {
    write_json(state_dir() / "dns.json", settings);
}

void VendorSim::set_keys(const boost::json::object& seeds) {
    write_json(state_dir() / "keys.json", seeds);
}

boost::json::array VendorSim::requests() const {
    return read_lines("requests.jsonl");
}

boost::json::array VendorSim::dns_log() const {
    return read_lines("dns.jsonl");
}

boost::json::array VendorSim::proxy_log() const {
    return read_lines("proxy.jsonl");
}

// Each missing log is skipped, so clearing twice is harmless.
void VendorSim::clear_logs() {
    for (const char* name : {"requests.jsonl", "dns.jsonl", "proxy.jsonl"}) {
        remove_file(state_dir() / name);
    }
}

void VendorSim::write_json(const std::filesystem::path& path,
                           const boost::json::value& value) const {
    write_file_atomically(path, boost::json::serialize(value));
}

boost::json::array VendorSim::read_lines(const char* name) const {
    const auto path = state_dir() / name;
    boost::json::array lines;
    if (!std::filesystem::exists(path)) {
        return lines;
    }
    const std::string content = read_whole_file(path);
    std::size_t start = 0;
    // A line still being written has no newline yet; it is left for the next read.
    for (auto end = content.find('\n'); end != std::string::npos;
         start = end + 1, end = content.find('\n', start)) {
        lines.push_back(boost::json::parse(std::string_view(content).substr(start, end - start)));
    }
    return lines;
}

}  // namespace varnelo::testing
