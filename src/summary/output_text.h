// SPDX-License-Identifier: MIT
// Pieces of the outputs' text made without a format call: a table may hold
// a row per board, a million of them.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

#include "summary/summary.h"

namespace sccio::summary {

// n in decimal after out.
inline void append_decimal(std::string& out, std::uint64_t n) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// utc_ms_text(ms) after out, "2026-12-23T15:16:23.085Z": the day's part
// made once per day.
class UtcText {
public:
    void append(std::string& out, std::int64_t ms) {
        constexpr std::int64_t DAY = 86'400'000;
        const std::int64_t d = ms >= 0 ? ms / DAY : -((-ms + DAY - 1) / DAY);
        if (d != day_) {
            day_ = d;
            day_part_ = utc_ms_text(d * DAY).substr(0, 11);  // "2026-12-23T"
        }
        std::int64_t in_day = ms - d * DAY;
        char clock[13] = "00:00:00.000";
        for (const int at : {11, 10, 9}) {
            clock[at] = static_cast<char>('0' + in_day % 10);
            in_day /= 10;
        }
        const int seconds = static_cast<int>(in_day);
        clock[0] = static_cast<char>('0' + seconds / 36000);
        clock[1] = static_cast<char>('0' + seconds / 3600 % 10);
        clock[3] = static_cast<char>('0' + seconds / 60 % 60 / 10);
        clock[4] = static_cast<char>('0' + seconds / 60 % 10);
        clock[6] = static_cast<char>('0' + seconds % 60 / 10);
        clock[7] = static_cast<char>('0' + seconds % 10);
        out += day_part_;
        out.append(clock, 12);
        out += 'Z';
    }

private:
    std::int64_t day_ = INT64_MIN;
    std::string day_part_;
};

// local_minute_text(ms) after out, "2026-12-23 15:16": the day's part made
// once per local day.
class LocalMinuteText {
public:
    void append(std::string& out, std::int64_t utc_ms) {
        const LocalTime l = local_time(utc_ms);
        if (l.day != day_) {
            day_ = l.day;
            day_part_ = day_text(l.day) + " ";
        }
        out += day_part_;
        const int hour = l.minute / 60 % 100, minute = l.minute % 60;
        const char clock[5] = {
            static_cast<char>('0' + hour / 10), static_cast<char>('0' + hour % 10), ':',
            static_cast<char>('0' + minute / 10), static_cast<char>('0' + minute % 10)};
        out.append(clock, 5);
    }

private:
    std::int64_t day_ = INT64_MIN;
    std::string day_part_;
};

}  // namespace sccio::summary
