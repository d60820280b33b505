// Owners of Windows handles: one move-only template parameterised by the handle's type, the
// function that closes it and its invalid value, with aliases for the kinds the program holds.
// Closing preserves GetLastError, so an error read after a scope ends is the caller's own.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <utility>

namespace win {

// INVALID_HANDLE_VALUE as a number: the macro itself is no constant expression.
inline constexpr std::intptr_t invalid_handle_value = -1;

template <typename Pointer, auto Close, std::intptr_t Invalid = 0>
class Unique {
public:
  using pointer = Pointer;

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
  [[nodiscard]] explicit operator bool() const { return m_value != invalid(); }

  [[nodiscard]] pointer release() { return std::exchange(m_value, invalid()); }

  void reset(pointer value = invalid()) {
    const pointer old = std::exchange(m_value, value);
    if (old != invalid()) {
      const DWORD saved = GetLastError();
      Close(old);
      SetLastError(saved);
    }
  }

  // For out-parameters: closes what is held and hands out the slot.
  [[nodiscard]] pointer* put() {
    reset();
    return &m_value;
  }

private:
  static pointer invalid() { return reinterpret_cast<pointer>(Invalid); }

  pointer m_value = invalid();
};

template <typename T>
void free_co_task_mem(T* memory) {
  CoTaskMemFree(memory);
}
template <typename T>
void release_com(T* object) {
  object->Release();
}

using Handle = Unique<HANDLE, CloseHandle>;                            // process, thread, token, event
using FileHandle = Unique<HANDLE, CloseHandle, invalid_handle_value>;  // CreateFileW results
using FindHandle = Unique<HANDLE, FindClose, invalid_handle_value>;    // FindFirstFileW results
using RegKey = Unique<HKEY, RegCloseKey>;
using Module = Unique<HMODULE, FreeLibrary>;      // LoadLibraryW results
using Icon = Unique<HICON, DestroyIcon>;         // CreateIconIndirect results
using GdiObject = Unique<HGDIOBJ, DeleteObject>;  // bitmaps, fonts
using MemoryDc = Unique<HDC, DeleteDC>;           // CreateCompatibleDC results
template <typename T>
using CoTaskMem = Unique<T*, free_co_task_mem<T>>;
template <typename T>
using ComPtr = Unique<T*, release_com<T>>;

} // namespace win
