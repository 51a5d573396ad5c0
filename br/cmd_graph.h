// The br commands that work on the information graph: scan, retrieve and
// prime (the context block for the assistant's hooks).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "br/retrieve.h"
#include "common/cli.h"
#include "common/json.h"

namespace br {

// The query prime uses when neither --query nor BR_QUERY gives one.
inline constexpr std::string_view DEFAULT_PRIME_QUERY = "General codebase maintenance task";

// A record's member as printed in text lines: text unchanged, null "None",
// True/False, numbers in decimal; "None" when the key is missing.
std::string field_text(const Json& record, std::string_view key);

// The text listing of `br retrieve`.
std::string retrieve_text(std::string_view query, const RetrieveResult& result);
// {"query", "files", "edges"}
Json retrieve_payload(std::string_view query, const RetrieveResult& result);

// The --query value when it is not empty, else BR_QUERY when it is set (even
// empty), else DEFAULT_PRIME_QUERY.
std::string choose_prime_query(const std::string& option_value);

// Writes the prime block item by item, so that what is written stays written
// whatever follows. Action events that are not objects are left out.
void write_prime_block(std::ostream& out, std::string_view query, const RetrieveResult& result,
                       const std::vector<Json>& events);

int cmd_scan(const korvane::cli::Args& args);
int cmd_retrieve(const korvane::cli::Args& args);
int cmd_prime(const korvane::cli::Args& args);

}  // namespace br
