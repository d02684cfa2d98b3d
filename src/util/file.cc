/*
 * Treats a path as existing exactly when stat on it succeeds.
 */
#include "util/file.h"

#include <sys/stat.h>

namespace pagetally {

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace pagetally
