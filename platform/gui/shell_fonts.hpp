// The toolkit's built-in fonts as the Win32 shell finds them: the system's UI faces, read at start
// through GDI (so it does not matter where the files live, nor whether the system substitutes
// one face for another). The toolkit embeds no face of its own.
#pragma once
#include <string>
#include <vector>

#include "platform/gui/fonts.hpp"

namespace gui {

// The bytes of the TrueType face GDI picks for a face name, with the name of the face it picked;
// empty bytes when it is not a single TrueType or OpenType face (a bitmap font, a collection).
struct SystemFace {
  std::string name;
  std::vector<std::uint8_t> bytes;
};
[[nodiscard]] SystemFace read_system_face(const std::wstring& face_name);

// The proportional family: the system's message font, then Segoe UI and Tahoma; the monospace
// family: Consolas, Courier New, then the proportional faces. Each face once, by the name of the
// face the system picked; faces it cannot give as one TrueType file are left out, so the set may
// be empty (text then draws nothing).
[[nodiscard]] FontDefinitions system_ui_fonts();

} // namespace gui
