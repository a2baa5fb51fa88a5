// SPDX-License-Identifier: MIT
// The summary's local time against the zone's own rules at every minute of
// the days around a change of offset, in zones of whole, half and three
// quarter hours: the summary asks the zone once an hour, and must still be
// right in the minutes after a change that falls within an hour.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "summary/summary.h"

namespace sccio::diagnose {

using summary::local_time;
using summary::LocalTime;
namespace {

struct Zone {
    const char* tz;
    std::int64_t change_s;  // a change of its offset, in seconds since 1970
};

class LocalTimes : public ::testing::TestWithParam<Zone> {};

TEST_P(LocalTimes, EveryMinuteAsTheZonesRulesHaveIt) {
    const Zone zone = GetParam();
    const char* before = std::getenv("TZ");
    const std::string kept = before != nullptr ? before : "";
    setenv("TZ", zone.tz, 1);
    tzset();
    int wrong = 0;
    for (std::int64_t s = zone.change_s - 26 * 3600; s < zone.change_s + 26 * 3600; s += 60) {
        const auto t = static_cast<std::time_t>(s + 17);
        std::tm tm{};
        ASSERT_NE(localtime_r(&t, &tm), nullptr);
        const std::int64_t ms = (s + 17) * 1000 + 250;
        const LocalTime l = local_time(ms);
        if (l.local_ms - ms != tm.tm_gmtoff * 1000 || l.minute != tm.tm_hour * 60 + tm.tm_min)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0) << zone.tz;
    if (before != nullptr)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalTimes,
                         ::testing::Values(Zone{"Europe/Prague", 1'792'890'000},       // 2026-10-25
                                           Zone{"Australia/Adelaide", 1'775'320'200},  // 2026-04-05
                                           Zone{"America/St_Johns", 1'793'511'000},    // 2026-11-01
                                           Zone{"Australia/Lord_Howe",
                                                1'775'309'400},                   // 2026-04-05
                                           Zone{"Asia/Kathmandu", 504'901'800}),  // 1986-01-01
                         [](const auto& param) {
                             std::string name = param.param.tz;
                             for (char& c : name)
                                 if (c == '/') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace sccio::diagnose
