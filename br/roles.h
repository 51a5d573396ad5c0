// Node roles judged from a path and an extension, the intent-by-role weight
// table, and whether a query is about a business feature area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace br {

// "docs", "test", "shared_ui", "ui_surface", "logic" or "code". The path is
// lower-cased; the extension is compared as given.
std::string_view node_role(std::string_view path, std::string_view ext);
// Same, for a path that is already lower-cased.
std::string_view node_role_lowered(std::string_view lower_path, std::string_view ext);

// The table's weight; an unknown intent takes the "general" row, an unknown
// role weighs 0.
std::int64_t intent_role_weight(std::string_view intent, std::string_view role);

// Whether a feature word occurs in q (q is used as given, not lower-cased).
bool query_scoped_to_feature(std::string_view q);

}  // namespace br
