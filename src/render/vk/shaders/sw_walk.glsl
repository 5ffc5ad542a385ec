// The software rasteriser's triangle walk, so a pixel of a VRAM block takes
// the software raster's value: the vertices sorted by y (in the vertex
// shader, once per triangle), the long and short edges' integer x on the row
// (rounded up), the rows' float interpolation parameters, and the span from
// the left to the right edge. Every float step is kept as written (precise:
// no fused multiply-add). Divisions are float divisions: every quotient of
// the walk is exact or at least 1/2048 away from an integer, far beyond a
// float's rounding here.

// The order in which the raster takes three vertices from the top: indices
// of the top, middle and bottom vertex.
ivec3 sw_order(ivec2 p0, ivec2 p1, ivec2 p2) {
  int y[3] = int[3](p0.y, p1.y, p2.y);
  int i0 = 0, i1 = 1, i2 = 2, t;
  if (y[i1] < y[i0]) { t = i0; i0 = i1; i1 = t; }
  if (y[i2] < y[i1]) { t = i1; i1 = i2; i2 = t; }
  if (y[i1] < y[i0]) { t = i0; i0 = i1; i1 = t; }
  return ivec3(i0, i1, i2);
}

struct SwRow {
  int xl, xr;
  bool lower, long_left;
  float t_long, t_short;
};

int sw_edge(int x, int dx, int k, int dy) { return x + int(ceil(float(dx * k) / float(dy))); }

// The walk of the sorted triangle (a, m, b) at row y; false when the
// triangle has no height.
bool sw_row(ivec2 a, ivec2 m, ivec2 b, int y, out SwRow r) {
  r.xl = r.xr = 0;
  r.lower = false;
  r.long_left = true;
  r.t_long = r.t_short = 0.0;
  if (a.y == b.y) return false;
  int x_long = sw_edge(a.x, b.x - a.x, y - a.y, b.y - a.y);
  r.lower = y >= m.y;
  int x_short;
  if (r.lower)
    x_short = b.y > m.y ? sw_edge(m.x, b.x - m.x, y - m.y, b.y - m.y) : m.x;
  else
    x_short = m.y > a.y ? sw_edge(a.x, m.x - a.x, y - a.y, m.y - a.y) : a.x;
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

// The software raster's Gouraud colour at (x, row r) from the sorted
// vertices' channels (0..31).
ivec3 sw_gouraud(SwRow r, ivec3 ct, ivec3 cm, ivec3 cb, int x) {
  ivec3 e_long = sw_int_lerp(ct, cb, r.t_long);
  ivec3 e_short = r.lower ? sw_int_lerp(cm, cb, r.t_short) : sw_int_lerp(ct, cm, r.t_short);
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
