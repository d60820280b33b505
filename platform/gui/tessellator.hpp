// Tessellation: a layer's shapes become clipped primitives of 20-byte vertices. Edges are
// anti-aliased by a feathered ring about one physical pixel wide; consecutive shapes under the
// same clip rectangle and texture share one mesh (untextured shapes and text share the font
// atlas, whose white block they sample). Scratch memory and spent meshes are kept for reuse.
#pragma once
#include <vector>

#include "platform/gui/shapes.hpp"

namespace gui {

struct TessellationOptions {
  float pixels_per_point = 1.0f;
  Rect screen_rect = Rect::everything();  // shapes outside it are culled
  TextureId font_texture;
  std::array<std::size_t, 2> atlas_size{1, 1};
  Pos2 white_pixel{0.5f, 0.5f};  // atlas pixel coordinates of pure white
  bool anti_alias = true;
};

class Tessellator {
 public:
  // Takes back the meshes of an earlier output so their memory is reused.
  void recycle(std::vector<ClippedPrimitive>& primitives);
  // Appends the layer's primitives to `out`.
  void tessellate(const ShapeList& layer, const TessellationOptions& options,
                  std::vector<ClippedPrimitive>& out);

 private:
  Mesh& mesh_for(Rect clip, TextureId texture, std::vector<ClippedPrimitive>& out);
  void add_rect(const RectShape& shape, Mesh& mesh);
  void add_circle(const CircleShape& shape, Mesh& mesh);
  void add_path(const PathShape& shape, const std::vector<Pos2>& points, Mesh& mesh);
  void add_text(const TextShape& shape, Mesh& mesh);
  void add_textured_rect(const RectShape& shape, Mesh& mesh);
  void fill_closed(Color32 color, float feather, Mesh& mesh);
  void stroke(bool closed, Stroke stroke, Mesh& mesh);
  void compute_normals(bool closed);
  void rounded_rect_path(Rect rect, CornerRadius radius);
  void circle_path(Pos2 center, float radius);
  [[nodiscard]] Pos2 white_uv() const;

  TessellationOptions m_options;
  float m_feather = 1.0f;  // points
  std::vector<Pos2> m_path;
  std::vector<Vec2> m_normals;
  std::vector<Mesh> m_spare;
};

} // namespace gui
