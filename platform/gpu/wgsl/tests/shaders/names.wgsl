// WGSL names that are keywords or built-in functions in GLSL or HLSL, and shadowing.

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
