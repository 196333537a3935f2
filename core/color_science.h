// Colour science shared by the quality measure and the converter: the sRGB transfer curve, CIELAB
// (D65) from linear-light sRGB, and the CIEDE2000 difference, all in double precision.
#pragma once

#include <array>

namespace pixmill {

struct TLab {
  double L = 0, A = 0, B = 0;
};

double SrgbToLinear(double encoded01);
double LinearToSrgb(double linear01);
// SrgbToLinear(i / 255) for the 256 byte values.
const std::array<double, 256>& SrgbByteToLinear();

// Linear-light sRGB (D65) to CIELAB with the D65 white.
TLab LinearRgbToLab(double r, double g, double b);

// CIEDE2000 colour difference with kL = kC = kH = 1.
double Ciede2000(const TLab& x, const TLab& y);

// The same difference (to about 1e-12) with the hue trigonometry worked from the hue vectors, for hot loops:
// the hue difference from their chord, the mean hue from their bisector and its multiples by the angle-sum
// formulas. Only the rotation term near blue needs the mean hue as an angle.
double FastCiede2000(const TLab& x, const TLab& y);

}  // namespace pixmill
