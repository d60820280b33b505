// Small WGSL modules that between them use every part of the supported subset, with the entry
// points each one has. Shared by the translation tests and the compile tests.
#pragma once
#include <string_view>
#include <vector>

namespace gpu::wgsl::testing {

// Holds WGSL sources as constant text, each with a name and the functions a back end can start
// from. The operators module works on integer, float and boolean expressions, values on constants,
// conversions and built-in functions, arrays on indexing and module variables, interfaces on stage
// inputs, outputs and bindings, and names on identifiers that clash with GLSL or HLSL words. The
// list is built on the first call and handed out by constant reference, so callers share one copy
// and cannot change it.
struct TestShader {
  // Differs for each module in the list and consists of lowercase letters only, so it can stand in
  // a test or file name as it is.
  std::string_view name;
  std::string_view source;
  // Names of the functions marked `@vertex` or `@fragment`, in the order they are declared. The
  // list is kept by hand beside the source: a new entry point, such as `fs_plain` in interfaces,
  // has to be added in both places. Helper functions like `integers` or `bump` do not belong here.
  std::vector<std::string_view> entry_points;
};

// The function-local static is initialized once, on the first call, and C++ makes that safe even
// when several threads call at the same time. Because the function is inline, every translation
// unit that includes the header shares the same vector. Names, sources and entry points are views
// of string literals, which live as long as the program, so a view copied out of the list remains
// valid.
inline const std::vector<TestShader>& subset_shaders() {
  // Some lines look odd on purpose. In values, `c.wzyx.rg.yx` chains three swizzles: (w, z, y, x),
  // then (w, z), then (z, w). In arrays, `bump` writes module variables, so it is called as a
  // statement or as a sole initializer and not inside a larger expression, which the parser
  // refuses. In interfaces, bindings and target locations are declared out of order and
  // `unused_tex` is read by no entry point. In names, `shadows(3.0)` sets the inner x to 6 and
  // `float` to 7, then adds `lerp(6, 7)`, which is 10, and returns 17.
  static const std::vector<TestShader> shaders = {
      {.name = "operators",
       .source = R"(
struct Out {
    @builtin(position) position: vec4f,
    @location(0) @interpolate(flat) bits: vec2u,
    @location(1) @interpolate(flat) signed_bits: i32,
    @location(2) ratio: f32,
};

fn integers(a: i32, b: i32, c: u32, d: u32) -> vec2u {
    var q = a / b;
    q += a % b;
    q -= -a * 3;
    q *= 2;
    q /= b;
    q %= 7;
    var u = c / d + c % d;
    u = (u & 0xffu) | (d ^ 3u);
    u <<= 2u;
    u >>= c;
    u++;
    q--;
    let v = vec2<i32>(a, b) / vec2<i32>(b, 2) + vec2<i32>(a) % b;
    let w = vec3u(c) << vec3u(1u, 2u, d);
    let n = ~c;
    return vec2u(u32(q) + u + w.z + n, u32(v.x) >> 1u);
}

fn floats(x: f32, y: vec3f) -> f32 {
    let r = x % 2.5 + (y % vec3f(1.5)).y;
    let s = -x * 2.0 / 3.0 - 1.0;
    return r + s;
}

@vertex
fn vs(@location(0) p: vec4f, @location(1) i: vec2i, @location(2) u: vec2u) -> Out {
    var out: Out;
    out.position = p;
    out.bits = integers(i.x, i.y, u.x, u.y);
    out.signed_bits = (i.x << 3u) >> u.y;
    out.ratio = floats(p.x, p.xyz);
    return out;
}

@fragment
fn fs(in: Out) -> @location(0) vec4f {
    let lt = vec2f(in.ratio) < vec2f(0.5, 1.0);
    let eq = in.bits == vec2u(1u, 2u);
    let ne = vec3i(in.signed_bits) != vec3i(1, 2, 3);
    var any_true = (any(lt) || all(eq)) && true;
    any_true = (any_true && !any(ne)) || (in.ratio >= 2.0);
    let not_lt = !lt;
    if any_true && not_lt.x {
        return vec4f(1.0);
    }
    return vec4f(f32(in.bits.x), f32(in.signed_bits), in.ratio, 0.0);
}
)",
       .entry_points = {"vs", "fs"}},
      {.name = "values",
       .source = R"(
const scale = 2;
const half_turn: f32 = 3.14159265;
const corners = array(vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0));

struct Pair {
    a: vec3f,
    b: u32,
};

fn pick(flag: bool, x: f32, y: vec3f, mask: vec3<bool>) -> vec3f {
    let s = select(1.0, 2.0, flag);
    let v = select(y, vec3f(x), mask);
    let w = select(vec2i(1, 2), vec2i(3), flag);
    let k = select(vec3u(1u), vec3u(2u), mask);
    return v * s + vec3f(f32(w.y) + f32(k.z));
}

fn convert(x: f32, i: i32, u: u32, b: bool) -> vec4f {
    let a = i32(x) + i32(u) + i32(b);
    let c = u32(x) + u32(i) + u32(true);
    let d = f32(i) + f32(u) + f32(b);
    let e = bool(i) || bool(x) || bool(u);
    let f = vec2<i32>(vec2f(x, -x)) + vec2i(vec2u(u));
    let g = vec3f(vec3i(i)) + vec3f(vec3<bool>(e));
    return vec4f(f32(a) + f32(c) + d + f32(f.y), g);
}

fn shapes(v: vec4f) -> vec4f {
    var p = Pair(v.xyz, 7u);
    var q: Pair;
    q.a = p.a.zyx;
    q.b = p.b * u32(scale);
    p = q;
    p.a.y = 1.0;
    let c = vec4<f32>(v.xy, v.zw) + vec4f(vec3f(1.0, 2.0, 3.0), 4.0) + vec4(v.x, v.yz, 1.0);
    let zero = vec4f();
    let splat = vec4f(0.25);
    let swz = c.wzyx.rg.yx;
    return vec4f(swz, p.a.x, f32(p.b)) + zero + splat + v.rgba;
}

fn branches(x: f32) -> f32 {
    var r = 0.0;
    if x < 0.0 {
        r = -1.0;
    } else if x < 1.0 {
        r = x * half_turn;
    } else if (x < 2.0) {
        r = 2.0;
    } else {
        {
            let inner = x / f32(scale);
            r = inner;
        }
    }
    return r;
}

fn math(v: vec3f, t: f32) -> vec3f {
    var r = abs(v) + min(v, vec3f(1.0)) + max(v, vec3f(0.0)) + clamp(v, vec3f(0.0), vec3f(1.0));
    r += floor(v) + ceil(v) + fract(v) + trunc(v) + sqrt(abs(v)) + pow(abs(v), vec3f(2.2));
    r += exp(v) + exp2(v) + log(abs(v) + 1.0) + log2(abs(v) + 1.0) + sin(v) + cos(v);
    r += step(vec3f(0.5), v) + smoothstep(vec3f(0.0), vec3f(1.0), v) + mix(v, r, t) + mix(v, r, v);
    r += vec3f(dot(v, r) + length(v) + distance(v, r) + length(t)) + normalize(v) + sign(v) + saturate(v);
    let i = abs(vec2i(-3, 4)) + min(vec2i(1), vec2i(2)) + clamp(vec2i(5), vec2i(0), vec2i(3)) + sign(vec2i(-7, 7));
    let u = abs(3u) + max(1u, 2u);
    return r + vec3f(f32(i.x + i.y) + f32(u));
}

@fragment
fn fs(@builtin(position) frag: vec4f) -> @location(0) vec4f {
    let corner = corners[u32(frag.x) % 3u];
    let v = shapes(vec4f(corner, 0.0, 1.0)) + convert(frag.x, i32(frag.y), u32(frag.y), frag.x > 1.0);
    let p = pick(frag.x > 0.5, frag.y, v.xyz, v.xyz > vec3f(0.5));
    return vec4f(math(p, branches(frag.x)), 1.0);
}
)",
       .entry_points = {"fs"}},
      {.name = "arrays",
       .source = R"(
var<private> weights: array<f32, 4> = array<f32, 4>(0.1, 0.2, 0.3, 0.4);
var<private> counter: u32;
var<private> offsets = array(vec2i(0, 0), vec2i(1, 0), vec2i(0, 1));
const palette = array<vec3f, 2>(vec3f(1.0, 0.0, 0.0), vec3f(0.0, 0.0, 1.0));

fn bump() -> u32 {
    counter += 1u;
    weights[counter % 4u] = 0.5;
    return counter;
}

@vertex
fn vs(@builtin(vertex_index) index: u32, @location(3) shift: i32) -> @builtin(position) vec4f {
    var local = array<f32, 3>(1.0, 2.0, 3.0);
    let fixed = array<u32, 2>(4u, 5u);
    var zeroed: array<vec2f, 2>;
    local[index % 3u] = 4.0;
    zeroed[1] = vec2f(local[2], local[shift]);
    let n = bump();
    bump();
    let o = offsets[shift];
    let w = weights[index] + weights[2] + f32(fixed[index]) + f32(n);
    return vec4f(zeroed[index].x + w + f32(o.x), palette[index & 1u].x, palette[1].z, 1.0);
}
)",
       .entry_points = {"vs"}},
      {.name = "interfaces",
       .source = R"(
struct VertexIn {
    @location(0) position: vec3f,
    @location(4) layer: u32,
    @builtin(vertex_index) index: u32,
};

struct Varyings {
    @location(1) @interpolate(flat) layer: u32,
    @builtin(position) clip: vec4f,
    @location(0) uv: vec2f,
    @location(2) @interpolate(perspective, center) shade: f32,
};

struct Targets {
    @location(1) extra: vec4f,
    @location(0) color: vec4f,
};

struct Params {
    tint: vec3f,
    level: f32,
    offset: vec2f,
    frame: u32,
    flags: vec4u,
};

@group(0) @binding(2) var<uniform> params: Params;
@group(0) @binding(0) var<uniform> more: Params;
@group(1) @binding(0) var tex_a: texture_2d<f32>;
@group(1) @binding(1) var smp_a: sampler;
@group(2) @binding(5) var tex_b: texture_2d<f32>;
@group(2) @binding(3) var smp_b: sampler;
@group(3) @binding(0) var unused_tex: texture_2d<f32>;

@vertex
fn vs(input: VertexIn) -> Varyings {
    var out: Varyings;
    out.layer = input.layer + params.frame;
    out.uv = input.position.xy + params.offset;
    out.shade = f32(input.index);
    out.clip = vec4f(input.position, 1.0);
    let size = textureDimensions(tex_b);
    out.uv += vec2f(size) * 0.0 + textureSampleLevel(tex_a, smp_a, out.uv, 0.0).xy;
    return out;
}

@fragment
fn fs(v: Varyings) -> Targets {
    let whole = params;
    var t: Targets;
    t.color = textureSample(tex_a, smp_a, v.uv) * vec4f(whole.tint, whole.level);
    t.extra = textureSample(tex_b, smp_b, v.uv) + textureSample(tex_b, smp_a, v.uv);
    t.extra += textureLoad(tex_b, vec2u(v.clip.xy), 0u) + textureLoad(tex_a, vec2i(1, 2), 1);
    t.extra += vec4f(vec2f(textureDimensions(tex_a, v.layer)), f32(more.flags.w), 1.0);
    return t;
}

@fragment
fn fs_plain(@location(0) uv: vec2f, @builtin(position) p: vec4f) {
}
)",
       .entry_points = {"vs", "fs", "fs_plain"}},
      {.name = "names",
       .source = R"(
struct input {
    output: f32,
    sample: vec2f,
};

fn lerp(texture: f32, main: f32) -> f32 {
    let half = texture * 0.5;
    let mix = half + main;
    return mix;
}

fn shadows(float: f32) -> f32 {
    var x = float;
    {
        let x = x * 2.0;
        var float = x + 1.0;
        float += lerp(x, float);
        return float;
    }
}

@fragment
fn main(@location(0) uniform: vec2f, @location(1) in: f32) -> @location(0) vec4f {
    var out = input(in, uniform);
    out.output = shadows(out.output) + out.sample.y;
    let gl_Position = out.output;
    return vec4f(gl_Position);
}
)",
       .entry_points = {"main"}},
  };
  return shaders;
}

}  // namespace gpu::wgsl::testing
