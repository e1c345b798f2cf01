// Loading a recording made of arrivals and removals of interfaces, each of its own path: the
// replay keeps the interfaces present at every point, and must do so in time linear in the
// recording's length (a hostile or just long recording must not take hours).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/Clock.h"
#include "platform/recording/ReplayHidSystem.h"

namespace {

// `lines` arrival lines, every fourth followed by the removal of an earlier one, then one list.
std::string WriteRecording(std::int64_t lines, std::int64_t& bytes) {
  const std::string file = "/tmp/rirud-replay-bench-" + std::to_string(::getpid()) + ".jsonl";
  std::ofstream out(file);
  out << "{\"recording\":\"rirud-uvariza HID session\",\"version\":1}\n";
  for (std::int64_t i = 0; i < lines; ++i) {
    out << "{\"t\":" << i << ",\"thread\":3,\"call\":\"arrival\",\"path\":\"/dev/hidraw" << i
        << "?vid_2d9b&pid_0075&mi_00&usb_1-1:1.0\"}\n";
    if (i % 4 == 3) {
      out << "{\"t\":" << i << ",\"thread\":3,\"call\":\"removal\",\"path\":\"/dev/hidraw" << i / 2
          << "?vid_2d9b&pid_0075&mi_00&usb_1-1:1.0\"}\n";
    }
  }
  out << "{\"t\":" << lines << ",\"thread\":1,\"call\":\"list\",\"interfaces\":[]}\n";
  out.flush();
  bytes = static_cast<std::int64_t>(out.tellp());
  return file;
}

void BM_LoadArrivals(benchmark::State& state) {
  std::int64_t bytes = 0;
  const std::string file = WriteRecording(state.range(0), bytes);
  for (auto _ : state) {
    platform::VirtualClock clock;
    std::string error;
    auto replay = platform::ReplayHidSystem::Load(file, clock, error);
    if (!replay) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(replay->ListInterfaces().size());
  }
  std::remove(file.c_str());
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["mib"] = static_cast<double>(bytes) / (1 << 20);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadArrivals)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 18)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
