// The capture's rules that need no GPU: row padding, channel order, rows to pixels, the channel,
// screenshot events, and a mapping that failed.
#include "gpu-painter/src/capture.hpp"

#include <gtest/gtest.h>

namespace gpu_painter {
namespace {

TEST(CaptureRows, PaddedToMultiplesOf256Bytes) {
  struct Case {
    std::uint32_t width, unpadded, padded;
  };
  // Four bytes a texel, rounded up to the next multiple of 256: width 540 gives 2160, which is
  // about 8.4 times 256, so the row takes 9 times 256 = 2304. Widths 64, 128 and 1024 already land
  // on a multiple and must gain no extra block.
  const Case cases[] = {{540, 2160, 2304}, {64, 256, 256}, {1, 4, 256}, {65, 260, 512}, {128, 512, 512}, {1024, 4096, 4096}};
  for (const Case& c : cases) {
    EXPECT_EQ(unpadded_row_bytes_for(c.width), c.unpadded) << c.width;
    EXPECT_EQ(padded_row_bytes_for(c.width), c.padded) << c.width;
  }
}

TEST(CaptureRows, ChannelOrderOfTheTwoCapturedFormats) {
  EXPECT_EQ(channel_order(gpu::TextureFormat::rgba8_unorm), (ChannelOrder{0, 1, 2, 3}));
  // Entry i names the stored byte that holds channel i of R, G, B, A, so red of a BGRA texel comes
  // from byte 2 and blue from byte 0.
  EXPECT_EQ(channel_order(gpu::TextureFormat::bgra8_unorm), (ChannelOrder{2, 1, 0, 3}));
  // The sRGB variants have the same byte layout as the two accepted formats and are still refused,
  // so a caller has to check the optional before using it.
  for (const auto other : {gpu::TextureFormat::rgba8_unorm_srgb, gpu::TextureFormat::bgra8_unorm_srgb,
                           gpu::TextureFormat::rgba16_float})
    EXPECT_FALSE(channel_order(other).has_value()) << gpu::format_name(other);
}

// Two rows of two texels each in a buffer with 256-byte rows; the padding holds 0xEE.
std::vector<std::byte> two_by_two(std::array<std::uint8_t, 16> texels) {
  // 0xEE (238) occurs in none of the texel values passed in, so padding that leaked into the
  // pixels would show.
  std::vector<std::byte> bytes(512, std::byte{0xEE});
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[i] = std::byte{texels[i]};
    bytes[256 + i] = std::byte{texels[8 + i]};
  }
  return bytes;
}

TEST(CaptureRows, RowsBecomePixelsWithoutThePadding) {
  const auto bytes = two_by_two({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  // A row yields its first 8 bytes and the next one starts 256 bytes on, so the pixel after {5, 6,
  // 7, 8} must be {9, 10, 11, 12}.
  const auto rgba = pixels_from_rows(bytes, 2, 2, 8, 256, *channel_order(gpu::TextureFormat::rgba8_unorm));
  EXPECT_EQ(rgba, (std::vector<gui::Color32>{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}));

  // A Bgra8Unorm texel stored as B, G, R, A gives the pixel R, G, B, A; the bytes stay as they are.
  const auto bgra = pixels_from_rows(bytes, 2, 2, 8, 256, *channel_order(gpu::TextureFormat::bgra8_unorm));
  EXPECT_EQ(bgra, (std::vector<gui::Color32>{{3, 2, 1, 4}, {7, 6, 5, 8}, {11, 10, 9, 12}, {15, 14, 13, 16}}));
}

TEST(CaptureChannel, FirstInFirstOutAndSilentWithoutReceiver) {
  auto [sender, receiver] = make_capture_channel();
  // Copies feed the same queue, so the order holds across senders. Sending works through a const
  // sender too.
  const CaptureSender clone = sender;
  sender.send({.viewport_id = {1}, .user_data = {}, .image = {}});
  clone.send({.viewport_id = {2}, .user_data = {}, .image = {}});
  auto first = receiver.try_receive();
  auto second = receiver.try_receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->viewport_id.value, 1u);
  EXPECT_EQ(second->viewport_id.value, 2u);
  EXPECT_FALSE(receiver.try_receive().has_value());

  { [[maybe_unused]] CaptureReceiver gone = std::move(receiver); }
  // The receiver died with the block above while both senders live on, so this send has no one to
  // take it and must still return normally.
  clone.send({.viewport_id = {3}, .user_data = {}, .image = {}});  // dropped, no report
}

gui::UserData user_data(int value) { return {std::make_shared<const std::any>(value)}; }

TEST(ScreenshotEvents, OnePerRequestInOrderSharingOneImage) {
  // One event is already in the list; appending must leave it first, giving 1 + 2 = 3.
  std::vector<gui::Event> events{gui::PointerGoneEvent{}};
  append_screenshot_events({.viewport_id = gui::ViewportId::root(),
                            .user_data = {user_data(7), user_data(8)},
                            .image = gui::ColorImage::filled(2, 1, gui::Color32::white())},
                           events);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<gui::PointerGoneEvent>(events[0]));
  const auto& a = std::get<gui::ScreenshotEvent>(events[1]);
  const auto& b = std::get<gui::ScreenshotEvent>(events[2]);
  EXPECT_EQ(std::any_cast<int>(*a.user_data.data), 7);
  EXPECT_EQ(std::any_cast<int>(*b.user_data.data), 8);
  EXPECT_EQ(a.viewport_id, gui::ViewportId::root());
  EXPECT_EQ(a.image, b.image);
  EXPECT_EQ(a.image->size, (std::array<std::size_t, 2>{2, 1}));
}

TEST(CaptureReadbackDone, AFailedMappingSendsNothingAndReleasesEverything) {
  auto [sender, receiver] = make_capture_channel();
  auto schedule = std::make_shared<gui::RepaintSchedule>();
  CaptureReadback readback{.sender = sender,
                           .user_data = {user_data(1)},
                           .buffer = std::make_shared<gpu::Buffer>(),
                           .viewport_id = gui::ViewportId::root(),
                           .gui_context = gui::ContextHandle(schedule),
                           .order = {0, 1, 2, 3},
                           .width = 1,
                           .height = 1,
                           .unpadded_row_bytes = 4,
                           .padded_row_bytes = 256};
  // Watches the buffer without owning it, so it can tell at the end whether an owner is left.
  const std::weak_ptr<gpu::Buffer> buffer = readback.buffer;
  for (const auto status : {gpu::MapAsyncStatus::error, gpu::MapAsyncStatus::aborted}) {
    // The call empties the readback it is given, so each status starts from a fresh copy.
    CaptureReadback copy = readback;
    capture_readback_done(copy, status);
    EXPECT_TRUE(copy.user_data.empty());
    EXPECT_FALSE(copy.buffer);
    EXPECT_FALSE(copy.gui_context.has_value());
  }
  // The original still owns the buffer after both copies let go. Only once it is cleared too can
  // the weak pointer expire.
  readback = {};
  EXPECT_TRUE(buffer.expired());
  EXPECT_FALSE(receiver.try_receive().has_value());
  EXPECT_FALSE(schedule->deadline().has_value());  // no repaint asked for
}

}  // namespace
}  // namespace gpu_painter
