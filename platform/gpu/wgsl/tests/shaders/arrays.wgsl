// Private, constant and local arrays with constant and run-time indices, and a function that
// writes module variables.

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
