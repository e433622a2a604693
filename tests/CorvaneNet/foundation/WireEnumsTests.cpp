#include "Models/WireEnums.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(WireEnums, Placeholder) { EXPECT_EQ(rawValue(ProviderID::appleFoundation), "apple_foundation"); }
