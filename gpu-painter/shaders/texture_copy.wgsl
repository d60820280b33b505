// Draws a texture onto a target of the same size, pixel for pixel: one triangle covers the whole
// clip square and each fragment loads the texel under it, unfiltered.

struct VertexOutput {
    @builtin(position) position: vec4<f32>,
};

var<private> positions: array<vec2<f32>, 3> = array<vec2<f32>, 3>(
    vec2<f32>(-1.0, -3.0),
    vec2<f32>(-1.0, 1.0),
    vec2<f32>(3.0, 1.0),
);

@vertex
fn vs_main(@builtin(vertex_index) vertex_index: u32) -> VertexOutput {
    var out: VertexOutput;
    out.position = vec4<f32>(positions[vertex_index], 0.0, 1.0);
    return out;
}

@group(0) @binding(0) var r_color: texture_2d<f32>;

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    return textureLoad(r_color, vec2<i32>(in.position.xy), 0);
}
