/*
 * Keeps a table of live managed textures and a queue of pending changes, both behind one mutex.
 * alloc and set check the image before taking the lock, then update the table and append to the
 * queue; free removes the entry and queues the id. take_delta hands the queue over and leaves an
 * empty one. Copies of a handle share one Owner, whose destructor calls free.
 */
#include "platform/gui/textures.hpp"

#include "platform/base/fatal.hpp"

namespace gui {
namespace {

// The painter cannot draw an image whose pixels do not fill its size; catch it where it is made.
void check_image(const ColorImage& image) {
  if (image.pixels.size() != image.width() * image.height()) {
    base::fatal("gui: texture image size does not match its pixel count");
  }
}

} // namespace

TextureId TextureManager::alloc(std::string name, ImageDelta whole_image) {
  check_image(whole_image.image);
  std::lock_guard lock(m_mutex);
  const TextureId id{TextureKind::managed, m_next_id++};
  // A new id has no earlier pixels to patch, so a position given by the caller is dropped.
  whole_image.pos.reset();
  m_metas[id.number] = {std::move(name), whole_image.image.size, whole_image.options};
  m_delta.set.emplace_back(id, std::move(whole_image));
  return id;
}

void TextureManager::set(TextureId id, ImageDelta delta) {
  check_image(delta.image);
  std::lock_guard lock(m_mutex);
  auto it = m_metas.find(id.number);
  // A texture freed meanwhile (its last handle dropped) takes no more changes.
  if (id.kind != TextureKind::managed || it == m_metas.end()) return;
  if (delta.pos) {
    const auto& size = it->second.size;
    const auto [x, y] = *delta.pos;
    // The first two tests keep the unsigned subtractions from wrapping: with a width of 64, x = 60
    // leaves room for 4 columns, while x = 70 stops before 64 - 70 is computed.
    if (x > size[0] || y > size[1] || delta.image.width() > size[0] - x ||
        delta.image.height() > size[1] - y) {
      base::fatal("gui: texture patch reaches outside its texture");
    }
  }
  // Later patches are checked against this size, so it must follow each whole image.
  if (delta.is_whole()) it->second.size = delta.image.size;
  it->second.options = delta.options;
  m_delta.set.emplace_back(id, std::move(delta));
}

void TextureManager::free(TextureId id) {
  std::lock_guard lock(m_mutex);
  // A second free of the same id erases nothing and returns here, so an id is queued once at most.
  if (id.kind != TextureKind::managed || m_metas.erase(id.number) == 0) return;
  m_delta.free.push_back(id);
}

TexturesDelta TextureManager::take_delta() {
  std::lock_guard lock(m_mutex);
  TexturesDelta out = std::move(m_delta);
  // A moved-from value has no promised contents, so the queue is reset explicitly.
  m_delta = {};
  return out;
}

std::optional<TextureMeta> TextureManager::meta(TextureId id) const {
  std::lock_guard lock(m_mutex);
  auto it = m_metas.find(id.number);
  if (id.kind != TextureKind::managed || it == m_metas.end()) return std::nullopt;
  return it->second;
}

std::size_t TextureManager::count() const {
  std::lock_guard lock(m_mutex);
  return m_metas.size();
}

TextureHandle::TextureHandle(std::shared_ptr<TextureManager> manager, TextureId id) {
  auto owner = std::make_shared<Owner>();
  // The size is copied once: a later whole image of another size does not reach the handle, and an
  // unknown id leaves 0 by 0.
  if (auto meta = manager->meta(id)) owner->size = meta->size;
  owner->manager = manager;
  owner->id = id;
  m_owner = std::move(owner);
}

TextureHandle::Owner::~Owner() {
  // The weak pointer lets handles outlive the manager; then there is nothing left to free.
  if (auto manager = this->manager.lock()) manager->free(id);
}

} // namespace gui
