/*
 * Turns argument text into checked values and reports bad input as a UsageError naming the option
 * or command. parse_command_line works in two passes: it takes out the command's own options, then
 * passes the remainder to take_effect_options, which offers each argument to set_effect_option.
 * What is left and still starts with a dash is refused.
 */
#include "cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace lmb::cli {

namespace {

// The index found is the value stored, so the order of `names` carries meaning: "gradient" in
// TRANSITION_WORDS gives 2.
int choice(const std::string& option, const std::string& value, const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i)
    if (value == names[i]) return static_cast<int>(i);
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
  throw UsageError{option + ": unknown value \"" + value + "\" (expected one of " + list + ")"};
}

}  // namespace

int parse_int(const std::string& option, const std::string& value, int min, int max) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(value.c_str(), &end, 10);
  // strtol reports overflow only through errno, which is why it is cleared first. "12x" fails
  // because parsing stops at the x, and the range is checked on the long, before it is narrowed to
  // int.
  if (value.empty() || *end != '\0' || errno != 0 || v < min || v > max)
    throw UsageError{option + ": \"" + value + "\" is not a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max)};
  return static_cast<int>(v);
}

std::string input_help() {
  std::string help = "the picture's encoding:";
  for (const auto& e : colour::encodings()) help += std::string(" ") + e.name + " (" + e.description + "),";
  // Each encoding was added with a comma after it; the last comma becomes the semicolon before the
  // closing text.
  help.back() = ';';
  return help + " the default is video. Log and linear pictures are measured after the ACES 1.0 SDR video "
                "rendering on a Rec. 1886 Rec. 709 display, as a camera's monitor shows them; pq and hlg signals "
                "as they are, but in nits by their light on the display, and they stay in their encoding";
}

bool set_effect_option(const std::string& a, const std::string& v, EffectOptions& options) {
  if (a == "--preset") {
    options.preset = v;
  } else if (a == "--transitions") {
    options.transitions = choice(a, v, TRANSITION_WORDS);
  } else if (a == "--measure") {
    options.measure = choice(a, v, MEASURE_WORDS);
  } else if (a == "--scale") {
    options.scale = choice(a, v, {"off", "on"}) == 1;
  } else if (a == "--transparency") {
    char* end = nullptr;
    const double t = std::strtod(v.c_str(), &end);
    // Written as a negated range so that NaN, which strtod reads from "nan", is refused as well.
    if (v.empty() || *end != '\0' || !(t >= 0.0 && t <= 1.0))
      throw UsageError{a + ": \"" + v + "\" is not a number from 0 to 1"};
    options.transparency = t;
  } else if (a == "--input") {
    if (!v.empty()) choice(a, v, colour::encoding_words());
    options.input = v;
  } else if (a == "--lut") {
    options.lut = v;
  } else if (a == "--ocio") {
    options.ocio = v;
  } else if (a == "--colorspace") {
    options.colorspace = v;
  } else if (a == "--view") {
    options.view = v;
  } else if (a == "--range") {
    // An empty value stores an optional that holds nullopt, which differs from an unset range: the
    // option was given, and it asks for the host's default.
    options.range = v.empty() ? std::nullopt : std::optional(colour::Range(choice(a, v, {"legal", "full"})));
  } else if (a == "--threads") {
    // The lower bound is 1, so the 0 that means one thread per core comes only from leaving the
    // option out.
    options.threads = static_cast<unsigned>(parse_int(a, v, 1, 256));
  } else {
    return false;
  }
  return true;
}

std::vector<std::string> take_effect_options(const std::vector<std::string>& args, EffectOptions& options) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    EffectOptions probe;
    if (i + 1 >= args.size()) {
      // The last argument: an effect option here has lost its value.
      bool known = true;
      try {
        // The empty value goes into `probe`, so `options` stays untouched. "--lut" accepts it and
        // returns true, "--scale" throws and leaves `known` true, and a file name returns false
        // and is kept as an ordinary argument.
        known = set_effect_option(a, "", probe);
      } catch (const UsageError&) {
      }
      if (known) throw UsageError{a + ": missing value"};
      rest.push_back(a);
    } else if (set_effect_option(a, args[i + 1], options)) {
      // Steps over the value, which is taken whatever it looks like: after --lut, even "--scale"
      // is a file name.
      ++i;
    } else {
      rest.push_back(a);
    }
  }
  return rest;
}

CommandLine parse_command_line(const std::string& command, const std::vector<OptionDoc>& own, bool effect,
                               const std::vector<std::string>& args) {
  CommandLine line;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const auto o = std::find_if(own.begin(), own.end(), [&](const OptionDoc& d) { return d.name == args[i]; });
    if (o == own.end()) {
      rest.push_back(args[i]);
    } else if (o->value.empty()) {
      line.options[o->name] = "";
    } else {
      if (i + 1 >= args.size()) throw UsageError{o->name + ": missing value"};
      // A repeated option overwrites its earlier value here, while `repeated` keeps them all.
      line.options[o->name] = args[++i];
      line.repeated[o->name].push_back(args[i]);
    }
  }
  line.rest = effect ? take_effect_options(rest, line.effect) : rest;
  for (const auto& a : line.rest)
    if (a.size() > 1 && a[0] == '-') throw UsageError{command + ": unknown option " + a};
  return line;
}

void expect_count(const std::string& command, const std::vector<std::string>& rest, size_t n) {
  if (rest.size() != n)
    throw UsageError{command + ": expected " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") + ", got " +
                     std::to_string(rest.size()) + " (see lumaband " + command + " --help)"};
}

RawSize parse_raw_size(const std::string& text, const std::string& what) {
  RawSize size;
  std::string dims = text;
  // "1920x1080:16" splits into the size and a depth of 16, which sets `deep`; ":8" means the same
  // as no suffix.
  if (const auto colon = text.find(':'); colon != std::string::npos) {
    const std::string depth = text.substr(colon + 1);
    if (depth == "16") size.deep = true;
    else if (depth != "8") throw UsageError{what + ": bad depth \"" + depth + "\" in \"" + text + "\" (use :16 or :8)"};
    dims = text.substr(0, colon);
  }
  const auto x = dims.find('x');
  if (x == std::string::npos) throw UsageError{what + ": \"" + text + "\" is not a size like 1920x1080"};
  size.width = parse_int(what + " width", dims.substr(0, x), 1, 65536);
  // A second x ends up in the height, so "10x20x30" is refused by parse_int, which gets "20x30".
  size.height = parse_int(what + " height", dims.substr(x + 1), 1, 65536);
  return size;
}

}  // namespace lmb::cli
