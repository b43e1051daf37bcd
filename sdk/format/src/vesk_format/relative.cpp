/*
 * Turns an age in seconds into short text by testing it against fixed thresholds from a minute up
 * to a year. Integer division rounds each count down, and any age under a minute, negatives
 * included, reads "just now".
 */
#include "vesk_format/relative.hpp"

#include <fmt/format.h>

namespace vesk_format {

namespace {

// Adds the plural "s" unless n is 1: (1, "day") gives "1 day ago", (3, "week") gives "3 weeks
// ago".
std::string counted(std::int64_t n, const char* unit) { return fmt::format("{} {}{} ago", n, unit, n == 1 ? "" : "s"); }

}  // namespace

std::string relative(std::int64_t age_seconds) {
    constexpr std::int64_t minute = 60;
    constexpr std::int64_t hour = 60 * minute;
    constexpr std::int64_t day = 24 * hour;
    constexpr std::int64_t week = 7 * day;
    if (age_seconds < minute) return "just now";
    // Minutes and hours are never pluralised: 150 seconds gives "2 min ago".
    if (age_seconds < hour) return fmt::format("{} min ago", age_seconds / minute);
    if (age_seconds < day) return fmt::format("{} hr ago", age_seconds / hour);
    if (age_seconds < week) return counted(age_seconds / day, "day");
    // Weeks cover 7 to 29 days, so 29 days gives 29 / 7 = 4 weeks.
    if (age_seconds < 30 * day) return counted(age_seconds / week, "week");
    // A month counts as 30 days here, so 364 days gives 12 months.
    if (age_seconds < 365 * day) return counted(age_seconds / (30 * day), "month");
    return counted(age_seconds / (365 * day), "year");
}

}  // namespace vesk_format
