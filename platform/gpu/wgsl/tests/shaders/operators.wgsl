// Arithmetic, bit, shift, comparison and logical operators on scalars and vectors, compound
// assignment, increments, and integer values between stages.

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
