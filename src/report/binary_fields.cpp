/*
 * Bytes go to "<path>.tmp", and commit renames that file over the path; a ReplacingFile destroyed
 * without commit removes its temporary. replace_file wraps this, while write_new_file and
 * append_to_file write the path directly.
 */
#include "report/binary_fields.h"

#include <utility>

namespace grelvantor {

ReplacingFile::ReplacingFile(std::string path)
    : path_(std::move(path)), temporary_(path_ + ".tmp") {
  file_ = std::fopen(temporary_.c_str(), "wb");
  ok_ = file_ != nullptr;
}

ReplacingFile::~ReplacingFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
    std::remove(temporary_.c_str());
  }
}

void ReplacingFile::write(std::string_view bytes) {
  // After the first failed write ok_ stays false, so later writes are skipped and commit reports
  // the failure.
  if (!ok_ || bytes.empty()) return;
  ok_ = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

bool ReplacingFile::commit() {
  if (file_ == nullptr) return false;
  bool ok = ok_ && std::fflush(file_) == 0;
  // The close runs even after a failed flush, so the handle is always released.
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  // The rename comes only after a good flush and close, so the path never holds a partly written
  // file.
  if (ok) ok = std::rename(temporary_.c_str(), path_.c_str()) == 0;
  if (!ok) std::remove(temporary_.c_str());
  ok_ = false;
  return ok;
}

bool replace_file(const std::string& path, std::string_view bytes) {
  ReplacingFile file(path);
  file.write(bytes);
  return file.commit();
}

bool write_new_file(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = (std::fflush(file) == 0) && ok;
  ok = (std::fclose(file) == 0) && ok;
  return ok;
}

bool append_to_file(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = (std::fclose(file) == 0) && ok;
  return ok;
}

}  // namespace grelvantor
