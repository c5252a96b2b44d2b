/*
 * Checks the text of download progress reports. megabytes formats byte counts in units of 1048576
 * bytes with one decimal. progress_line builds the line with or without a known total.
 * ProgressMeter decides when a line is due and what speed it shows.
 */
#include "software_updater/download_progress.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace varnelo {
namespace {

using std::chrono::milliseconds;

TEST(Megabytes, OneFixedDecimal) {
    EXPECT_EQ(megabytes(5242880), "5.0 MB");
    EXPECT_EQ(megabytes(0), "0.0 MB");
    EXPECT_EQ(megabytes(1572864), "1.5 MB");
    // 1100000000 / 1048576 ≈ 1049.04, shown as 1049.0.
    EXPECT_EQ(megabytes(1100000000), "1049.0 MB");
}

TEST(ProgressLine, WithTotalRightAlignsThePercentage) {
    // 5242880 of 20971520 is 25%, padded to three places; the speed 12.34 is shown to one decimal
    // as 12.3.
    EXPECT_EQ(progress_line(5242880, 20971520, 2.0),
              "downloading core component, progress  25% (5.0 MB/20.0 MB) 2.0 MB/s");
    EXPECT_EQ(progress_line(0, 20971520, 0.0),
              "downloading core component, progress   0% (0.0 MB/20.0 MB) 0.0 MB/s");
    EXPECT_EQ(progress_line(20971520, 20971520, 12.34),
              "downloading core component, progress 100% (20.0 MB/20.0 MB) 12.3 MB/s");
}

TEST(ProgressLine, CapsAtOneHundredAndRoundsHalvesUp) {
    // 30000000 bytes is 28.6 MB against a 1.0 MB total. The percentage is capped at 100, while the
    // byte counts are shown as they are.
    EXPECT_EQ(progress_line(30000000, 1048576, 1.0),
              "downloading core component, progress 100% (28.6 MB/1.0 MB) 1.0 MB/s");
    // 1/8 = 12.5 % rounds away from zero.
    EXPECT_EQ(progress_line(131072, 1048576, 0.3),
              "downloading core component, progress  13% (0.1 MB/1.0 MB) 0.3 MB/s");
}

TEST(ProgressLine, WithoutTotalOrWithZeroTotal) {
    EXPECT_EQ(progress_line(3145728, std::nullopt, 1.5),
              "downloading core component, downloaded 3.0 MB at 1.5 MB/s");
    EXPECT_EQ(progress_line(3145728, 0, 1.5),
              "downloading core component, downloaded 3.0 MB at 1.5 MB/s");
}

TEST(ProgressMeter, ReportsOncePerWholeSecondWithTheSpeedOfThatSpan) {
    const auto start = ProgressMeter::Clock::time_point{} + std::chrono::hours(1);
    ProgressMeter meter(3145728, start);
    // The meter starts at 3145728 bytes. At 999 ms nothing is due. At 1000 ms it reports (5242880
    // − 3145728) bytes over 1 s, which is 2.0 MB/s. The next report comes at 3000 ms and shows
    // (9437184 − 5242880) / 2 s, again 2.0 MB/s.
    EXPECT_FALSE(meter.update(4194304, 20971520, start + milliseconds(999)));
    EXPECT_EQ(meter.update(5242880, 20971520, start + milliseconds(1000)),
              "downloading core component, progress  25% (5.0 MB/20.0 MB) 2.0 MB/s");
    // The next report counts from the last one, not from the start.
    EXPECT_FALSE(meter.update(6291456, 20971520, start + milliseconds(1999)));
    EXPECT_EQ(meter.update(9437184, 20971520, start + milliseconds(3000)),
              "downloading core component, progress  45% (9.0 MB/20.0 MB) 2.0 MB/s");
}

TEST(ProgressMeter, NoBytesSinceTheLastReportIsZeroSpeed) {
    const auto start = ProgressMeter::Clock::time_point{} + std::chrono::hours(1);
    ProgressMeter meter(1048576, start);
    EXPECT_EQ(meter.update(1048576, std::nullopt, start + std::chrono::seconds(5)),
              "downloading core component, downloaded 1.0 MB at 0.0 MB/s");
}

}  // namespace
}  // namespace varnelo
