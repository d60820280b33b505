/*
 * Fills the tables of WGL and GL function pointers at run time, so nothing links against opengl32
 * directly. The order is fixed by what each step needs: load_wgl() reads plain DLL exports and
 * needs no context, load_wgl_extensions() needs some context current, and load_gl() needs the
 * final context current because the driver answers for that one. Required entry points make a
 * loader return false, whereas optional ones are left null for the caller to test before use.
 */
#include "platform/gpu/gl/functions.hpp"

#include <type_traits>

namespace gpu::gl {
namespace {

// wglGetProcAddress answers only for entry points beyond GL 1.1 and may return small integers
// instead of null; the 1.1 ones come from the module's exports.
PROC find(HMODULE opengl, const Wgl& wgl, const char* name) {
  // Needs a current context; without one the driver returns null even for functions it has. The
  // pointers belong to the context they were asked for, which is why GlFunctions is held per
  // CoreContext and not in the shared Library.
  PROC proc = wgl.GetProcAddress(name);
  // The signed integer type allows the comparison with -1 below as well as with the small positive
  // values.
  const auto value = reinterpret_cast<INT_PTR>(proc);
  // For glEnable, a GL 1.1 function, the driver typically answers null and the module's export is
  // used instead. A result of 2 is treated the same way, since calling it as an address would
  // crash. For a newer function that the driver lacks, the module has no export either, so the
  // result ends up null.
  if (value == 0 || value == 1 || value == 2 || value == 3 || value == -1) proc = ::GetProcAddress(opengl, name);
  return proc;
}

// Looks up one GL function and stores it in its slot, reporting whether it was found. The slot's
// own type decides F, and the cast accepts anything, so the compiler cannot notice a name paired
// with the wrong slot; keep the two in step when adding an entry. The slot is written even on
// failure, which leaves it null.
template <typename F>
bool load(HMODULE opengl, const Wgl& wgl, F& slot, const char* name) {
  slot = reinterpret_cast<F>(reinterpret_cast<void*>(find(opengl, wgl, name)));
  return slot != nullptr;
}

// The same for functions taken straight from the DLL's exports. It does not go through find(),
// because that calls wgl.GetProcAddress, which is itself one of the pointers being loaded here,
// and no context exists yet at this stage.
template <typename F>
bool export_of(HMODULE opengl, F& slot, const char* name) {
  slot = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(opengl, name)));
  return slot != nullptr;
}

}  // namespace

// Loads the six WGL functions that must exist before any context can be made. The && chain stops
// at the first one missing and leaves the slots after it untouched, so the table must not be used
// when this returns false.
bool load_wgl(HMODULE opengl, Wgl& wgl) {
  return export_of(opengl, wgl.CreateContext, "wglCreateContext") && export_of(opengl, wgl.DeleteContext, "wglDeleteContext") &&
         export_of(opengl, wgl.MakeCurrent, "wglMakeCurrent") && export_of(opengl, wgl.GetProcAddress, "wglGetProcAddress") &&
         export_of(opengl, wgl.GetCurrentContext, "wglGetCurrentContext") && export_of(opengl, wgl.GetCurrentDC, "wglGetCurrentDC");
}

// Looks up the WGL extension functions through the driver, with a legacy context current. Both
// parameters may be the same object, as in make_core_context(): the three slots written do not
// include GetProcAddress, so the lookup keeps working while the table is being filled. There is no
// overall result, so the caller tests each pointer: a missing CreateContextAttribsARB ends the
// setup, while the other two only switch features off.
void load_wgl_extensions(const Wgl& wgl, Wgl& out) {
  const auto get = [&](auto& slot, const char* name) {
    // Because slot is a reference parameter, decltype gives a reference type; the reference has to
    // be stripped to get the function pointer type for the cast.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(reinterpret_cast<void*>(wgl.GetProcAddress(name)));
  };
  get(out.CreateContextAttribsARB, "wglCreateContextAttribsARB");
  get(out.GetExtensionsStringARB, "wglGetExtensionsStringARB");
  get(out.SwapIntervalEXT, "wglSwapIntervalEXT");
}

// Loads every GL function the back end uses and names the first required one that is missing. On
// failure the table may be partly filled, and make_core_context() then drops the whole context
// along with it.
bool load_gl(HMODULE opengl, const Wgl& wgl, GlFunctions& gl, const char*& missing) {
  // Pairs a name with the outcome of its lookup, so that the check after the table can report
  // which function is absent.
  struct Entry {
    const char* name;
    bool ok;
  };
  // The lookups happen while this array is being initialized, in the order written, and a failure
  // does not stop the rest. A function that the back end cannot do without belongs in this table.
  // One that it can work without is loaded after it with the result discarded, as the
  // base-instance draws and the per-target blend functions are; the executor tests those pointers
  // before calling them.
  const Entry required[] = {
      {"glBindTexture", load(opengl, wgl, gl.BindTexture, "glBindTexture")},
      {"glColorMask", load(opengl, wgl, gl.ColorMask, "glColorMask")},
      {"glCullFace", load(opengl, wgl, gl.CullFace, "glCullFace")},
      {"glDeleteTextures", load(opengl, wgl, gl.DeleteTextures, "glDeleteTextures")},
      {"glDepthFunc", load(opengl, wgl, gl.DepthFunc, "glDepthFunc")},
      {"glDepthMask", load(opengl, wgl, gl.DepthMask, "glDepthMask")},
      {"glDepthRange", load(opengl, wgl, gl.DepthRange, "glDepthRange")},
      {"glDisable", load(opengl, wgl, gl.Disable, "glDisable")},
      {"glEnable", load(opengl, wgl, gl.Enable, "glEnable")},
      {"glFinish", load(opengl, wgl, gl.Finish, "glFinish")},
      {"glFlush", load(opengl, wgl, gl.Flush, "glFlush")},
      {"glFrontFace", load(opengl, wgl, gl.FrontFace, "glFrontFace")},
      {"glGenTextures", load(opengl, wgl, gl.GenTextures, "glGenTextures")},
      {"glGetError", load(opengl, wgl, gl.GetError, "glGetError")},
      {"glGetIntegerv", load(opengl, wgl, gl.GetIntegerv, "glGetIntegerv")},
      {"glGetString", load(opengl, wgl, gl.GetString, "glGetString")},
      {"glPixelStorei", load(opengl, wgl, gl.PixelStorei, "glPixelStorei")},
      {"glPolygonOffset", load(opengl, wgl, gl.PolygonOffset, "glPolygonOffset")},
      {"glReadBuffer", load(opengl, wgl, gl.ReadBuffer, "glReadBuffer")},
      {"glReadPixels", load(opengl, wgl, gl.ReadPixels, "glReadPixels")},
      {"glScissor", load(opengl, wgl, gl.Scissor, "glScissor")},
      {"glTexImage2D", load(opengl, wgl, gl.TexImage2D, "glTexImage2D")},
      {"glTexParameteri", load(opengl, wgl, gl.TexParameteri, "glTexParameteri")},
      {"glTexSubImage2D", load(opengl, wgl, gl.TexSubImage2D, "glTexSubImage2D")},
      {"glViewport", load(opengl, wgl, gl.Viewport, "glViewport")},
      {"glTexImage3D", load(opengl, wgl, gl.TexImage3D, "glTexImage3D")},
      {"glTexSubImage3D", load(opengl, wgl, gl.TexSubImage3D, "glTexSubImage3D")},
      {"glActiveTexture", load(opengl, wgl, gl.ActiveTexture, "glActiveTexture")},
      {"glBlendFuncSeparate", load(opengl, wgl, gl.BlendFuncSeparate, "glBlendFuncSeparate")},
      {"glBlendEquationSeparate", load(opengl, wgl, gl.BlendEquationSeparate, "glBlendEquationSeparate")},
      {"glBindBuffer", load(opengl, wgl, gl.BindBuffer, "glBindBuffer")},
      {"glBufferData", load(opengl, wgl, gl.BufferData, "glBufferData")},
      {"glBufferSubData", load(opengl, wgl, gl.BufferSubData, "glBufferSubData")},
      {"glDeleteBuffers", load(opengl, wgl, gl.DeleteBuffers, "glDeleteBuffers")},
      {"glGenBuffers", load(opengl, wgl, gl.GenBuffers, "glGenBuffers")},
      {"glUnmapBuffer", load(opengl, wgl, gl.UnmapBuffer, "glUnmapBuffer")},
      {"glAttachShader", load(opengl, wgl, gl.AttachShader, "glAttachShader")},
      {"glCompileShader", load(opengl, wgl, gl.CompileShader, "glCompileShader")},
      {"glCreateProgram", load(opengl, wgl, gl.CreateProgram, "glCreateProgram")},
      {"glCreateShader", load(opengl, wgl, gl.CreateShader, "glCreateShader")},
      {"glDeleteProgram", load(opengl, wgl, gl.DeleteProgram, "glDeleteProgram")},
      {"glDeleteShader", load(opengl, wgl, gl.DeleteShader, "glDeleteShader")},
      {"glDisableVertexAttribArray", load(opengl, wgl, gl.DisableVertexAttribArray, "glDisableVertexAttribArray")},
      {"glDrawBuffers", load(opengl, wgl, gl.DrawBuffers, "glDrawBuffers")},
      {"glEnableVertexAttribArray", load(opengl, wgl, gl.EnableVertexAttribArray, "glEnableVertexAttribArray")},
      {"glGetProgramInfoLog", load(opengl, wgl, gl.GetProgramInfoLog, "glGetProgramInfoLog")},
      {"glGetProgramiv", load(opengl, wgl, gl.GetProgramiv, "glGetProgramiv")},
      {"glGetShaderInfoLog", load(opengl, wgl, gl.GetShaderInfoLog, "glGetShaderInfoLog")},
      {"glGetShaderiv", load(opengl, wgl, gl.GetShaderiv, "glGetShaderiv")},
      {"glGetUniformLocation", load(opengl, wgl, gl.GetUniformLocation, "glGetUniformLocation")},
      {"glLinkProgram", load(opengl, wgl, gl.LinkProgram, "glLinkProgram")},
      {"glShaderSource", load(opengl, wgl, gl.ShaderSource, "glShaderSource")},
      {"glStencilFuncSeparate", load(opengl, wgl, gl.StencilFuncSeparate, "glStencilFuncSeparate")},
      {"glStencilMaskSeparate", load(opengl, wgl, gl.StencilMaskSeparate, "glStencilMaskSeparate")},
      {"glStencilOpSeparate", load(opengl, wgl, gl.StencilOpSeparate, "glStencilOpSeparate")},
      {"glUniform1i", load(opengl, wgl, gl.Uniform1i, "glUniform1i")},
      {"glUseProgram", load(opengl, wgl, gl.UseProgram, "glUseProgram")},
      {"glVertexAttribPointer", load(opengl, wgl, gl.VertexAttribPointer, "glVertexAttribPointer")},
      {"glBindFramebuffer", load(opengl, wgl, gl.BindFramebuffer, "glBindFramebuffer")},
      {"glBlitFramebuffer", load(opengl, wgl, gl.BlitFramebuffer, "glBlitFramebuffer")},
      {"glCheckFramebufferStatus", load(opengl, wgl, gl.CheckFramebufferStatus, "glCheckFramebufferStatus")},
      {"glClearBufferfi", load(opengl, wgl, gl.ClearBufferfi, "glClearBufferfi")},
      {"glClearBufferfv", load(opengl, wgl, gl.ClearBufferfv, "glClearBufferfv")},
      {"glClearBufferiv", load(opengl, wgl, gl.ClearBufferiv, "glClearBufferiv")},
      {"glColorMaski", load(opengl, wgl, gl.ColorMaski, "glColorMaski")},
      {"glDeleteFramebuffers", load(opengl, wgl, gl.DeleteFramebuffers, "glDeleteFramebuffers")},
      {"glDeleteVertexArrays", load(opengl, wgl, gl.DeleteVertexArrays, "glDeleteVertexArrays")},
      {"glBindVertexArray", load(opengl, wgl, gl.BindVertexArray, "glBindVertexArray")},
      {"glDisablei", load(opengl, wgl, gl.Disablei, "glDisablei")},
      {"glEnablei", load(opengl, wgl, gl.Enablei, "glEnablei")},
      {"glFramebufferTexture2D", load(opengl, wgl, gl.FramebufferTexture2D, "glFramebufferTexture2D")},
      {"glFramebufferTextureLayer", load(opengl, wgl, gl.FramebufferTextureLayer, "glFramebufferTextureLayer")},
      {"glGenFramebuffers", load(opengl, wgl, gl.GenFramebuffers, "glGenFramebuffers")},
      {"glGenVertexArrays", load(opengl, wgl, gl.GenVertexArrays, "glGenVertexArrays")},
      {"glVertexAttribIPointer", load(opengl, wgl, gl.VertexAttribIPointer, "glVertexAttribIPointer")},
      {"glGetStringi", load(opengl, wgl, gl.GetStringi, "glGetStringi")},
      {"glBindBufferRange", load(opengl, wgl, gl.BindBufferRange, "glBindBufferRange")},
      {"glMapBufferRange", load(opengl, wgl, gl.MapBufferRange, "glMapBufferRange")},
      {"glGetUniformBlockIndex", load(opengl, wgl, gl.GetUniformBlockIndex, "glGetUniformBlockIndex")},
      {"glUniformBlockBinding", load(opengl, wgl, gl.UniformBlockBinding, "glUniformBlockBinding")},
      {"glGetActiveUniformBlockiv", load(opengl, wgl, gl.GetActiveUniformBlockiv, "glGetActiveUniformBlockiv")},
      {"glDrawArraysInstanced", load(opengl, wgl, gl.DrawArraysInstanced, "glDrawArraysInstanced")},
      {"glClientWaitSync", load(opengl, wgl, gl.ClientWaitSync, "glClientWaitSync")},
      {"glDeleteSync", load(opengl, wgl, gl.DeleteSync, "glDeleteSync")},
      {"glFenceSync", load(opengl, wgl, gl.FenceSync, "glFenceSync")},
      {"glDrawElementsInstancedBaseVertex", load(opengl, wgl, gl.DrawElementsInstancedBaseVertex, "glDrawElementsInstancedBaseVertex")},
      {"glTexImage2DMultisample", load(opengl, wgl, gl.TexImage2DMultisample, "glTexImage2DMultisample")},
      {"glSampleMaski", load(opengl, wgl, gl.SampleMaski, "glSampleMaski")},
      {"glBindSampler", load(opengl, wgl, gl.BindSampler, "glBindSampler")},
      {"glDeleteSamplers", load(opengl, wgl, gl.DeleteSamplers, "glDeleteSamplers")},
      {"glGenSamplers", load(opengl, wgl, gl.GenSamplers, "glGenSamplers")},
      {"glSamplerParameteri", load(opengl, wgl, gl.SamplerParameteri, "glSamplerParameteri")},
      {"glSamplerParameterf", load(opengl, wgl, gl.SamplerParameterf, "glSamplerParameterf")},
      {"glVertexAttribDivisor", load(opengl, wgl, gl.VertexAttribDivisor, "glVertexAttribDivisor")},
  };
  (void)load(opengl, wgl, gl.BlendFuncSeparatei, "glBlendFuncSeparatei");
  (void)load(opengl, wgl, gl.BlendEquationSeparatei, "glBlendEquationSeparatei");
  (void)load(opengl, wgl, gl.DrawElementsInstancedBaseVertexBaseInstance, "glDrawElementsInstancedBaseVertexBaseInstance");
  (void)load(opengl, wgl, gl.DrawArraysInstancedBaseInstance, "glDrawArraysInstancedBaseInstance");
  // The first failure in table order wins: if glFenceSync and glBindSampler were both missing,
  // glFenceSync would be reported, as it is listed earlier.
  for (const auto& entry : required) {
    if (!entry.ok) {
      // Points at a string literal, so it stays valid after the local table is gone and the caller
      // can build its error text from it.
      missing = entry.name;
      return false;
    }
  }
  // Cleared on success, so a caller never sees a stale name.
  missing = nullptr;
  return true;
}

}  // namespace gpu::gl
