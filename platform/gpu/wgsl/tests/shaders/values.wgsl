// Constants, constructors, conversions, swizzles, select, if/else chains, blocks and the
// numeric built-in functions.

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
