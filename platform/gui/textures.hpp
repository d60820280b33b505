// The texture manager: hands out managed texture ids, remembers each texture's name, size and
// options, and gathers the texture changes (whole images, patches, frees) that the next frame's
// output hands to the painter. A TextureHandle owns its id: when the last copy goes, the id is
// freed in a later delta. Handles may be dropped on any thread.
#pragma once
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/gui/frame_types.hpp"

namespace gui {

struct TextureMeta {
  std::string name;
  std::array<std::size_t, 2> size{};
  TextureOptions options;
};

class TextureManager {
 public:
  // A new managed id for a whole image; its change goes into the next delta.
  TextureId alloc(std::string name, ImageDelta whole_image);
  // Another change of a known id (a patch, or a whole image of a new size); changes of an id
  // already freed are dropped. An image whose pixels do not fill its size, or a patch that
  // reaches outside its texture, is a broken invariant (fatal).
  void set(TextureId id, ImageDelta delta);
  // Forgets the id; the painter frees it in the next delta. Unknown ids are ignored.
  void free(TextureId id);
  [[nodiscard]] TexturesDelta take_delta();
  [[nodiscard]] std::optional<TextureMeta> meta(TextureId id) const;
  [[nodiscard]] std::size_t count() const;

 private:
  mutable std::mutex m_mutex;
  std::uint64_t m_next_id = 0;
  std::map<std::uint64_t, TextureMeta> m_metas;
  TexturesDelta m_delta;
};

class TextureHandle {
 public:
  TextureHandle(std::shared_ptr<TextureManager> manager, TextureId id);

  [[nodiscard]] TextureId id() const { return m_owner->id; }
  // Size in pixels, as the texture was loaded.
  [[nodiscard]] std::array<std::size_t, 2> size() const { return m_owner->size; }
  [[nodiscard]] Vec2 size_vec2() const {
    return {static_cast<float>(m_owner->size[0]), static_cast<float>(m_owner->size[1])};
  }

 private:
  struct Owner {
    std::weak_ptr<TextureManager> manager;
    TextureId id;
    std::array<std::size_t, 2> size{};
    ~Owner();
  };
  std::shared_ptr<const Owner> m_owner;
};

} // namespace gui
