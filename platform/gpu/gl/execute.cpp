// Runs recorded command lists on the GL context, one submission at a time, and fences each
// submission so that completed_serial() can tell when it is done without waiting.
#include "platform/gpu/gl/objects.hpp"

#include "platform/base/fatal.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace gpu::gl {

using namespace detail;

namespace {

// Serves the colour and the alpha factors alike. In an alpha slot GL reads a colour factor such as
// GL_SRC_COLOR as the matching alpha, so no separate table is needed. A value without a case ends
// up as GL_ONE.
GLenum blend_factor(BlendFactor factor) {
  switch (factor) {
  case BlendFactor::zero: return GL_ZERO;
  case BlendFactor::one: return GL_ONE;
  case BlendFactor::src: return GL_SRC_COLOR;
  case BlendFactor::one_minus_src: return GL_ONE_MINUS_SRC_COLOR;
  case BlendFactor::src_alpha: return GL_SRC_ALPHA;
  case BlendFactor::one_minus_src_alpha: return GL_ONE_MINUS_SRC_ALPHA;
  case BlendFactor::dst: return GL_DST_COLOR;
  case BlendFactor::one_minus_dst: return GL_ONE_MINUS_DST_COLOR;
  case BlendFactor::dst_alpha: return GL_DST_ALPHA;
  case BlendFactor::one_minus_dst_alpha: return GL_ONE_MINUS_DST_ALPHA;
  case BlendFactor::src_alpha_saturated: return GL_SRC_ALPHA_SATURATE;
  case BlendFactor::constant: return GL_CONSTANT_COLOR;
  case BlendFactor::one_minus_constant: return GL_ONE_MINUS_CONSTANT_COLOR;
  }
  return GL_ONE;
}

GLenum blend_operation(BlendOperation operation) {
  switch (operation) {
  case BlendOperation::subtract: return GL_FUNC_SUBTRACT;
  case BlendOperation::reverse_subtract: return GL_FUNC_REVERSE_SUBTRACT;
  case BlendOperation::min: return GL_MIN;
  case BlendOperation::max: return GL_MAX;
  case BlendOperation::add: break;
  }
  return GL_FUNC_ADD;
}

// GL's plain names are the clamping ones: on an 8-bit stencil of 255, GL_INCR stays at 255 while
// GL_INCR_WRAP goes to 0.
GLenum stencil_operation(StencilOperation operation) {
  switch (operation) {
  case StencilOperation::zero: return GL_ZERO;
  case StencilOperation::replace: return GL_REPLACE;
  case StencilOperation::invert: return GL_INVERT;
  case StencilOperation::increment_clamp: return GL_INCR;
  case StencilOperation::decrement_clamp: return GL_DECR;
  case StencilOperation::increment_wrap: return GL_INCR_WRAP;
  case StencilOperation::decrement_wrap: return GL_DECR_WRAP;
  case StencilOperation::keep: break;
  }
  return GL_KEEP;
}

// A format with stencil must be attached at the combined point, or its stencil part would not be
// part of the framebuffer.
GLenum depth_attachment_point(TextureFormat format) {
  return format_info(format).has_stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

// Marks a cached binding as not known. It cannot be 0, because 0 is a real binding: a texture slot
// without a sampler asks for sampler 0, and a cache that started at 0 would skip that call and
// leave an older sampler in place.
constexpr GLuint unknown = ~GLuint{0};

}  // namespace

// The state of one submission's execution.
class Executor {
public:
  // submit() makes a new Executor for each command list, so the caches start out unknown and the
  // first use of every texture unit really binds. What must outlive a list, such as the enabled
  // attributes, is kept on the device instead.
  Executor(GlDevice& device, const CommandList& list) : m_device(device), m_gl(device.gl()), m_list(list) {
    m_unit_textures.fill(unknown);
    m_unit_samplers.fill(unknown);
  }

  void run() {
    // Overload resolution on the command's type picks the execute() to call. Each one receives a
    // reference into m_list.commands, not a copy, which is why m_begin and m_groups may keep
    // pointers to commands during the run.
    for (const auto& command : m_list.commands) std::visit([this](const auto& c) { execute(c); }, command);
  }

private:
  struct VertexBinding {
    const GlBuffer* buffer = nullptr;
    std::uint64_t offset = 0;
  };

  // Starts a pass with no pipeline, groups or buffers, attaches the targets to the device's one
  // draw framebuffer, clears those that ask for it, and resets viewport and scissor to the full
  // pass size.
  void execute(const BeginRenderPassCommand& begin) {
    const auto& gl = m_gl;
    m_width = begin.width;
    m_height = begin.height;
    // Nothing carries over from an earlier pass, so a list must set its pipeline, bind groups and
    // buffers again after each begin.
    m_pipeline = nullptr;
    m_groups.fill(nullptr);
    m_vertex_buffers.fill({});
    m_index_buffer = nullptr;
    m_bindings_dirty = m_attributes_dirty = true;
    m_bound_index_buffer = unknown;

    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, m_device.draw_framebuffer());
    std::array<GLenum, 8> draw_buffers{};
    const auto count = begin.color_attachment_count;
    // The framebuffer object is reused, so colour points left from the previous pass must be
    // detached. If that pass had 3 colours and this one has 1, point 0 is attached anew, points 1
    // and 2 are detached, and 3 to 7 are skipped as already empty.
    for (std::uint32_t i = 0; i < 8; ++i) {
      const GLenum point = GL_COLOR_ATTACHMENT0 + i;
      if (i < count) {
        const auto& view = m_list.color_attachments[begin.first_color_attachment + i].view;
        object_of<GlTexture>(view.texture()).attach(GL_DRAW_FRAMEBUFFER, point, view.base_mip_level(), view.base_array_layer());
        draw_buffers[i] = point;
      } else if (i < m_device.m_attached_colors) {
        gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, point, GL_TEXTURE_2D, 0, 0);
      }
    }
    m_device.m_attached_colors = count;
    // Detaching the combined point clears both depth and stencil. Without it, a depth-only target
    // would be attached beside the stencil of an earlier pass.
    gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    if (begin.depth_stencil) {
      const auto& view = begin.depth_stencil->view;
      object_of<GlTexture>(view.texture()).attach(GL_DRAW_FRAMEBUFFER, depth_attachment_point(view.format()), view.base_mip_level(),
                                                  view.base_array_layer());
    }
    if (count == 0) {
      // Attachment count 0 is a depth-only pass; the draw buffer is then set to GL_NONE
      // explicitly, since the draw buffer state also persists in the framebuffer object.
      const GLenum none = GL_NONE;
      gl.DrawBuffers(1, &none);
    } else {
      gl.DrawBuffers(static_cast<GLsizei>(count), draw_buffers.data());
    }
    // The status is printed in hex as in the GL headers, for example 0x8cd6 for
    // GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT.
    if (const GLenum status = gl.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER); status != GL_FRAMEBUFFER_COMPLETE) {
      char text[96];
      std::snprintf(text, sizeof text, "gpu: the GL driver refused the render pass's attachments (status 0x%04x)", status);
      base::fatal(text);
    }

    // Clears ignore the scissor only when it is off, and obey every write mask.
    gl.Disable(GL_SCISSOR_TEST);
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto& attachment = m_list.color_attachments[begin.first_color_attachment + i];
      if (attachment.load_op != LoadOp::clear) continue;
      // The last pipeline may have masked some channels of this target. The mask opened here stays
      // open until the next pipeline sets its own in apply_fixed_function().
      gl.ColorMaski(i, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      const GLfloat color[4] = {static_cast<GLfloat>(attachment.clear_value.r), static_cast<GLfloat>(attachment.clear_value.g),
                                static_cast<GLfloat>(attachment.clear_value.b), static_cast<GLfloat>(attachment.clear_value.a)};
      gl.ClearBufferfv(GL_COLOR, static_cast<GLint>(i), color);
    }
    if (const auto& depth = begin.depth_stencil) {
      const auto facts = format_info(depth->view.format());
      // An aspect is cleared only if the format has it, the load operation asks for it and the
      // pass does not declare it read-only.
      const bool clear_depth = facts.has_depth && depth->depth_load_op == LoadOp::clear && !depth->depth_read_only;
      const bool clear_stencil = facts.has_stencil && depth->stencil_load_op == LoadOp::clear && !depth->stencil_read_only;
      gl.DepthMask(GL_TRUE);
      gl.StencilMaskSeparate(GL_FRONT_AND_BACK, 0xFF);
      // A combined clear goes through one call when both aspects are wanted; otherwise the
      // single-aspect calls leave the other aspect's contents alone.
      if (clear_depth && clear_stencil) gl.ClearBufferfi(GL_DEPTH_STENCIL, 0, depth->depth_clear_value, static_cast<GLint>(depth->stencil_clear_value));
      else if (clear_depth) gl.ClearBufferfv(GL_DEPTH, 0, &depth->depth_clear_value);
      else if (clear_stencil) {
        const GLint value = static_cast<GLint>(depth->stencil_clear_value);
        gl.ClearBufferiv(GL_STENCIL, 0, &value);
      }
    }
    // The scissor test stays on for the whole pass, so the scissor rectangle must always hold
    // something valid. The full size set below is the default until a SetScissorRectCommand
    // arrives.
    gl.Enable(GL_SCISSOR_TEST);
    gl.Viewport(0, 0, static_cast<GLsizei>(m_width), static_cast<GLsizei>(m_height));
    gl.DepthRange(0.0, 1.0);
    gl.Scissor(0, 0, static_cast<GLsizei>(m_width), static_cast<GLsizei>(m_height));
    m_begin = &begin;
  }

  // Resolves each multisampled colour attachment that has a resolve target by blitting it at full
  // pass size through a second framebuffer. Afterwards the resolve framebuffer may still be bound
  // for drawing; the next pass binds its own at the start.
  void execute(const EndRenderPassCommand&) {
    const auto& gl = m_gl;
    const auto& begin = *m_begin;
    bool resolved = false;
    for (std::uint32_t i = 0; i < begin.color_attachment_count; ++i) {
      const auto& attachment = m_list.color_attachments[begin.first_color_attachment + i];
      if (!attachment.resolve_target) continue;
      if (!resolved) {
        // A blit obeys the scissor rectangle, so a small one left by the last draw would cut the
        // resolve short. With GL_FRAMEBUFFER_SRGB off, the blit does not encode to sRGB on
        // writing. Both are switched back on after the loop, and only if a resolve took place.
        gl.Disable(GL_SCISSOR_TEST);
        gl.Disable(GL_FRAMEBUFFER_SRGB);
        resolved = true;
      }
      gl.BindFramebuffer(GL_READ_FRAMEBUFFER, m_device.draw_framebuffer());
      // Read buffer and draw buffers belong to the framebuffer object bound at that moment, so
      // each is set after its own bind. Source i always lands in colour point 0 of the resolve
      // framebuffer.
      gl.ReadBuffer(GL_COLOR_ATTACHMENT0 + i);
      gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, m_device.m_resolve_framebuffer);
      const auto& target = attachment.resolve_target;
      object_of<GlTexture>(target.texture()).attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target.base_mip_level(), target.base_array_layer());
      const GLenum point = GL_COLOR_ATTACHMENT0;
      gl.DrawBuffers(1, &point);
      const auto w = static_cast<GLint>(m_width), h = static_cast<GLint>(m_height);
      gl.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    if (resolved) {
      gl.Enable(GL_FRAMEBUFFER_SRGB);
      gl.Enable(GL_SCISSOR_TEST);
    }
    m_begin = nullptr;
    m_pipeline = nullptr;
  }

  void execute(const SetPipelineCommand& command) {
    m_pipeline = static_cast<const GlPipeline*>(command.pipeline.get());
    // The uniform, texture and attribute slots all come from the pipeline, so a new one makes
    // flush() walk both sets again even if no buffer or group has changed.
    m_bindings_dirty = m_attributes_dirty = true;
    apply_fixed_function(*m_pipeline);
  }

  void execute(const SetBindGroupCommand& command) {
    // The command itself is kept rather than just its group, because dynamic_offset() also needs
    // its first_dynamic_offset. The index must be below 4, the size of m_groups.
    m_groups[command.group_index] = &command;
    m_bindings_dirty = true;
  }

  void execute(const SetVertexBufferCommand& command) {
    // Only noted here. The GL call also needs the stride and format, which belong to the pipeline,
    // so pipeline and buffers may be set in either order before a draw.
    m_vertex_buffers[command.slot] = {static_cast<const GlBuffer*>(command.buffer.get()), command.offset};
    m_attributes_dirty = true;
  }

  // No dirty flag is needed: the indexed draw compares the buffer's name with the bound one, and
  // passes offset and type with each call.
  void execute(const SetIndexBufferCommand& command) {
    m_index_buffer = static_cast<const GlBuffer*>(command.buffer.get());
    m_index_offset = command.offset;
    m_index_type = command.format == IndexFormat::uint16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    m_index_bytes = command.format == IndexFormat::uint16 ? 2 : 4;
  }

  // Position and size are rounded separately, halves away from zero: x 10.5 with width 20.4
  // becomes x 11 with width 20.
  void execute(const SetViewportCommand& command) {
    // Rows count from row 0 of the texture, which the y-flipped shaders treat as the top.
    m_gl.Viewport(static_cast<GLint>(std::lround(command.x)), static_cast<GLint>(std::lround(command.y)),
                  static_cast<GLsizei>(std::lround(command.width)), static_cast<GLsizei>(std::lround(command.height)));
    m_gl.DepthRange(command.min_depth, command.max_depth);
  }

  void execute(const SetScissorRectCommand& command) {
    m_gl.Scissor(static_cast<GLint>(command.x), static_cast<GLint>(command.y), static_cast<GLsizei>(command.width),
                 static_cast<GLsizei>(command.height));
  }

  void execute(const DrawCommand& command) {
    // An empty draw returns before flush(), so pending changes stay marked dirty and reach GL with
    // the next real draw.
    if (command.vertex_count == 0 || command.instance_count == 0) return;
    flush();
    const auto& gl = m_gl;
    // Instance 0 needs only the GL 3.3 call. The base-instance function is optional in load_gl()
    // and may be null, in which case no draw is issued and an error is reported instead.
    if (command.first_instance == 0) {
      gl.DrawArraysInstanced(m_pipeline->mode, static_cast<GLint>(command.first_vertex), static_cast<GLsizei>(command.vertex_count),
                             static_cast<GLsizei>(command.instance_count));
    } else if (gl.DrawArraysInstancedBaseInstance) {
      gl.DrawArraysInstancedBaseInstance(m_pipeline->mode, static_cast<GLint>(command.first_vertex),
                                         static_cast<GLsizei>(command.vertex_count), static_cast<GLsizei>(command.instance_count),
                                         command.first_instance);
    } else {
      validation_error("command encoder", m_list.label, "this GL driver cannot draw from a first instance other than 0");
    }
  }

  // Works like the plain draw, but also binds the index buffer if it differs from the one last
  // bound in this pass. A pipeline and an index buffer must have been set in this pass.
  void execute(const DrawIndexedCommand& command) {
    if (command.index_count == 0 || command.instance_count == 0) return;
    flush();
    const auto& gl = m_gl;
    if (m_bound_index_buffer != m_index_buffer->name()) {
      gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_index_buffer->name());
      m_bound_index_buffer = m_index_buffer->name();
    }
    // With an element array buffer bound, GL takes this pointer as a byte offset into it. A
    // binding offset of 256 and first index 6 with 16-bit indices gives 256 + 6 * 2 = 268. The
    // product is widened to 64 bits first, so a large first index does not wrap.
    const auto offset = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(m_index_offset + std::uint64_t{command.first_index} * m_index_bytes));
    if (command.first_instance == 0) {
      gl.DrawElementsInstancedBaseVertex(m_pipeline->mode, static_cast<GLsizei>(command.index_count), m_index_type, offset,
                                         static_cast<GLsizei>(command.instance_count), command.base_vertex);
    } else if (gl.DrawElementsInstancedBaseVertexBaseInstance) {
      gl.DrawElementsInstancedBaseVertexBaseInstance(m_pipeline->mode, static_cast<GLsizei>(command.index_count), m_index_type, offset,
                                                     static_cast<GLsizei>(command.instance_count), command.base_vertex,
                                                     command.first_instance);
    } else {
      validation_error("command encoder", m_list.label, "this GL driver cannot draw from a first instance other than 0");
    }
  }

  // Reads a texture region into a buffer by attaching the mip level and layer to the device's read
  // framebuffer. With a pixel pack buffer bound, the last argument of glReadPixels is a byte
  // offset into that buffer, not a memory address.
  void execute(const CopyTextureToBufferCommand& command) {
    const auto& gl = m_gl;
    const auto& texture = static_cast<const GlTexture&>(*command.texture);
    const auto& buffer = static_cast<const GlBuffer&>(*command.buffer);
    const auto block = format_info(texture.info.format).block_bytes;
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, m_device.read_framebuffer());
    texture.attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, command.mip_level, command.origin.z);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, buffer.name());
    // GL counts the row length in pixels: 1024 bytes per row at 4 bytes per block gives 256.
    gl.PixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(command.layout.bytes_per_row / block));
    // Rows are read from row origin.y upwards in GL's terms, which is downwards in the texture.
    gl.ReadPixels(static_cast<GLint>(command.origin.x), static_cast<GLint>(command.origin.y), static_cast<GLsizei>(command.size.width),
                  static_cast<GLsizei>(command.size.height), texture.format().format, texture.format().type,
                  reinterpret_cast<void*>(static_cast<std::uintptr_t>(command.layout.offset)));
    // Pack state is global to the context, so both settings go back to their defaults for later
    // reads.
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }

  // Translates the pipeline's fixed state into GL calls. GL keeps state from one pipeline to the
  // next, so nearly every feature is switched off explicitly when this pipeline does not use it; a
  // branch that only enables would leak into later draws.
  void apply_fixed_function(const GlPipeline& pipeline) {
    const auto& gl = m_gl;
    const auto& info = pipeline.info;
    m_gl.UseProgram(pipeline.program);
    // The shaders flip y, which turns the winding around.
    gl.FrontFace(info.primitive.front_face == FrontFace::ccw ? GL_CW : GL_CCW);
    if (info.primitive.cull_mode == CullMode::none) {
      gl.Disable(GL_CULL_FACE);
    } else {
      gl.Enable(GL_CULL_FACE);
      gl.CullFace(info.primitive.cull_mode == CullMode::front ? GL_FRONT : GL_BACK);
    }
    if (info.primitive.unclipped_depth) gl.Enable(GL_DEPTH_CLAMP);
    else gl.Disable(GL_DEPTH_CLAMP);

    if (const auto& depth = info.depth_stencil) {
      const auto facts = format_info(depth->format);
      if (facts.has_depth) {
        gl.Enable(GL_DEPTH_TEST);
        gl.DepthFunc(compare_function(depth->depth_compare));
        gl.DepthMask(depth->depth_write_enabled ? GL_TRUE : GL_FALSE);
      } else {
        gl.Disable(GL_DEPTH_TEST);
      }
      if (facts.has_stencil) {
        gl.Enable(GL_STENCIL_TEST);
        // Compare function and operations differ per face, while the read and write masks are
        // shared by both.
        for (const auto& [face, state] : {std::pair{GL_FRONT, depth->stencil_front}, std::pair{GL_BACK, depth->stencil_back}}) {
          gl.StencilFuncSeparate(face, compare_function(state.compare), 0, depth->stencil_read_mask);
          gl.StencilOpSeparate(face, stencil_operation(state.fail_op), stencil_operation(state.depth_fail_op), stencil_operation(state.pass_op));
        }
        gl.StencilMaskSeparate(GL_FRONT_AND_BACK, depth->stencil_write_mask);
      } else {
        gl.Disable(GL_STENCIL_TEST);
      }
      if (depth->depth_bias != 0 || depth->depth_bias_slope_scale != 0.0f) {
        gl.Enable(GL_POLYGON_OFFSET_FILL);
        // GL takes the slope factor first and the constant bias second.
        gl.PolygonOffset(depth->depth_bias_slope_scale, static_cast<GLfloat>(depth->depth_bias));
      } else {
        gl.Disable(GL_POLYGON_OFFSET_FILL);
      }
    } else {
      gl.Disable(GL_DEPTH_TEST);
      gl.Disable(GL_STENCIL_TEST);
      gl.Disable(GL_POLYGON_OFFSET_FILL);
    }

    // A mask with all bits set lets every sample through, so the test can simply be off.
    if (info.multisample.mask != 0xFFFFFFFF) {
      gl.Enable(GL_SAMPLE_MASK);
      gl.SampleMaski(0, info.multisample.mask);
    } else {
      gl.Disable(GL_SAMPLE_MASK);
    }
    if (info.multisample.alpha_to_coverage_enabled) gl.Enable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    else gl.Disable(GL_SAMPLE_ALPHA_TO_COVERAGE);

    for (std::uint32_t i = 0; i < info.targets.size(); ++i) {
      const auto& target = info.targets[i];
      const auto mask = target.write_mask;
      // Each target has its own write mask. It also limits clears, which is why a pass start opens
      // it again.
      gl.ColorMaski(i, contains(mask, ColorWriteMask::red), contains(mask, ColorWriteMask::green), contains(mask, ColorWriteMask::blue),
                    contains(mask, ColorWriteMask::alpha));
      if (!target.blend) {
        gl.Disablei(GL_BLEND, i);
        continue;
      }
      gl.Enablei(GL_BLEND, i);
      const auto& blend = *target.blend;
      // Blending each target on its own needs both functions; they are optional in load_gl(), so
      // they are tested together.
      if (gl.BlendFuncSeparatei && gl.BlendEquationSeparatei) {
        gl.BlendFuncSeparatei(i, blend_factor(blend.color.src_factor), blend_factor(blend.color.dst_factor),
                              blend_factor(blend.alpha.src_factor), blend_factor(blend.alpha.dst_factor));
        gl.BlendEquationSeparatei(i, blend_operation(blend.color.operation), blend_operation(blend.alpha.operation));
      } else if (i == 0) {
        // Without them GL has one blend function for all targets, so it is issued once, for target
        // 0.
        gl.BlendFuncSeparate(blend_factor(blend.color.src_factor), blend_factor(blend.color.dst_factor),
                             blend_factor(blend.alpha.src_factor), blend_factor(blend.alpha.dst_factor));
        gl.BlendEquationSeparate(blend_operation(blend.color.operation), blend_operation(blend.alpha.operation));
      } else if (blend != *info.targets[0].blend) {
        validation_error("render pipeline", info.label, "this GL driver cannot blend colour targets differently");
      }
    }
  }

  // Finds what is bound at a group and binding by linear search, and gives null if the group is
  // unset or has no such binding. flush() uses the result directly, so every binding the pipeline
  // names must be set before a draw.
  const BoundEntry* entry(std::uint32_t group, std::uint32_t binding) const {
    const auto* set = m_groups[group];
    if (!set) return nullptr;
    for (const auto& bound : set->group->info.entries)
      if (bound.binding == binding) return &bound;
    return nullptr;
  }

  // The list's dynamic offsets are stored in layout order, counting only buffers declared with
  // one. If bindings 0, 1 and 2 are buffers and only 1 and 2 are dynamic, binding 2 reads the
  // entry at first_dynamic_offset + 1. A binding without a dynamic offset gets 0.
  std::uint32_t dynamic_offset(std::uint32_t group, std::uint32_t binding) const {
    const auto* set = m_groups[group];
    std::uint32_t index = 0;
    const auto& layout = set->group->info.layout->info.entries;
    for (const auto& slot : layout) {
      const auto* buffer = std::get_if<BufferBindingLayout>(&slot.type);
      if (!buffer || !buffer->has_dynamic_offset) continue;
      if (slot.binding == binding) return m_list.dynamic_offsets[set->first_dynamic_offset + index];
      ++index;
    }
    return 0;
  }

  // Brings GL up to date with the pipeline, vertex buffers and bind groups just before a draw.
  // Setting several of them in a row thus costs one update, and draws that change nothing skip
  // both halves.
  void flush() {
    const auto& gl = m_gl;
    const auto& pipeline = *m_pipeline;
    if (m_attributes_dirty) {
      for (const auto& attribute : pipeline.attributes) {
        const auto& binding = m_vertex_buffers[attribute.slot];
        const auto& layout = pipeline.info.vertex_buffers[attribute.slot];
        // The attribute call below captures whichever buffer is bound to GL_ARRAY_BUFFER at that
        // moment, so the bind has to come first.
        gl.BindBuffer(GL_ARRAY_BUFFER, binding.buffer->name());
        const auto pointer = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(binding.offset + attribute.offset));
        const auto stride = static_cast<GLsizei>(layout.array_stride);
        gl.EnableVertexAttribArray(attribute.location);
        if (attribute.integer) gl.VertexAttribIPointer(attribute.location, attribute.components, attribute.type, stride, pointer);
        else gl.VertexAttribPointer(attribute.location, attribute.components, attribute.type, attribute.normalized, stride, pointer);
        gl.VertexAttribDivisor(attribute.location, layout.step_mode == VertexStepMode::instance ? 1 : 0);
      }
      // Locations that an earlier pipeline enabled and this one does not use. With 0b0111 enabled
      // and a mask of 0b0101, the result is 0b0010 and location 1 is disabled. The mask lives on
      // the device because the enables outlast this Executor.
      const GLuint stale = m_device.m_enabled_attributes & ~pipeline.attribute_mask;
      for (GLuint location = 0; location < 32; ++location)
        if (stale & (1u << location)) gl.DisableVertexAttribArray(location);
      m_device.m_enabled_attributes = pipeline.attribute_mask;
      m_attributes_dirty = false;
    }
    if (m_bindings_dirty) {
      for (const auto& slot : pipeline.uniforms) {
        const auto* bound = entry(slot.group, slot.binding);
        const auto& buffer_binding = std::get<BoundBuffer>(bound->resource);
        const auto& buffer = static_cast<const GlBuffer&>(*buffer_binding.buffer);
        const std::uint64_t offset = buffer_binding.offset + dynamic_offset(slot.group, slot.binding);
        // Bind at least the std140 block; the storage was rounded up to make room for it.
        const std::uint64_t size = std::min(std::max(buffer_binding.size, slot.block_size), buffer.storage() - offset);
        gl.BindBufferRange(GL_UNIFORM_BUFFER, slot.point, buffer.name(), static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size));
      }
      for (const auto& slot : pipeline.textures) {
        const auto& view = std::get<TextureView>(entry(slot.texture_group, slot.texture_binding)->resource);
        const auto& texture = object_of<GlTexture>(view.texture());
        if (view.format() != texture.info.format || view.base_mip_level() != 0 || view.mip_level_count() != texture.info.mip_level_count)
          validation_error("command encoder", m_list.label, "the GL back end samples only whole textures in their own format");
        // Sampler 0 means no sampler object, so the texture's own parameters apply.
        GLuint sampler = 0;
        if (slot.sampler) sampler = static_cast<const GlSampler&>(*std::get<Ref<SamplerBase>>(entry(slot.sampler->first, slot.sampler->second)->resource)).name();
        if (m_unit_textures[slot.unit] != texture.name()) {
          // glBindTexture acts on the active unit, so the unit is selected first; glBindSampler
          // takes the unit as an argument.
          gl.ActiveTexture(GL_TEXTURE0 + slot.unit);
          gl.BindTexture(texture.target(), texture.name());
          m_unit_textures[slot.unit] = texture.name();
        }
        if (m_unit_samplers[slot.unit] != sampler) {
          gl.BindSampler(slot.unit, sampler);
          m_unit_samplers[slot.unit] = sampler;
        }
      }
      m_bindings_dirty = false;
    }
  }

  GlDevice& m_device;
  const GlFunctions& m_gl;
  const CommandList& m_list;
  // Set from begin to end of a pass; EndRenderPassCommand reads the attachments through it.
  const BeginRenderPassCommand* m_begin = nullptr;
  std::uint32_t m_width = 0, m_height = 0;
  const GlPipeline* m_pipeline = nullptr;
  std::array<const SetBindGroupCommand*, 4> m_groups{};
  std::array<VertexBinding, 8> m_vertex_buffers{};
  const GlBuffer* m_index_buffer = nullptr;
  std::uint64_t m_index_offset = 0;
  GLenum m_index_type = GL_UNSIGNED_INT;
  std::uint32_t m_index_bytes = 4;
  // Name last bound as element array buffer in this pass, or unknown. Each pass start resets it,
  // which forces a bind at the first indexed draw.
  GLuint m_bound_index_buffer = unknown;
  bool m_bindings_dirty = true;
  bool m_attributes_dirty = true;
  // Texture and sampler names last bound per unit, used to skip repeated binds. Units must stay
  // below 16.
  std::array<GLuint, 16> m_unit_textures{};
  std::array<GLuint, 16> m_unit_samplers{};
};

// Runs the lists in the order given on the activated context, then queues one fence for all of
// them under the given serial.
void GlDevice::submit(std::span<CommandList* const> lists, std::uint64_t serial) {
  activate();
  const auto& gl = this->gl();
  for (const CommandList* list : lists) Executor(*this, *list).run();
  // The fence goes in after the last command, so it signals only once all lists of this submission
  // have finished on the GPU.
  m_fences.push_back({serial, gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)});
  // Without a flush the fence could sit in the driver's queue, and polling it without waiting
  // might never see it signalled.
  gl.Flush();
  // GL records errors silently, so one check here covers every call made since the last
  // glGetError. The code is printed in hex, for example 0x0502 for GL_INVALID_OPERATION.
  if (const GLenum error = gl.GetError(); error != GL_NO_ERROR) {
    char text[80];
    std::snprintf(text, sizeof text, "gpu: the GL driver reported error 0x%04x in a submission", error);
    base::fatal(text);
  }
}

}  // namespace gpu::gl
