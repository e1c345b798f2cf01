// Every screen of the workflow names itself for scripts, and the name is the same in every
// language: whole runs on the virtual clock, once with the English table and once with the
// Chinese one.

#include <set>
#include <string>
#include <vector>

#include "tests/workflow/EveryScreen.h"

namespace workflow_test {
namespace {

class ScreenNameTest : public EveryScreenTest {
 protected:
  // The screens' names in the order they were shown (a name repeated on consecutive screens
  // once), on a journey through every screen.
  std::vector<std::string> NamesOfEveryScreen() {
    const std::size_t first = Shots().size();
    ShowEveryScreen();
    std::vector<std::string> names;
    const std::vector<Shot> shots = Shots();
    for (std::size_t i = first; i < shots.size(); ++i) {
      const std::string& name = shots[i].screen.name;
      EXPECT_FALSE(name.empty()) << "a screen without a name: " << Utf8(shots[i].screen.body);
      if (names.empty() || names.back() != name) names.push_back(name);
    }
    return names;
  }
};

TEST_F(ScreenNameTest, EveryScreenHasItsNameAndItIsTheSameInBothLanguages) {
  const std::vector<std::string> english = NamesOfEveryScreen();
  SelectTable(4008);
  const std::vector<std::string> chinese = NamesOfEveryScreen();
  EXPECT_EQ(chinese, english) << Transcript();

  const std::set<std::string> seen(english.begin(), english.end());
  const std::set<std::string> documented = {"not-found",     "no-access", "up-to-date", "offer",   "transfer",
                                            "reprogramming", "unplug",    "restarting", "connect", "initialising",
                                            "succeeded",     "failed",    "waiting"};
  EXPECT_EQ(seen, documented) << Transcript();
}

}  // namespace
}  // namespace workflow_test
