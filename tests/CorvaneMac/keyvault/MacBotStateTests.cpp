// The router bot state file and the older per-bot thread files.
#include "Bots/MacBotState.h"
#include "Platform/AtomicFile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Each test gets its own QTemporaryDir, which is deleted with the fixture, so files never carry
// over between tests.
class MacBotFilesTest : public ::testing::Test {
protected:
  std::filesystem::path path(const std::string &name) const {
    return std::filesystem::path(scratch.path().toStdString()) / name;
  }
  // The parent folders are created first, so nested paths such as "folder/mac-bots.json" and
  // "threads/a.json" can be written.
  static void write(const std::filesystem::path &file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    writeFileAtomically(file, text);
  }
  // A missing file reads as "<missing>", so a file's absence can be compared like any other
  // contents.
  static std::string read(const std::filesystem::path &file) { return readFileIfExists(file).value_or("<missing>"); }

  QTemporaryDir scratch;
};

TEST_F(MacBotFilesTest, StateFileReadsOrFallsBackToTheDefault) {
  const MacBotStateStore store(path("mac-bots.json"));
  struct Case {
    const char *name;
    std::optional<std::string_view> file;
    MacBotState expected;
  };
  // A file that is missing, lacks disabledSteps, has a member of the wrong type or is not JSON
  // loads as the default state. Null conversations and links become nullopt, and unknown members
  // are ignored. A repeated step appears once, in sorted order: "groq","free","groq" becomes
  // {"free","groq"}.
  const Case cases[] = {
      {"missing", std::nullopt, {}},
      {"no disabledSteps", R"({"activeBotID":"bot.groq"})", {}},
      {"wrong type", R"({"activeBotID":5,"disabledSteps":{}})", {}},
      {"not JSON", "{", {}},
      {"null conversations, unknown member",
       R"({"activeBotID":"bot.groq","disabledSteps":{},"conversations":null,"links":null,"theme":"x"})",
       {"bot.groq", {}, std::nullopt, std::nullopt}},
      {"repeated step", R"({"activeBotID":"auto","disabledSteps":{"auto":["groq","free","groq"]}})",
       {"auto", {{"auto", {"free", "groq"}}}, std::nullopt, std::nullopt}},
      {"everything",
       R"({"links":{"c1":"c2","c2":"c1"},"activeBotID":"plan.claude","disabledSteps":{},"conversations":{"auto":"c1"}})",
       {"plan.claude", {}, std::map<std::string, std::string>{{"auto", "c1"}},
        std::map<std::string, std::string>{{"c1", "c2"}, {"c2", "c1"}}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed before each case, so a case with no file never sees the previous case's
    // file.
    std::filesystem::remove(store.url());
    if (c.file) write(store.url(), *c.file);
    EXPECT_EQ(store.load(), c.expected);
    EXPECT_EQ(read(store.url()), c.file ? std::string(*c.file) : "<missing>") << "reading changed the file";
  }
}

TEST_F(MacBotFilesTest, StateFileWritesCompactlyAndKeepsAnUnusableFileAside) {
  const MacBotStateStore store(path("folder/mac-bots.json"));
  MacBotState state{"bot.openai", {{"bot.openai", {"groq", "free"}}, {"auto", {}}}, std::nullopt, std::nullopt};
  store.save(state);
  // Saved output has no whitespace and sorted keys, and steps are written sorted: {"groq","free"}
  // becomes ["free","groq"].
  EXPECT_EQ(read(store.url()), R"({"activeBotID":"bot.openai","disabledSteps":{"auto":[],"bot.openai":["free","groq"]}})");
  EXPECT_EQ(store.load(), state);

  state.conversations = std::map<std::string, std::string>{{"auto", "C1"}};
  state.links = std::map<std::string, std::string>{{"C1", "C2"}, {"C2", "C1"}};
  store.save(state);
  EXPECT_EQ(store.load(), state);

  const std::filesystem::path aside = path("folder/mac-bots.json.bad");
  // A file without disabledSteps is unusable. It loads as the default, and the next save moves it
  // to ".bad" before writing.
  write(store.url(), R"({"activeBotID":"x"})");
  EXPECT_EQ(store.load(), MacBotState{});
  store.save(state);
  EXPECT_EQ(read(aside), R"({"activeBotID":"x"})");
  EXPECT_EQ(store.load(), state);
  store.save(MacBotState{});
  EXPECT_EQ(read(aside), R"({"activeBotID":"x"})") << "a usable file is overwritten, not moved aside";

  // A save that cannot write reports nothing.
  write(path("blocker"), "file");
  MacBotStateStore(path("blocker/mac-bots.json")).save(state);
}

TEST_F(MacBotFilesTest, ThreadFilesLoadStrictlyInNameOrder) {
  const MacThreadStore store(path("threads"));
  EXPECT_TRUE(store.loadAllStrict().empty());
  store.clearAll(); // a missing folder: nothing happens

  write(path("threads/a.json"), R"([{"isUser":true,"text":"hi","failed":false},)"
                                R"({"isUser":false,"text":"yo","receiptID":"rcpt_1","failed":true},)"
                                R"({"isUser":false,"text":"x","receiptID":null,"failed":false}])");
  // "B.json" sorts before "a.json" because uppercase letters sort first. notes.txt and c.JSON are
  // skipped, since only a lowercase ".json" suffix counts.
  write(path("threads/B.json"), "[]");
  write(path("threads/notes.txt"), "not a thread");
  write(path("threads/c.JSON"), "not a thread either");
  const auto threads = store.loadAllStrict();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0], (MacLegacyThread{"B", {}}));
  EXPECT_EQ(threads[1].botID, "a");
  EXPECT_EQ(threads[1].turns, (std::vector<MacPersistedTurn>{{true, "hi", std::nullopt, false},
                                                             {false, "yo", "rcpt_1", true},
                                                             {false, "x", std::nullopt, false}}));

  // A turn without "failed" makes the whole strict load throw, naming the file.
  write(path("threads/x.json"), R"([{"isUser":true,"text":"no failed member"}])");
  try {
    store.loadAllStrict();
    ADD_FAILURE() << "expected an unreadable file";
  } catch (const MacLegacyThreadError &error) {
    EXPECT_EQ(error, MacLegacyThreadError::unreadable("x.json"));
  }

  store.clearAll();
  EXPECT_FALSE(std::filesystem::exists(store.directory()));

  // A file where the folder should be makes the strict load throw filesystem_error, unlike a
  // missing folder, which loads as empty.
  write(path("threads"), "a file where the folder should be");
  EXPECT_THROW(store.loadAllStrict(), std::filesystem::filesystem_error);
}

} // namespace
} // namespace corvane
