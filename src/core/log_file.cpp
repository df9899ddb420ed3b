#include "core/log_file.hpp"

namespace telvo::core {

std::string logFilePath() {
  const std::string folder = platform::logFolder();
  return folder.empty() ? "" : folder + platform::pathSeparator() + "companion.log";
}

std::string olderLogFilePath() {
  const std::string folder = platform::logFolder();
  return folder.empty() ? "" : folder + platform::pathSeparator() + "companion.old.log";
}

RollingLogFile::RollingLogFile(std::string path, std::string older, uint64_t limit)
    : path_(std::move(path)), older_(std::move(older)), limit_(limit) {}

void RollingLogFile::append(std::string_view line) {
  base::MutexLock lock(mu_);
  if (path_.empty()) return;
  if (!open_ && !openLocked()) return;
  // A line never straddles two files; a file left long by an earlier run rolls over too.
  if (length_ > 0 && length_ + line.size() > limit_) {
    (void)file_.close();
    open_ = false;
    (void)platform::renameFile(path_, older_);
    if (!openLocked()) return;
  }
  if (!file_.write(line)) length_ += line.size();
}

bool RollingLogFile::openLocked() {
  const size_t cut = path_.find_last_of("/\\");
  if (cut != std::string::npos && cut > 0)
    (void)platform::makeDirectories(path_.substr(0, cut), 0700);
  if (platform::File::openAppend(path_, 0600, file_, length_)) return false;
  open_ = true;
  return true;
}

}  // namespace telvo::core
