/*
 * Picks a hidden name beside an output, then renames the finished file over it or deletes it.
 */
#include "cli/temp_file.h"

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

namespace lmb::cli {

std::string temp_path_beside(const std::string& target, const std::string& extension) {
  const fs::path t(target);
  // A bare "out.png" has no parent, so "." keeps the temporary in the current folder.
  const fs::path dir = t.parent_path().empty() ? fs::path(".") : t.parent_path();
  return (dir / fs::unique_path(".lumaband-%%%%%%%%" + (extension.empty() ? "" : "." + extension))).string();
}

std::string extension_of(const std::string& path) {
  const std::string ext = fs::path(path).extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

bool commit_temp(const std::string& temp, const std::string& target, std::string& error) {
  boost::system::error_code ec;
  fs::rename(temp, target, ec);
  if (!ec) return true;
  // Built before the remove, which overwrites ec and the rename's cause.
  error = target + ": cannot write file (" + ec.message() + ")";
  fs::remove(temp, ec);
  return false;
}

}  // namespace lmb::cli
