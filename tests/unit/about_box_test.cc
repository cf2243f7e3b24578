// The about box of both programs as built: the dialog template in the
// executable, read as data.
#include <windows.h>

#include <string>
#include <vector>

#include "P2PKernel/resource.h"
#include "gtest/gtest.h"
#include "support/test_util.h"

namespace {

using testing_support::ExeDir;

struct DialogItem {
  DWORD style;
  short x, y, cx, cy;
  WORD class_ordinal;       // 0 when the class is given by name
  std::wstring class_name;  // when it is
  WORD title_ordinal;       // 0 when the title is text
};

// Reads an extended dialog template (DLGTEMPLATEEX and its items).
class TemplateReader {
 public:
  TemplateReader(const BYTE* data, size_t size) : data_(data), size_(size) {}

  bool Read(std::vector<DialogItem>* items) {
    WORD version = 0, signature = 0, count = 0;
    DWORD style = 0;
    if (!Word(&version) || !Word(&signature) || version != 1 || signature != 0xFFFF) return false;
    at_ += 8;  // help id, extended style
    if (!Dword(&style) || !Word(&count)) return false;
    at_ += 8;  // x, y, cx, cy
    WORD ordinal = 0;
    std::wstring name;
    // Menu, class, title.
    if (!NameOrOrdinal(&ordinal, &name) || !NameOrOrdinal(&ordinal, &name) || !Text(&name)) {
      return false;
    }
    if (style & DS_SETFONT) {
      at_ += 6;  // point size, weight, italic, character set
      if (!Text(&name)) return false;
    }
    for (WORD i = 0; i < count; ++i) {
      DialogItem item = {};
      WORD extra = 0;
      at_ = (at_ + 3) & ~static_cast<size_t>(3);
      at_ += 8;  // help id, extended style
      if (!Dword(&item.style) || !Short(&item.x) || !Short(&item.y) || !Short(&item.cx) ||
          !Short(&item.cy)) {
        return false;
      }
      at_ += 4;  // id
      std::wstring title;
      if (!NameOrOrdinal(&item.class_ordinal, &item.class_name) ||
          !NameOrOrdinal(&item.title_ordinal, &title) || !Word(&extra)) {
        return false;
      }
      at_ += extra;
      items->push_back(item);
    }
    return at_ <= size_;
  }

 private:
  bool Word(WORD* value) {
    if (at_ + 2 > size_) return false;
    *value = static_cast<WORD>(data_[at_] | (data_[at_ + 1] << 8));
    at_ += 2;
    return true;
  }
  bool Short(short* value) {
    WORD word = 0;
    if (!Word(&word)) return false;
    *value = static_cast<short>(word);
    return true;
  }
  bool Dword(DWORD* value) {
    WORD low = 0, high = 0;
    if (!Word(&low) || !Word(&high)) return false;
    *value = low | (static_cast<DWORD>(high) << 16);
    return true;
  }
  // A NUL-terminated wide text.
  bool Text(std::wstring* text) {
    text->clear();
    for (;;) {
      WORD c = 0;
      if (!Word(&c)) return false;
      if (c == 0) return true;
      text->push_back(static_cast<wchar_t>(c));
    }
  }
  // 0xFFFF and an ordinal, or a text (|ordinal| 0).
  bool NameOrOrdinal(WORD* ordinal, std::wstring* text) {
    *ordinal = 0;
    text->clear();
    if (at_ + 2 <= size_ && data_[at_] == 0xFF && data_[at_ + 1] == 0xFF) {
      at_ += 2;
      return Word(ordinal);
    }
    return Text(text);
  }

  const BYTE* data_;
  size_t size_;
  size_t at_ = 0;
};

// The items of the about box (dialog 103) of |exe| in the bin folder.
std::vector<DialogItem> AboutBoxItems(const char* exe) {
  std::vector<DialogItem> items;
  HMODULE module = ::LoadLibraryExA((ExeDir() + exe).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_NE(nullptr, module) << exe;
  if (!module) return items;
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(IDD_ABOUTBOX), MAKEINTRESOURCEW(5));
  EXPECT_NE(nullptr, found) << exe;
  if (found) {
    const BYTE* data = static_cast<const BYTE*>(::LockResource(::LoadResource(module, found)));
    EXPECT_TRUE(TemplateReader(data, ::SizeofResource(module, found)).Read(&items)) << exe;
  }
  ::FreeLibrary(module);
  return items;
}

// The icon control: a static control (the class by its ordinal 0x0082 or by
// its name) with SS_ICON for icon 128 at 14, 14, with the size the dialog
// gives it.
TEST(AboutBox, IconControlKeepsItsSize) {
  const struct {
    const char* exe;
    short cx, cy;
  } cases[] = {{"TesselClient.exe", 20, 20}, {"XoKernel.exe", 21, 20}};
  for (const auto& c : cases) {
    const std::vector<DialogItem> items = AboutBoxItems(c.exe);
    ASSERT_EQ(4u, items.size()) << c.exe;
    const DialogItem& icon = items[0];
    EXPECT_TRUE(icon.class_ordinal == 0x0082 || _wcsicmp(icon.class_name.c_str(), L"Static") == 0)
        << c.exe;
    EXPECT_EQ(IDI_ABOUT_ICON, icon.title_ordinal) << c.exe;
    EXPECT_EQ(static_cast<DWORD>(SS_ICON), icon.style & SS_TYPEMASK) << c.exe;
    EXPECT_EQ(static_cast<DWORD>(WS_CHILD | WS_VISIBLE), icon.style & (WS_CHILD | WS_VISIBLE))
        << c.exe;
    EXPECT_EQ(14, icon.x) << c.exe;
    EXPECT_EQ(14, icon.y) << c.exe;
    EXPECT_EQ(c.cx, icon.cx) << c.exe;
    EXPECT_EQ(c.cy, icon.cy) << c.exe;
  }
}

}  // namespace
