// The software rasteriser's triangle walk, so a pixel of a VRAM block takes
// the software raster's value: the vertices sorted by y, the long and short
// edges' integer x on the row (rounded up), the rows' float interpolation
// parameters, and the span from the left to the right edge. Every float step
// is kept as written (precise: no fused multiply-add).

int ceil_div(int a, int b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

struct SwRow {
  int top, mid, bot;
  int xl, xr;
  bool lower, long_left;
  float t_long, t_short;
};

// The walk of triangle p at row y; false for a triangle of no height.
bool sw_row(ivec2 p[3], int y, out SwRow r) {
  int i0 = 0, i1 = 1, i2 = 2, t;
  if (p[i1].y < p[i0].y) { t = i0; i0 = i1; i1 = t; }
  if (p[i2].y < p[i1].y) { t = i1; i1 = i2; i2 = t; }
  if (p[i1].y < p[i0].y) { t = i0; i0 = i1; i1 = t; }
  r.top = i0;
  r.mid = i1;
  r.bot = i2;
  ivec2 a = p[i0], m = p[i1], b = p[i2];
  r.xl = r.xr = 0;
  r.lower = false;
  r.long_left = true;
  r.t_long = r.t_short = 0.0;
  if (a.y == b.y) return false;
  int x_long = a.x + ceil_div((b.x - a.x) * (y - a.y), b.y - a.y);
  r.lower = y >= m.y;
  int x_short;
  if (r.lower)
    x_short = m.x + (b.y > m.y ? ceil_div((b.x - m.x) * (y - m.y), b.y - m.y) : 0);
  else
    x_short = a.x + (m.y > a.y ? ceil_div((m.x - a.x) * (y - a.y), m.y - a.y) : 0);
  r.xl = min(x_long, x_short);
  r.xr = max(x_long, x_short);
  r.long_left = x_long <= x_short;
  precise float tl = float(y - a.y) / float(b.y - a.y);
  r.t_long = tl;
  precise float ts;
  if (!r.lower) {
    int d = m.y - a.y;
    ts = float(y - a.y) / float(d != 0 ? d : 1);
  } else {
    ts = float(y - m.y) / float(b.y - m.y);
  }
  r.t_short = ts;
  return true;
}

ivec3 channels15(int w) { return ivec3(w & 31, (w >> 5) & 31, (w >> 10) & 31); }

// One integer attribute (three channels) as the Gouraud raster truncates it.
ivec3 sw_int_lerp(ivec3 a, ivec3 b, float t) {
  precise vec3 d = vec3(b - a) * t;
  return a + ivec3(d);
}

// The software raster's Gouraud colour at (x, row r) from per-vertex
// channels c (0..31).
ivec3 sw_gouraud(SwRow r, ivec3 c[3], int x) {
  ivec3 e_long = sw_int_lerp(c[r.top], c[r.bot], r.t_long);
  ivec3 e_short = r.lower ? sw_int_lerp(c[r.mid], c[r.bot], r.t_short) : sw_int_lerp(c[r.top], c[r.mid], r.t_short);
  ivec3 left = r.long_left ? e_long : e_short;
  ivec3 right = r.long_left ? e_short : e_long;
  precise float q = float(x - r.xl) / float(r.xr - r.xl);
  return clamp(sw_int_lerp(left, right, q), ivec3(0), ivec3(31));
}

// A float attribute interpolated as the textured raster does: a + (b - a) t.
vec2 sw_lerp2(vec2 a, vec2 b, float t) {
  precise vec2 d = (b - a) * t;
  precise vec2 s = a + d;
  return s;
}
vec3 sw_lerp3(vec3 a, vec3 b, float t) {
  precise vec3 d = (b - a) * t;
  precise vec3 s = a + d;
  return s;
}

float sw_span_q(SwRow r, int x) {
  precise float q = float(x - r.xl) / float(r.xr != r.xl ? r.xr - r.xl : 1);
  return q;
}
