// The OpenGL entry points the GL back end uses, loaded at run time from opengl32.dll (never
// linked, so a machine without it still starts). GL 3.3 core entry points are required; the
// optional ones are null when the driver lacks them.
#pragma once
#include <windows.h>

#include <GL/glcorearb.h>
#include <GL/wglext.h>

namespace gpu::gl {

// The pointers fall into two groups with different loading times. The first six are exports of
// opengl32.dll, so load_wgl fetches them from the module before there is a context. The last three
// are extensions that the driver hands out through GetProcAddress while a context is current, so
// load_wgl_extensions must run later and needs a Wgl whose first group is already filled.
struct Wgl {
  // decltype takes the exact pointer type, calling convention included, from the Windows
  // declaration. Its operand is not evaluated, so naming the function here creates no link to
  // opengl32.dll.
  decltype(&wglCreateContext) CreateContext = nullptr;
  decltype(&wglDeleteContext) DeleteContext = nullptr;
  decltype(&wglMakeCurrent) MakeCurrent = nullptr;
  // Gives null for the GL 1.1 functions that opengl32.dll exports itself, which is why load_gl
  // takes the module as well as this pointer.
  decltype(&wglGetProcAddress) GetProcAddress = nullptr;
  decltype(&wglGetCurrentContext) GetCurrentContext = nullptr;
  decltype(&wglGetCurrentDC) GetCurrentDC = nullptr;
  // CreateContext cannot ask for a version or a profile; a 3.3 core context is requested through
  // this one. Looking it up needs a current context, so a plain context has to exist first.
  PFNWGLCREATECONTEXTATTRIBSARBPROC CreateContextAttribsARB = nullptr;
  PFNWGLGETEXTENSIONSSTRINGARBPROC GetExtensionsStringARB = nullptr;
  // Acts on the window of the current context, so that window's context must be current at the
  // call. Negative intervals need the separate swap_control_tear extension.
  PFNWGLSWAPINTERVALEXTPROC SwapIntervalEXT = nullptr;
};

// Member names are the GL names without their "gl" prefix: gl.BindTexture(...).
struct GlFunctions {
  // From here to Viewport the functions are GL 1.0 and 1.1, which come from the module's export
  // table.
  PFNGLBINDTEXTUREPROC BindTexture = nullptr;
  PFNGLCOLORMASKPROC ColorMask = nullptr;
  PFNGLCULLFACEPROC CullFace = nullptr;
  PFNGLDELETETEXTURESPROC DeleteTextures = nullptr;
  PFNGLDEPTHFUNCPROC DepthFunc = nullptr;
  PFNGLDEPTHMASKPROC DepthMask = nullptr;
  PFNGLDEPTHRANGEPROC DepthRange = nullptr;
  PFNGLDISABLEPROC Disable = nullptr;
  PFNGLENABLEPROC Enable = nullptr;
  PFNGLFINISHPROC Finish = nullptr;
  PFNGLFLUSHPROC Flush = nullptr;
  PFNGLFRONTFACEPROC FrontFace = nullptr;
  PFNGLGENTEXTURESPROC GenTextures = nullptr;
  // Returns one recorded error and clears it; several may be waiting, so draining them takes a
  // loop until GL_NO_ERROR.
  PFNGLGETERRORPROC GetError = nullptr;
  PFNGLGETINTEGERVPROC GetIntegerv = nullptr;
  PFNGLGETSTRINGPROC GetString = nullptr;
  PFNGLPIXELSTOREIPROC PixelStorei = nullptr;
  PFNGLPOLYGONOFFSETPROC PolygonOffset = nullptr;
  PFNGLREADBUFFERPROC ReadBuffer = nullptr;
  PFNGLREADPIXELSPROC ReadPixels = nullptr;
  PFNGLSCISSORPROC Scissor = nullptr;
  PFNGLTEXIMAGE2DPROC TexImage2D = nullptr;
  PFNGLTEXPARAMETERIPROC TexParameteri = nullptr;
  PFNGLTEXSUBIMAGE2DPROC TexSubImage2D = nullptr;
  PFNGLVIEWPORTPROC Viewport = nullptr;
  // From here on the functions are newer than GL 1.1, so opengl32.dll does not export them and
  // they come from wglGetProcAddress.
  PFNGLTEXIMAGE3DPROC TexImage3D = nullptr;
  PFNGLTEXSUBIMAGE3DPROC TexSubImage3D = nullptr;
  PFNGLACTIVETEXTUREPROC ActiveTexture = nullptr;
  PFNGLBLENDFUNCSEPARATEPROC BlendFuncSeparate = nullptr;
  PFNGLBLENDEQUATIONSEPARATEPROC BlendEquationSeparate = nullptr;
  PFNGLBINDBUFFERPROC BindBuffer = nullptr;
  PFNGLBUFFERDATAPROC BufferData = nullptr;
  PFNGLBUFFERSUBDATAPROC BufferSubData = nullptr;
  PFNGLDELETEBUFFERSPROC DeleteBuffers = nullptr;
  PFNGLGENBUFFERSPROC GenBuffers = nullptr;
  PFNGLUNMAPBUFFERPROC UnmapBuffer = nullptr;
  PFNGLATTACHSHADERPROC AttachShader = nullptr;
  PFNGLCOMPILESHADERPROC CompileShader = nullptr;
  PFNGLCREATEPROGRAMPROC CreateProgram = nullptr;
  PFNGLCREATESHADERPROC CreateShader = nullptr;
  PFNGLDELETEPROGRAMPROC DeleteProgram = nullptr;
  PFNGLDELETESHADERPROC DeleteShader = nullptr;
  PFNGLDISABLEVERTEXATTRIBARRAYPROC DisableVertexAttribArray = nullptr;
  PFNGLDRAWBUFFERSPROC DrawBuffers = nullptr;
  PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray = nullptr;
  PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog = nullptr;
  PFNGLGETPROGRAMIVPROC GetProgramiv = nullptr;
  PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog = nullptr;
  PFNGLGETSHADERIVPROC GetShaderiv = nullptr;
  PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation = nullptr;
  PFNGLLINKPROGRAMPROC LinkProgram = nullptr;
  PFNGLSHADERSOURCEPROC ShaderSource = nullptr;
  PFNGLSTENCILFUNCSEPARATEPROC StencilFuncSeparate = nullptr;
  PFNGLSTENCILMASKSEPARATEPROC StencilMaskSeparate = nullptr;
  PFNGLSTENCILOPSEPARATEPROC StencilOpSeparate = nullptr;
  // Writes to the program in use, so UseProgram must come first.
  PFNGLUNIFORM1IPROC Uniform1i = nullptr;
  PFNGLUSEPROGRAMPROC UseProgram = nullptr;
  PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer = nullptr;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer = nullptr;
  PFNGLBLITFRAMEBUFFERPROC BlitFramebuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus = nullptr;
  PFNGLCLEARBUFFERFIPROC ClearBufferfi = nullptr;
  PFNGLCLEARBUFFERFVPROC ClearBufferfv = nullptr;
  PFNGLCLEARBUFFERIVPROC ClearBufferiv = nullptr;
  PFNGLCOLORMASKIPROC ColorMaski = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers = nullptr;
  PFNGLDELETEVERTEXARRAYSPROC DeleteVertexArrays = nullptr;
  // A core profile refuses to draw with no vertex array bound, even when the attributes are set
  // again for each draw.
  PFNGLBINDVERTEXARRAYPROC BindVertexArray = nullptr;
  PFNGLDISABLEIPROC Disablei = nullptr;
  PFNGLENABLEIPROC Enablei = nullptr;
  PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D = nullptr;
  PFNGLFRAMEBUFFERTEXTURELAYERPROC FramebufferTextureLayer = nullptr;
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers = nullptr;
  PFNGLGENVERTEXARRAYSPROC GenVertexArrays = nullptr;
  // Passes integers to the shader unchanged, where VertexAttribPointer converts them to float.
  PFNGLVERTEXATTRIBIPOINTERPROC VertexAttribIPointer = nullptr;
  // A core profile lists extensions one by one through this function; GetString(GL_EXTENSIONS) is
  // an error there.
  PFNGLGETSTRINGIPROC GetStringi = nullptr;
  PFNGLBINDBUFFERRANGEPROC BindBufferRange = nullptr;
  PFNGLMAPBUFFERRANGEPROC MapBufferRange = nullptr;
  PFNGLGETUNIFORMBLOCKINDEXPROC GetUniformBlockIndex = nullptr;
  PFNGLUNIFORMBLOCKBINDINGPROC UniformBlockBinding = nullptr;
  PFNGLGETACTIVEUNIFORMBLOCKIVPROC GetActiveUniformBlockiv = nullptr;
  PFNGLDRAWARRAYSINSTANCEDPROC DrawArraysInstanced = nullptr;
  PFNGLCLIENTWAITSYNCPROC ClientWaitSync = nullptr;
  PFNGLDELETESYNCPROC DeleteSync = nullptr;
  // The fence is signalled once the commands given before it have finished; ClientWaitSync with a
  // timeout of 0 polls it without blocking.
  PFNGLFENCESYNCPROC FenceSync = nullptr;
  // Adds the base vertex to each index after reading it: index 5 with base 100 fetches vertex 105.
  PFNGLDRAWELEMENTSINSTANCEDBASEVERTEXPROC DrawElementsInstancedBaseVertex = nullptr;
  PFNGLTEXIMAGE2DMULTISAMPLEPROC TexImage2DMultisample = nullptr;
  PFNGLSAMPLEMASKIPROC SampleMaski = nullptr;
  PFNGLBINDSAMPLERPROC BindSampler = nullptr;
  PFNGLDELETESAMPLERSPROC DeleteSamplers = nullptr;
  PFNGLGENSAMPLERSPROC GenSamplers = nullptr;
  PFNGLSAMPLERPARAMETERIPROC SamplerParameteri = nullptr;
  PFNGLSAMPLERPARAMETERFPROC SamplerParameterf = nullptr;
  PFNGLVERTEXATTRIBDIVISORPROC VertexAttribDivisor = nullptr;
  // Optional (GL 4.0 and 4.2).
  PFNGLBLENDFUNCSEPARATEIPROC BlendFuncSeparatei = nullptr;
  // Sets blending for one draw buffer. GL 3.3 can switch blending on and off per draw buffer with
  // Enablei, but has one equation for them all, so callers must test for null first.
  PFNGLBLENDEQUATIONSEPARATEIPROC BlendEquationSeparatei = nullptr;
  // The base instance shifts the per-instance attributes only; gl_InstanceID still starts at 0.
  PFNGLDRAWELEMENTSINSTANCEDBASEVERTEXBASEINSTANCEPROC DrawElementsInstancedBaseVertexBaseInstance = nullptr;
  PFNGLDRAWARRAYSINSTANCEDBASEINSTANCEPROC DrawArraysInstancedBaseInstance = nullptr;
};

// Loads wglCreateContext and friends from the module (opengl32.dll); false when one is missing.
[[nodiscard]] bool load_wgl(HMODULE opengl, Wgl& wgl);
// With a context current: the extension entry points of WGL. Missing ones stay null.
void load_wgl_extensions(const Wgl& wgl, Wgl& out);
// With a 3.3 context current: every entry point; false (naming the first missing one in
// `missing`) when a required one is absent.
[[nodiscard]] bool load_gl(HMODULE opengl, const Wgl& wgl, GlFunctions& gl, const char*& missing);

}  // namespace gpu::gl
