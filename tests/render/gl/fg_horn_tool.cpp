// Reads point pairs "ax ay az bx by bz" (one a line) from standard input
// and prints Horn's rotation matrix (row-major) and shift, full precision,
// for the numpy comparison in fg_horn_check.py.
#include <cstdio>
#include <vector>

#include "render/gl/fg_camera_fit.h"

int main() {
  std::vector<double> a, b;
  double v[6];
  while (std::scanf("%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
    a.insert(a.end(), v, v + 3);
    b.insert(b.end(), v + 3, v + 6);
  }
  double q[4], t[3], m[9];
  if (!fg_horn(a.data(), b.data(), static_cast<int>(a.size() / 3), q, t)) return 1;
  q_to_m(q, m);
  for (double x : m) std::printf("%.17g\n", x);
  for (double x : t) std::printf("%.17g\n", x);
  return 0;
}
