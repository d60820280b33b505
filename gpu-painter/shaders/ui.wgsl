// The painter's shader: one vertex entry for the toolkit's meshes and one fragment entry per kind
// of framebuffer (gamma-encoded 8-bit, sRGB 8-bit, wide float).

struct VertexOutput {
    @location(0) tex_coord: vec2<f32>,
    // Gamma-encoded, 0..1, premultiplied by alpha.
    @location(1) color: vec4<f32>,
    @builtin(position) position: vec4<f32>,
};

struct Locals {
    screen_size: vec2<f32>,
    dithering: u32,
    predictable_texture_filtering: u32,
    white: f32,
};

@group(0) @binding(0) var<uniform> r_locals: Locals;

@group(1) @binding(0) var r_tex_color: texture_2d<f32>;
@group(1) @binding(1) var r_tex_sampler: sampler;

// The vertex colour arrives as one u32 whose bytes in memory order are R, G, B, A.
fn unpack_color(c: u32) -> vec4<f32> {
    return vec4<f32>(
        f32(c & 255u),
        f32((c >> 8u) & 255u),
        f32((c >> 16u) & 255u),
        f32((c >> 24u) & 255u),
    ) / 255.0;
}

// Points with the origin at the top left and y downwards, to clip space.
fn position_from_screen(screen_pos: vec2<f32>) -> vec4<f32> {
    return vec4<f32>(
        2.0 * screen_pos.x / r_locals.screen_size.x - 1.0,
        1.0 - 2.0 * screen_pos.y / r_locals.screen_size.y,
        0.0,
        1.0,
    );
}

@vertex
fn vs_main(
    @location(0) a_pos: vec2<f32>,
    @location(1) a_tex_coord: vec2<f32>,
    @location(2) a_color: u32,
) -> VertexOutput {
    var out: VertexOutput;
    out.tex_coord = a_tex_coord;
    out.color = unpack_color(a_color);
    out.position = position_from_screen(a_pos);
    return out;
}

fn sample_texture(in: VertexOutput) -> vec4<f32> {
    if r_locals.predictable_texture_filtering == 0u {
        return textureSample(r_tex_color, r_tex_sampler, in.tex_coord);
    }
    // Manual bilinear filtering from mip 0, the same on every GPU.
    let size = vec2<i32>(textureDimensions(r_tex_color, 0));
    let p = in.tex_coord * vec2<f32>(size) - 0.5;
    let f = fract(p);
    let b = vec2<i32>(floor(p));
    let low = vec2<i32>(0, 0);
    let high = size - vec2<i32>(1, 1);
    let t00 = textureLoad(r_tex_color, clamp(b + vec2<i32>(0, 0), low, high), 0);
    let t10 = textureLoad(r_tex_color, clamp(b + vec2<i32>(1, 0), low, high), 0);
    let t01 = textureLoad(r_tex_color, clamp(b + vec2<i32>(0, 1), low, high), 0);
    let t11 = textureLoad(r_tex_color, clamp(b + vec2<i32>(1, 1), low, high), 0);
    return mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y);
}

fn interleaved_gradient_noise(n: vec2<f32>) -> f32 {
    let f = 0.06711056 * n.x + 0.00583715 * n.y;
    return fract(52.9829189 * fract(f));
}

// Spreads the rounding to `levels` steps over neighbouring pixels, which hides banding.
fn dither_interleaved(rgb: vec3<f32>, levels: f32, frag: vec4<f32>) -> vec3<f32> {
    var noise = interleaved_gradient_noise(frag.xy);
    noise = (noise - 0.5) * 0.95;
    return rgb + noise / (levels - 1.0);
}

// The sRGB decoding function, per channel.
fn linear_from_gamma_rgb(srgb: vec3<f32>) -> vec3<f32> {
    let cutoff = srgb < vec3<f32>(0.04045);
    let lower = srgb / vec3<f32>(12.92);
    let higher = pow((srgb + vec3<f32>(0.055)) / vec3<f32>(1.055), vec3<f32>(2.4));
    return select(higher, lower, cutoff);
}

@fragment
fn fs_main_gamma_framebuffer(in: VertexOutput) -> @location(0) vec4<f32> {
    var out = in.color * sample_texture(in);
    if r_locals.dithering == 1u {
        out = vec4<f32>(dither_interleaved(out.rgb, 256.0, in.position), out.a);
    }
    return out;
}

// The target is sRGB: dither the gamma values, then decode so that the target encodes them again.
@fragment
fn fs_main_linear_framebuffer(in: VertexOutput) -> @location(0) vec4<f32> {
    var out = in.color * sample_texture(in);
    if r_locals.dithering == 1u {
        out = vec4<f32>(dither_interleaved(out.rgb, 256.0, in.position), out.a);
    }
    return vec4<f32>(linear_from_gamma_rgb(out.rgb), out.a);
}

@fragment
fn fs_main_wide_framebuffer(in: VertexOutput) -> @location(0) vec4<f32> {
    let out = in.color * sample_texture(in);
    return vec4<f32>(linear_from_gamma_rgb(out.rgb) * r_locals.white, out.a);
}
