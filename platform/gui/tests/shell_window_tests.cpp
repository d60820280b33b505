// The shell's window under Wine: its styles, inner size and icon from the options, its scale
// changes, the messages it turns into input events, minimising and the close button, and the
// system's UI fonts read through GDI.
#include "platform/gui/shell_window.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/gui/shell_fonts.hpp"

namespace gui {
namespace {

// A 4x2 icon: red, green, blue, white at alpha 255, 128, 64, 0 in the first row, grey below.
IconData test_icon() {
  // The image is wider than it is tall and its rows differ, so swapped sides or rows stored upside
  // down would show in the read-back. The four alpha values differ too, which exposes a misplaced
  // or dropped alpha channel. The array holds 4 * 2 * 4 = 32 bytes, four per pixel.
  return {.width = 4,
          .height = 2,
          .rgba = {255, 0,   0,   255, 0,   255, 0,   128, 0,   0,   255, 64,  255, 255, 255, 0,
                   100, 100, 100, 255, 100, 100, 100, 255, 100, 100, 100, 255, 100, 100, 100, 255}};
}

// The inner size is in points. The title holds letters outside ASCII, so it also exercises the
// conversion to the wide text Windows stores.
WindowOptions setup_like_options() {
  return {.title = "Cài đặt TavirelPS5",
          .inner_size = Vec2{540.0f, 330.0f},
          .resizable = false,
          .maximize_button = false,
          .icon = test_icon()};
}

// Gives null after recording a failure, so callers must ASSERT on the result before using it.
std::unique_ptr<ShellWindow> make_window(const WindowOptions& options, const std::string& app_name = "app") {
  auto window = ShellWindow::create(options, app_name);
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot stand
  // in a function that returns one. The message is evaluated only on failure, which matters
  // because error() may be read only when there is no window.
  EXPECT_TRUE(window.has_value()) << window.error();
  if (!window) return nullptr;
  // Out of sight: these tests send their messages; nothing needs to be seen.
  SetWindowPos((*window)->handle(), nullptr, -4000, -4000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return std::move(*window);
}

// In pixels, not points, and without the frame and caption. The two agree only at a scale of 1.
std::array<LONG, 2> client_size(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

TEST(ShellWindow, StylesFollowTheOptions) {
  struct Case {
    const char* name;
    // An empty value leaves the choice to the window's defaults, which the last case below covers.
    std::optional<bool> resizable;
    std::optional<bool> maximize_button;
    bool sizing_border;
    bool maximize_box;
  };
  // The two options are not independent: in the second row a maximise button is asked for, but a
  // fixed window gets none.
  const Case cases[] = {
      {"fixed, no maximise button (the setup's)", false, false, false, false},
      {"fixed: no maximise button even when asked", false, true, false, false},
      {"resizable without maximise button", true, false, true, false},
      {"defaults: resizable with maximise button", std::nullopt, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    WindowOptions options{.inner_size = Vec2{300.0f, 200.0f}, .resizable = c.resizable, .maximize_button = c.maximize_button};
    auto window = make_window(options);
    ASSERT_TRUE(window) << c.name;
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window->handle(), GWL_STYLE));
    EXPECT_EQ((style & WS_THICKFRAME) != 0, c.sizing_border) << c.name;
    EXPECT_EQ((style & WS_MAXIMIZEBOX) != 0, c.maximize_box) << c.name;
    EXPECT_NE(style & WS_MINIMIZEBOX, 0u) << c.name << ": it can always be minimised";
    EXPECT_NE(style & WS_SYSMENU, 0u) << c.name << ": it always has its close button";
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared. A
    // test for non-zero would pass for a window with a border and no caption.
    EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION)) << c.name;
    // The sizing border changes how thick the frame may be, yet the inside must stay at the
    // requested size in all four cases.
    EXPECT_EQ(client_size(window->handle()), (std::array<LONG, 2>{300, 200})) << c.name;
  }
}

// Expects the window to start at 96 DPI, where one point is one pixel, so that 540x330 points can
// be compared directly with the client size.
TEST(ShellWindow, TitleInnerSizeAndScaleOfTheSetupsOptions) {
  auto window = make_window(setup_like_options());
  ASSERT_TRUE(window);
  wchar_t title[64] = {};
  GetWindowTextW(window->handle(), title, 64);
  // The same title as in the options, with its accented letters written as escapes.
  EXPECT_STREQ(title, L"C\u00e0i \u0111\u1eb7t TavirelPS5");
  EXPECT_EQ(client_size(window->handle()), (std::array<LONG, 2>{540, 330}));
  EXPECT_EQ(window->inner_size_px(), (std::array<std::uint32_t, 2>{540, 330}));
  EXPECT_EQ(window->pixels_per_point(), 1.0f);
  EXPECT_EQ(window->screen_rect(), (Rect{{0, 0}, {540, 330}}));
  EXPECT_FALSE(IsWindowVisible(window->handle())) << "made hidden; the shell shows it once its app exists";
}

TEST(ShellWindow, TheTitleIsTheAppNameWhenUnset) {
  // The title is left out of the options here, so the second argument has to supply it.
  auto window = make_window({.inner_size = Vec2{200.0f, 100.0f}}, "TavirelPS5 Setup");
  ASSERT_TRUE(window);
  wchar_t title[64] = {};
  GetWindowTextW(window->handle(), title, 64);
  EXPECT_STREQ(title, L"TavirelPS5 Setup");
}

TEST(ShellWindow, KeepsItsSizeInPointsWhenTheScaleChanges) {
  auto window = make_window(setup_like_options());
  ASSERT_TRUE(window);
  // A 1000x1000 rectangle, unlike any size expected below, so a window that took its size from the
  // suggestion would fail.
  RECT suggested{-4000, -4000, -3000, -3000};
  // 540x330 points times 144/96 = 1.5 gives 810x495 pixels. At 120/96 = 1.25 the height is 412.5
  // and is rounded to 413. The return to 96 must give exactly 330 again, so rounding may not build
  // up from one change to the next.
  for (const auto& [dpi, pixels] : {std::pair{144u, std::array<LONG, 2>{810, 495}},
                                    std::pair{120u, std::array<LONG, 2>{675, 413}},
                                    std::pair{96u, std::array<LONG, 2>{540, 330}}}) {
    // SendMessageW returns only after the window has handled the message, so the local rectangle
    // outlives its use and the new size can be checked at once.
    SendMessageW(window->handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(client_size(window->handle()), pixels) << dpi;
    // Exact comparison works because 1.5, 1.25 and 1 have exact float values.
    EXPECT_EQ(window->pixels_per_point(), static_cast<float>(dpi) / 96.0f) << dpi;
    const Rect points = window->screen_rect();
    // The tolerance covers whole-pixel rounding: at 120 DPI, 413 / 1.25 is 330.4 points rather
    // than 330.
    EXPECT_NEAR(points.max.x, 540.0f, 0.5f) << dpi;
    EXPECT_NEAR(points.max.y, 330.0f, 0.5f) << dpi;
  }
}

// The icon's colour pixels as the system holds them: blue, green, red, alpha.
std::vector<std::uint8_t> icon_pixels(HICON icon, int& width, int& height) {
  ICONINFO info{};
  // On failure width and height keep the caller's values, so a caller should set them to zero
  // beforehand and check them before indexing the result.
  if (!GetIconInfo(icon, &info)) return {};
  // GetIconInfo creates both bitmaps for the caller, who must delete them. The mask is therefore
  // held as well, although its pixels are not read.
  win::GdiObject colour(info.hbmColor), mask(info.hbmMask);
  BITMAP bitmap{};
  GetObjectW(colour.get(), sizeof(bitmap), &bitmap);
  width = bitmap.bmWidth;
  height = bitmap.bmHeight;
  BITMAPINFO request{};
  // The negative height asks for rows from top to bottom, so the first pixel returned is the top
  // left one. At 32 bits per pixel the rows need no padding, which is why the buffer is simply
  // width * height * 4 bytes.
  request.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER), .biWidth = width, .biHeight = -height, .biPlanes = 1,
                       .biBitCount = 32, .biCompression = BI_RGB};
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  HDC screen = GetDC(nullptr);
  GetDIBits(screen, static_cast<HBITMAP>(colour.get()), 0, height, pixels.data(), &request, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  return pixels;
}

TEST(ShellWindow, TheIconHoldsTheRgbaPixels) {
  auto window = make_window(setup_like_options());
  ASSERT_TRUE(window);
  for (const WPARAM kind : {WPARAM{ICON_BIG}, WPARAM{ICON_SMALL}}) {
    const auto icon = reinterpret_cast<HICON>(SendMessageW(window->handle(), WM_GETICON, kind, 0));
    ASSERT_NE(icon, nullptr) << kind;
    int width = 0, height = 0;
    const auto pixels = icon_pixels(icon, width, height);
    // These checks also guard the memcmp below: if the icon could not be read, the sizes are still
    // 0 and the test stops before indexing an empty vector.
    ASSERT_EQ(width, 4);
    ASSERT_EQ(height, 2);
    // Red and blue change places against the RGBA input, but no colour is multiplied by its alpha:
    // green stays 255 at alpha 128, and white stays white at alpha 0.
    const std::uint8_t expected[8][4] = {{0, 0, 255, 255}, {0, 255, 0, 128}, {255, 0, 0, 64}, {255, 255, 255, 0},
                                         {100, 100, 100, 255}, {100, 100, 100, 255}, {100, 100, 100, 255},
                                         {100, 100, 100, 255}};
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(std::memcmp(&pixels[4 * i], expected[i], 4), 0) << "pixel " << i;
    }
  }
}

TEST(ShellWindow, NoIconForAnInconsistentImage) {
  // One byte short of the 4 * 2 * 4 = 32 needed.
  EXPECT_FALSE(make_icon({.width = 4, .height = 2, .rgba = std::vector<std::uint8_t>(31)}));
  // The byte count matches the sides here, so an empty image has to be refused for its zero size.
  EXPECT_FALSE(make_icon({.width = 0, .height = 0, .rgba = {}}));
  WindowOptions options = setup_like_options();
  // 2x2 pixels need 16 bytes. The window must still be created, since a bad icon costs only the
  // icon.
  options.icon = IconData{.width = 2, .height = 2, .rgba = {1, 2, 3}};
  auto window = make_window(options);
  ASSERT_TRUE(window);
  EXPECT_EQ(SendMessageW(window->handle(), WM_GETICON, ICON_BIG, 0), 0);
}

// What the window tells its listener, in order.
class RecordingListener final : public WindowListener {
 public:
  void before_message() override { ++messages; }
  // Sizes arrive in pixels, in the order the window reports them.
  void resized(std::uint32_t width, std::uint32_t height) override { sizes.push_back({width, height}); }
  int messages = 0;
  std::vector<std::array<std::uint32_t, 2>> sizes;
};

// Sends 22 messages and expects 18 events: the unknown key, the first half of the surrogate pair
// and the two control characters produce none of their own.
TEST(ShellWindow, MessagesBecomeInputEventsInPoints) {
  auto window = make_window(setup_like_options());
  ASSERT_TRUE(window);
  RECT suggested{-4000, -4000, -3000, -3000};
  // At 144 DPI the scale is 1.5, so pixel and point positions differ and a missing conversion
  // shows. The events gathered so far are then thrown away, leaving only those of the messages
  // below.
  SendMessageW(window->handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  (void)window->take_events();
  const HWND w = window->handle();
  SendMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(150, 75));
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150, 75));
  // 153 / 1.5 = 102 and 78 / 1.5 = 52: the release carries its own position, not that of the last
  // move.
  SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(153, 78));
  SendMessageW(w, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(3, 6));
  SendMessageW(w, WM_RBUTTONUP, 0, MAKELPARAM(3, 6));
  // The high word holds the signed distance. Two notches down are -240, and -240 / WHEEL_DELTA
  // gives -2. Unlike positions, wheel distances are not divided by the scale.
  SendMessageW(w, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA * 2)), 0);
  // Half a notch must survive as 0.5, so the division may not be done in whole numbers. The
  // horizontal wheel goes to x.
  SendMessageW(w, WM_MOUSEHWHEEL, MAKEWPARAM(0, WHEEL_DELTA / 2), 0);
  SendMessageW(w, WM_KEYDOWN, VK_TAB, 1);
  // Bits 30 and 31 are set as in a real key release: the key was down before and is now going up.
  SendMessageW(w, WM_KEYUP, VK_TAB, 1 | 3u << 30);
  SendMessageW(w, WM_KEYDOWN, VK_RETURN, 1);
  // Bit 30 says the key was already down, and this is what turns the press into a repeat.
  SendMessageW(w, WM_KEYDOWN, VK_RETURN, 1 | 1u << 30);  // held: the keyboard repeats
  SendMessageW(w, WM_KEYDOWN, 'A', 1);                  // not a key the toolkit knows
  SendMessageW(w, WM_CHAR, 0x1EA1, 1);                  // ạ
  SendMessageW(w, WM_CHAR, 0xD83D, 1);                  // 😀 as a surrogate pair
  SendMessageW(w, WM_CHAR, 0xDE00, 1);
  SendMessageW(w, WM_CHAR, '\r', 1);                    // control characters are no text
  SendMessageW(w, WM_CHAR, 0x7F, 1);
  // Gives a key event without text, because text comes from WM_CHAR and none is sent for it here.
  SendMessageW(w, WM_KEYDOWN, VK_SPACE, 1);
  SendMessageW(w, WM_KEYDOWN, VK_ESCAPE, 1);
  // Losing focus comes first and gaining it second, so the window ends up focused, as the last
  // check of this test expects.
  SendMessageW(w, WM_KILLFOCUS, 0, 0);
  SendMessageW(w, WM_SETFOCUS, 0, 0);
  SendMessageW(w, WM_MOUSELEAVE, 0, 0);

  const std::vector<Event> events = window->take_events();
  const std::vector<Event> expected = {
      PointerMovedEvent{{100.0f, 50.0f}},
      PointerButtonEvent{.pos = {100.0f, 50.0f}, .button = PointerButton::primary, .pressed = true},
      PointerButtonEvent{.pos = {102.0f, 52.0f}, .button = PointerButton::primary, .pressed = false},
      PointerButtonEvent{.pos = {2.0f, 4.0f}, .button = PointerButton::secondary, .pressed = true},
      PointerButtonEvent{.pos = {2.0f, 4.0f}, .button = PointerButton::secondary, .pressed = false},
      MouseWheelEvent{.delta = {0.0f, -2.0f}},
      MouseWheelEvent{.delta = {0.5f, 0.0f}},
      KeyEvent{.key = Key::tab, .pressed = true},
      KeyEvent{.key = Key::tab, .pressed = false},
      KeyEvent{.key = Key::enter, .pressed = true},
      KeyEvent{.key = Key::enter, .pressed = true, .repeat = true},
      TextEvent{"\u1ea1"},
      TextEvent{"\U0001F600"},
      KeyEvent{.key = Key::space, .pressed = true},
      KeyEvent{.key = Key::escape, .pressed = true},
      WindowFocusedEvent{false},
      WindowFocusedEvent{true},
      PointerGoneEvent{},
  };
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Must stop the test on a mismatch, because std::get below throws when the expected event is
    // of another type.
    ASSERT_EQ(events[i].index(), expected[i].index()) << "event " << i;
    std::visit(
        [&](const auto& seen) {
          using T = std::decay_t<decltype(seen)>;
          const T& want = std::get<T>(expected[i]);
          // The visitor is compiled for every event type, so the branches are chosen at compile
          // time: a field such as pos does not exist in all of them. PointerGoneEvent has no
          // branch, as the index check already says everything about it.
          if constexpr (std::is_same_v<T, PointerMovedEvent>) {
            EXPECT_EQ(seen.pos, want.pos) << i;
          }
          if constexpr (std::is_same_v<T, PointerButtonEvent>) {
            EXPECT_EQ(seen.pos, want.pos) << i;
            EXPECT_EQ(seen.button, want.button) << i;
            EXPECT_EQ(seen.pressed, want.pressed) << i;
          }
          if constexpr (std::is_same_v<T, MouseWheelEvent>) {
            EXPECT_EQ(seen.delta, want.delta) << i;
          }
          if constexpr (std::is_same_v<T, KeyEvent>) {
            EXPECT_EQ(seen.key, want.key) << i;
            EXPECT_EQ(seen.pressed, want.pressed) << i;
            EXPECT_EQ(seen.repeat, want.repeat) << i;
          }
          if constexpr (std::is_same_v<T, TextEvent>) {
            EXPECT_EQ(seen.text, want.text) << i;
          }
          if constexpr (std::is_same_v<T, WindowFocusedEvent>) {
            EXPECT_EQ(seen.focused, want.focused) << i;
          }
        },
        events[i]);
  }
  EXPECT_TRUE(window->focused());
}

TEST(ShellWindow, MinimisingTellsThePainterNothingAndRestoringAsksForAFrame) {
  auto window = make_window(setup_like_options());
  ASSERT_TRUE(window);
  RecordingListener listener;
  window->set_listener(&listener);
  (void)window->take_frame_wanted();

  SendMessageW(window->handle(), WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
  EXPECT_TRUE(window->minimized());
  // One side is zero and the other is not, so testing both sides together for zero would let this
  // size through.
  SendMessageW(window->handle(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(0, 330));
  EXPECT_TRUE(listener.sizes.empty()) << "a size with a zero side reaches no one";
  SendMessageW(window->handle(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(540, 330));
  EXPECT_FALSE(window->minimized());
  // The earlier call to take_frame_wanted cleared any request left from creation, so this one
  // comes from the messages sent above.
  EXPECT_TRUE(window->take_frame_wanted());
  ASSERT_EQ(listener.sizes.size(), 1u);
  EXPECT_EQ(listener.sizes[0], (std::array<std::uint32_t, 2>{540, 330}));
  EXPECT_EQ(listener.messages, 3) << "every message is announced before it is handled";
  // The listener is declared after the window and is destroyed before it. Destroying the window
  // sends further messages, which must not reach a listener that is gone.
  window->set_listener(nullptr);
}

TEST(ShellWindow, TheCloseButtonAsksToCloseAndLeavesTheWindowToTheLoop) {
  auto window = make_window(setup_like_options());
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->close_requested());
  // What the caption's close button sends.
  SendMessageW(window->handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(window->close_requested());
  // Windows' default handling of WM_CLOSE destroys the window, so a living handle shows that the
  // request was only noted.
  EXPECT_TRUE(IsWindow(window->handle()));
  // Copied first, since the owner is empty after reset and the handle is still needed to see that
  // the window went with it.
  const HWND handle = window->handle();
  window.reset();
  EXPECT_FALSE(IsWindow(handle));
}

TEST(ShellWindow, TheCursorTurnsToThePointingHandOverTheInside) {
  auto window = make_window(setup_like_options());
  ASSERT_TRUE(window);
  // With a null instance these are the system's shared cursors, so handles can be compared
  // directly and must not be destroyed.
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
  // Puts the pointer inside the window first. The WM_SETCURSOR that follows carries HTCLIENT, the
  // hit-test result for the inside, as opposed to the frame or caption.
  SendMessageW(window->handle(), WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  SendMessageW(window->handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(window->handle()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), arrow);
  window->set_cursor_icon(CursorIcon::pointing_hand);
  EXPECT_EQ(GetCursor(), hand) << "at once, without waiting for the pointer to move";
  SendMessageW(window->handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(window->handle()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), hand);
  window->set_cursor_icon(CursorIcon::default_arrow);
  EXPECT_EQ(GetCursor(), arrow);
}

TEST(SystemFonts, TheUiFacesAreReadAndDrawVietnameseText) {
  const FontDefinitions fonts = system_ui_fonts();
  const auto& proportional = fonts.families.at(FontFamily::proportional());
  ASSERT_FALSE(proportional.empty()) << "no UI face found";
  for (const std::string& name : proportional) {
    const FontData& data = fonts.font_data.at(name);
    ASSERT_GE(data.bytes.size(), 4u) << name;
    // Font files store numbers with the most significant byte first. The first byte is widened to
    // unsigned before the shift by 24, which could otherwise run into the sign bit of an int.
    const std::uint32_t tag = std::uint32_t{data.bytes[0]} << 24 | data.bytes[1] << 16 | data.bytes[2] << 8 | data.bytes[3];
    EXPECT_TRUE(tag == 0x00010000 || tag == 0x4F54544F || tag == 0x74727565) << name << ": not a TrueType face";
  }
  const auto& monospace = fonts.families.at(FontFamily::monospace());
  EXPECT_FALSE(monospace.empty());

  Fonts loaded;
  loaded.set_definitions(fonts);
  const std::size_t slot = loaded.family_slot(FontFamily::proportional());
  // From plain ASCII to a letter with two marks, so a face that covers only Western European
  // letters does not pass by itself.
  for (const char32_t c : {U'C', U'à', U'đ', U'ặ'}) {
    const GlyphInfo& glyph = loaded.glyph(slot, 14.0f, c, 1.0f);
    // A negative face index means that none of the family's faces has the character.
    EXPECT_GE(glyph.face, 0) << static_cast<std::uint32_t>(c) << " has no glyph in the UI faces";
    EXPECT_GT(glyph.advance, 0.0f) << static_cast<std::uint32_t>(c);
  }
}

TEST(SystemFonts, AFaceNameTheSystemDoesNotKnowGivesItsSubstituteOrNothing) {
  // The result depends on the fonts installed, so the test accepts both outcomes and checks only
  // that returned bytes come with a name.
  const SystemFace face = read_system_face(L"No Such Face 12345");
  // GDI maps an unknown name to some face it has; either way the name says which.
  if (!face.bytes.empty()) {
    EXPECT_FALSE(face.name.empty());
  }
  EXPECT_TRUE(read_system_face(L"").bytes.empty());
}

} // namespace
} // namespace gui
