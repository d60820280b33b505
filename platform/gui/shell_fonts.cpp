/*
 * Asks GDI for a handful of named system faces and gathers their raw font files into the two
 * families the toolkit draws text with. system_ui_fonts passes each name to read_system_face,
 * which selects the font into a memory DC and copies its bytes out. Faces are keyed by the name
 * GDI reports back, not the one requested, so requests that end in the same substitute share one
 * entry. A face without a name or bytes is skipped and no error is reported.
 */
#include "platform/gui/shell_fonts.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/base/utf.hpp"
#include "platform/win/handle.hpp"

namespace gui {
namespace {

// GetFontData's table tag of a collection's header, "ttcf" as it lies in the file.
constexpr DWORD collection_tag = 't' | 't' << 8 | 'c' << 16 | 'f' << 24;

std::wstring message_font_face() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) return {};
  return metrics.lfMessageFont.lfFaceName;
}

} // namespace

SystemFace read_system_face(const std::wstring& face_name) {
  SystemFace face;
  if (face_name.empty() || face_name.size() >= LF_FACESIZE) return face;
  LOGFONTW request{};
  request.lfHeight = -16;
  request.lfWeight = FW_NORMAL;
  request.lfCharSet = DEFAULT_CHARSET;
  request.lfOutPrecision = OUT_TT_ONLY_PRECIS;
  // copy writes no terminator; the zeroed request supplies it, and the length check above leaves
  // room for it.
  face_name.copy(request.lfFaceName, face_name.size());

  win::MemoryDc dc(CreateCompatibleDC(nullptr));
  win::GdiObject font(CreateFontIndirectW(&request));
  if (!dc || !font) return face;
  const HGDIOBJ previous = SelectObject(dc.get(), font.get());
  wchar_t picked[LF_FACESIZE] = {};
  if (GetTextFaceW(dc.get(), LF_FACESIZE, picked) > 0) face.name = base::narrow(picked);
  // A face inside a collection has its tables at offsets into the whole collection file, which
  // dwTable 0 does not give; such faces are left out.
  if (GetFontData(dc.get(), collection_tag, 0, nullptr, 0) == GDI_ERROR) {
    const DWORD size = GetFontData(dc.get(), 0, 0, nullptr, 0);
    if (size != GDI_ERROR && size > 0) {
      face.bytes.resize(size);
      if (GetFontData(dc.get(), 0, 0, face.bytes.data(), size) != size) face.bytes.clear();
    }
  }
  // The font must be out of the DC before it is deleted, and it goes first because it was declared
  // after the DC.
  SelectObject(dc.get(), previous);
  return face;
}

FontDefinitions system_ui_fonts() {
  FontDefinitions definitions;
  auto add = [&definitions](const std::wstring& request, std::vector<std::string>& family) {
    SystemFace face = read_system_face(request);
    if (face.name.empty() || face.bytes.empty()) return;
    if (!definitions.font_data.contains(face.name)) {
      definitions.font_data.emplace(face.name, FontData::from_owned(std::move(face.bytes)));
    }
    if (std::find(family.begin(), family.end(), face.name) == family.end()) family.push_back(face.name);
  };

  std::vector<std::string> proportional;
  for (const std::wstring& name : {message_font_face(), std::wstring(L"Segoe UI"), std::wstring(L"Tahoma")}) {
    add(name, proportional);
  }
  std::vector<std::string> monospace;
  for (const std::wstring& name : {std::wstring(L"Consolas"), std::wstring(L"Courier New")}) add(name, monospace);
  // The proportional faces follow as fallbacks. This has to run before proportional is moved into
  // the definitions below.
  for (const std::string& name : proportional) {
    if (std::find(monospace.begin(), monospace.end(), name) == monospace.end()) monospace.push_back(name);
  }
  definitions.families[FontFamily::proportional()] = std::move(proportional);
  definitions.families[FontFamily::monospace()] = std::move(monospace);
  return definitions;
}

} // namespace gui
