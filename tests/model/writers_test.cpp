// The model's file writers where writing fails for real: a file system that is full, and
// files and folders this user may not use (checked without root rights, which override
// permissions).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/child_check.h"
#include "common/temp_home.h"
#include "model/plugin.h"

using lmb::Plugin;
using lmb_test::ChildReport;
using lmb_test::list_dir;
using lmb_test::read_text;
using lmb_test::write_text;

namespace {

// One row per file writer: the label used in failure messages, the file name it writes inside a
// test folder, and the call itself, which returns true when the write succeeded.
struct Writer {
  const char* name;
  const char* file;
  std::function<bool(Plugin&, const std::string&)> write;
};

const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {
      {"preset export", "mine.lmb", [](Plugin& m, const std::string& p) { return m.export_preset(p); }},
      {"cube LUT", "look.cube", [](Plugin& m, const std::string& p) { return m.save_lut(p, 64); }},
      {"vlt LUT", "look.vlt", [](Plugin& m, const std::string& p) { return m.save_lut_vlt(p, 17); }},
  };
  return all;
}

// Placed in each target beforehand and compared whole afterwards, so a target that was truncated,
// partly written or removed by a failed write shows up as a difference.
const std::string kPrevious = "the previous content\n";

}  // namespace

TEST(ModelWriters, FullDiskKeepsThePreviousFile) {
  lmb_test::TempHome home;
  const std::string dir = home.path() + "/small";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string skipped = lmb_test::run_in_child([&](ChildReport& report) {
    lmb_test::mount_small_tmpfs(report, dir, 256 * 1024);
    // The old files must be written before the disk is filled, as there is no room for them
    // afterwards.
    for (const Writer& w : writers()) write_text(dir + "/" + w.file, kPrevious);
    lmb_test::fill_up(report, dir);
    Plugin m(15);
    m.switch_preset(5);
    for (const Writer& w : writers()) {
      const std::string path = dir + "/" + w.file;
      report.expect(!w.write(m, path), std::string(w.name) + " reported success on a full disk");
      report.expect(read_text(path) == kPrevious, std::string(w.name) + " changed the previous file");
    }
    // The comparison depends on order, so the names stand sorted. Any extra entry, such as a
    // half-written temporary, makes the lists differ.
    const std::vector<std::string> expected = {"filler", "look.cube", "look.vlt", "mine.lmb"};
    report.expect(list_dir(dir) == expected, "a temporary file was left behind");
  });
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST(ModelWriters, FilesThisUserMayNotUse) {
  lmb_test::TempHome home(lmb_test::HomeIn::kReachableByAnyone);
  const std::string dir = home.path() + "/mine";
  const std::string locked = dir + "/locked.lmb";
  const std::string read_only = dir + "/read-only";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(read_only.c_str(), 0755), 0);
  Plugin source(15);
  source.switch_preset(9);
  // Exported while the folder is still open to this user, so the file holds a complete preset and
  // only its mode can make the import below fail.
  ASSERT_TRUE(source.export_preset(locked));
  for (const Writer& w : writers()) write_text(read_only + "/" + w.file, kPrevious);

  const std::string skipped = lmb_test::run_in_child([&](ChildReport& report) {
    // Owned by the user the check runs as, so that only the modes stand in its way.
    if (geteuid() == 0) {
      for (const std::string& p : {dir, locked, read_only})
        if (chown(p.c_str(), 65534, 65534) != 0) report.skip("cannot hand the files to nobody");
    }
    chmod(locked.c_str(), 0);
    // Mode 0555 still allows listing and entering the folder, which the checks below rely on, but
    // no entry can be created, renamed or removed in it.
    chmod(read_only.c_str(), 0555);
    lmb_test::drop_root(report, dir);

    Plugin m(15);
    // A different preset from the file's 9, so that an import which took effect despite failing
    // would show in the exported text.
    m.switch_preset(2);
    const std::string before = m.export_string();
    report.expect(!m.import_preset(locked), "an unreadable preset file was imported");
    report.expect(m.export_string() == before, "a failed import changed the model");
    for (const Writer& w : writers()) {
      const std::string path = read_only + "/" + w.file;
      report.expect(!w.write(m, path), std::string(w.name) + " reported success in a read-only folder");
      report.expect(read_text(path) == kPrevious, std::string(w.name) + " changed a file in a read-only folder");
    }
    report.expect(list_dir(read_only) == std::vector<std::string>{"look.cube", "look.vlt", "mine.lmb"},
                  "something was created in a read-only folder");
  });
  // Write permission comes back so that the folder's entries can be deleted by an ordinary user.
  // This has to precede GTEST_SKIP, which returns from the test.
  chmod(read_only.c_str(), 0755);
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}
