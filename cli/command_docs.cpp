/*
 * Turns the table of commands and their options into three texts: terminal help, a roff manual
 * page and a bash completion script. All three read the same CommandDoc and OptionDoc entries,
 * together with the shared EFFECT_OPTIONS, so a change to an entry shows up in each. Details text
 * is split into paragraphs and passed through each_block, which tells prose from lines to be kept;
 * the help and manual writers each supply their own handling of the two. The functions only build
 * and return strings.
 */
#include "cli/command_docs.h"

#include <algorithm>
#include <sstream>

namespace lmb::cli {

namespace {

// Widths are in characters: help lines are filled up to kWidth, and option descriptions start
// after kOptionColumn, which leaves them 66 characters a line.
const size_t kWidth = 90;
const size_t kOptionColumn = 24;
const char* const kEffectOptionsTitle = "Effect options (each given option is one user change, in this order)";

// The separator is added only once some text is there, so empty words at the front leave no stray
// separator: "", "a", "b" joined with "|" gives "a|b".
std::string join(const std::vector<std::string>& words, const std::string& separator) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : separator) + w;
  return text;
}

// Gives one part more than there are separators, so an empty text yields a single empty part,
// which the paragraph loops skip. The separator must not be empty, or `at` would never move on. At
// the last part `next` is npos, and substr cuts the huge length to what is left.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    const size_t next = text.find(separator, at);
    parts.push_back(text.substr(at, next - at));
    if (next == std::string::npos) return parts;
    at = next + separator.size();
  }
}

// The option's value as help shows it: its words when they are a fixed set.
std::string value_text(const OptionDoc& o) { return o.words.empty() ? o.value : join(o.words, "|"); }

// Words filled into lines of at most kWidth columns, each line starting with `indent`.
std::string wrap(const std::string& text, size_t indent, size_t first_column) {
  // `first_column` is where the caller's text already stands, so the first line gets no indent of
  // its own. Reading by words also turns line breaks and runs of blanks into single blanks.
  std::string out, line;
  size_t column = first_column;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    // The 1 is the blank before the word. At column 84 a word of 5 letters ends exactly at 90 and
    // stays; one of 6 starts a new line. A word too long for any line is put on its own line
    // uncut, because an empty line never breaks.
    if (!line.empty() && column + 1 + word.size() > kWidth) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
      column = indent;
    }
    column += (line.empty() ? 0 : 1) + word.size();
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line;
}

// A details paragraph is prose, except that lines starting with two blanks are kept as they stand.
template <class Prose, class Verbatim>
void each_block(const std::string& paragraph, Prose prose, Verbatim verbatim) {
  // At most one of `text` and `lines` is filled at a time: a line of the other kind first hands
  // over what was gathered. Blocks therefore reach the callbacks in their original order, and an
  // introduction followed by two example lines gives one prose call and one verbatim call with two
  // lines.
  std::string text;
  std::vector<std::string> lines;
  for (const auto& line : split(paragraph, "\n")) {
    if (line.rfind("  ", 0) == 0) {
      if (!text.empty()) prose(text);
      text.clear();
      // The two marking blanks are dropped here; each writer adds the indent that suits its
      // format.
      lines.push_back(line.substr(2));
    } else {
      if (!lines.empty()) verbatim(lines);
      lines.clear();
      text += (text.empty() ? "" : " ") + line;
    }
  }
  if (!text.empty()) prose(text);
  if (!lines.empty()) verbatim(lines);
}

// The name and value form the left column, the help text the right one. "  --frames LIST" is 15
// characters and gets 9 blanks to reach column 24. "  --raw WIDTHxHEIGHT[:16]" is 25, so its help
// starts on the next line; 22 is the longest that still fits, keeping two blanks between the
// columns.
std::string option_lines(const std::vector<OptionDoc>& options) {
  std::string out;
  for (const auto& o : options) {
    std::string left = "  " + o.name + (o.value.empty() && o.words.empty() ? "" : " " + value_text(o));
    if (left.size() + 2 > kOptionColumn) left += "\n" + std::string(kOptionColumn, ' ');
    else left += std::string(kOptionColumn - left.size(), ' ');
    out += left + wrap(o.help, kOptionColumn, kOptionColumn) + "\n";
  }
  return out;
}

// roff: a backslash and a hyphen are escaped, and a line never starts with a control character.
std::string roff(const std::string& text) {
  // A plain hyphen may be typeset as a typographic one, and an option copied from the page would
  // then not work; the escaped form prints a real minus.
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  return out;
}

// Without the zero-width \& in front, a text starting with a dot or an apostrophe would be taken
// as a request and not printed. Only the first character is guarded, so `text` must be a single
// line. The closing line break lets the caller put a request straight after it.
std::string roff_line(const std::string& text) {
  const std::string line = roff(text);
  return (!line.empty() && (line[0] == '.' || line[0] == '\'') ? "\\&" : "") + line + "\n";
}

std::string roff_options(const std::vector<OptionDoc>& options) {
  std::string out;
  for (const auto& o : options) {
    // .TP takes the next line as the tag and what follows as its indented body, so name and value
    // must share one line and the help must start another.
    out += ".TP\n\\fB" + roff(o.name) + "\\fR";
    if (!o.value.empty() || !o.words.empty()) out += " \\fI" + roff(value_text(o)) + "\\fR";
    out += "\n" + roff_line(o.help);
  }
  return out;
}

std::string roff_details(const std::string& details) {
  std::string out;
  for (const auto& paragraph : split(details, "\n\n")) {
    if (paragraph.empty()) continue;
    each_block(
        paragraph, [&](const std::string& text) { out += ".PP\n" + roff_line(text); },
        [&](const std::vector<std::string>& lines) {
          out += ".PP\n.RS 4\n.nf\n";
          for (const auto& l : lines) out += roff_line(l);
          out += ".fi\n.RE\n";
        });
  }
  return out;
}

// A bash word list from our own fixed words (no quoting needed: none holds a blank or a quote).
std::string words_of(const std::vector<OptionDoc>& options) {
  std::vector<std::string> names;
  for (const auto& o : options) names.push_back(o.name);
  return join(names, " ");
}

}  // namespace

std::string command_help(const CommandDoc& command) {
  std::string out;
  // Further usage lines get seven blanks, the width of "usage: ", so that the commands line up.
  for (size_t i = 0; i < command.usage.size(); ++i) out += (i == 0 ? "usage: " : "       ") + command.usage[i] + "\n";
  for (const auto& paragraph : split(command.details, "\n\n")) {
    if (paragraph.empty()) continue;
    out += "\n";
    each_block(
        paragraph, [&](const std::string& text) { out += wrap(text, 0, 0) + "\n"; },
        [&](const std::vector<std::string>& lines) {
          for (const auto& l : lines) out += "  " + l + "\n";
        });
  }
  if (!command.options.empty()) out += "\nOptions:\n" + option_lines(command.options);
  if (command.effect_options) out += "\n" + std::string(kEffectOptionsTitle) + ":\n" + option_lines(EFFECT_OPTIONS);
  return out;
}

std::string overview_help(const std::vector<CommandDoc>& commands) {
  std::string out = "usage: lumaband COMMAND [ARGS] [OPTIONS]\n       lumaband --version\n\nCommands:\n";
  // Pads names to a common column: "apply" gets 10 - 5 = 5 blanks. Limiting the length to 9 keeps
  // at least one blank after a long name and stops the unsigned subtraction from wrapping round.
  for (const auto& c : commands) out += "  " + c.name + std::string(10 - std::min<size_t>(c.name.size(), 9), ' ') + c.summary + "\n";
  return out + "\nRun 'lumaband COMMAND --help' for a command's arguments, 'man lumaband' for all of them.\n";
}

std::string man_page(const std::vector<CommandDoc>& commands, const std::string& version) {
  std::string out = ".TH LUMABAND 1 \"\" \"lumaband " + version + "\" \"User Commands\"\n";
  out += ".SH NAME\nlumaband \\- false\\-colour exposure maps of images, image sequences, video streams and LUTs\n";
  out += ".SH SYNOPSIS\n.nf\n";
  // The usage lines stand between .nf and .fi so that each keeps its own line.
  for (const auto& c : commands)
    for (const auto& u : c.usage) out += roff_line(u);
  out += roff_line("lumaband --version") + roff_line("lumaband --help") + ".fi\n";
  out += ".SH DESCRIPTION\n" +
         roff_line("lumaband drives the Lumaband false-colour exposure effect through its entry point exactly as a "
                   "video host does: every pixel is measured (Rec. 709 luminance or one of two saturation measures), "
                   "looked up in a colour table built from a preset, and the colour is laid over the pixel.");
  out += ".SH COMMANDS\n";
  for (const auto& c : commands) {
    out += ".SS " + roff(c.name) + "\n" + roff_line(c.summary) + ".PP\n.nf\n";
    for (const auto& u : c.usage) out += roff_line(u);
    out += ".fi\n" + roff_details(c.details);
    if (!c.options.empty()) out += ".PP\nOptions:\n" + roff_options(c.options);
    // The effect options are the same for every command that takes them, so they are listed once
    // in their own section and only referred to here.
    if (c.effect_options) out += ".PP\nAnd the effect options below.\n";
  }
  out += ".SH EFFECT OPTIONS\n" + roff_line(kEffectOptionsTitle + std::string(".")) + roff_options(EFFECT_OPTIONS);
  out += ".SH EXIT STATUS\n" +
         roff_line("0 on success; 1 when the Preset Editor was cancelled; 2 on an error, said in one line on "
                   "standard error; 128 plus the signal's number when interrupted.");
  out += ".SH FILES\n.TP\n.I ~/.local/share/Lumaband\n" +
         roff_line("The product folder ($XDG_DATA_HOME/Lumaband when XDG_DATA_HOME is set): the log rozev.log, the "
                   "shared settings config.ini and the preset library presets/. A folder "
                   "~/Library/Application Support/Lumaband of an earlier version stays in use, as it is, until the "
                   "new folder exists.") +
         ".TP\n.I " + roff("share/lumaband/slurm/lumaband-sequence.sbatch") + "\n" +
         roff_line("Under the install prefix (/usr with the Debian package): the Slurm job script that maps an image "
                   "sequence as a job array, one chunk of frames per task; see the frames command.");
  out += ".SH ENVIRONMENT\n.TP\n.B HOME\n" + roff_line("The home folder.") + ".TP\n.B XDG_DATA_HOME\n" +
         roff_line("Where the product folder is made; ignored unless an absolute path.") +
         ".TP\n.B XDG_CONFIG_HOME\n" +
         roff_line("Where user-dirs.dirs names the desktop that the Preset Editor exports LUTs to.") +
         ".TP\n.B DISPLAY\n" + roff_line("The X display the Preset Editor opens on.");
  return out;
}

std::string bash_completion(const std::vector<CommandDoc>& commands) {
  std::vector<std::string> names;
  for (const auto& c : commands) names.push_back(c.name);
  // Everything here is escaped twice, once for C++ and once for bash. The preset helper strips
  // backslashes and an opening quote from the typed word before comparing, since names are listed
  // unquoted, and quotes each match again with %q. Its "$1" is the command as the user typed it,
  // so the names come from that same program.
  std::string out =
      "# bash completion for lumaband, made by lumaband from its command table.\n"
      "\n"
      "# Preset names as `lumaband presets --names` gives them, each quoted for the shell; read as data.\n"
      "_lumaband_presets() {\n"
      "  local want=${2//\\\\/} name\n"
      "  want=${want#[\\\"\\']}\n"
      "  while IFS= read -r name; do\n"
      "    [[ $name == \"$want\"* ]] && COMPREPLY+=(\"$(printf '%q' \"$name\")\")\n"
      "  done < <(\"$1\" presets --names 2>/dev/null)\n"
      "  return 0\n"
      "}\n"
      "\n"
      "_lumaband() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  COMPREPLY=()\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    COMPREPLY=($(compgen -W \"" + join(names, " ") + " --help --version\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  case $prev in\n";
  // The values of options with a fixed set; preset names; the other values are files or free
  // text, left to the shell's own completion.
  std::vector<OptionDoc> all = EFFECT_OPTIONS;
  // Effect options stand first, so if a command has an option of the same name, the effect
  // option's values are the ones offered.
  for (const auto& c : commands) all.insert(all.end(), c.options.begin(), c.options.end());
  std::vector<std::string> seen;
  for (const auto& o : all) {
    // A flag takes no value, so the word after it must go on to the general completion instead of
    // being caught as its value.
    if (o.value.empty() && o.words.empty()) continue;
    // Several commands may share an option, but bash runs only the first matching case, so later
    // ones would be dead text.
    if (std::find(seen.begin(), seen.end(), o.name) != seen.end()) continue;
    seen.push_back(o.name);
    out += "    " + o.name + ")\n";
    // An option with neither preset names nor fixed words gets a bare return: the empty reply
    // makes bash fall back to file names through "-o default".
    if (o.preset_names) out += "      _lumaband_presets \"$1\" \"$cur\"\n";
    else if (!o.words.empty()) out += "      COMPREPLY=($(compgen -W \"" + join(o.words, " ") + "\" -- \"$cur\"))\n";
    out += "      return ;;\n";
  }
  // Closes the case on the previous word and opens one on the command name, which sets the two
  // lists used by the last part.
  out += "  esac\n  local options= actions=\n  case ${COMP_WORDS[1]} in\n";
  for (const auto& c : commands) {
    std::vector<OptionDoc> options = c.options;
    if (c.effect_options) options.insert(options.end(), EFFECT_OPTIONS.begin(), EFFECT_OPTIONS.end());
    out += "    " + c.name + ") options=\"" + words_of(options) + "\" actions=\"" + join(c.actions, " ") + "\" ;;\n";
  }
  // Reached when the previous word is not an option awaiting a value. A word starting with a
  // hyphen is completed from the command's options, so "apply --fr" can offer --frames; actions
  // are offered only directly after the command. Anything else leaves the reply empty and falls
  // back to file names.
  out +=
      "    *) return ;;\n"
      "  esac\n"
      "  if [[ $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$options --help\" -- \"$cur\"))\n"
      "  elif ((COMP_CWORD == 2)) && [[ -n $actions ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$actions\" -- \"$cur\"))\n"
      "  fi\n"
      "}\n"
      "complete -o default -F _lumaband lumaband\n";
  return out;
}

}  // namespace lmb::cli
