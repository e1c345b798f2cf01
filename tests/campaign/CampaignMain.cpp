// The seeded campaign: for each seed a world is drawn, the whole program is run in it on the
// virtual clock, and the safety rules are checked. See scripts/campaign.sh for the options.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/campaign/KnownFaults.h"
#include "tests/campaign/SafetyRules.h"
#include "tests/campaign/ScreenKind.h"
#include "tests/campaign/Tally.h"
#include "tests/campaign/World.h"
#include "tests/campaign/WorldRun.h"
#include "tests/support/OutputLines.h"
#include "tests/support/TemporaryFolder.h"

namespace campaign {
namespace {

// How long the user waits after the last thing that happened or is due before ending a run that
// does not end: beyond every wait of the program (20 s settle delays, 30 s for a stalled
// exchange), and never more than an hour in all.
constexpr platform::Millis kPatienceMs = 3 * 60 * 1000;
constexpr platform::Millis kCapMs = 60 * 60 * 1000;
// A run that takes this long in real time is stuck outside the virtual clock.
constexpr std::chrono::seconds kStuckAfter{300};

struct Settings {
  std::uint64_t firstSeed = 1;
  std::uint64_t runs = 1000;
  int jobs = 1;
  bool verbose = false;
  bool repeat = false;  // each seed twice: the two runs must be the same
  bool table = false;   // the distribution, also for a short campaign
};

// --- The seed under way, for a crash or a stuck run to name ---

std::atomic<std::uint64_t> currentSeed{0};

void WriteNumber(std::uint64_t n) {
  char digits[24];
  int length = 0;
  do {
    digits[sizeof digits - 1 - static_cast<std::size_t>(length++)] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  const ssize_t ignored = ::write(STDERR_FILENO, digits + sizeof digits - length, static_cast<std::size_t>(length));
  (void)ignored;
}

void WriteText(const char* text) {
  const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// Runs in signal context: only async-signal-safe calls.
void NameTheSeed(int signal) {
  const std::uint64_t seed = currentSeed.load();
  WriteText("campaign: seed ");
  WriteNumber(seed);
  WriteText(" crashed; replay: scripts/campaign.sh --seed ");
  WriteNumber(seed);
  WriteText(" --verbose\n");
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// A thread outside the virtual clock that ends the process when one run takes too long.
class Watchdog {
 public:
  Watchdog() : thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void RunBegins() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++runs_;
    changed_.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      const long runs = runs_;
      if (!changed_.wait_for(lock, kStuckAfter, [&] { return stop_ || runs_ != runs; })) {
        std::fprintf(stderr, "campaign: seed %llu is stuck; replay: scripts/campaign.sh --seed %llu --verbose\n",
                     static_cast<unsigned long long>(currentSeed.load()),
                     static_cast<unsigned long long>(currentSeed.load()));
        std::abort();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  long runs_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// --- One seed ---

std::string ReplayCommand(std::uint64_t seed) {
  return "scripts/campaign.sh --seed " + std::to_string(seed) + " --verbose";
}

// Everything that makes a run what it was, for telling two runs of a seed apart.
std::uint64_t Fingerprint(const RunObservation& run) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](const std::string& text) {
    for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    hash = (hash ^ 0xFF) * 1099511628211ull;
  };
  mix(std::to_string(run.status) + " " + std::to_string(run.endedAt));
  mix(run.out);
  mix(run.err);
  for (const DeviceWrite& w : run.writes) {
    mix(std::to_string(w.write.when) + " " + std::to_string(w.write.at) + " " + w.write.path + " " +
        std::to_string(w.write.result) + std::string(w.write.report.begin(), w.write.report.end()));
  }
  for (const Screen& s : run.screens) {
    mix(std::to_string(s.when) + " " + std::to_string(s.at) + " " + KindName(KindOf(s)));
  }
  return hash;
}

std::string Printable(const std::optional<std::u16string>& text) {
  if (!text) return "-";
  std::string out;
  for (const char16_t c : *text) {
    if (c == u'\r') continue;
    out += c == u'\n' ? ' ' : (c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

// The run in a few lines: what the user did and what the screens said.
std::string DescribeRun(const RunObservation& run) {
  std::string text = "  what the user did:\n";
  for (const std::string& done : run.user.done) text += "    " + done + "\n";
  text += "  screens:\n";
  for (const Screen& s : run.screens) {
    text += "    [" + std::to_string(s.at) + " ms] " + KindName(KindOf(s)) + ": " + Printable(s.screen.message) +
            " | " + Printable(s.screen.body) + "\n";
  }
  text += "  exit status " + std::to_string(run.status) + " at " + std::to_string(run.endedAt) + " ms\n";
  return text;
}

struct SeedReport {
  int violations = 0;
  int known = 0;
  std::string text;  // empty when nothing broke
};

SeedReport RunSeed(std::uint64_t seed, const Settings& settings, const std::string& folder, Tally& tally) {
  currentSeed = seed;
  const World world = DrawWorld(seed);
  const RunSettings run{.folder = folder, .trace = settings.verbose, .patience = kPatienceMs, .cap = kCapMs};
  const RunObservation observation = RunWorld(world, run);
  tally.Count(observation);
  std::vector<Violation> violations = CheckSafetyRules(observation);
  if (settings.repeat) {
    const RunObservation again = RunWorld(world, run);
    if (Fingerprint(again) != Fingerprint(observation)) {
      violations.push_back({0, "a second run of the same world took another course"});
    }
  }

  SeedReport report;
  std::string found;
  for (const Violation& violation : violations) {
    const std::optional<std::string> known = KnownFault(violation, observation, violations);
    ++(known ? report.known : report.violations);
    found += "  rule " + std::to_string(violation.rule) + ": " + violation.what;
    found += known ? " [known: " + *known + "]\n" : "\n";
  }
  if (!found.empty() || settings.verbose) {
    report.text = "campaign: seed " + std::to_string(seed) + ": " + std::to_string(report.violations) + " violations" +
                  (report.known > 0 ? ", " + std::to_string(report.known) + " known" : "") + "\n" + found +
                  DescribeWorld(world) + DescribeRun(observation);
    if (settings.verbose) {
      report.text += "  protocol trace:\n";
      for (const std::string& line : observation.trace) report.text += "    " + line + "\n";
      report.text += "  standard output:\n" + observation.out + "  standard error:\n" + observation.err;
    }
    report.text += "  replay: " + ReplayCommand(seed) + "\n";
  }
  return report;
}

// --- A range of seeds, in this process ---

struct RangeReport {
  std::uint64_t runs = 0;
  long violations = 0;
  long known = 0;
  long seedsWithViolations = 0;
  Tally tally;
  std::string text;
};

RangeReport RunRange(std::uint64_t first, std::uint64_t count, const Settings& settings, const std::string& folder) {
  RangeReport report;
  Watchdog watchdog;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    watchdog.RunBegins();
    const SeedReport one = RunSeed(seed, settings, folder, report.tally);
    ++report.runs;
    report.violations += one.violations;
    report.known += one.known;
    report.seedsWithViolations += one.violations > 0 ? 1 : 0;
    report.text += one.text;
  }
  return report;
}

std::string Serialize(const RangeReport& r) {
  return std::to_string(r.runs) + " " + std::to_string(r.violations) + " " + std::to_string(r.known) + " " +
         std::to_string(r.seedsWithViolations) + "\n" + r.tally.Serialize() + "\n" + r.text;
}

RangeReport Deserialize(const std::string& text) {
  RangeReport r;
  std::istringstream in(text);
  std::string tally;
  in >> r.runs >> r.violations >> r.known >> r.seedsWithViolations;
  in.ignore();
  std::getline(in, tally);
  r.tally = Tally::Parse(tally);
  r.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

// Each job runs its share of the seeds in a process of its own (the program's values are
// process-wide) and leaves its report in a file; the reports are joined in seed order.
RangeReport RunJobs(const Settings& settings) {
  const testsupport::TemporaryFolder made("rirud-campaign");
  if (made.Path().empty()) {
    std::perror("campaign: mkdtemp");
    std::exit(2);
  }
  const std::string& folder = made.Path();
  const int jobs = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(settings.jobs), settings.runs));
  if (jobs <= 1) {
    return RunRange(settings.firstSeed, settings.runs, settings, folder);
  }
  std::vector<pid_t> children;
  std::uint64_t first = settings.firstSeed;
  for (int job = 0; job < jobs; ++job) {
    const std::uint64_t count =
        settings.runs / static_cast<std::uint64_t>(jobs) +
        (static_cast<std::uint64_t>(job) < settings.runs % static_cast<std::uint64_t>(jobs) ? 1 : 0);
    const std::string jobFolder = folder + "/" + std::to_string(job);
    std::filesystem::create_directory(jobFolder);
    const pid_t child = fork();
    if (child == 0) {
      const RangeReport report = RunRange(first, count, settings, jobFolder);
      std::ofstream(jobFolder + "/report") << Serialize(report);
      std::_Exit(0);
    }
    children.push_back(child);
    first += count;
  }
  RangeReport all;
  for (int job = 0; job < jobs; ++job) {
    int status = 0;
    waitpid(children[static_cast<std::size_t>(job)], &status, 0);
    std::ifstream in(folder + "/" + std::to_string(job) + "/report");
    std::stringstream text;
    text << in.rdbuf();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.str().empty()) {
      all.text += "campaign: job " + std::to_string(job) + " did not finish (see above)\n";
      ++all.violations;
      continue;
    }
    const RangeReport part = Deserialize(text.str());
    all.runs += part.runs;
    all.violations += part.violations;
    all.known += part.known;
    all.seedsWithViolations += part.seedsWithViolations;
    all.tally.Add(part.tally);
    all.text += part.text;
  }
  return all;
}

void Usage() {
  std::fprintf(stderr,
               "usage: campaign [--first-seed N] [--runs M] [--jobs J] [--repeat] [--table]\n"
               "       campaign --seed S [--verbose]\n");
}

bool Parse(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--first-seed" && hasValue) {
      settings.firstSeed = std::stoull(argv[++i]);
    } else if (arg == "--runs" && hasValue) {
      settings.runs = std::stoull(argv[++i]);
    } else if (arg == "--seed" && hasValue) {
      settings.firstSeed = std::stoull(argv[++i]);
      settings.runs = 1;
    } else if (arg == "--jobs" && hasValue) {
      settings.jobs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--verbose") {
      settings.verbose = true;
    } else if (arg == "--repeat") {
      settings.repeat = true;
    } else if (arg == "--table") {
      settings.table = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace campaign

int main(int argc, char** argv) {
  using namespace campaign;
  Settings settings;
  if (!Parse(argc, argv, settings)) {
    Usage();
    return 2;
  }
  // The program speaks English and finds no settings of the user's.
  setenv("LANGUAGE", "", 1);
  setenv("LC_ALL", "C", 1);
  setenv("RIRUD_UVARIZA_SETTINGS", "/nonexistent/rirud-uvariza.conf", 1);
  for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, NameTheSeed);

  const auto started = std::chrono::steady_clock::now();
  const RangeReport report = RunJobs(settings);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::cout << report.text;
  if (settings.table || settings.runs >= 1000) std::cout << report.tally.Table();
  if (report.known > 0) {
    std::cout << "known: " << report.known << " violations of faults being mended elsewhere\n";
  }
  std::printf("time: %.1f s\n", seconds);
  std::printf("campaign: %llu runs, %ld violations, seeds %llu..%llu\n", static_cast<unsigned long long>(report.runs),
              report.violations, static_cast<unsigned long long>(settings.firstSeed),
              static_cast<unsigned long long>(settings.firstSeed + settings.runs - 1));
  return report.violations > 0 ? 1 : 0;
}
