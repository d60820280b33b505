// The context over whole frames: responses to the pointer and keyboard, texture deltas,
// repaint requests (also from another thread), output commands, the galley cache, tooltips.
#include "platform/gui/context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/gui/containers.hpp"
#include "platform/gui/tests/test_fonts.hpp"
#include "platform/gui/widgets.hpp"

namespace gui {
namespace {

using namespace std::chrono_literals;

// In points. Roomy enough that (10, 200) and (300, 300) fall outside both test buttons, which end
// at y = 79.
constexpr Rect screen{{0, 0}, {540, 330}};

// The time is the same in each frame built here, so nothing in these tests may count on the input
// clock moving on.
RawInput input_with(std::vector<Event> events, float ppp = 1.0f) {
  return RawInput{.screen_rect = screen, .pixels_per_point = ppp, .max_texture_side = 8192,
                  .time = 1.0, .focused = true, .events = std::move(events)};
}

Event move_to(float x, float y) { return PointerMovedEvent{{x, y}}; }
Event press(float x, float y, PointerButton b = PointerButton::primary) {
  return PointerButtonEvent{{x, y}, b, true, {}};
}
Event release(float x, float y, PointerButton b = PointerButton::primary) {
  return PointerButtonEvent{{x, y}, b, false, {}};
}
// Makes key-down events only; `repeat` marks those a held key sends after the first.
Event key(Key k, bool shift = false, bool repeat = false) {
  return KeyEvent{k, true, repeat, Modifiers{.shift = shift}};
}

// Each test gets a fresh context, but within a test it lives on: pointer position, focus, atlas
// and cached galleys carry over from frame to frame, so the order of the calls matters.
class ContextTest : public ::testing::Test {
 protected:
  // One frame whose page is the callable, run in a top-down region over the whole screen.
  template <class Page>
  FrameOutput frame(std::vector<Event> events, Page&& page, float ppp = 1.0f) {
    ctx.begin_frame(input_with(std::move(events), ppp));
    // The same id, region and layout in each frame give the widgets the same place again, so a
    // press in one frame can be matched with a release in a later one.
    Ui ui(ctx, Id::from_name("page"), LayerId::background, screen, screen, Layout::top_down(Align::min));
    page(ui);
    return ctx.end_frame();
  }
  // A page without widgets: it moves the context one frame on and shows what that frame puts out
  // by itself.
  FrameOutput empty_frame(std::vector<Event> events = {}) {
    return frame(std::move(events), [](Ui&) {});
  }
  // Two 100 by 38 buttons, one under the other; returns their responses.
  std::pair<Response, Response> buttons(std::vector<Event> events) {
    // The responses are copied out of the page callable, so they can be checked after the frame
    // has ended.
    std::pair<Response, Response> r;
    frame(std::move(events), [&r](Ui& ui) {
      r.first = ui.allocate_response({100, 38}, Sense::click_and_focus());
      r.second = ui.allocate_response({100, 38}, Sense::click_and_focus());
    });
    return r;
  }

  Context ctx{ContextOptions{test::setup_fonts()}};
};

TEST_F(ContextTest, ClickNeedsPressAndReleaseOnTheSameWidget) {
  struct Case {
    const char* name;
    // The outer list holds frames, the inner one the events of a frame. `clicked` needs as many
    // entries as there are frames, for it is read by the same index.
    std::vector<std::vector<Event>> frames;
    std::vector<bool> clicked;  // per frame, first button
  };
  // The cases pin both halves of a click: the press and the release must each hit the first
  // button, while moving about in between, as from (10, 10) to (50, 30), does no harm. The last
  // one shows that the secondary button does not count.
  const Case cases[] = {
      {"press and release in one frame", {{press(10, 10), release(12, 12)}}, {true}},
      {"press, then release in the next frame", {{press(10, 10)}, {release(50, 30)}}, {false, true}},
      {"held over several frames", {{press(10, 10)}, {move_to(20, 20)}, {release(20, 20)}}, {false, false, true}},
      {"released outside", {{press(10, 10)}, {release(10, 200)}}, {false, false}},
      {"pressed outside", {{press(10, 200)}, {release(10, 10)}}, {false, false}},
      {"pressed on the second button", {{press(10, 50)}, {release(10, 10)}}, {false, false}},
      {"secondary button", {{press(10, 10, PointerButton::secondary), release(10, 10, PointerButton::secondary)}}, {false}},
  };
  // Every case ends with the button up, so the next starts afresh.
  for (const Case& c : cases) {
    // One context runs through all the cases, so a press left over from one would spoil the next.
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(buttons(c.frames[i]).first.clicked, c.clicked[i]) << c.name << " frame " << i;
    }
  }
}

TEST_F(ContextTest, HoverAndPressFollowThePointer) {
  auto [first, second] = buttons({move_to(50, 20)});
  EXPECT_TRUE(first.hovered);
  EXPECT_FALSE(second.hovered);
  EXPECT_EQ(first.rect, (Rect{{0, 0}, {100, 38}}));
  // The second button starts at 41: the first one's height of 38 plus the vertical item spacing of
  // 3.
  EXPECT_EQ(second.rect, (Rect{{0, 41}, {100, 79}}));
  EXPECT_TRUE(buttons({}).first.hovered) << "the pointer stays where it was";
  EXPECT_TRUE(buttons({press(50, 20)}).first.pressed);
  EXPECT_TRUE(buttons({}).first.pressed) << "still held";
  // Lets go first, so the check after it sees only the pointer's departure.
  buttons({release(50, 20)});
  auto [gone, _] = buttons({PointerGoneEvent{}});
  EXPECT_FALSE(gone.hovered);
}

TEST_F(ContextTest, KeyboardFocusAndActivation) {
  // Each step below starts from the focus the step before it left behind, so steps cannot be moved
  // or dropped singly.
  auto r = buttons({key(Key::enter)});
  EXPECT_FALSE(r.first.clicked) << "nothing has focus yet";
  // The responses of the Tab frame itself are not looked at; focus is read in the frame after it.
  buttons({key(Key::tab)});
  r = buttons({});
  EXPECT_TRUE(r.first.has_focus);
  EXPECT_FALSE(r.second.has_focus);
  r = buttons({key(Key::enter)});
  EXPECT_TRUE(r.first.clicked);
  EXPECT_FALSE(r.second.clicked);
  EXPECT_TRUE(buttons({key(Key::space)}).first.clicked);
  EXPECT_FALSE(buttons({key(Key::space, false, true)}).first.clicked) << "repeats do not click";
  // Moves from the first button to the second, which Enter then has to click.
  buttons({key(Key::tab)});
  EXPECT_TRUE(buttons({key(Key::enter)}).second.clicked);
  buttons({key(Key::tab)});  // wraps around
  EXPECT_TRUE(buttons({}).first.has_focus);
  buttons({key(Key::tab, true)});  // Shift+Tab goes back, also around the start
  EXPECT_TRUE(buttons({}).second.has_focus);
  buttons({press(300, 300), release(300, 300)});  // a click elsewhere ends focus
  EXPECT_FALSE(buttons({}).second.has_focus);
  // With no focus to start from, Tab takes the first widget, giving Escape something to end.
  buttons({key(Key::tab)});
  buttons({key(Key::escape)});
  EXPECT_FALSE(buttons({}).first.has_focus);
  // Focus on a widget that is gone is dropped.
  buttons({key(Key::tab)});
  // The focused button is not laid out in this frame, so by its end the context must have let go
  // of it.
  empty_frame();
  EXPECT_FALSE(ctx.focused());
}

TEST_F(ContextTest, CheckboxTogglesOnClickAndActivation) {
  bool checked = true;
  Response r;
  // Writes to the outer `r` and `checked`, so each frame replaces the response and may flip the
  // value.
  auto page = [&](Ui& ui) { r = checkbox(ui, checked, "Tạo biểu tượng ngoài Desktop"); };
  // Lays the checkbox out once without input, so its rectangle is known before anything aims at
  // it.
  frame({}, page);
  EXPECT_EQ(r.rect.min, (Pos2{0, 0}));
  EXPECT_EQ(r.rect.height(), 18.0f) << "the interactive height";
  // The box of 14, the gap of 6 and at least 100 for the text.
  EXPECT_GT(r.rect.width(), 14.0f + 6.0f + 100.0f);
  // (5, 9) is inside the box and halfway down the 18 point row.
  frame({press(5, 9), release(5, 9)}, page);
  EXPECT_FALSE(checked);
  EXPECT_TRUE(r.changed);
  // `changed` belongs to the frame of the click alone.
  frame({}, page);
  EXPECT_FALSE(r.changed);
  // Aims 2 points inside the right edge found in the last frame, far from the box and on the text.
  frame({press(r.rect.max.x - 2, 9), release(r.rect.max.x - 2, 9)}, page);
  EXPECT_TRUE(checked) << "the text is part of the checkbox";
  frame({key(Key::tab)}, page);
  frame({key(Key::space)}, page);
  EXPECT_FALSE(checked);
}

TEST_F(ContextTest, TextureDeltasCreatePatchAndFree) {
  // First frame: the atlas as a whole image, Managed(0).
  FrameOutput out = empty_frame();
  // `set` lists uploads as pairs of id and delta. A delta without `pos` replaces the whole
  // texture, one with `pos` patches a part of it.
  ASSERT_EQ(out.textures_delta.set.size(), 1u);
  EXPECT_EQ(out.textures_delta.set[0].first, (TextureId{TextureKind::managed, 0}));
  EXPECT_FALSE(out.textures_delta.set[0].second.pos);
  // With no new glyph and no new image there is nothing to send a second time.
  EXPECT_TRUE(empty_frame().textures_delta.empty());

  // New text patches the atlas.
  out = frame({}, [](Ui& ui) { label(ui, "Đang kiểm tra bản mới nhất…"); });
  // The label's letters are not in the atlas yet, so laying them out has to change it. One patch
  // covers them all.
  ASSERT_EQ(out.textures_delta.set.size(), 1u);
  EXPECT_EQ(out.textures_delta.set[0].first, ctx.font_texture());
  ASSERT_TRUE(out.textures_delta.set[0].second.pos);
  EXPECT_EQ((*out.textures_delta.set[0].second.pos)[0], 0u);
  // The same text again needs no new glyph.
  EXPECT_TRUE(frame({}, [](Ui& ui) { label(ui, "Đang kiểm tra bản mới nhất…"); }).textures_delta.empty());

  // A loaded image goes out whole with its options; dropping the handle frees it.
  const TextureOptions options{TextureFilter::linear, TextureFilter::linear,
                               TextureWrapMode::clamp_to_edge, std::nullopt};
  // Held in an optional so that the test can drop the handle at a chosen moment.
  std::optional<TextureHandle> logo =
      ctx.load_texture("logo", ColorImage::filled(256, 256, Color32::white()), options);
  // Index 0 belongs to the font atlas, so the first loaded image gets 1.
  EXPECT_EQ(logo->id(), (TextureId{TextureKind::managed, 1}));
  EXPECT_EQ(logo->size(), (std::array<std::size_t, 2>{256, 256}));
  // Loading only queues the upload; it leaves with the output of the next frame.
  out = empty_frame();
  ASSERT_EQ(out.textures_delta.set.size(), 1u);
  EXPECT_EQ(out.textures_delta.set[0].first, logo->id());
  EXPECT_EQ(out.textures_delta.set[0].second.options, options);
  EXPECT_EQ(out.textures_delta.set[0].second.image.pixels.size(), 256u * 256u);
  EXPECT_TRUE(out.textures_delta.free.empty());

  // Copies share one texture, so it may be freed only once the last of them is gone.
  std::optional<TextureHandle> copy = logo;
  logo.reset();
  EXPECT_TRUE(empty_frame().textures_delta.empty()) << "a copy still holds it";
  copy.reset();
  out = empty_frame();
  EXPECT_EQ(out.textures_delta.free, (std::vector<TextureId>{{TextureKind::managed, 1}}));
  // The release is reported once, not again in later frames.
  EXPECT_TRUE(empty_frame().textures_delta.empty());
  // The manager has forgotten the texture as well, so its id no longer finds anything.
  EXPECT_FALSE(ctx.texture_manager()->meta({TextureKind::managed, 1}));
}

TEST_F(ContextTest, AHandleOutlivingItsContextFreesNothing) {
  std::optional<TextureHandle> handle;
  {
    Context short_lived;
    // The handle leaves the block while its context is destroyed at the closing brace, so the
    // reset below runs without one.
    handle = short_lived.load_texture("x", ColorImage::filled(1, 1, {}), {});
  }
  handle.reset();  // no crash, nothing to free
}

TEST_F(ContextTest, ANewTextureSideLimitStartsTheAtlasAgain) {
  // Puts the letters into the atlas under the usual limit of 8192. The second frame uses the same
  // text, so a new upload can come only from the changed limit.
  frame({}, [](Ui& ui) { label(ui, "abc"); });
  // Built by hand because input_with fixes the side limit.
  ctx.begin_frame(RawInput{.screen_rect = screen, .max_texture_side = 2048});
  Ui ui(ctx, Id::from_name("p"), LayerId::background, screen, screen, Layout::top_down(Align::min));
  label(ui, "abc");
  const FrameOutput out = ctx.end_frame();
  ASSERT_EQ(out.textures_delta.set.size(), 1u);
  EXPECT_FALSE(out.textures_delta.set[0].second.pos) << "sent whole";
}

TEST_F(ContextTest, RepaintRequests) {
  EXPECT_FALSE(empty_frame().repaint_delay) << "nothing asked: wait for input";

  // From another thread between frames: the shell is woken and the deadline is due.
  std::atomic<int> wakes = 0;
  // The counter is atomic because the waker runs on the thread that makes the request.
  ctx.handle().schedule()->set_waker([&wakes] { ++wakes; });
  // Joining at once means the request is complete before the checks, so no waiting is needed.
  std::thread([handle = ctx.handle()] { handle.request_repaint(); }).join();
  EXPECT_EQ(wakes.load(), 1);
  ASSERT_TRUE(ctx.handle().schedule()->deadline());
  // A deadline no later than now means the frame is due already.
  EXPECT_LE(*ctx.handle().schedule()->deadline(), RepaintSchedule::Clock::now());
  // Running a frame uses the request up; otherwise the window would go on painting for ever.
  EXPECT_FALSE(empty_frame().repaint_delay) << "the next frame served it";

  // From another thread during a frame: the next frame follows at once.
  ctx.begin_frame(input_with({}));
  // Falls between begin_frame and end_frame. The running page may already have missed the news, so
  // this frame must not count as having served it.
  std::thread([handle = ctx.handle()] { handle.request_repaint(); }).join();
  const FrameOutput during = ctx.end_frame();
  ASSERT_TRUE(during.repaint_delay);
  EXPECT_EQ(*during.repaint_delay, 0ns);

  // After a delay, as the page asks while the worker is busy: what is left of the 100 ms.
  const auto asked = RepaintSchedule::Clock::now();
  const FrameOutput later = frame({}, [](Ui& ui) { ui.ctx().request_repaint_after(100ms); });
  // Taken after the frame, so it is at least as long as the time the context subtracted. If the
  // frame took 2 ms, the delay must lie between 98 and 100 ms; a fixed lower bound would fail on a
  // slow machine.
  const auto passed = RepaintSchedule::Clock::now() - asked;
  ASSERT_TRUE(later.repaint_delay);
  EXPECT_GE(*later.repaint_delay, 100ms - passed);
  EXPECT_LE(*later.repaint_delay, 100ms);

  // A spinner keeps the window painting.
  const FrameOutput spinning = frame({}, [](Ui& ui) { spinner(ui); });
  ASSERT_TRUE(spinning.repaint_delay);
  // Just above the 16.7 ms of one frame at 60 Hz.
  EXPECT_LE(*spinning.repaint_delay, 17ms);

  // Input that may change the page asks for one more frame.
  const FrameOutput clicked = empty_frame({press(1, 1), release(1, 1)});
  // The page has no widgets, so the extra frame comes from the click itself and not from a
  // response to it.
  ASSERT_TRUE(clicked.repaint_delay);
  EXPECT_EQ(*clicked.repaint_delay, 0ns);
}

TEST_F(ContextTest, OutputCarriesCursorAndViewportCommandsForOneFrame) {
  // Kept by the test so that the pointer itself can be compared later: the command must carry the
  // same object, not a copy of equal content.
  auto data = std::make_shared<const std::any>(std::string("shot"));
  FrameOutput out = frame({}, [&](Ui& ui) {
    ui.ctx().set_cursor_icon(CursorIcon::pointing_hand);
    ui.ctx().send_viewport_cmd(ScreenshotCommand{UserData{data}});
    ui.ctx().send_viewport_cmd(CloseCommand{});
  });
  EXPECT_EQ(out.cursor_icon, CursorIcon::pointing_hand);
  // Commands come out in the order they were sent.
  ASSERT_EQ(out.viewport_commands.size(), 2u);
  EXPECT_EQ(std::get<ScreenshotCommand>(out.viewport_commands[0]).user_data.data, data);
  EXPECT_TRUE(std::holds_alternative<CloseCommand>(out.viewport_commands[1]));
  // A page that sets nothing gets the default cursor and no commands, so neither may linger from
  // the frame before.
  out = empty_frame();
  EXPECT_EQ(out.cursor_icon, CursorIcon::default_arrow);
  EXPECT_TRUE(out.viewport_commands.empty());
}

TEST_F(ContextTest, GalleysAreKeptWhileUsed) {
  // These keep the galleys alive past their frames. A new layout therefore cannot land at the
  // address of `first`, which makes the later comparison of pointers reliable.
  GalleyPtr first, again, next, after_gap;
  frame({}, [&](Ui& ui) {
    first = ui.ctx().layout_no_wrap("Cài đặt", {14, FontFamily::named("bold")}, Color32::white());
    again = ui.ctx().layout_no_wrap("Cài đặt", {14, FontFamily::named("bold")}, Color32::white());
  });
  // Equal pointers, not just equal contents: the second call within a frame is served from the
  // cache.
  EXPECT_EQ(first, again);
  frame({}, [&](Ui& ui) {
    next = ui.ctx().layout_no_wrap("Cài đặt", {14, FontFamily::named("bold")}, Color32::white());
  });
  EXPECT_EQ(first, next);
  // One frame in which nobody asks for the text is enough for the cache to drop it.
  empty_frame();
  frame({}, [&](Ui& ui) {
    after_gap = ui.ctx().layout_no_wrap("Cài đặt", {14, FontFamily::named("bold")}, Color32::white());
  });
  EXPECT_NE(first, after_gap) << "unused for a frame: laid out anew";
  // The new galley is another object but is laid out to the same size.
  EXPECT_EQ(first->size, after_gap->size);
}

TEST_F(ContextTest, FontsChangeFromTheNextFrameOn) {
  // These are the definitions a context falls back on, not the test fonts the fixture passes in.
  EXPECT_EQ(ctx.default_font_definitions().font_data.size(), 2u) << "the built-in set";
  float before = 0, same_frame = 0, after = 0;
  frame({}, [&](Ui& ui) {
    before = ui.ctx().layout_no_wrap("abc", {14}, Color32::white())->size.x;
    // Empty definitions, so the change shows up plainly as a width of zero. Text laid out later in
    // this same frame must still measure as before, since one frame must not mix two font sets.
    ui.ctx().set_fonts({});
    same_frame = ui.ctx().layout_no_wrap("abc", {14}, Color32::white())->size.x;
  });
  frame({}, [&](Ui& ui) { after = ui.ctx().layout_no_wrap("abc", {14}, Color32::white())->size.x; });
  EXPECT_GT(before, 0);
  EXPECT_EQ(same_frame, before);
  EXPECT_EQ(after, 0) << "no fonts, no glyphs";
}

// Gives the tests a measure of how much was painted: each visible glyph adds four vertices, so a
// tooltip shows as a jump in the count. Callback primitives have no vertices and are passed over.
std::size_t vertex_count(const FrameOutput& out) {
  std::size_t n = 0;
  for (const auto& p : out.primitives) {
    if (const auto* m = std::get_if<Mesh>(&p.primitive)) n += m->vertices.size();
  }
  return n;
}

TEST_F(ContextTest, CutLabelShowsTheWholeTextOnHover) {
  // Far too long for the 200 points the page allows, so the label has to cut it.
  const std::string path(200, 'x');
  Response r;
  auto page = [&](Ui& ui) {
    ui.set_max_width(200);
    r = label_truncated(ui, RichText(path).with_size(11));
  };
  // The pointer rests far from the label, which gives the count without a tooltip.
  const std::size_t idle = vertex_count(frame({move_to(500, 300)}, page));
  EXPECT_LE(r.rect.width(), 200.0f);
  const std::size_t hovered = vertex_count(frame({move_to(10, 5)}, page));
  EXPECT_TRUE(r.hovered);
  // All 200 letters in the tooltip would add 800 vertices; asking for more than 600 leaves some
  // slack, yet the cut text alone could not reach it.
  EXPECT_GT(hovered, idle + 4 * 150) << "a tooltip with the whole text";

  // A label that fits shows no tooltip.
  auto short_page = [&](Ui& ui) { r = label_truncated(ui, RichText("C:\\app").with_size(11)); };
  const std::size_t short_idle = vertex_count(frame({move_to(500, 300)}, short_page));
  // Exactly equal, so not even an empty tooltip box may be painted.
  EXPECT_EQ(vertex_count(frame({move_to(5, 5)}, short_page)), short_idle);
}

TEST_F(ContextTest, FrameMarginsAndShadow) {
  // Margins are given as left, right, top, bottom: the outer one is 4 at the left, 6 at the right,
  // 8 above and 2 below.
  const Frame framed{.inner_margin = Margin::same(10), .outer_margin = {4, 6, 8, 2},
                     .corner_radius = CornerRadius::same(5),
                     .shadow = {.offset = {0, 4}, .blur = 8, .spread = 0, .color = Color32::from_white_alpha(40)},
                     .fill = Color32::from_rgb(26, 28, 35), .stroke = {1, Color32::from_rgb(53, 55, 61)}};
  Response card, inner, after;
  const FrameOutput out = frame({}, [&](Ui& ui) {
    card = framed.show(ui, [&](Ui& content) { inner = content.allocate_response({50, 20}, Sense::hover()); });
    after = ui.allocate_response({10, 10}, Sense::hover());
  });
  // The outer and inner margins add up: 4 + 10 = 14 across and 8 + 10 = 18 down. The contents of
  // 50 by 20 then end at (64, 38).
  EXPECT_EQ(inner.rect, (Rect{{14, 18}, {64, 38}}));
  EXPECT_EQ(card.rect, (Rect{{4, 8}, {74, 48}})) << "contents plus the inner margin";
  EXPECT_EQ(after.rect.min.y, 48 + 2 + 3) << "the outer margin and the item spacing follow";
  // The shadow is painted first, softly: its fringe is as wide as its blur.
  ASSERT_EQ(out.primitives.size(), 1u);
  // The shadow, fill and stroke are all untextured and under one clip, so a single mesh holds
  // them.
  const Mesh& mesh = std::get<Mesh>(out.primitives[0].primitive);
  float lowest = 0;
  for (const Vertex& v : mesh.vertices) lowest = std::max(lowest, v.pos.y);
  // The card's bottom at 48, moved down 4 by the offset, plus half of the blur of 8, as the fringe
  // lies half inside and half outside the edge.
  EXPECT_NEAR(lowest, 48 + 4 + 4, 1e-3);
}

TEST_F(ContextTest, ImageShowsItsTextureAtItsSize) {
  const TextureHandle logo = ctx.load_texture("logo", ColorImage::filled(4, 4, Color32::white()), {});
  Response r;
  // Only the left half of the texture is shown, so a mix-up of corners or an ignored `uv` would be
  // seen in the vertices.
  const Image picture{.texture = logo.id(), .size = {52, 52}, .uv = {{0, 0}, {0.5f, 1}},
                      .tint = Color32::from_white_alpha(128)};
  FrameOutput out = frame({move_to(30, 30)}, [&](Ui& ui) { r = image(ui, picture); });
  EXPECT_EQ(r.rect, (Rect{{0, 0}, {52, 52}}));
  EXPECT_TRUE(r.hovered);
  // Images only sense hovering, so a click is not reported.
  EXPECT_FALSE(r.clicked);
  ASSERT_EQ(out.primitives.size(), 1u);
  const Mesh& mesh = std::get<Mesh>(out.primitives[0].primitive);
  EXPECT_EQ(mesh.texture_id, logo.id());
  // A textured rectangle is a plain quad without feathering. Index 1 is its right top corner,
  // hence u = 0.5 and v = 0.
  ASSERT_EQ(mesh.vertices.size(), 4u);
  EXPECT_EQ(mesh.vertices[1].uv, (Pos2{0.5f, 0}));
  // White at alpha 128 is premultiplied, so the colour channels are 128 as well.
  EXPECT_EQ(mesh.vertices[1].color, (Color32{128, 128, 128, 128}));
}

#ifndef _WIN32
TEST_F(ContextTest, ImagesThatDoNotFillTheirSizeAreFatal) {
  ColorImage short_image = ColorImage::filled(4, 4, Color32::white());
  // Leaves 15 pixels for a size of 4 by 4.
  short_image.pixels.pop_back();
  // A death test runs its statement in a child process, so the context here is unharmed and can be
  // used further.
  EXPECT_DEATH((void)ctx.load_texture("bad", short_image, {}), "does not match its pixel count");
  const TextureHandle ok = ctx.load_texture("ok", ColorImage::filled(4, 4, Color32::white()), {});
  // Two pixels wide from column 3 would reach column 5 of a texture only 4 wide.
  ImageDelta patch{ColorImage::filled(2, 2, Color32::white()), {}, std::array<std::size_t, 2>{3, 0}};
  EXPECT_DEATH(ctx.texture_manager()->set(ok.id(), patch), "outside its texture");
  // From 2 to 4 in both directions: the last position that fits, so the check must not be one too
  // strict.
  patch.pos = std::array<std::size_t, 2>{2, 2};
  ctx.texture_manager()->set(ok.id(), patch);  // fits exactly
}
#endif

TEST_F(ContextTest, TextQuadsLandOnWholePixels) {
  for (const float ppp : {1.0f, 1.25f, 1.5f, 2.0f}) {
    // A context of its own for each scale, so no atlas or galley from another scale has a part in
    // the result.
    Context scaled{ContextOptions{test::setup_fonts()}};
    scaled.begin_frame(input_with({}, ppp));
    Ui ui(scaled, Id::from_name("p"), LayerId::background, screen, screen, Layout::top_down(Align::min));
    // Pushes the text off the pixel grid, 4.125 pixels at a scale of 1.25, so that the quads land
    // on whole pixels only if they are rounded.
    ui.add_space(3.3f);
    label(ui, RichText("Cài đặt TavirelPS5").with_size(13));
    const FrameOutput out = scaled.end_frame();
    ASSERT_EQ(out.primitives.size(), 1u);
    const Mesh& mesh = std::get<Mesh>(out.primitives[0].primitive);
    ASSERT_FALSE(mesh.vertices.empty());
    const float atlas_w = static_cast<float>(scaled.fonts().atlas().size()[0]);
    // The label is all that is painted, so the mesh is nothing but glyph quads of four vertices:
    // the left top comes first and the right bottom two further on.
    for (std::size_t i = 0; i < mesh.vertices.size(); i += 4) {
      const Vertex& tl = mesh.vertices[i];
      const Vertex& br = mesh.vertices[i + 2];
      // Back in physical pixels the corner must be a whole number; the small tolerance takes up
      // the division by the scale.
      EXPECT_NEAR(tl.pos.x * ppp, std::round(tl.pos.x * ppp), 1e-3) << ppp;
      EXPECT_NEAR(tl.pos.y * ppp, std::round(tl.pos.y * ppp), 1e-3) << ppp;
      // One texel per physical pixel.
      EXPECT_NEAR((br.pos.x - tl.pos.x) * ppp, (br.uv.x - tl.uv.x) * atlas_w, 1e-3) << ppp;
    }
  }
}

} // namespace
} // namespace gui
