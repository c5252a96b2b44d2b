#pragma once

#include <filesystem>
#include <optional>

namespace varnelo::bench {

// The folder where each demo core start leaves <pid>.stdin and <pid>.info
// (DEMO_CORE_RECORD_DIR). Records are removed once read, so the folder stays
// small however many cores start.
class CoreRecords {
  public:
    explicit CoreRecords(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // The highest revision any core has received since the last call, read
    // from the "revision=N" in the configuration on its standard input; nothing when no core has
    // finished its record since.
    std::optional<long> take_latest_revision();

  private:
    std::filesystem::path dir_;
};

}  // namespace varnelo::bench
