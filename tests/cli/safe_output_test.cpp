// The command never damages a user's file: full disks, special files, links, inputs named as
// outputs, huge frame sizes, interruptions and failed standard output.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/temp_home.h"
#include "run_command.h"

using lmb_test::CommandResult;
using lmb_test::list_dir;
using lmb_test::read_text;
using lmb_test::run_command;
using lmb_test::write_text;
namespace fs = boost::filesystem;

// Passed to posix_spawn as it stands in the interruption test, so the child gets the same
// environment as the test process.
extern char** environ;

namespace {

// Callers give only what follows the program name. The vector is taken by value because the
// executable's path is put in front of it.
CommandResult lumaband(std::vector<std::string> args, const std::string& stdin_file = "/dev/null",
                       const std::string& stdout_file = "") {
  args.insert(args.begin(), LUMABAND_EXE);
  return run_command(args, stdin_file, stdout_file);
}

size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Searching with rfind from position 0 can match only at the start of a name, so ".tmp-" further
// in does not count. The interruption test also reads a false result as the sign that the command
// has begun its output.
bool no_temporary_files(const std::string& dir) {
  for (const auto& name : list_dir(dir))
    if (name.rfind(".tmp-", 0) == 0) return false;
  return true;
}

// The checksum that PNG chunks carry, worked out bit by bit without a table. The start value of
// all ones and the final complement are both part of it; a reader would take the chunk as corrupt
// without either.
uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0u - (crc & 1u) is a mask: all ones when the low bit is 1, so the polynomial is XORed in,
    // and 0 when it is 0, so the step is a plain shift.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG that claims a size in its header and holds no pixels.
std::string png_header_only(uint32_t width, uint32_t height) {
  // PNG numbers are stored high byte first. char() keeps the low eight bits of each shifted value:
  // 60000 is 0xEA60 and becomes the bytes 00 00 EA 60.
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // The length counts the data alone, while the checksum covers the type and the data.
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
  };
  // After the two sizes come 8 bits a channel and colour type 6, which is RGBA, then the default
  // compression, filter and no interlacing: 13 bytes in all.
  const std::string ihdr = be32(width) + be32(height) + std::string{8, 6, 0, 0, 0};
  // The length is given because the bytes include zeros; built from the bare literal, the string
  // would end after three bytes.
  const std::string empty_deflate("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", empty_deflate) + chunk("IEND", "");
}

class SafeOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lumaband({"chart", file("chart.png"), "160x90"}).exit_code, 0);
    write_text(file("frames.raw"), std::string(64 * 32 * 4 * 2, '\x40'));
  }
  std::string file(const std::string& name) const { return home.path() + "/" + name; }
  lmb_test::TempHome home;
};

}  // namespace

TEST_F(SafeOutput, FullDiskKeepsThePreviousFile) {
  // Being root is not enough, since a container may still forbid new namespaces, so unshare is
  // tried once with a harmless command.
  if (geteuid() != 0 || run_command({"/usr/bin/unshare", "-m", "true"}).exit_code != 0)
    GTEST_SKIP() << "needs a private mount namespace (root), not available here";
  // Each case runs in its own mount namespace: a tmpfs holding the previous output, filled
  // up to a few kilobytes, then the command writing over the previous output.
  const std::string script = R"(
    disk=$1; old=$2; target=$3; free=$4; shift 4
    mount -t tmpfs -o size=512k tmpfs "$disk" || exit 99
    cp "$old" "$disk/$target"
    cat /dev/zero > "$disk/filler" 2>/dev/null
    truncate -s -"$free"K "$disk/filler"
    "$@"
    echo "exit=$?"
    cmp -s "$old" "$disk/$target" && echo unchanged
    rm "$disk/filler" "$disk/$target"
    ls -A "$disk"
    echo end
  )";
  // The mount point has to exist before the script runs. Filling the disk makes cat fail on
  // purpose; truncate then gives back free_kb kilobytes. With 4 the output starts well and fails
  // later, while the preset case gives 0, which leaves the filler whole and no room even for a
  // short document.
  fs::create_directories(file("disk"));
  write_text(file("old.lmb"), "{\"mode\": 3}\n");
  // old_file is copied to target as the previous output and compared with it afterwards. The
  // comparison is by bytes, so its format need not match the target's extension: chart.png also
  // stands in for existing.exr.
  struct Case {
    std::vector<std::string> args;  // "@" stands for the output on the full disk
    std::string old_file, target;
    int free_kb = 4;  // room for a first part of the output, so that a later write fails
  };
  const Case cases[] = {
      {{"apply", file("chart.png"), "@"}, "chart.png", "existing.png"},
      {{"apply", file("chart.png"), "@"}, "chart.png", "existing.jpg"},
      {{"apply", file("chart.png"), "@"}, "chart.png", "existing.exr"},
      {{"gallery", file("chart.png"), "@"}, "chart.png", "gallery.png"},
      {{"chart", "@", "640x360"}, "chart.png", "chart.png"},
      {{"apply", "--raw", "64x32", file("frames.raw"), "@"}, "frames.raw", "frames.raw"},
      {{"preset", "export", "@", "--preset", "ARRI"}, "old.lmb", "preset.lmb", 0},
      {{"lut", "@"}, "old.lmb", "look.cube"},
  };
  for (const Case& c : cases) {
    const std::string target = file("disk/" + c.target);
    SCOPED_TRACE(c.args[0] + " " + c.target);
    // With sh -c, the word after the script becomes $0, so the "sh" here is a filler and the disk
    // folder is $1. After shift 4, "$@" is the command line to test. Private propagation keeps the
    // mount from showing outside the namespace, so the next case finds an empty folder again.
    std::vector<std::string> argv{"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script, "sh",
                                  file("disk"), file(c.old_file), c.target, std::to_string(c.free_kb), LUMABAND_EXE};
    for (const auto& a : c.args) argv.push_back(a == "@" ? target : a);
    // The three lines must follow each other directly. A file left behind is listed by ls between
    // "unchanged" and "end", and a changed target prints no "unchanged", so either breaks the
    // match. A failed mount ends the script before any "exit=" line.
    const CommandResult r = run_command(argv);
    // Failed, the previous file byte for byte, and nothing else left on the disk.
    EXPECT_NE(r.out.find("exit=2\nunchanged\nend\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("lumaband: " + target + ": cannot write (No space left on device)"), std::string::npos) << r.err;
    // The script discards cat's own complaint about the full disk, so it does not count here.
    EXPECT_EQ(lines(r.err), 1u) << r.err;
  }
}

TEST_F(SafeOutput, ADeviceNodeIsWrittenToAndNeverReplaced) {
  // A device node like /dev/null.
  const std::string null_dev = file("null.png");  // the name gives the image format
  // 1, 3 is the number of the null device on Linux. The node is made in the test's home, so a
  // command that did replace it would not harm the system's /dev/null.
  if (mknod(null_dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here (needs root)";
  CommandResult r = lumaband({"apply", "--raw", "64x32", file("frames.raw"), null_dev});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  struct stat st {};
  // lstat looks at the name itself; stat would follow a link put in the node's place and still
  // report a device.
  ASSERT_EQ(lstat(null_dev.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 3));
  // The same again with an encoded image, as the first run wrote raw frames.
  r = lumaband({"apply", file("chart.png"), null_dev});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(lstat(null_dev.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(SafeOutput, FifosAreWrittenInPlaceAndLinksStayLinks) {
  // A FIFO: the reader gets the document, the FIFO stays.
  const std::string fifo = file("preset.lmb");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO waits for the other end, so reader and command must run at the same time.
  // launch::async forces a real thread; a deferred read would start only at get(), after the
  // export had already blocked.
  auto reader = std::async(std::launch::async, [&] { return read_text(fifo); });
  CommandResult r = lumaband({"preset", "export", fifo, "--preset", "ARRI"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(reader.get().find("\"mode\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A symbolic link: stays a link, its target gets the picture with its mode kept.
  fs::create_directories(file("real"));
  ASSERT_EQ(lumaband({"chart", file("real/out.png"), "16x16"}).exit_code, 0);
  // 0640 differs from the 0644 that a new file gets under the common umask of 022, so a target
  // made anew without copying its mode would show.
  chmod(file("real/out.png").c_str(), 0640);
  // The link's text is relative and is resolved from the link's own folder, the home.
  ASSERT_EQ(symlink("real/out.png", file("link.png").c_str()), 0);
  r = lumaband({"apply", file("chart.png"), file("link.png")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(lstat(file("link.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(file("real/out.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_GT(st.st_size, 1000);  // the 160 x 90 picture, not the 16 x 16 chart
  // A temporary file could be left beside the link or beside its target, so both folders are
  // checked.
  EXPECT_TRUE(no_temporary_files(home.path()) && no_temporary_files(file("real")));
}

TEST_F(SafeOutput, RefusalsComeBeforeAnythingIsReadOrWritten) {
  fs::create_directories(file("A"));
  fs::create_directories(file("B"));
  fs::create_directories(file("O"));
  fs::create_directories(file("folder.png"));
  fs::copy_file(file("chart.png"), file("A/x.png"));
  fs::copy_file(file("chart.png"), file("B/x.png"));
  fs::copy_file(file("chart.png"), file("g.png"));
  ASSERT_EQ(symlink("g.png", file("glink.png").c_str()), 0);
  write_text(file("huge.raw"), std::string(36000, 'x'));
  // 60000 x 60000 is 3.6 billion pixels, or 14.4 billion bytes as RGBA, claimed by a tiny file.
  // The refusal therefore has to come from the header's numbers, not from the file's size.
  write_text(file("huge.png"), png_header_only(60000, 60000));
  std::string truncated = read_text(file("chart.png"));
  // Half the file keeps the header whole and cuts the pixels short, so the image opens and fails
  // only while it is decoded.
  write_text(file("truncated.png"), truncated.substr(0, truncated.size() / 2));

  const std::string before_a = read_text(file("A/x.png"));
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the one line, after "lumaband: "
  };
  // The first three cases name one file by the same path, by a path with "/./" in it and through a
  // link; comparing the path strings would catch only the first. In the raw case 65536 x 65536 is
  // 2^32, which wraps to 0 in 32-bit arithmetic.
  const Case cases[] = {
      {{"apply", file("g.png"), file("g.png")}, file("g.png") + ": is the same file as the input"},
      {{"apply", file("g.png"), home.path() + "/./g.png"}, "is the same file as the input " + file("g.png")},
      {{"apply", file("g.png"), file("glink.png")}, "glink.png: is the same file as the input"},
      {{"gallery", file("g.png"), file("g.png")}, "g.png: is the same file as the input"},
      {{"apply", "--raw", "64x32", file("frames.raw"), file("frames.raw")}, "frames.raw: is the same file as the input"},
      {{"apply", file("A/x.png"), file("g.png"), "--out-dir", file("A")}, "A/x.png: is the same file as the input"},
      {{"apply", file("A/x.png"), file("B/x.png"), "--out-dir", file("O")},
       file("A/x.png") + " and " + file("B/x.png") + " would both be written to " + file("O/x.png")},
      {{"preset", "export", file("p.lmb"), "--preset", file("p.lmb")}, "preset file not found"},
      {{"apply", "--raw", "65536x65536", file("huge.raw"), file("huge-out.raw")}, "--raw: a frame of 65536x65536 is too large"},
      {{"apply", file("huge.png"), file("huge-out.png")}, "huge.png: a frame of 60000x60000 is too large"},
      {{"chart", file("c.png"), "0x0"}, "chart size width: \"0\" is not a whole number"},
      {{"apply", file("g.png"), file("nodir/x.png")}, file("nodir/x.png") + ": cannot write into folder " + file("nodir")},
      {{"apply", file("g.png"), "--out-dir", file("nodir")}, file("nodir") + ": folder does not exist"},
      {{"apply", file("g.png"), "--out-dir", file("g.png")}, file("g.png") + ": not a folder"},
      {{"apply", file("folder.png"), file("x.png")}, "folder.png: is a folder, not an image"},
      {{"apply", file("truncated.png"), file("x.png")}, "truncated.png: cannot decode pixels"},
      {{"gallery", file("truncated.png"), file("x.png")}, "truncated.png: cannot read image (Read error"},
  };
  // Made ahead of the loop so that a run creating it does not count as a change in the listings.
  fs::create_directories(home.product_dir());  // where the effect's log goes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto files_before = list_dir(home.path());
    const CommandResult r = lumaband(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("lumaband: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(list_dir(home.path()), files_before);
  }
  // The listings compare names, not contents, so the files named both as input and as output are
  // compared here. No case writes to chart.png, which makes it the original for g.png.
  EXPECT_EQ(read_text(file("A/x.png")), before_a);
  EXPECT_EQ(read_text(file("g.png")), read_text(file("chart.png")));
  EXPECT_TRUE(list_dir(file("O")).empty());
}

TEST_F(SafeOutput, EmptyStreamsAndPresetFilesAsTheyAre) {
  // An empty stream writes an empty output, whatever the frame size.
  write_text(file("empty.raw"), "");
  // No bytes means no frames, which is different from a frame cut short, so the run succeeds.
  CommandResult r = lumaband({"apply", "--raw", "8192x8192", file("empty.raw"), file("empty-out.raw")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(file("empty-out.raw")));
  EXPECT_EQ(fs::file_size(file("empty-out.raw")), 0u);

  // Any argument naming an existing file is a preset file, whatever its extension.
  ASSERT_EQ(lumaband({"preset", "export", file("arri.lmb"), "--preset", "ARRI"}).exit_code, 0);
  fs::copy_file(file("arri.lmb"), file("arri.json"));
  const std::string here = fs::current_path().string();
  // The preset is given as a bare file name, which the child resolves from the folder it inherits.
  // The current folder belongs to the whole process, so it is put back before any check can leave
  // the test.
  fs::current_path(home.path());
  r = lumaband({"preset", "show", "--preset", "arri.json"});
  fs::current_path(here);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"mode\" : 5"), std::string::npos) << r.out;

  // Values outside their control's range are clamped with a warning; the file stays as it is.
  write_text(file("odd.lmb"), "{\"mode\": 3, \"transparency\": 7}");
  r = lumaband({"preset", "show", "--preset", file("odd.lmb")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"transparency\" : 1.000000"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("lumaband: warning: " + file("odd.lmb") + ": \"transparency\" 7 is outside 0..1"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_text(file("odd.lmb")), "{\"mode\": 3, \"transparency\": 7}");

  // A library preset that does not parse is an error naming its file, by name and by number.
  const std::string broken = home.presets_dir() + "/Broken.lmb";
  write_text(broken, "{\"mode\": 3, \"sliders\": [");
  // The number depends on how the command counts its presets, so a change there needs a new number
  // here.
  for (const char* preset : {"Broken", "16"}) {
    r = lumaband({"preset", "show", "--preset", preset});
    EXPECT_EQ(r.exit_code, 2) << preset;
    EXPECT_NE(r.err.find("lumaband: " + broken + ": not a valid preset document"), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// /dev/full opens normally and fails each write with "no space". Short texts may sit in a buffer
// until the program ends, so these cases pass only if the command also notices a failure in the
// last flush.
TEST_F(SafeOutput, StandardOutputErrorsAreErrors) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"table"}, {"preset", "show"}, {"presets"}, {"about"}, {"--help"}, {"apply", "--help"},
           {"apply", "--raw", "64x32", file("frames.raw"), "-"}}) {
    SCOPED_TRACE(args[0]);
    const CommandResult r = lumaband(args, "/dev/null", "/dev/full");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "lumaband: standard output: cannot write (No space left on device)\n");
  }
}

TEST_F(SafeOutput, InterruptedStreamsLeaveNoTemporaryFiles) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const std::string fifo = file("in.fifo"), output = file("out.raw");
    // The second round uses the same name, and mkfifo fails when the name exists.
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn is used because the test needs the process id while the command is still
    // running, and run_command returns only a finished result. args points into these strings, so
    // argv must stay unchanged until the spawn.
    std::vector<std::string> argv{LUMABAND_EXE, "apply", "--raw", "64x32", fifo, output};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // One frame in, the stream kept open: the command waits for the next with its output
    // half-written.
    const int feed = open(fifo.c_str(), O_WRONLY);
    // The open waits until the command has opened its reading end, so from here on the command is
    // known to be running.
    ASSERT_GE(feed, 0);
    const std::string frame(64 * 32 * 4, '\x20');
    ASSERT_EQ(write(feed, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    // Waits up to 500 x 10 ms, 5 seconds, for the temporary file to appear; a signal sent earlier
    // would prove nothing about removing it.
    for (int i = 0; i < 500 && no_temporary_files(home.path()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(no_temporary_files(home.path()));
    // Gives the command time to get from creating the file to waiting for the second frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    // Closed only after the command has ended. Closing it sooner would end the stream, and the
    // command could finish normally instead of being interrupted.
    close(feed);
    // The command must catch the signal and exit by itself; dying from the signal would fail here.
    // The codes follow the shell's convention: 130 for SIGINT (2) and 143 for SIGTERM (15).
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_TRUE(no_temporary_files(home.path()));
    EXPECT_FALSE(fs::exists(output));
  }
}
