/*
 * Converts between sequence file names, frame-list text and sorted vectors of frame numbers. A
 * path is split around its token into a FramePattern, which then builds the name of one frame or
 * recognises the matching names in a folder. Lists from text and from disk both come out ascending
 * and without duplicates, the form that the describing and chunking functions at the end rely on.
 * No state is kept between calls; text errors throw UsageError and an unreadable folder throws
 * CliError.
 */
#include "cli/frame_sequence.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <boost/filesystem.hpp>

#include "cli/options.h"
#include "cli/session.h"

namespace fs = boost::filesystem;

namespace lmb::cli {

namespace {

const size_t kMaxFrames = 1000000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A frame number of at most nine digits; `what` names the value in the message.
long frame_number(const std::string& digits, const std::string& text) {
  // all_of accepts an empty string, so emptiness is tested separately. Nine digits fit even a
  // 32-bit long, so strtol cannot overflow.
  if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), is_digit))
    throw UsageError{"--frames: \"" + text + "\" is not a frame list like 1001-1100, 1-100x2 or 1,5,10-20"};
  return std::strtol(digits.c_str(), nullptr, 10);
}

}  // namespace

std::string FramePattern::file(long frame) const {
  // Padding only widens: with 4 digits, 7 becomes 0007 and 12345 stays whole.
  std::string number = std::to_string(frame);
  if (number.size() < static_cast<size_t>(digits)) number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
  return head + number + tail;
}

std::optional<FramePattern> find_frame_pattern(const std::string& path) {
  const size_t name_at = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  std::optional<FramePattern> found;
  auto take = [&](size_t at, size_t length, int digits) {
    if (found) throw UsageError{path + ": more than one frame token in the file name"};
    found = FramePattern{path, path.substr(0, at), path.substr(at + length), digits};
  };
  for (size_t i = name_at; i < path.size();) {
    const char c = path[i];
    if (c == '#' || c == '@') {
      size_t end = i;
      while (end < path.size() && path[end] == c) ++end;
      // Only a directly adjoining mix such as "##@" ends up here; separated tokens are refused by
      // take.
      if (end < path.size() && (path[end] == '#' || path[end] == '@'))
        throw UsageError{path + ": a frame token is either #... or @..., not both"};
      const size_t run = end - i;
      if (run > 9) throw UsageError{path + ": a frame token pads to at most 9 digits"};
      take(i, run, c == '#' && run == 1 ? 4 : static_cast<int>(run));
      i = end;
    } else if (c == '%' && i + 1 < path.size() && (is_digit(path[i + 1]) || path[i + 1] == 'd')) {
      size_t end = i + 1;
      while (end < path.size() && is_digit(path[end])) ++end;
      const std::string width = path.substr(i + 1, end - i - 1);
      // The width must be empty or a 0 followed by 1 to 9: "%04d" gives "04" and pads to 4, while
      // "%4d", "%00d" and "%010d" are refused.
      if (end >= path.size() || path[end] != 'd' || (!width.empty() && (width[0] != '0' || width.size() < 2)) ||
          width.size() > 2 || (width.size() == 2 && width[1] == '0'))
        throw UsageError{path + ": unsupported frame token (use %d or %0Nd, N from 1 to 9)"};
      take(i, end + 1 - i, width.empty() ? 0 : width[1] - '0');
      i = end + 1;
    } else {
      ++i;
    }
  }
  return found;
}

std::vector<long> parse_frame_list(const std::string& text) {
  std::vector<long> frames;
  if (text.empty()) throw UsageError{"--frames: empty frame list"};
  // An empty item, as in "1,,5" or after a trailing comma, is kept so that frame_number rejects
  // it.
  for (const std::string& item : [&] {
         std::vector<std::string> items;
         for (size_t at = 0;;) {
           const size_t comma = text.find(',', at);
           items.push_back(text.substr(at, comma - at));
           if (comma == std::string::npos) return items;
           at = comma + 1;
         }
       }()) {
    const size_t dash = item.find('-');
    if (dash == std::string::npos) {
      frames.push_back(frame_number(item, text));
    } else {
      // For "1-100x2" the dash is at 1 and the x at 5, giving first 1, last 100 and step 2.
      const size_t x = item.find('x', dash);
      const long first = frame_number(item.substr(0, dash), text);
      const long last = frame_number(item.substr(dash + 1, x == std::string::npos ? std::string::npos : x - dash - 1), text);
      const long step = x == std::string::npos ? 1 : frame_number(item.substr(x + 1), text);
      if (last < first) throw UsageError{"--frames: \"" + item + "\" ends before it starts"};
      if (step < 1) throw UsageError{"--frames: \"" + item + "\" has a step of 0"};
      // The quotient is the frame count less one, so 1-1000000 passes and 1-1000001 fails, before
      // anything is stored.
      if (static_cast<size_t>((last - first) / step) >= kMaxFrames)
        throw UsageError{"--frames: \"" + text + "\" has more than " + std::to_string(kMaxFrames) + " frames"};
      for (long f = first; f <= last; f += step) frames.push_back(f);
    }
    // Bounds the total over all items; repeated frames still count here, as duplicates are removed
    // only afterwards.
    if (frames.size() > kMaxFrames)
      throw UsageError{"--frames: \"" + text + "\" has more than " + std::to_string(kMaxFrames) + " frames"};
  }
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return frames;
}

std::vector<long> frames_on_disk(const FramePattern& pattern) {
  const size_t slash = pattern.head.rfind('/');
  // The slash stays on the folder, so a pattern directly under the root lists "/" and not an empty
  // path.
  const std::string folder = slash == std::string::npos ? "." : pattern.head.substr(0, slash + 1);
  const std::string prefix = slash == std::string::npos ? pattern.head : pattern.head.substr(slash + 1);
  std::vector<long> frames;
  boost::system::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Demands at least one character between prefix and tail, which also keeps the subtraction
    // below from wrapping.
    if (name.size() <= prefix.size() + pattern.tail.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - pattern.tail.size(), pattern.tail.size(), pattern.tail) != 0)
      continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - pattern.tail.size());
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), is_digit)) continue;
    const long frame = std::strtol(digits.c_str(), nullptr, 10);
    // Rebuilding the name rejects wrong padding: shot.01001.exr parses as 1001 but rebuilds as
    // shot.1001.exr. As each number has one valid name, no duplicates arise.
    if (fs::path(pattern.file(frame)).filename().string() == name) frames.push_back(frame);
  }
  // A failed open leaves the iterator at its end, so this catches that as well as an error midway.
  if (ec) throw CliError{folder + ": cannot list the folder (" + ec.message() + ")"};
  std::sort(frames.begin(), frames.end());
  return frames;
}

std::string describe_frames(const std::vector<long>& frames) {
  std::string text;
  for (size_t i = 0; i < frames.size();) {
    // Extends j over consecutive numbers, so 1,2,3,5 becomes "1-3,5"; unsorted input would split
    // into more pieces.
    size_t j = i;
    while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
    text += (text.empty() ? "" : ",") + std::to_string(frames[i]) + (j > i ? "-" + std::to_string(frames[j]) : "");
    i = j + 1;
  }
  return text;
}

// Rounds up: 10 frames in chunks of 4 make 13 / 4 = 3. A size of 0 would divide by zero.
size_t chunk_count(const std::vector<long>& frames, size_t size) { return (frames.size() + size - 1) / size; }

std::vector<long> frame_chunk(const std::vector<long>& frames, size_t size, size_t index) {
  // Without this check the remaining count below would wrap for an index past the end. Of 10
  // frames in fours, index 2 starts at 8 and takes 2.
  if (index >= chunk_count(frames, size)) return {};
  const auto first = frames.begin() + static_cast<std::ptrdiff_t>(index * size);
  return {first, first + static_cast<std::ptrdiff_t>(std::min(size, frames.size() - index * size))};
}

}  // namespace lmb::cli
