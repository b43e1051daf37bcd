#pragma once
// Short human texts for values shown in lists.

#include <cstdint>
#include <string>

namespace vesk_format {

// Age text such as "just now", "5 min ago", "2 hr ago", "3 days ago", "1 week ago". Negative ages
// (clock skew) read as "just now".
std::string relative(std::int64_t age_seconds);

}  // namespace vesk_format
