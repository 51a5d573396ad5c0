/*
 * An argparse-style command-line parser with argparse's help and usage layout. A Level wraps one
 * Parser: its constructor puts a synthetic -h/--help entry first and indexes every option string.
 * run then marks each word as positional, option or "--" and alternates between taking positional
 * runs and options. When a subcommand word is reached, it hands all remaining words to a child
 * Level that shares the same Args. Help, usage errors and invalid values end parsing by throwing
 * Stop, which parse turns into an Outcome holding an exit status and stdout/stderr texts.
 * parse_or_exit adds argv handling and printing.
 */
#include "common/cli.h"

#include "common/pyvalue.h"
#include "common/regex.h"
#include "common/text.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <set>
#include <stdexcept>
#include <utility>

namespace korvane::cli {

namespace {

// ---------------------------------------------------------------------------
// Text wrapping, as argparse does it through textwrap: runs of ASCII white
// space collapse to one blank, words may break after a hyphen, and a word
// longer than the line is cut. Widths count code points.

std::string collapse_ws(std::string_view text) {
  // Only ASCII white space collapses, so other Unicode spaces stay inside words; strip then trims
  // both ends.
  static const Regex ascii_ws(R"re([\t\n\x0b\x0c\r ]+)re");
  return std::string(strip(ascii_ws.sub(text, " ")));
}

// With the word pattern, "well-known word" gives the chunks "well-", "known", " ", "word". A
// hyphen splits only with letters on both sides, so "ab12-34" stays one chunk.
std::vector<std::string> wrap_chunks(std::string_view text) {
  // Whitespace, an em-dash between words, or a word up to a hyphen that has
  // letters on both sides, or up to its end.
  static const Regex wordsep(
      R"re((?x)
        [\t\n\x0b\x0c\r ]+
      | (?<=[\w!"'&.,?]) -{2,} (?=\w)
      | [^\t\n\x0b\x0c\r ]+? (?:
            -(?: (?<=[^\d\W]{2}-) | (?<=[^\d\W]-[^\d\W]-))
            (?= [^\d\W] -? [^\d\W])
          | (?=[\t\n\x0b\x0c\r ]|\z)
          | (?<=[\w!"'&.,?]) (?=-{2,}\w)
        ))re");
  std::vector<std::string> chunks;
  for (const Match& m : wordsep.find_all(text)) {
    // Only non-empty matches become chunks.
    if (m.end() > m.start()) chunks.emplace_back(m.str());
  }
  return chunks;
}

bool is_blank_chunk(const std::string& chunk) {
  return chunk.find_first_not_of("\t\n\x0b\x0c\r ") == std::string::npos;
}

// Greedy fill, counting code points. With width 10, "alpha beta gamma" fits "alpha beta" (10). The
// next blank would make 11, so it is skipped at the start of the following line, and "gamma" goes
// there.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> chunks = wrap_chunks(text);
  std::vector<std::string> lines;
  std::size_t next = 0;
  while (next < chunks.size()) {
    std::vector<std::string> line;
    std::size_t len = 0;
    // Leading white space is dropped only on lines after the first. collapse_ws has already
    // trimmed the first.
    if (!lines.empty() && is_blank_chunk(chunks[next])) ++next;
    while (next < chunks.size() && len + cp_len(chunks[next]) <= width) {
      len += cp_len(chunks[next]);
      line.push_back(chunks[next++]);
    }
    // The over-long chunk is shortened in place, so its remainder stays at next and starts the
    // following line.
    if (next < chunks.size() && cp_len(chunks[next]) > width) {
      // Too long for any line: fill this one with its head, at a hyphen
      // when there is one in reach.
      std::string& chunk = chunks[next];
      // A width below 1 still takes one code point, so every pass over the loop makes progress.
      std::size_t room = width < 1 ? 1 : width - len;
      std::size_t cut = room;
      std::string_view head = cp_prefix(chunk, room);
      // With width 6, the chunk "ab12-34cdefgh" gives the head "ab12-3". Its last hyphen has
      // non-hyphen text before it, so the cut falls after the hyphen: "ab12-" stays here and
      // "34cdefgh" waits.
      std::size_t hyphen = head.rfind('-');
      if (hyphen != std::string_view::npos && hyphen > 0 &&
          head.substr(0, hyphen).find_first_not_of('-') != std::string_view::npos) {
        cut = cp_len(head.substr(0, hyphen + 1));
      }
      // cp_offset turns the code-point count into a byte offset, so a multibyte character is never
      // split.
      std::size_t cut_bytes = cp_offset(chunk, cut);
      line.push_back(chunk.substr(0, cut_bytes));
      chunk.erase(0, cut_bytes);
    }
    // A trailing blank chunk is dropped so lines do not end in white space.
    if (!line.empty() && is_blank_chunk(line.back())) line.pop_back();
    if (!line.empty()) {
      std::string joined;
      for (const std::string& piece : line) joined += piece;
      lines.push_back(std::move(joined));
    }
  }
  return lines;
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// ---------------------------------------------------------------------------
// One level of the command tree: its options (help first), its positional or
// subcommands, and the argparse algorithm that consumes the words.

// Thrown to end parsing with a status and texts (help, usage errors).
struct Stop {
  // 0 for help and 2 for usage errors. out goes to stdout and err to stderr.
  int status;
  std::string out;
  std::string err;
};

struct Entry {
  Option opt;
  // Set only on the synthetic -h/--help entry; take_option turns it into a Stop that prints help.
  bool is_help = false;
};

// An option word as classified: the entry it names (or none: an option this
// level does not know), the option string matched, and a value given in the
// same word.
struct Found {
  // An index into entries_; -1 marks a dash word this level does not know, which ends up among the
  // unrecognised words.
  int entry = -1;
  std::string option_string;
  // The text after "=" in a long option, or the rest of a short-option word after its two code
  // points.
  std::optional<std::string> explicit_arg;
};

// The first name longer than two characters that starts with "--" wins, otherwise the first name.
// Leading dashes are stripped and inner dashes become underscores: {"-n", "--max-count"} gives
// "max_count", and {"-v"} gives "v".
std::string default_dest(const Option& opt) {
  const std::string* pick = nullptr;
  for (const std::string& n : opt.names) {
    if (n.size() > 2 && n.compare(0, 2, "--") == 0) {
      pick = &n;
      break;
    }
  }
  // The constructor rejects nameless options before calling this, so at(0) finds a name.
  if (pick == nullptr) pick = &opt.names.at(0);
  std::string dest(lstrip_chars(*pick, "-"));
  for (char& c : dest) {
    if (c == '-') c = '_';
  }
  return dest;
}

// Every kind except Flag consumes exactly one value.
bool takes_value(const Option& opt) { return opt.kind != Kind::Flag; }

// A Level keeps per-parse state in its members, so each instance serves one run. Nested
// subcommands get their own Level.
class Level {
 public:
  Level(const Parser& parser, std::string prog, int columns)
      : parser_(parser), prog_(std::move(prog)), columns_(columns) {
    // Both positional and subcommands use positional_pending_ and the positional words, so a level
    // may have only one of them.
    if (parser.positional && !parser.subcommands.empty()) {
      throw std::logic_error("cli: a level takes a positional or subcommands, not both");
    }
    Entry help;
    help.is_help = true;
    help.opt.names = {"-h", "--help"};
    help.opt.kind = Kind::Flag;
    help.opt.dest = "help";
    help.opt.help = "show this help message and exit";
    entries_.push_back(std::move(help));
    for (const Option& o : parser.options) {
      if (o.names.empty()) throw std::logic_error("cli: option without a name");
      Entry e;
      e.opt = o;
      if (e.opt.dest.empty()) e.opt.dest = default_dest(o);
      // With dest "max_count", the metavar becomes "MAX_COUNT".
      if (e.opt.metavar.empty()) e.opt.metavar = to_upper(e.opt.dest);
      entries_.push_back(std::move(e));
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      for (const std::string& n : entries_[i].opt.names) {
        // The help entry is indexed first, so a user option named -h or --help is rejected as
        // repeated. Strings shorter than two characters or without a leading dash are rejected
        // too.
        if (n.size() < 2 || n[0] != '-' || by_name_.count(n) != 0) {
          throw std::logic_error("cli: bad or repeated option string " + n);
        }
        by_name_.emplace(n, static_cast<int>(i));
        // Keeps declaration order, which sets the order of prefix matches in ambiguity messages.
        names_in_order_.emplace_back(n, static_cast<int>(i));
      }
    }
  }

  std::string usage() const { return finish(usage_item()); }

  std::string help() const {
    std::vector<std::string> items{usage_item()};
    // section() returns nothing for an empty listing. The options section is always present
    // because the help entry is listed there.
    if (!parser_.description.empty()) items.push_back(text_item(parser_.description));
    items.push_back(section("positional arguments", positional_listing()));
    items.push_back(section("options", option_listing()));
    if (!parser_.epilog.empty()) items.push_back(text_item(parser_.epilog));
    std::string all;
    for (const std::string& item : items) all += item;
    return finish(all);
  }

  // Parses this level's words into args; returns the words that no level
  // recognised (this level's own first, then those of the chosen child).
  std::vector<std::string> run(const std::vector<std::string>& words, Args& args);

 private:
  // Usage goes first on stderr, then "prog: error: message", then any hint lines.
  [[noreturn]] void error(const std::string& message, const std::string& hints = "") const {
    throw Stop{2, "", usage() + prog_ + ": error: " + message + "\n" + hints};
  }
  [[noreturn]] void argument_error(int entry, const std::string& message) const {
    error("argument " + join(entries_[entry].opt.names, "/") + ": " + message);
  }
  std::string subcommand_name() const {
    // Names the subcommand in error messages: the dest when set, otherwise "{a,b,...}".
    if (!parser_.subcommand_dest.empty()) return parser_.subcommand_dest;
    return choices_metavar();
  }
  std::string choices_metavar() const {
    std::vector<std::string> names;
    for (const Subcommand& s : parser_.subcommands) names.push_back(s.name);
    return "{" + join(names, ",") + "}";
  }

  std::optional<Found> classify(const std::string& word) const;
  std::vector<Found> option_tuples(const std::string& word) const;
  std::size_t consume_optional(std::size_t start);
  std::size_t consume_positionals(std::size_t start);
  void take_option(int entry, const std::optional<std::string>& value);

  // --- help formatting ---
  int width() const { return columns_ - 2; }
  std::size_t help_position() const;
  std::string invocation(const Entry& e) const;
  std::string format_item(const std::string& invocation, const std::string& help,
                          std::size_t indent) const;
  std::string positional_listing() const;
  std::string option_listing() const;
  std::string usage_item() const;
  std::string text_item(const std::string& text) const;
  static std::string section(const std::string& heading, const std::string& body) {
    if (body.empty()) return "";
    return "\n" + heading + ":\n" + body + "\n";
  }
  // Runs of three or more line feeds become two; the text ends with one.
  static std::string finish(const std::string& text) {
    static const Regex long_break(R"re(\n\n\n+)re");
    std::string s = long_break.sub(text, "\n\n");
    return std::string(strip_chars(s, "\n")) + "\n";
  }

  const Parser& parser_;
  std::string prog_;
  int columns_;
  std::vector<Entry> entries_;
  // Maps each exact option string to its index in entries_.
  std::map<std::string, int> by_name_;
  std::vector<std::pair<std::string, int>> names_in_order_;

  // Parse state.
  const std::vector<std::string>* words_ = nullptr;
  std::string patterns_;  // per word: 'A' positional, 'O' option, '-' the first "--"
  // Keyed by word index; holds only the words marked 'O'.
  std::map<std::size_t, Found> options_at_;
  // Words this level did not consume. child_extras_ holds those returned by the chosen
  // subcommand's level.
  std::vector<std::string> extras_;
  std::vector<std::string> child_extras_;
  // Indexes of entries given at least once; checked for required options.
  std::set<int> seen_;
  // True until the positional run or the subcommand word has been taken. Either is taken at most
  // once.
  bool positional_pending_ = false;
  bool subcommand_chosen_ = false;
  Args* args_ = nullptr;
};

// ---------------------------------------------------------------------------
// Word classes.

bool looks_negative_number(const std::string& word) {
  // Matches "-5", "-.5" and "-1.5", but not "-5." or "-1e3".
  static const Regex negative(R"re(^-\d+$|^-\d*\.\d+$)re");
  return negative.match(word).has_value();
}

std::optional<Found> Level::classify(const std::string& word) const {
  // Checking order matters. An exact name wins first, then a "--x=value" split at the first "=",
  // then prefix or short-option matches. Only when none of these applies are negative numbers and
  // words with a space treated as positional. So an option named "-1" would take "-1" before the
  // number check.
  if (word.empty() || word[0] != '-') return std::nullopt;
  if (auto it = by_name_.find(word); it != by_name_.end()) {
    return Found{it->second, word, std::nullopt};
  }
  if (word.size() == 1) return std::nullopt;  // a lone "-"
  // "--out=a=b" splits at the first "=", giving option "--out" and value "a=b".
  if (std::size_t eq = word.find('='); eq != std::string::npos) {
    if (auto it = by_name_.find(word.substr(0, eq)); it != by_name_.end()) {
      return Found{it->second, word.substr(0, eq), word.substr(eq + 1)};
    }
  }
  std::vector<Found> tuples = option_tuples(word);
  if (tuples.size() > 1) {
    std::vector<std::string> matches;
    for (const Found& f : tuples) matches.push_back(f.option_string);
    error("ambiguous option: " + word + " could match " + join(matches, ", "));
  }
  if (tuples.size() == 1) return tuples[0];
  // Unmatched words like "-5" or "- x" count as positional; any other dash word becomes an unknown
  // option with entry -1.
  if (looks_negative_number(word)) return std::nullopt;
  if (word.find(' ') != std::string::npos) return std::nullopt;
  return Found{-1, word, std::nullopt};
}

// Long options may be shortened to a prefix (ambiguous prefixes fail); a
// short option may carry its value in the same word ("-b4000").
std::vector<Found> Level::option_tuples(const std::string& word) const {
  std::vector<Found> result;
  // The word has at least two characters here, because empty words and a lone "-" returned
  // earlier.
  if (word[1] == '-') {
    std::string prefix = word;
    std::optional<std::string> explicit_arg;
    if (std::size_t eq = word.find('='); eq != std::string::npos) {
      prefix = word.substr(0, eq);
      explicit_arg = word.substr(eq + 1);
    }
    // Every long name starting with the prefix is collected, so "--ver" with --verbose and
    // --version declared gives two and classify reports ambiguity.
    for (const auto& [name, entry] : names_in_order_) {
      if (name.compare(0, prefix.size(), prefix) == 0) result.push_back({entry, name, explicit_arg});
    }
    return result;
  }
  // The first two code points form the short option and the rest is its value: "-b4000" gives "-b"
  // with "4000". A name starting with the whole word is also collected, without a value.
  std::size_t short_len = cp_offset(word, 2);
  std::string short_prefix = word.substr(0, short_len);
  std::string short_arg = word.substr(short_len);
  for (const auto& [name, entry] : names_in_order_) {
    if (name == short_prefix) {
      result.push_back({entry, name, short_arg});
    } else if (name.compare(0, word.size(), word) == 0) {
      result.push_back({entry, name, std::nullopt});
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Consuming the words.

std::vector<std::string> Level::run(const std::vector<std::string>& words, Args& args) {
  words_ = &words;
  args_ = &args;
  // Defaults are written for every non-help option before any word is read, so the Args accessors
  // find each dest of this level even when it is not given.
  for (const Entry& e : entries_) {
    if (e.is_help) continue;
    const Option& o = e.opt;
    switch (o.kind) {
      case Kind::Flag: args.flags[o.dest] = false; break;
      case Kind::Text: args.texts[o.dest] = o.default_text; break;
      case Kind::Int: args.ints[o.dest] = o.default_int; break;
    }
  }
  if (parser_.positional) args.lists[parser_.positional->name] = {};
  positional_pending_ = parser_.positional.has_value() || !parser_.subcommands.empty();

  // After the first "--", every remaining word is marked 'A' without being classified, so dash
  // words there are values.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--") {
      patterns_ += '-';
      patterns_.append(words.size() - i - 1, 'A');
      break;
    }
    std::optional<Found> found = classify(words[i]);
    if (!found) {
      patterns_ += 'A';
    } else {
      options_at_[i] = *found;
      patterns_ += 'O';
    }
  }

  std::size_t start = 0;
  // Alternates until the last option has been consumed. Positional words before the next option
  // are offered to consume_positionals first, and any it leaves become extras.
  while (!options_at_.empty() && start <= options_at_.rbegin()->first) {
    // start never exceeds the last key here, so lower_bound always finds an option.
    std::size_t next_option = options_at_.lower_bound(start)->first;
    if (start != next_option) {
      std::size_t end = consume_positionals(start);
      if (end > start) {
        start = end;
        continue;
      }
    }
    // Nothing was taken, because the positional was already filled or no command word was found,
    // so the words up to the option are unrecognised.
    if (options_at_.count(start) == 0) {
      extras_.insert(extras_.end(), words.begin() + start, words.begin() + next_option);
      start = next_option;
    }
    start = consume_optional(start);
  }
  // Words after the last option get one more chance as positionals; the rest are unrecognised.
  std::size_t stop = consume_positionals(start);
  extras_.insert(extras_.end(), words.begin() + stop, words.end());

  std::vector<std::string> missing;
  std::string hints;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Option& o = entries_[i].opt;
    if (o.required && seen_.count(static_cast<int>(i)) == 0) {
      missing.push_back(join(o.names, "/"));
      // A hint is asked for only when there are leftover words, and only a non-empty hint is
      // printed.
      if (o.missing_hint && !extras_.empty()) {
        if (std::string hint = o.missing_hint(extras_); !hint.empty())
          hints += prog_ + ": hint: " + hint + "\n";
      }
    }
  }
  // A level with subcommands always needs one, even with no other words.
  if (!parser_.subcommands.empty() && !subcommand_chosen_) missing.push_back(subcommand_name());
  if (!missing.empty())
    error("the following arguments are required: " + join(missing, ", "), hints);

  // This level's leftovers come before those of the chosen child.
  std::vector<std::string> unrecognized = extras_;
  unrecognized.insert(unrecognized.end(), child_extras_.begin(), child_extras_.end());
  return unrecognized;
}

std::size_t Level::consume_optional(std::size_t start) {
  const std::vector<std::string>& words = *words_;
  // Copied because the loop below rewrites the option string and value while walking combined
  // short flags.
  Found found = options_at_.at(start);
  int entry = found.entry;
  std::string option_string = found.option_string;
  std::optional<std::string> explicit_arg = found.explicit_arg;
  if (entry < 0) {
    extras_.push_back(words[start]);
    return start + 1;
  }
  std::vector<std::pair<int, std::optional<std::string>>> taken;
  // Values are collected in taken and applied only after the whole word has been parsed, so an
  // error midway applies none of them.
  std::size_t stop = start + 1;
  while (true) {
    const Option& opt = entries_[entry].opt;
    if (explicit_arg) {
      // With -v a flag and -b an int, "-vb4000" takes -v, moves on to "-b" and then applies -b
      // with "4000".
      if (!takes_value(opt) && option_string[1] != '-' && !explicit_arg->empty()) {
        // "-vb4000": a short flag followed by more short options.
        taken.emplace_back(entry, std::nullopt);
        std::size_t first = cp_offset(*explicit_arg, 1);
        option_string = "-" + explicit_arg->substr(0, first);
        auto it = by_name_.find(option_string);
        // The next character must itself be a short option; "-vq" with no -q is rejected.
        if (it == by_name_.end()) argument_error(entry, "ignored explicit argument " + py_repr(*explicit_arg));
        entry = it->second;
        std::string rest = explicit_arg->substr(first);
        explicit_arg = rest.empty() ? std::nullopt : std::optional<std::string>(rest);
        continue;
      }
      if (takes_value(opt)) {
        taken.emplace_back(entry, explicit_arg);
        stop = start + 1;
        break;
      }
      // A flag given a value in the same word, such as "--verbose=1", is an error.
      argument_error(entry, "ignored explicit argument " + py_repr(*explicit_arg));
    }
    if (takes_value(opt)) {
      std::size_t value_at = start + 1;
      // The value must be the next word and marked 'A'. A negative number qualifies, but an option
      // word or the "--" mark does not.
      if (value_at >= words.size() || patterns_[value_at] != 'A') {
        argument_error(entry, "expected one argument");
      }
      taken.emplace_back(entry, words[value_at]);
      stop = value_at + 1;
    } else {
      taken.emplace_back(entry, std::nullopt);
      stop = start + 1;
    }
    break;
  }
  for (const auto& [e, value] : taken) take_option(e, value);
  return stop;
}

void Level::take_option(int entry, const std::optional<std::string>& value) {
  seen_.insert(entry);
  const Entry& e = entries_[entry];
  // Help is served at the moment it is met, with status 0, before any later word is checked.
  if (e.is_help) throw Stop{0, help(), ""};
  const Option& o = e.opt;
  switch (o.kind) {
    case Kind::Flag:
      args_->flags[o.dest] = true;
      return;
    case Kind::Text:
      // For a Text option the value is always present. A file-name option given "--out=" is
      // rejected.
      if (o.file_name && value->empty()) {
        argument_error(entry, "expected a file name, got " + py_repr(*value));
      }
      args_->texts[o.dest] = *value;
      return;
    case Kind::Int: {
      // One wording per option type, whether the text is no integer at all
      // or a negative one.
      std::optional<std::int64_t> n = parse_int_text(*value);
      const char* type = o.non_negative ? "non-negative int" : "int";
      if (!n || (o.non_negative && *n < 0)) {
        argument_error(entry, std::string("invalid ") + type + " value: " + py_repr(*value));
      }
      // Repeating an option keeps the last value, as for texts.
      args_->ints[o.dest] = n;
      return;
    }
  }
}

std::size_t Level::consume_positionals(std::size_t start) {
  if (!positional_pending_) return start;
  const std::vector<std::string>& words = *words_;
  if (parser_.positional) {
    // Takes the run of positional words from here, "--" included but dropped
    // once from the values.
    std::size_t end = start;
    while (end < words.size() && patterns_[end] != 'O') ++end;
    std::vector<std::string> values(words.begin() + start, words.begin() + end);
    // Only the first "--" is dropped: ["a", "--", "b", "--"] gives ["a", "b", "--"].
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (*it == "--") {
        values.erase(it);
        break;
      }
    }
    args_->lists[parser_.positional->name] = std::move(values);
    // Positional words after this run, or after a later option, become extras.
    positional_pending_ = false;
    return end;
  }
  // The command word: leading "--" marks may stand before it; everything
  // after it belongs to the chosen level.
  std::size_t i = start;
  while (i < words.size() && patterns_[i] == '-') ++i;
  // No command word is ahead, so nothing is consumed and the caller treats the words as extras.
  if (i >= words.size() || patterns_[i] != 'A') return start;
  positional_pending_ = false;
  const std::string& word = words[start];
  const Subcommand* chosen = nullptr;
  for (const Subcommand& s : parser_.subcommands) {
    if (s.name == word) chosen = &s;
  }
  if (chosen == nullptr) {
    std::vector<std::string> quoted;
    for (const Subcommand& s : parser_.subcommands) quoted.push_back(py_repr(s.name));
    error("argument " + subcommand_name() + ": invalid choice: " + py_repr(word) +
          " (choose from " + join(quoted, ", ") + ")");
  }
  subcommand_chosen_ = true;
  // commands collects the chosen names level by level. The dest, when named, also gets the name as
  // text.
  if (!parser_.subcommand_dest.empty()) args_->texts[parser_.subcommand_dest] = word;
  args_->commands.push_back(word);
  std::vector<std::string> rest(words.begin() + start + 1, words.end());
  // The child's prog is the path so far, such as "tool add", so its usage and errors name the full
  // command. The child writes into the same Args and may throw Stop through this level.
  Level child(chosen->parser, prog_ + " " + word, columns_);
  child_extras_ = child.run(rest, *args_);
  // All remaining words went to the child, so this level consumes nothing further.
  return words.size();
}

// ---------------------------------------------------------------------------
// Usage and help texts.

std::string Level::usage_item() const {
  std::vector<std::string> opt_parts;
  for (const Entry& e : entries_) {
    const Option& o = e.opt;
    const std::string& first = o.names[0];
    if (o.required) {
      opt_parts.push_back(first);
      if (takes_value(o)) opt_parts.push_back(o.metavar);
    } else {
      opt_parts.push_back("[" + first + (takes_value(o) ? " " + o.metavar : "") + "]");
    }
  }
  std::vector<std::string> pos_parts;
  if (parser_.positional) pos_parts.push_back("[" + parser_.positional->name + " ...]");
  if (!parser_.subcommands.empty()) {
    pos_parts.push_back(choices_metavar());
    pos_parts.push_back("...");
  }

  const std::string prefix = "usage: ";
  std::vector<std::string> all{prog_};
  all.insert(all.end(), opt_parts.begin(), opt_parts.end());
  all.insert(all.end(), pos_parts.begin(), pos_parts.end());
  std::string one_line = join(all, " ");
  const std::size_t text_width = static_cast<std::size_t>(std::max(width(), 0));
  if (cp_len(prefix) + cp_len(one_line) <= text_width) return prefix + one_line + "\n\n";

  // Too long: wrap the parts under the program name, positionals starting
  // a line of their own.
  auto get_lines = [&](const std::vector<std::string>& parts, std::size_t indent,
                       std::optional<std::size_t> first_len) {
    std::vector<std::string> lines;
    std::vector<std::string> line;
    // Each part adds its length plus one separator, so counting starts one below the indent. With
    // first_len, the first line continues after "usage: " and its indent is removed at the end.
    long line_len = first_len ? static_cast<long>(*first_len) - 1 : static_cast<long>(indent) - 1;
    for (const std::string& part : parts) {
      long part_len = static_cast<long>(cp_len(part));
      // A part wider than the line still goes alone on its own line rather than being split.
      if (line_len + 1 + part_len > static_cast<long>(text_width) && !line.empty()) {
        lines.push_back(spaces(indent) + join(line, " "));
        line.clear();
        line_len = static_cast<long>(indent) - 1;
      }
      line.push_back(part);
      line_len += part_len + 1;
    }
    if (!line.empty()) lines.push_back(spaces(indent) + join(line, " "));
    if (first_len && !lines.empty()) lines[0] = lines[0].substr(indent);
    return lines;
  };
  std::vector<std::string> lines;
  std::size_t head = cp_len(prefix) + cp_len(prog_);
  // When "usage: prog" uses at most three quarters of the width, continuation lines align after
  // the program name. With width 78 that means a head of at most 58. Otherwise the program stands
  // alone and the parts are indented by the prefix length.
  if (4 * head <= 3 * text_width) {
    std::size_t indent = head + 1;
    if (!opt_parts.empty()) {
      std::vector<std::string> parts{prog_};
      parts.insert(parts.end(), opt_parts.begin(), opt_parts.end());
      lines = get_lines(parts, indent, cp_len(prefix));
      std::vector<std::string> more = get_lines(pos_parts, indent, std::nullopt);
      lines.insert(lines.end(), more.begin(), more.end());
    } else if (!pos_parts.empty()) {
      std::vector<std::string> parts{prog_};
      parts.insert(parts.end(), pos_parts.begin(), pos_parts.end());
      lines = get_lines(parts, indent, cp_len(prefix));
    } else {
      lines = {prog_};
    }
  } else {
    std::size_t indent = cp_len(prefix);
    std::vector<std::string> parts = opt_parts;
    parts.insert(parts.end(), pos_parts.begin(), pos_parts.end());
    lines = get_lines(parts, indent, std::nullopt);
    // If options and positionals do not share one line, they are wrapped as separate groups so the
    // positionals start a fresh line.
    if (lines.size() > 1) {
      lines = get_lines(opt_parts, indent, std::nullopt);
      std::vector<std::string> more = get_lines(pos_parts, indent, std::nullopt);
      lines.insert(lines.end(), more.begin(), more.end());
    }
    lines.insert(lines.begin(), prog_);
  }
  return prefix + join(lines, "\n") + "\n\n";
}

std::string Level::text_item(const std::string& text) const {
  // Text is never wrapped narrower than 11 columns, even on very small terminals.
  std::size_t text_width = static_cast<std::size_t>(std::max(width(), 11));
  return join(wrap(collapse_ws(text), text_width), "\n") + "\n\n";
}

std::string Level::invocation(const Entry& e) const {
  const Option& o = e.opt;
  std::vector<std::string> parts;
  // A value option appears as "-o OUT, --out OUT"; a flag as "-h, --help".
  for (const std::string& n : o.names) parts.push_back(takes_value(o) ? n + " " + o.metavar : n);
  return join(parts, ", ");
}

// The column where help texts start: past the longest invocation, at most 24
// (less on narrow terminals). Subcommand names count at the section indent.
std::size_t Level::help_position() const {
  std::size_t longest = 0;
  if (parser_.positional) longest = std::max(longest, cp_len(parser_.positional->name));
  if (!parser_.subcommands.empty()) {
    longest = std::max(longest, cp_len(choices_metavar()));
    for (const Subcommand& s : parser_.subcommands) longest = std::max(longest, cp_len(s.name));
  }
  for (const Entry& e : entries_) longest = std::max(longest, cp_len(invocation(e)));
  // At 80 columns the width is 78, and min(24, 58) gives 24. At 30 columns it is min(24, max(8,
  // 4)) = 8.
  const int max_help = std::min(24, std::max(width() - 20, 4));
  // Two columns for the item indent and two for the gap. A longest invocation of 17 code points
  // gives min(21, 24) = 21.
  return std::min(longest + 2 + 2, static_cast<std::size_t>(max_help));
}

std::string Level::format_item(const std::string& invocation, const std::string& help,
                               std::size_t indent) const {
  const std::size_t position = help_position();
  const std::size_t help_width =
      static_cast<std::size_t>(std::max(width() - static_cast<int>(position), 11));
  // The room left for the invocation before the two-space gap; 0 when the indent already reaches
  // the help column.
  const std::size_t action_width = position > indent + 2 ? position - indent - 2 : 0;
  std::string out;
  std::size_t first_indent = 0;
  if (help.empty()) {
    return spaces(indent) + invocation + "\n";
  }
  // A short invocation is padded and followed by its help on the same line. A longer one gets its
  // own line, and the help starts below it at the help column.
  if (cp_len(invocation) <= action_width) {
    out = spaces(indent) + invocation + spaces(action_width - cp_len(invocation)) + "  ";
  } else {
    out = spaces(indent) + invocation + "\n";
    first_indent = position;
  }
  std::vector<std::string> lines = wrap(collapse_ws(help), help_width);
  // Help made only of white space wraps to nothing, leaving just the invocation line.
  if (lines.empty()) return out + "\n";
  out += spaces(first_indent) + lines[0] + "\n";
  for (std::size_t i = 1; i < lines.size(); ++i) out += spaces(position) + lines[i] + "\n";
  return out;
}

std::string Level::positional_listing() const {
  std::string out;
  if (parser_.positional) out += format_item(parser_.positional->name, parser_.positional->help, 2);
  if (!parser_.subcommands.empty()) {
    // The "{a,b}" line carries no help; each subcommand is listed under it at indent 4.
    out += format_item(choices_metavar(), "", 2);
    for (const Subcommand& s : parser_.subcommands) out += format_item(s.name, s.help, 4);
  }
  return out;
}

std::string Level::option_listing() const {
  std::string out;
  for (const Entry& e : entries_) out += format_item(invocation(e), e.opt.help, 2);
  return out;
}

// ---------------------------------------------------------------------------

std::string basename_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The width argparse wraps for: COLUMNS when it is a positive number, else
// the size of the terminal on stdout, else 80.
int terminal_columns() {
  if (const char* env = std::getenv("COLUMNS")) {
    std::optional<std::int64_t> n = parse_int_text(env);
    // Values of 100000 or more are ignored, like zero, negative and non-numeric ones.
    if (n && *n > 0 && *n < 100000) return static_cast<int>(*n);
  }
  winsize ws{};
  // The ioctl fails when stdout is not a terminal, for example when it is piped, and 80 is used.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

template <typename Map>
const typename Map::mapped_type& lookup(const Map& map, const std::string& dest) {
  auto it = map.find(dest);
  // An unknown dest throws. This includes the options of a subcommand level that did not run,
  // because only levels that ran wrote defaults.
  if (it == map.end()) throw std::out_of_range("cli: no argument named " + dest);
  return it->second;
}

}  // namespace

bool Args::flag(const std::string& dest) const { return lookup(flags, dest); }
std::optional<std::string> Args::text(const std::string& dest) const { return lookup(texts, dest); }
std::optional<std::int64_t> Args::integer(const std::string& dest) const {
  return lookup(ints, dest);
}
const std::vector<std::string>& Args::list(const std::string& dest) const {
  return lookup(lists, dest);
}

// Args is set only when every word was used and no Stop was thrown. Leftover words give status 2
// with the usage. Errors in the parser definition throw logic_error, which is not caught here.
Outcome parse(const Parser& parser, const std::vector<std::string>& words, int columns) {
  Outcome outcome;
  try {
    Level root(parser, parser.prog, columns);
    Args args;
    std::vector<std::string> unrecognized = root.run(words, args);
    if (!unrecognized.empty()) {
      outcome.exit_status = 2;
      outcome.err = root.usage() + parser.prog + ": error: unrecognized arguments: " +
                    join(unrecognized, " ") + "\n";
      return outcome;
    }
    outcome.args = std::move(args);
  } catch (const Stop& stop) {
    outcome.exit_status = stop.status;
    outcome.out = stop.out;
    outcome.err = stop.err;
  }
  return outcome;
}

// argv[0] is skipped as a word and, when prog is empty, gives the program name. Both texts are
// printed and the status is stored, but exiting is left to the caller. No Args are returned after
// help or an error.
std::optional<Args> parse_or_exit(const Parser& parser, int argc, char** argv, int* status) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  Outcome outcome;
  if (parser.prog.empty()) {
    Parser named = parser;
    // Only the text after the last "/" is kept, so "/usr/bin/tool" gives "tool".
    named.prog = argc > 0 ? basename_of(argv[0]) : "";
    outcome = parse(named, words, terminal_columns());
  } else {
    outcome = parse(parser, words, terminal_columns());
  }
  std::cout << outcome.out << std::flush;
  std::cerr << outcome.err << std::flush;
  *status = outcome.exit_status;
  return std::move(outcome.args);
}

std::string format_usage(const Parser& parser, int columns) {
  // A fresh Level is built just for formatting; no words are parsed.
  return Level(parser, parser.prog, columns).usage();
}

std::string format_help(const Parser& parser, int columns) {
  return Level(parser, parser.prog, columns).help();
}

}  // namespace korvane::cli
