// SPDX-License-Identifier: MIT
// A list built item by item in one string: each item after a separator,
// but the first. (Appending in place, rather than prepending the separator
// to a temporary, also keeps GCC 12's -Wstringop-overflow from seeing a
// bound it cannot have in the insertion that a "literal" + string makes.)
#pragma once

#include <string>
#include <string_view>

namespace sccio {

inline void append_joined(std::string& list, std::string_view separator, std::string_view item) {
    if (!list.empty()) list += separator;
    list += item;
}

}  // namespace sccio
