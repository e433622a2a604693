#pragma once

// The two type families and the face that serves each weight. Registering the font files and
// making font values belong to the application, which has a font system; this part only names
// things.

#include <string>
#include <string_view>

namespace corvane::CVFont {

inline constexpr std::string_view sansFamily = "Plus Jakarta Sans";
inline constexpr std::string_view monoFamily = "JetBrains Mono";

/// The named weights, lightest first.
enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

/// The named weight of an OpenType weight class (100 thin … 900 black); a number that is none of
/// the nine names reads as regular.
Weight weightFromClass(int weightClass);

/// The PostScript name of the face of `family` that serves `weight`: the family without spaces and
/// "-Bold", "-SemiBold", "-Medium" or "-Regular". The mono family has no bold face and serves
/// bold, heavy and black with its semibold one.
std::string face(std::string_view family, Weight weight);

/// The weight class (400, 500, 600 or 700) of the face that `face` names.
int faceWeightClass(std::string_view family, Weight weight);

} // namespace corvane::CVFont
