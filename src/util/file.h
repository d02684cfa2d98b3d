// Small file-system helpers shared by the configuration and log modules.
#pragma once

#include <string>

namespace pagetally {

// True exactly when the status of `path` can be read (stat succeeds).
[[nodiscard]] bool FileExists(const std::string& path);

}  // namespace pagetally
