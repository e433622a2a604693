// The plan profile file: what round-trips, what is never written, and what a damaged file reads
// as (and where it is kept).

#include "../../CorvaneMacCore/AgentTestSupport.h"

#include "Plans/MacPlanProfileStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// With no file, load returns an empty list. Save is handed three profiles but writes only the two
// that have a folder, and load returns them in the order they were given.
TEST(PlanProfileStore, SavesExtraProfilesOnlyAndReadsThemBackInOrder) {
  test::PrivateStorage storage;
  const fs::path folder = storage.root() / "Corvane";
  MacPlanProfileStore store(folder);
  EXPECT_EQ(store.url(), folder / "mac-plan-profiles.json");
  EXPECT_TRUE(store.load().empty()) << "no file";

  const MacPlanProfile personal{"claude.default", MacPlan::claude, "Personal", std::nullopt};
  const MacPlanProfile work{"claude.work", MacPlan::claude, "Work", "~/claude-work"};
  // The quoted label and the folder with a space check that the JSON escaping survives a save and
  // a load.
  const MacPlanProfile codex{"chatGPT.side", MacPlan::chatGPT, "Side \"project\"", "/srv/codex home"};
  store.save({personal, work, codex});
  EXPECT_EQ(store.load(), (std::vector<MacPlanProfile>{work, codex}));
  // The file holds a single line of JSON, and "Personal", the profile with no folder, is absent
  // from it.
  const std::string text = test::readFile(store.url());
  EXPECT_EQ(text.find('\n'), std::string::npos) << "compact JSON";
  EXPECT_EQ(text.find("Personal"), std::string::npos) << "default profiles are never written";

  // An entry without a folder is read and dropped; the others stay.
  test::writeFile(store.url(), R"([{"id":"a","plan":"gemini","label":"A"},{"id":"b","plan":"gemini","label":"B","configDir":"/b"}])");
  // Entry "a" has no configDir, so it is skipped on its own. The file still parses, so nothing is
  // moved to the .bad copy.
  EXPECT_EQ(store.load(), (std::vector<MacPlanProfile>{{"b", MacPlan::gemini, "B", "/b"}}));
  EXPECT_FALSE(fs::exists(folder / "mac-plan-profiles.json.bad")) << "a readable file is not damaged";
}

TEST(PlanProfileStore, DamagedFileReadsAsNoneAndIsKeptAsideBeforeTheNextSave) {
  // The lowercase "chatgpt" is not a known plan name, so an exact spelling is needed. The other
  // cases fail as a whole: an empty file, an object where an array belongs, and a number in the
  // label.
  const std::vector<std::pair<const char *, std::string>> cases = {
      {"unknown plan", R"([{"id":"x","plan":"chatgpt","label":"X","configDir":"/x"}])"},
      {"empty file", ""},
      {"an object", R"({"id":"x","plan":"claude","label":"X","configDir":"/x"})"},
      {"a member of the wrong type", R"([{"id":"x","plan":"claude","label":7,"configDir":"/x"}])"},
  };
  for (const auto &[name, bytes] : cases) {
    // Each case gets a fresh storage folder, so a .bad copy left by an earlier case cannot satisfy
    // the check below.
    test::PrivateStorage storage;
    MacPlanProfileStore store(storage.root());
    test::writeFile(store.url(), bytes);
    EXPECT_TRUE(store.load().empty()) << name;
    // A failed load reads as no profiles and leaves the damaged bytes where they are.
    EXPECT_EQ(test::readFile(store.url()), bytes) << name << ": loading changes nothing";

    const MacPlanProfile work{"claude.work", MacPlan::claude, "Work", "/w"};
    store.save({work});
    // Only the next save moves the damaged bytes aside, byte for byte, under the ".bad" name next
    // to the file. The new list is then written and reads back.
    EXPECT_EQ(test::readFile(storage.root() / "mac-plan-profiles.json.bad"), bytes) << name;
    EXPECT_EQ(store.load(), std::vector<MacPlanProfile>{work}) << name;
  }
}

} // namespace
} // namespace corvane
