#include "Design/CVFont.h"

#include <algorithm>

namespace corvane::CVFont {

namespace {

std::string withoutSpaces(std::string_view family) {
  std::string name(family);
  std::erase(name, ' ');
  return name;
}

struct FaceSuffix {
  std::string_view suffix;
  int weightClass;
};

FaceSuffix suffixFor(std::string_view spacelessFamily, Weight weight) {
  switch (weight) {
  case Weight::bold:
  case Weight::heavy:
  case Weight::black:
    if (spacelessFamily == "JetBrainsMono") return {"-SemiBold", 600};
    return {"-Bold", 700};
  case Weight::semibold: return {"-SemiBold", 600};
  case Weight::medium: return {"-Medium", 500};
  default: return {"-Regular", 400};
  }
}

} // namespace

Weight weightFromClass(int weightClass) {
  switch (weightClass) {
  case 100: return Weight::thin;
  case 200: return Weight::ultraLight;
  case 300: return Weight::light;
  case 500: return Weight::medium;
  case 600: return Weight::semibold;
  case 700: return Weight::bold;
  case 800: return Weight::heavy;
  case 900: return Weight::black;
  default: return Weight::regular;
  }
}

std::string face(std::string_view family, Weight weight) {
  std::string name = withoutSpaces(family);
  name += suffixFor(name, weight).suffix;
  return name;
}

int faceWeightClass(std::string_view family, Weight weight) {
  return suffixFor(withoutSpaces(family), weight).weightClass;
}

} // namespace corvane::CVFont
