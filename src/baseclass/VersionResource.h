#ifndef BASECLASS_VERSIONRESOURCE_H_
#define BASECLASS_VERSIONRESOURCE_H_

#include <windows.h>

// The four 16-bit words of a file or product version, printed and compared
// in this order.
struct VersionWords {
  WORD major;
  WORD minor;
  WORD build;
  WORD revision;
};

// Reads a file's version resource once, at construction: file and product
// version, the fixed flags, OS, type and subtype, and three strings of the
// FIRST translation. A file without a resource, or one that cannot be read,
// reads as 0.0.0.0 with empty strings. Lives on its user's stack.
class CVersionResource {
 public:
  static const size_t kTextSize = 520;
  // Room the getters' callers provide.
  static const size_t kGetterBufferSize = 199;

  explicit CVersionResource(const char* path);
  // The same through a wide path, so a file whose path the ANSI code page
  // cannot represent is still read; path() holds the path's ANSI form.
  explicit CVersionResource(const wchar_t* path);
  ~CVersionResource();
  CVersionResource(const CVersionResource&) = delete;
  CVersionResource& operator=(const CVersionResource&) = delete;

  // Copy at most 197 characters and the terminator into a buffer of at
  // least 199 bytes; false for a null buffer.
  bool GetCompanyName(char* buffer) const;
  bool GetProductName(char* buffer) const;
  bool GetFileDescription(char* buffer) const;

  // The fixed file information; false without a block or when the block's
  // fixed part is missing or shorter than VS_FIXEDFILEINFO.
  bool ReadFixedInfo(VS_FIXEDFILEINFO* destination) const;
  // One string of the first translation into a kTextSize field.
  bool ReadString(const char* name, char* destination) const;
  // Frees the version block; the words and strings stay valid.
  void Release();

  const VersionWords& file_version() const { return file_version_; }
  const VersionWords& product_version() const { return product_version_; }
  DWORD file_flags() const { return file_flags_; }
  DWORD file_os() const { return file_os_; }
  DWORD file_type() const { return file_type_; }
  DWORD file_subtype() const { return file_subtype_; }
  const char* path() const { return path_; }
  const char* company_name() const { return company_name_; }
  const char* product_name() const { return product_name_; }
  const char* file_description() const { return file_description_; }

 private:
  bool Load();
  bool LoadWide(const wchar_t* path);
  // Steps after the block is read: fixed information, then the strings.
  bool StoreBlockValues();
  bool AllocateBlock(DWORD size);

  BYTE* block_;
  VersionWords file_version_;
  VersionWords product_version_;
  DWORD file_flags_;
  DWORD file_os_;
  DWORD file_type_;
  DWORD file_subtype_;
  char path_[kTextSize];
  char company_name_[kTextSize];
  char product_name_[kTextSize];
  char file_description_[kTextSize];
};

// -1, 0 or 1 as |a| is older than, equal to or newer than |b|: the first
// unequal word of major, minor, build, revision decides.
int CompareVersionWords(const VersionWords& a, const VersionWords& b);

#endif  // BASECLASS_VERSIONRESOURCE_H_
