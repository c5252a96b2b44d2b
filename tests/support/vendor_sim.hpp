#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace varnelo::testing {

// <build>/vendor-sim: the test CA (ca.pem) and the simulator's certificate and key.
std::filesystem::path vendor_sim_dir();
// The CA that signed the simulator's certificate, the default embedded root.
std::filesystem::path vendor_sim_ca();

struct VendorSimOptions {
    std::string https_listen = "127.0.0.1:0";
    // "ADDR[:PORT]", or "auto" for a free address in 127.77.0.0/16 on port 53.
    std::string dns_listen = "auto";
    // As dns_listen; "none" runs no fallback name server.
    std::string fallback_dns_listen = "auto";
    // "ADDR:PORT" of the CONNECT proxy, none when empty.
    std::string proxy_listen;
    // What A queries under the domain answer.
    std::string host_address = "127.0.0.1";
    std::filesystem::path cert = vendor_sim_dir() / "server.pem";
    std::filesystem::path key = vendor_sim_dir() / "server.key";
    std::chrono::milliseconds ready_timeout = std::chrono::seconds(15);
};

// The local vendor (tools/vendor-sim) running as a child process with a state
// directory of its own; see tools/vendor-sim/README.md for the control files.
// The constructor returns once every socket listens and throws
// std::runtime_error (with the simulator's log) when that does not happen in
// time. The destructor stops the simulator and removes its state directory.
class VendorSim {
  public:
    explicit VendorSim(VendorSimOptions options = {});

    int https_port() const { return https_port_; }
    const std::filesystem::path& state_dir() const { return state_.path(); }
    // "ADDR:PORT" of each name server; the fallback one is empty when disabled.
    const std::string& dns_server() const { return dns_server_; }
    const std::string& fallback_dns_server() const { return fallback_dns_server_; }
    // The address part of dns_server(), what a resolver file names.
    std::string dns_address() const;
    // 0 when no proxy runs.
    int proxy_port() const { return proxy_port_; }
    // Base64 of the public key generated for kid ("k1", "k2") at start.
    std::string public_key(std::string_view kid) const;
    // "https://<host>:<port><path>".
    std::string url(std::string_view path, std::string_view host = "api.varnelo.test") const;
    // dir/resolv.conf naming the primary name server.
    std::filesystem::path write_resolv_conf(const std::filesystem::path& dir) const;

    // The configuration service answers GET /config/<config_id> with an envelope
    // over data signed by kid. options: form ("object" | "array"), sign_kid,
    // bad_signature, etag (null: none), last_modified, extra_members,
    // resign_each_request, sig_override, body_prefix, body_suffix.
    void publish_config(std::string_view config_id, std::string_view data,
                        std::string_view kid = "k1", const boost::json::object& options = {});
    void withdraw_config(std::string_view config_id);
    // The software service answers GET /software/<config_id> with a redirect to url
    // (mode "redirect") or with url as a text body (mode "body"). options: status, body.
    void publish_software(std::string_view config_id, std::string_view url,
                          std::string_view mode = "redirect",
                          const boost::json::object& options = {});
    void withdraw_software(std::string_view config_id);
    // The download host serves content at /files/<name>. meta: etag (literal, null:
    // none), etag_style ("quoted", "weak", "upper", "weak_upper", "bare", "none"),
    // last_modified. Returns the lower-case MD5 of content.
    std::string publish_file(std::string_view name, std::string_view content,
                             const boost::json::object& meta = {});
    // Where /files/<name> is read from, for tests that write large files themselves.
    std::filesystem::path file_path(std::string_view name) const;

    // Scripted answers, consumed in order (README.md lists the members).
    void set_script(const boost::json::array& rules);
    void add_rule(const boost::json::object& rule);
    // What is left of the script.
    boost::json::array script() const;
    // txt, fallback_txt, txt_rcode, fallback_txt_rcode.
    void set_dns(const boost::json::object& settings);
    // kid -> base64 of a 32-byte Ed25519 seed.
    void set_keys(const boost::json::object& seeds);

    // One object per request received, oldest first: method, host, path, query,
    // raw_query, headers (lower-case names), header_names, connection, sni.
    boost::json::array requests() const;
    // One object per DNS question: server ("primary" | "fallback"), transport, name, type.
    boost::json::array dns_log() const;
    // One object per proxy request: method, target, headers.
    boost::json::array proxy_log() const;
    void clear_logs();

  private:
    void write_json(const std::filesystem::path& path, const boost::json::value& value) const;
    boost::json::array read_lines(const char* name) const;

    TempDir state_{"vendor-sim-"};
    std::optional<ChildProcess> process_;
    int https_port_ = 0;
    int proxy_port_ = 0;
    std::string dns_server_;
    std::string fallback_dns_server_;
    boost::json::object public_keys_;
};

}  // namespace varnelo::testing
