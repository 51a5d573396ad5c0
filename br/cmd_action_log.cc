#include "br/cmd_action_log.h"

#include <iostream>

#include "br/cmd_jsonl.h"
#include "br/store.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"

namespace br {

namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ";
// the user needs only the part that names the fault.
std::string fault_description(const std::string& what) {
  if (what.starts_with("[json.exception.")) {
    std::size_t close = what.find("] ");
    if (close != std::string::npos) return what.substr(close + 2);
  }
  return what;
}

}  // namespace

MetaParse parse_meta(std::string_view text) {
  if (text.empty()) return {Json::object(), ""};
  Json value;
  try {
    value = korvane::parse_json(text, /*allow_bom=*/false);
  } catch (const korvane::JsonError& e) {
    return {std::nullopt, fault_description(e.what())};
  } catch (const korvane::Utf8Error& e) {
    return {std::nullopt, e.what()};
  }
  if (!value.is_object()) return {std::nullopt, "meta must be a JSON object"};
  return {std::move(value), ""};
}

Json make_action_event(const std::string& timestamp, const std::string& kind,
                       const std::string& summary, const Json& meta) {
  Json event = Json::object();
  event["timestamp"] = timestamp;
  event["kind"] = kind;
  event["summary"] = summary;
  event["meta"] = meta;
  return event;
}

std::vector<Json> read_action_events(std::int64_t limit) {
  return parse_json_lines_tail(read_log_text(ACTION_LOG()), limit);
}

int cmd_action_log(const korvane::cli::Args& args) {
  // The data directory comes first, so it exists even when --meta is refused.
  ensure_data_dir();
  MetaParse meta = parse_meta(args.text("meta").value_or(""));
  if (!meta.meta) {
    std::cerr << "error: invalid --meta JSON: " << meta.error << '\n';
    return 2;
  }
  // Command-line words need not be UTF-8; the log must be, so bytes that do
  // not decode are dropped rather than making the line unwritable.
  const std::string kind = korvane::decode_utf8_lossy(args.text("kind").value_or(""));
  const std::string summary = korvane::decode_utf8_lossy(args.text("summary").value_or(""));
  const Json event = make_action_event(korvane::utc_timestamp_now(), kind, summary, *meta.meta);
  // One write() of the whole line: concurrent runs append whole lines.
  korvane::append_line(ACTION_LOG(), korvane::dump_json(event, korvane::Layout::OneLine) + "\n");
  std::cout << "ok\n";
  return 0;
}

}  // namespace br
