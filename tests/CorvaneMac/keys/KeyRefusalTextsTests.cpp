// What the screens say about keys their providers refuse: the chip's reason, the Connections
// notice naming the endpoint and the status, and the picker's empty state.
#include "Workspace/MacKeyRefusal.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Builds an account with only id, provider, label and optional base URL set; every other field
// stays as a default-constructed MacAccount leaves it.
MacAccount storedAccount(std::string id, ProviderID provider, std::string label, std::string baseURL = {}) {
  MacAccount a;
  a.id = std::move(id);
  a.provider = provider;
  a.label = std::move(label);
  a.baseURL = std::move(baseURL);
  return a;
}

TEST(KeyRefusalTexts, NameTheEndpointAndTheStatus) {
  const MacAccount bench = storedAccount("acct_1", ProviderID::custom, "Workbench", "http://127.0.0.1:8000/v1");
  const MacAccount work = storedAccount("acct_2", ProviderID::openai, "Work", "https://api.openai.com/v1");
  const struct {
    MacKeyRefusal refusal;
    const char *notice;
  } cases[] = {
      {{bench, 401},
       "The endpoint http://127.0.0.1:8000/v1 refused the key \u201CWorkbench\u201D (HTTP 401 Unauthorized). Check the "
       "key, or remove it and add the right one."},
      {{work, 403},
       "OpenAI refused the key \u201CWork\u201D (HTTP 403 Forbidden). Check the key, or remove it and add the right one."},
  };
  for (const auto &c : cases) EXPECT_EQ(MacKeyRefusals::notice(c.refusal), c.notice);
  // chipReason takes only the status, so the chip's text names neither the key nor the endpoint.
  EXPECT_EQ(MacKeyRefusals::chipReason(401), "Key refused: the server answered HTTP 401 Unauthorized.");
  EXPECT_EQ(MacKeyRefusals::chipReason(403), "Key refused: the server answered HTTP 403 Forbidden.");
}

TEST(KeyRefusalTexts, ThePickersEmptyStateSaysWhichKeysWereRefused) {
  const MacAccount bench = storedAccount("acct_1", ProviderID::custom, "Workbench", "http://127.0.0.1:8000/v1");
  const MacAccount work = storedAccount("acct_2", ProviderID::openai, "Work");
  const MacAccount home = storedAccount("acct_3", ProviderID::groq, "Home");
  // With no refusals, only the search sentence shows. With one, the refused key's endpoint, label
  // and status are added. With two or more, they collapse to a count that points to Connections.
  EXPECT_EQ(MacKeyRefusals::pickerEmptyText({}), "No model matches that search.");
  EXPECT_EQ(MacKeyRefusals::pickerEmptyText({{bench, 401}}),
            "No model matches that search. The endpoint http://127.0.0.1:8000/v1 refused the key \u201CWorkbench\u201D "
            "(HTTP 401 Unauthorized), so its models are not listed.");
  EXPECT_EQ(MacKeyRefusals::pickerEmptyText({{bench, 401}, {work, 403}}),
            "No model matches that search. 2 keys were refused (see Connections), so their models are not listed.");

  // Only marks of stored accounts count, in stored order.
  const auto refused = MacKeyRefusals::of({bench, work, home}, {{"acct_3", 403}, {"acct_gone", 401}, {"acct_1", 401}});
  // "acct_gone" matches no stored account and is dropped. The two that remain follow the stored
  // order (bench, then home), not the order of the marks.
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0], (MacKeyRefusal{bench, 401}));
  EXPECT_EQ(refused[1], (MacKeyRefusal{home, 403}));
}

} // namespace
} // namespace corvane
