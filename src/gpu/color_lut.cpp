/*
 * Turns 15-bit pixels into 8-bit RGB through a table of all 32768 colours, so that a lookup costs
 * only an index. color_lut_create does the whole calculation once: either a plain bit expansion,
 * or a display model that applies a gamma curve, converts between primaries by way of XYZ, clips,
 * raises black and encodes for sRGB. The caller owns the table and releases it with
 * color_lut_destroy; the lookup also accepts a null table and then expands the bits directly.
 */
#include "gpu/color_lut.h"

#include <cmath>
#include <cstring>
#include <new>

struct ColorLut {
  // Three bytes per colour in R, G, B order, indexed by the pixel itself: red in bits 0 to 4,
  // green in 5 to 9, blue in 10 to 14.
  uint8_t rgb[32768 * 3];
  uint8_t passthrough;
};

namespace {

struct Xy {
  double x, y;
};
struct Gamut {
  Xy r, g, b, w;
};
using Mat = double[3][3];

// All four gamuts share one white point, so the adaptation step in color_lut_create runs only if
// an entry with another white is added.
constexpr Gamut kTube = {{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, {0.3127, 0.329}};
constexpr Gamut kTrinitron = {{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}, {0.3127, 0.329}};
constexpr Gamut kSrgb = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.329}};
constexpr Gamut kP3 = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, {0.3127, 0.329}};

// XYZ of a chromaticity at luminance Y = 1; c.y must not be zero.
void xyz_of(Xy c, double out[3]) {
  out[0] = c.x / c.y;
  out[1] = 1.0;
  out[2] = (1.0 - c.x - c.y) / c.y;
}

void mul(const Mat a, const Mat b, Mat out) {
  // The product is built in a temporary so that out may be one of the inputs, as in mul(adapt,
  // src, src).
  Mat t;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      t[i][j] = 0;
      for (int k = 0; k < 3; ++k) t[i][j] += a[i][k] * b[k][j];
    }
  std::memcpy(out, t, sizeof t);
}

void mul_vec(const Mat m, const double v[3], double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

// Divides the cofactors by the determinant; a determinant of 0 returns false and leaves out
// untouched.
bool invert(const Mat m, Mat out) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (det == 0) return false;
  Mat t;
  t[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  t[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  t[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  t[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  t[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  t[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  t[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  t[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  t[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  std::memcpy(out, t, sizeof t);
  return true;
}

// RGB to XYZ: columns are the primaries, scaled so that white maps to white.
void rgb_to_xyz(const Gamut& g, Mat out) {
  double r[3], gr[3], b[3], w[3];
  xyz_of(g.r, r);
  xyz_of(g.g, gr);
  xyz_of(g.b, b);
  xyz_of(g.w, w);
  Mat p = {{r[0], gr[0], b[0]}, {r[1], gr[1], b[1]}, {r[2], gr[2], b[2]}};
  Mat inv;
  invert(p, inv);
  double s[3];
  // Solves p * s = w, so that RGB (1, 1, 1) lands exactly on the white point.
  mul_vec(inv, w, s);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = p[i][j] * s[j];
}

// Bradford adaptation from one white to another.
void bradford(Xy from, Xy to, Mat out) {
  const Mat m = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
  Mat minv;
  invert(m, minv);
  double wf[3], wt[3], cf[3], ct[3];
  xyz_of(from, wf);
  xyz_of(to, wt);
  mul_vec(m, wf, cf);
  mul_vec(m, wt, ct);
  Mat d = {{ct[0] / cf[0], 0, 0}, {0, ct[1] / cf[1], 0}, {0, 0, ct[2] / cf[2]}};
  Mat t;
  mul(d, m, t);
  // Read from the right: into cone responses, scaled by the ratio of the whites, then back to XYZ.
  mul(minv, t, out);
}

double srgb_encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

uint8_t to_byte(double v) {
  if (v < 0) return 0;
  if (v > 1) return 255;
  // Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
  return static_cast<uint8_t>(static_cast<int>(255.0 * v + 0.5));
}

}  // namespace

ColorLut* color_lut_create(const ColorLutConfig* config) {
  auto* lut = new (std::nothrow) ColorLut{};
  if (!lut) return nullptr;
  if (!config || config->model == 0) {
    lut->passthrough = 1;
    for (uint32_t i = 0; i < 32768; ++i)
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = (i >> (5 * c)) & 31;
        // Repeating the top bits fills the full range: 31 becomes 248 | 7 = 255, and 16 becomes
        // 128 | 4 = 132.
        lut->rgb[i * 3 + c] = static_cast<uint8_t>(v << 3 | v >> 2);
      }
    return lut;
  }
  const double s = config->strength;
  double gamma, gain, lift;
  const Gamut* source = &kTube;
  switch (config->model) {
    case 1:
      // Strength 0.5 gives 2.4 + 0.2 = 2.6; values outside 0 to 1 are held at the ends.
      gamma = s < 0 ? 2.4 : s > 1 ? 2.8 : 2.4 + 0.4 * s;
      gain = 0.92;
      lift = 0.004;
      break;
    case 2:
      gamma = s < 0 ? 2.5 : s > 1 ? 2.8 : 2.4 + 0.4 * s;
      gain = 0.9;
      lift = 0.012;
      break;
    // Strength has no effect on this model.
    default:
      gamma = 2.35;
      gain = 0.95;
      lift = 0.002;
      source = &kTrinitron;
      break;
  }
  const Gamut& target = config->target == 1 ? kP3 : kSrgb;
  Mat src, dst, dst_inv, conv;
  rgb_to_xyz(*source, src);
  rgb_to_xyz(target, dst);
  invert(dst, dst_inv);
  if (source->w.x != target.w.x || source->w.y != target.w.y) {
    Mat adapt;
    bradford(source->w, target.w, adapt);
    mul(adapt, src, src);
  }
  mul(dst_inv, src, conv);
  double level[32];
  // Only 32 input levels exist, so the costly power is taken once for each. Full level 31 yields
  // the gain itself.
  for (int c = 0; c < 32; ++c) level[c] = std::fmin(1.0, std::pow(c / 31.0, gamma) * gain);
  for (uint32_t i = 0; i < 32768; ++i) {
    const double in[3] = {level[i & 31], level[(i >> 5) & 31], level[(i >> 10) & 31]};
    double out[3];
    mul_vec(conv, in, out);
    for (int c = 0; c < 3; ++c) {
      // Colours outside the target gamut come out below 0 or above 1 and are clipped per channel.
      double v = std::fmin(1.0, std::fmax(0.0, out[c]));
      // Raises black while leaving 1 at 1. With a lift of 0.002, black encodes to 12.92 * 0.002 =
      // 0.02584, which is byte 7.
      v = lift + (1.0 - lift) * v;
      lut->rgb[i * 3 + c] = to_byte(srgb_encode(v));
    }
  }
  return lut;
}

void color_lut_destroy(ColorLut* lut) { delete lut; }

int color_lut_is_passthrough(const ColorLut* lut) { return lut ? lut->passthrough : 0; }

void color_lut_map555(const ColorLut* lut, uint16_t pixel, uint8_t* r, uint8_t* g, uint8_t* b) {
  if (!lut) {
    // No table: the plain 5-to-8-bit expansion.
    const auto expand = [](uint32_t v) { return static_cast<uint8_t>(v << 3 | v >> 2); };
    *r = expand(pixel & 31);
    *g = expand((pixel >> 5) & 31);
    *b = expand((pixel >> 10) & 31);
    return;
  }
  // Bit 15 is not part of the colour; masking it keeps the index inside the table.
  const uint32_t i = (pixel & 0x7FFFu) * 3;
  *r = lut->rgb[i];
  *g = lut->rgb[i + 1];
  *b = lut->rgb[i + 2];
}

// A name's position is the model number color_lut_create switches on, so the order matters. The
// match is exact, case included, and an unknown name leaves *out_model unchanged.
int screen_kind_from_name(const char* name, int32_t* out_model) {
  if (!name || !out_model) return 0;
  static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
  for (int32_t i = 0; i < 4; ++i)
    if (std::strcmp(name, kNames[i]) == 0) {
      *out_model = i;
      return 1;
    }
  return 0;
}
