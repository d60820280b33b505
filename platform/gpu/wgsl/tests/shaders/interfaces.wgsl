// Struct inputs and outputs, several locations and targets, uniform blocks, textures and
// samplers in several groups, and every texture function.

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
