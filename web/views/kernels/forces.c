// The Constellation's force step in WebAssembly: the same arithmetic as graph.ts, operation for
// operation and in the same order, so every bit of the result is the same. Only the grouping of
// independent work differs: two rows (or two nodes) share one f64x2 lane pair, where division
// and square root are exact per lane. Velocities are single precision: every add to one is
// rounded to float before the next, as a Float32Array store does.
//
// Built with clang --target=wasm32 -msimd128 -ffp-contract=off (no fused multiply-add).
#include <wasm_simd128.h>

typedef double f64;
typedef float f32;

#define EXPORT(name) __attribute__((export_name(name)))

extern unsigned char __heap_base;

/** Where the caller may lay out its arrays. */
EXPORT("heap_base") unsigned heap_base(void) { return (unsigned)&__heap_base; }

static const f64 MAX_PUSH = 220.0;

static inline f64 r32(f64 v) { return (f64)(f32)v; }
static inline v128_t r32x2(v128_t v) { return wasm_f64x2_promote_low_f32x4(wasm_f32x4_demote_f64x2_zero(v)); }
static inline v128_t pair(f64 a, f64 b) { return wasm_f64x2_make(a, b); }
static inline f64 lo(v128_t v) { return wasm_f64x2_extract_lane(v, 0); }
static inline f64 hi(v128_t v) { return wasm_f64x2_extract_lane(v, 1); }

// Math.min(q, MAX_PUSH): a NaN stays NaN.
static inline f64 cap(f64 q) { return q > MAX_PUSH ? MAX_PUSH : q; }

/** The push of a pair (dx, dy) apart: (dx / d) * f into *fx, (dy / d) * f into *fy. */
static inline void push(f64 dx, f64 dy, f64 rep, f64* fx, f64* fy) {
  f64 d2 = dx * dx + dy * dy + 0.01;
  f64 d = __builtin_sqrt(d2);
  f64 f = cap(rep / d2);
  *fx = (dx / d) * f;
  *fy = (dy / d) * f;
}

static inline void push2(v128_t dx, v128_t dy, v128_t rep, v128_t* fx, v128_t* fy) {
  v128_t d2 = wasm_f64x2_add(wasm_f64x2_add(wasm_f64x2_mul(dx, dx), wasm_f64x2_mul(dy, dy)), wasm_f64x2_splat(0.01));
  v128_t d = wasm_f64x2_sqrt(d2);
  // pmin(q, c) is c < q ? c : q, so a NaN stays NaN as in cap().
  v128_t f = wasm_f64x2_pmin(wasm_f64x2_div(rep, d2), wasm_f64x2_splat(MAX_PUSH));
  *fx = wasm_f64x2_mul(wasm_f64x2_div(dx, d), f);
  *fy = wasm_f64x2_mul(wasm_f64x2_div(dy, d), f);
}

/** V[j] and V[j + 1] minus row a's pushes (lane 0 of p0, p1), then minus row b's (lane 1). */
static inline void columns(f32* V, int j, v128_t p0, v128_t p1) {
  v128_t c = wasm_f64x2_promote_low_f32x4(wasm_v128_load64_zero(&V[j]));
  c = r32x2(wasm_f64x2_sub(c, wasm_i64x2_shuffle(p0, p1, 0, 2)));
  c = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_sub(c, wasm_i64x2_shuffle(p0, p1, 1, 3)));
  wasm_v128_store64_lane(&V[j], c, 0);
}

/**
 * Repulsion over every pair, as the serial pass: for i ascending, for j > i, VX[i] += fx and
 * VX[j] -= fx. Rows go two at a time: the pair inside the two rows first, then both rows against
 * each later column, the lower row's subtraction from a column before the higher row's.
 */
EXPORT("repel_all")
void repel_all(const f64* X, const f64* Y, f32* VX, f32* VY, int n, f64 rep, f64* CX, f64* CY) {
  const v128_t R = wasm_f64x2_splat(rep);
  for (int a = 0; a + 1 < n; a += 2) {
    const int b = a + 1;
    f64 fx, fy;
    push(X[a] - X[b], Y[a] - Y[b], rep, &fx, &fy);
    const f64 ax = r32((f64)VX[a] + fx), ay = r32((f64)VY[a] + fy);
    VX[b] = (f32)((f64)VX[b] - fx);
    VY[b] = (f32)((f64)VY[b] - fy);
    v128_t vx = pair(ax, VX[b]), vy = pair(ay, VY[b]);
    const v128_t xi = pair(X[a], X[b]), yi = pair(Y[a], Y[b]);
    // The pushes on the later columns wait in CX/CY: the loop that works them out stays short.
    for (int j = b + 1; j < n; j++) {
      v128_t px, py;
      push2(wasm_f64x2_sub(xi, wasm_f64x2_splat(X[j])), wasm_f64x2_sub(yi, wasm_f64x2_splat(Y[j])), R, &px, &py);
      vx = r32x2(wasm_f64x2_add(vx, px));
      vy = r32x2(wasm_f64x2_add(vy, py));
      wasm_v128_store(&CX[2 * j], px);
      wasm_v128_store(&CY[2 * j], py);
    }
    int j = b + 1;
    for (; j + 1 < n; j += 2) {
      columns(VX, j, wasm_v128_load(&CX[2 * j]), wasm_v128_load(&CX[2 * j + 2]));
      columns(VY, j, wasm_v128_load(&CY[2 * j]), wasm_v128_load(&CY[2 * j + 2]));
    }
    if (j < n) {
      VX[j] = (f32)((f64)(f32)((f64)VX[j] - CX[2 * j]) - CX[2 * j + 1]);
      VY[j] = (f32)((f64)(f32)((f64)VY[j] - CY[2 * j]) - CY[2 * j + 1]);
    }
    VX[a] = (f32)lo(vx);
    VX[b] = (f32)hi(vx);
    VY[a] = (f32)lo(vy);
    VY[b] = (f32)hi(vy);
  }
  // An odd last row has no later column.
}

/**
 * The repulsion for nodes from..to-1 alone (VX[k - from] is node k's velocity): each node's
 * fold as the serial pass leaves it, first minus the push from every lower node, then plus the
 * push to every higher one. Nodes go two at a time, one per lane.
 */
EXPORT("repel_range")
void repel_range(const f64* X, const f64* Y, f32* VX, f32* VY, int n, int from, int to, f64 rep) {
  const v128_t R = wasm_f64x2_splat(rep);
  int k = from;
  for (; k + 1 < to; k += 2) {
    const int s = k - from;
    const v128_t xk = pair(X[k], X[k + 1]), yk = pair(Y[k], Y[k + 1]);
    v128_t vx = pair(VX[s], VX[s + 1]), vy = pair(VY[s], VY[s + 1]);
    for (int i = 0; i < k; i++) {
      v128_t px, py;
      push2(wasm_f64x2_sub(wasm_f64x2_splat(X[i]), xk), wasm_f64x2_sub(wasm_f64x2_splat(Y[i]), yk), R, &px, &py);
      vx = r32x2(wasm_f64x2_sub(vx, px));
      vy = r32x2(wasm_f64x2_sub(vy, py));
    }
    // The pair of the two: the higher one's last subtraction, the lower one's first addition.
    f64 fx, fy;
    push(X[k] - X[k + 1], Y[k] - Y[k + 1], rep, &fx, &fy);
    vx = pair(r32(lo(vx) + fx), r32(hi(vx) - fx));
    vy = pair(r32(lo(vy) + fy), r32(hi(vy) - fy));
    for (int j = k + 2; j < n; j++) {
      v128_t px, py;
      push2(wasm_f64x2_sub(xk, wasm_f64x2_splat(X[j])), wasm_f64x2_sub(yk, wasm_f64x2_splat(Y[j])), R, &px, &py);
      vx = r32x2(wasm_f64x2_add(vx, px));
      vy = r32x2(wasm_f64x2_add(vy, py));
    }
    VX[s] = (f32)lo(vx);
    VX[s + 1] = (f32)hi(vx);
    VY[s] = (f32)lo(vy);
    VY[s + 1] = (f32)hi(vy);
  }
  if (k < to) {
    const int s = k - from;
    f64 vx = VX[s], vy = VY[s], fx, fy;
    for (int i = 0; i < k; i++) {
      push(X[i] - X[k], Y[i] - Y[k], rep, &fx, &fy);
      vx = r32(vx - fx);
      vy = r32(vy - fy);
    }
    for (int j = k + 1; j < n; j++) {
      push(X[k] - X[j], Y[k] - Y[j], rep, &fx, &fy);
      vx = r32(vx + fx);
      vy = r32(vy + fy);
    }
    VX[s] = (f32)vx;
    VY[s] = (f32)vy;
  }
}

/** Link springs; E holds the links' two ends, a then b. */
EXPORT("link_springs")
void link_springs(const int* E, int m, const f64* X, const f64* Y, f32* VX, f32* VY, f64 springK, f64 springLength) {
  for (int e = 0; e < m; e++) {
    const int a = E[2 * e], b = E[2 * e + 1];
    const f64 dx = X[b] - X[a];
    const f64 dy = Y[b] - Y[a];
    const f64 d = __builtin_sqrt(dx * dx + dy * dy) + 0.01;
    const f64 f = springK * (d - springLength);
    VX[a] = (f32)((f64)VX[a] + (dx / d) * f);
    VY[a] = (f32)((f64)VY[a] + (dy / d) * f);
    VX[b] = (f32)((f64)VX[b] - (dx / d) * f);
    VY[b] = (f32)((f64)VY[b] - (dy / d) * f);
  }
}

/**
 * The tag springs' pushes of pairs p0..p0+m-1 into T, x and y side by side per pair: they depend
 * on the positions alone, so they are worked out two pairs at a time, ahead of the fold.
 */
EXPORT("tag_terms")
void tag_terms(const int* I, const int* J, const f64* S, int p0, int m, const f64* X, const f64* Y, f64* T, f64 tagK, f64 rest) {
  const v128_t K = wasm_f64x2_splat(tagK), REST = wasm_f64x2_splat(rest), EPS = wasm_f64x2_splat(0.01);
  int q = 0;
  for (; q + 1 < m; q += 2) {
    const int p = p0 + q;
    const int i0 = I[p], j0 = J[p], i1 = I[p + 1], j1 = J[p + 1];
    const v128_t dx = wasm_f64x2_sub(pair(X[j0], X[j1]), pair(X[i0], X[i1]));
    const v128_t dy = wasm_f64x2_sub(pair(Y[j0], Y[j1]), pair(Y[i0], Y[i1]));
    const v128_t d = wasm_f64x2_add(wasm_f64x2_sqrt(wasm_f64x2_add(wasm_f64x2_mul(dx, dx), wasm_f64x2_mul(dy, dy))), EPS);
    const v128_t f = wasm_f64x2_mul(wasm_f64x2_mul(K, wasm_v128_load(&S[p])), wasm_f64x2_sub(d, REST));
    const v128_t tx = wasm_f64x2_mul(wasm_f64x2_div(dx, d), f);
    const v128_t ty = wasm_f64x2_mul(wasm_f64x2_div(dy, d), f);
    wasm_v128_store(&T[2 * q], wasm_i64x2_shuffle(tx, ty, 0, 2));
    wasm_v128_store(&T[2 * q + 2], wasm_i64x2_shuffle(tx, ty, 1, 3));
  }
  if (q < m) {
    const int p = p0 + q;
    const f64 dx = X[J[p]] - X[I[p]];
    const f64 dy = Y[J[p]] - Y[I[p]];
    const f64 d = __builtin_sqrt(dx * dx + dy * dy) + 0.01;
    const f64 f = tagK * S[p] * (d - rest);
    T[2 * q] = (dx / d) * f;
    T[2 * q + 1] = (dy / d) * f;
  }
}

/**
 * The pushes of pairs p0..p0+m-1 (in T) into the velocities, in pair order: VX[i] += tx,
 * VX[j] -= tx. A node's velocity stays in a register while its pairs follow one another.
 */
EXPORT("tag_fold")
void tag_fold(const int* I, const int* J, int p0, int m, f32* VX, f32* VY, const f64* T) {
  int held = -1;
  v128_t h = wasm_f64x2_splat(0);
  for (int q = 0; q < m; q++) {
    const int i = I[p0 + q], j = J[p0 + q];
    if (i != held || j == held) {
      if (held >= 0) {
        VX[held] = (f32)lo(h);
        VY[held] = (f32)hi(h);
      }
      held = i;
      h = pair(VX[i], VY[i]);
    }
    // x and y side by side: one rounding chain, full-width conversions.
    const v128_t t = wasm_v128_load(&T[2 * q]);
    h = r32x2(wasm_f64x2_add(h, t));
    if (j == i) {
      // A pair of a node with itself: its second change reads the first.
      VX[i] = (f32)lo(h);
      VY[i] = (f32)hi(h);
      held = -1;
    }
    const v128_t c = wasm_f32x4_demote_f64x2_zero(wasm_f64x2_sub(pair(VX[j], VY[j]), t));
    wasm_v128_store32_lane(&VX[j], c, 0);
    wasm_v128_store32_lane(&VY[j], c, 1);
  }
  if (held >= 0) {
    VX[held] = (f32)lo(h);
    VY[held] = (f32)hi(h);
  }
}

enum { CHUNK = 256 };
static f64 CHUNK_TERMS[2 * CHUNK];

/** Tag springs over the affinity pairs (I[p], J[p]) of strength S[p], a chunk at a time. */
EXPORT("tag_springs")
void tag_springs(const int* I, const int* J, const f64* S, int count, const f64* X, const f64* Y, f32* VX, f32* VY, f64 tagK, f64 rest) {
  for (int p0 = 0; p0 < count; p0 += CHUNK) {
    const int m = count - p0 < CHUNK ? count - p0 : CHUNK;
    tag_terms(I, J, S, p0, m, X, Y, CHUNK_TERMS, tagK, rest);
    tag_fold(I, J, p0, m, VX, VY, CHUNK_TERMS);
  }
}

/** The order of the node pass's parameters in its parameter block. */
enum { LOBE_CENTER_X, LOBE_RADIUS_X, LOBE_RADIUS_Y, CONTAIN_K, FISSURE_HALF_WIDTH, FISSURE_K, DAMPING, MAX_VELOCITY, NOISE };

/**
 * Per node: containment, fissure, noise, damping, speed limit, move. H holds each node's
 * hemisphere (−1 or 1); RND the random draws in the order the pass takes them (two a node when
 * there is noise).
 */
EXPORT("node_pass")
void node_pass(const f64* H, f64* X, f64* Y, f32* VX, f32* VY, int n, const f64* P, const f64* RND) {
  const f64 rx2 = P[LOBE_RADIUS_X] * P[LOBE_RADIUS_X];
  const f64 ry2 = P[LOBE_RADIUS_Y] * P[LOBE_RADIUS_Y];
  for (int k = 0; k < n; k++) {
    const f64 h = H[k];
    const f64 x = X[k];
    const f64 y = Y[k];
    const f64 ex = x - h * P[LOBE_CENTER_X];
    const f64 ey = y;
    const f64 s = (ex * ex) / rx2 + (ey * ey) / ry2;
    f64 vx = VX[k], vy = VY[k];
    if (s > 1) {
      const f64 excess = __builtin_sqrt(s) - 1;
      const f64 nx = -ex / rx2;
      const f64 ny = -ey / ry2;
      const f64 L = __builtin_sqrt(nx * nx + ny * ny) + 0.000001;
      const f64 push = excess * P[CONTAIN_K] * 60;
      vx = r32(vx + (nx / L) * push);
      vy = r32(vy + (ny / L) * push);
    }
    if (x * h < P[FISSURE_HALF_WIDTH]) vx = r32(vx + h * (P[FISSURE_HALF_WIDTH] - x * h) * P[FISSURE_K]);
    if (P[NOISE] > 0) {
      vx = r32(vx + (RND[2 * k] - 0.5) * P[NOISE]);
      vy = r32(vy + (RND[2 * k + 1] - 0.5) * P[NOISE]);
    }
    vx = r32(vx * P[DAMPING]);
    vy = r32(vy * P[DAMPING]);
    const f64 speed = __builtin_sqrt(vx * vx + vy * vy);
    if (speed > P[MAX_VELOCITY]) {
      const f64 scale = P[MAX_VELOCITY] / speed;
      vx = r32(vx * scale);
      vy = r32(vy * scale);
    }
    VX[k] = (f32)vx;
    VY[k] = (f32)vy;
    X[k] = x + vx;
    Y[k] = y + vy;
  }
}
