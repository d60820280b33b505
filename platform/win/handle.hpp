// Owners of Windows handles: one move-only template parameterised by a traits type (its
// invalid value and close function), with aliases for the kinds the program holds.
// Closing preserves GetLastError, so an error read after a scope ends is the caller's own.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <utility>

namespace win {

template <typename Traits>
class Unique {
public:
  using pointer = typename Traits::pointer;

  Unique() = default;
  explicit Unique(pointer value) : m_value(value) {}
  Unique(Unique&& other) noexcept : m_value(other.release()) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  ~Unique() { reset(); }

  [[nodiscard]] pointer get() const { return m_value; }
  pointer operator->() const { return m_value; }
  [[nodiscard]] explicit operator bool() const { return m_value != Traits::invalid(); }

  [[nodiscard]] pointer release() { return std::exchange(m_value, Traits::invalid()); }

  void reset(pointer value = Traits::invalid()) {
    const pointer old = std::exchange(m_value, value);
    if (old != Traits::invalid()) {
      const DWORD saved = GetLastError();
      Traits::close(old);
      SetLastError(saved);
    }
  }

  // For out-parameters: closes what is held and hands out the slot.
  [[nodiscard]] pointer* put() {
    reset();
    return &m_value;
  }

private:
  pointer m_value = Traits::invalid();
};

struct HandleTraits {
  using pointer = HANDLE;
  static pointer invalid() { return nullptr; }
  static void close(pointer h) { CloseHandle(h); }
};
struct FileHandleTraits {
  using pointer = HANDLE;
  static pointer invalid() { return INVALID_HANDLE_VALUE; }
  static void close(pointer h) { CloseHandle(h); }
};
struct RegKeyTraits {
  using pointer = HKEY;
  static pointer invalid() { return nullptr; }
  static void close(pointer h) { RegCloseKey(h); }
};
struct ModuleTraits {
  using pointer = HMODULE;
  static pointer invalid() { return nullptr; }
  static void close(pointer h) { FreeLibrary(h); }
};
struct FindHandleTraits {
  using pointer = HANDLE;
  static pointer invalid() { return INVALID_HANDLE_VALUE; }
  static void close(pointer h) { FindClose(h); }
};
template <typename T>
struct CoTaskMemTraits {
  using pointer = T*;
  static pointer invalid() { return nullptr; }
  static void close(pointer p) { CoTaskMemFree(p); }
};
template <typename T>
struct ComTraits {
  using pointer = T*;
  static pointer invalid() { return nullptr; }
  static void close(pointer p) { p->Release(); }
};

struct IconTraits {
  using pointer = HICON;
  static pointer invalid() { return nullptr; }
  static void close(pointer h) { DestroyIcon(h); }
};
struct GdiObjectTraits {
  using pointer = HGDIOBJ;
  static pointer invalid() { return nullptr; }
  static void close(pointer h) { DeleteObject(h); }
};
struct MemoryDcTraits {
  using pointer = HDC;
  static pointer invalid() { return nullptr; }
  static void close(pointer h) { DeleteDC(h); }
};

using Handle = Unique<HandleTraits>;          // process, thread, token, event
using FileHandle = Unique<FileHandleTraits>;  // CreateFileW results
using FindHandle = Unique<FindHandleTraits>;  // FindFirstFileW results
using RegKey = Unique<RegKeyTraits>;
using Icon = Unique<IconTraits>;            // CreateIconIndirect results
using GdiObject = Unique<GdiObjectTraits>;  // bitmaps, fonts
using MemoryDc = Unique<MemoryDcTraits>;    // CreateCompatibleDC results
using Module = Unique<ModuleTraits>;
template <typename T>
using CoTaskMem = Unique<CoTaskMemTraits<T>>;
template <typename T>
using ComPtr = Unique<ComTraits<T>>;

} // namespace win
