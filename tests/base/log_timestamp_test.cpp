/*
 * Checks the log timestamp layout: local date and time, seven fractional digits (tenths of a
 * microsecond) and a ±HH:MM offset. format_log_timestamp takes the instant and the zone offset in
 * seconds explicitly. log_timestamp takes the offset from the process's TZ setting.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/log.hpp"

namespace varnelo {
namespace {

using namespace std::chrono;

// 2025-03-01T01:05:07Z
constexpr sys_seconds base_instant{seconds{1740791107}};

struct TimestampCase {
    system_clock::duration past_base;
    std::optional<long> offset;
    std::string expected;
};

// 150 ns is 1.5 tenths of a microsecond and truncates to ".0000001". An offset of 93'599 s is
// 25:59:59, which still counts as valid: 01:05:07 plus 25:59:59 gives 03:05:06 on the next day,
// shown as "+25:59". From 93'600 s (26 hours) in either direction the offset is ignored and UTC is
// used. With 3600 + 45 s the extra 45 s move 01:05:07 to 02:05:52, but the suffix shows only
// "+01:00".
TEST(LogTimestamp, LayoutFractionAndOffset) {
    const std::vector<TimestampCase> cases{
        {milliseconds(42), 8 * 3600, "2025-03-01T09:05:07.0420000+08:00"},
        {seconds(0), 0, "2025-03-01T01:05:07.0000000+00:00"},
        // Truncated to tenths of microseconds, never rounded.
        {nanoseconds(999'999'999), 0, "2025-03-01T01:05:07.9999999+00:00"},
        {nanoseconds(150), 0, "2025-03-01T01:05:07.0000001+00:00"},
        {seconds(0), -5 * 3600, "2025-02-28T20:05:07.0000000-05:00"},
        {seconds(0), 5 * 3600 + 1800, "2025-03-01T06:35:07.0000000+05:30"},
        {seconds(0), -(3 * 3600 + 1800), "2025-02-28T21:35:07.0000000-03:30"},
        // Seconds of an offset shift the time but are not shown.
        {seconds(0), 3600 + 45, "2025-03-01T02:05:52.0000000+01:00"},
        // Unknown or absurd offsets fall back to UTC.
        {seconds(0), std::nullopt, "2025-03-01T01:05:07.0000000+00:00"},
        {seconds(0), 93'600, "2025-03-01T01:05:07.0000000+00:00"},
        {seconds(0), -93'600, "2025-03-01T01:05:07.0000000+00:00"},
        {seconds(0), 93'599, "2025-03-02T03:05:06.0000000+25:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_log_timestamp(base_instant + c.past_base, c.offset), c.expected);
    }
}

TEST(LogTimestamp, NowFollowsTheLocalZone) {
    const std::regex layout(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}[+-]\d\d:\d\d)");
    // POSIX TZ strings give the offset west of UTC, so "EST5" means -05:00 and "IST-5:30" means
    // +05:30. "NPT-5:45" checks a zone whose offset is not a whole half hour.
    for (const char* zone : {"UTC0", "IST-5:30", "EST5", "NPT-5:45"}) {
        // setenv and tzset change process-wide state, which is why the zone is reset once the loop
        // is done.
        setenv("TZ", zone, 1);
        tzset();
        std::string stamp = log_timestamp();
        EXPECT_TRUE(std::regex_match(stamp, layout)) << stamp;
        // The last six characters are the offset, for example "+05:30".
        std::string suffix = stamp.substr(stamp.size() - 6);
        if (std::string(zone) == "UTC0") {
            EXPECT_EQ(suffix, "+00:00");
        } else if (std::string(zone) == "IST-5:30") {
            EXPECT_EQ(suffix, "+05:30");
        } else if (std::string(zone) == "EST5") {
            EXPECT_EQ(suffix, "-05:00");
        } else {
            EXPECT_EQ(suffix, "+05:45");
        }
    }
    // Only EXPECT checks are used in the loop, so this reset is reached even when a zone fails.
    unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace varnelo
