// Cost of the process logger: a line below the threshold, which must not be
// formatted, and a line in the file form written through the rotating log
// file.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "log/logger.h"
#include "log/rotating_file.h"
#include "log/setup.h"

namespace {

namespace fs = std::filesystem;
using pagetally::log::Debugf;
using pagetally::log::Infof;

// Aborts the run if a suppressed line is ever formatted.
struct MustNotFormat {};

}  // namespace

template <>
struct fmt::formatter<MustNotFormat> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const MustNotFormat&, Ctx& ctx) const {
    std::abort();
    return fmt::formatter<std::string_view>::format("", ctx);
  }
};

namespace {

void BM_SuppressedDebugLine(benchmark::State& state) {
  pagetally::log::InitDefaultLog();  // info level
  const std::string path = "/probe";
  for (auto _ : state) {
    Debugf("fetching {} for {} took {}", path, 42, MustNotFormat{});
  }
}
BENCHMARK(BM_SuppressedDebugLine);

void BM_WrittenFileLine(benchmark::State& state) {
  std::string dir = (fs::temp_directory_path() / "pagetally-logbench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  // 16 MB files: at most five of them, 80 MB, whatever the iteration count.
  pagetally::log::Init(
      pagetally::log::NewFileRotator(dir + "/bench.log", 16'000'000, std::chrono::hours(168)),
      "info");
  const std::string path = "/probe";
  for (auto _ : state) {
    Infof("scraped {} value {} in {} ms", path, 1234.5, 17);
  }
  state.SetItemsProcessed(state.iterations());
  // Back to standard error before the files go.
  pagetally::log::ProcessLogger().SwitchOutput(
      std::make_unique<pagetally::log::FdWriter>(STDERR_FILENO), nullptr, false);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_WrittenFileLine);

}  // namespace

BENCHMARK_MAIN();
