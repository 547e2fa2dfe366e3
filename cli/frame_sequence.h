#pragma once
// Numbered image sequences as render farms name them: the frame token in a file name
// ("shot.####.exr") and the frame lists a farm hands each task ("1001-1100", "1-100x2").
// Bad text throws UsageError naming the value and the problem.
#include <optional>
#include <string>
#include <vector>

namespace lmb::cli {

// A file name split around its frame token.
struct FramePattern {
  std::string text;  // as given, for messages
  std::string head;  // before the token, folder included
  std::string tail;  // after the token
  int digits = 0;    // the number is zero-padded to at least this many digits

  std::string file(long frame) const;
};

// The highest frame number; more digits than this are never a frame.
constexpr long kMaxFrame = 999999999;

// The frame token in the file-name part of `path` (a folder may hold "@" or "#" freely): a lone
// "#" (four digits), a run of "#" or of "@" (one digit each), or "%d" / "%0Nd". nullopt when there
// is none; UsageError for two tokens or a malformed one.
std::optional<FramePattern> find_frame_pattern(const std::string& path);

// "1001-1100", "1-100x2" (every second frame), "1,5,10-20": the frames in ascending order, each
// once, at most a million of them.
std::vector<long> parse_frame_list(const std::string& text);

// The frames whose files exist, in ascending order. A file counts only when its name is exactly
// what the pattern makes of its number (shot.1001.exr, not shot.01001.exr for "####"). A folder
// that cannot be read throws CliError.
std::vector<long> frames_on_disk(const FramePattern& pattern);

// "1001-1100" or "1-3,5,7-9": the frames written the way --frames takes them.
std::string describe_frames(const std::vector<long>& frames);

// A job array's share of a list: the frames in order, cut into chunks of `size` (at least 1), the
// last one shorter. How many chunks there are, and the frames of chunk `index` (empty past the last).
size_t chunk_count(const std::vector<long>& frames, size_t size);
std::vector<long> frame_chunk(const std::vector<long>& frames, size_t size, size_t index);

}  // namespace lmb::cli
