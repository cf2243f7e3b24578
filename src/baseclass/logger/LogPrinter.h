#ifndef BASECLASS_LOGGER_LOGPRINTER_H_
#define BASECLASS_LOGGER_LOGPRINTER_H_

#include <stdio.h>

#include <memory>
#include <string>

namespace zin {
namespace logger {

// Puts finished text somewhere. Used by one thread at a time (the print
// thread); no locks.
class CLogPrinter {
 public:
  CLogPrinter() : enabled_(true) {}
  virtual ~CLogPrinter() {}
  CLogPrinter(const CLogPrinter&) = delete;
  CLogPrinter& operator=(const CLogPrinter&) = delete;

  // Outputs a zero-terminated text unchanged; no line end is added.
  virtual void print(const char* text) = 0;
  virtual bool is_enabled() const { return enabled_; }

  // The log folder, without a trailing backslash.
  void set_dir(const std::string& dir) { dir_ = dir; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  bool enabled_;  // nothing in the system clears it
};

// Appends to "<dir>\<name>.log", opened on the first print for shared
// use: other handles and processes may read and write the file meanwhile.
// As in text mode, every "\n" is stored as "\r\n". A failed open drops that text and is
// tried again at the next print; with an empty folder nothing is opened.
// The file stays open until the printer is destroyed.
class CLogPrinterFile : public CLogPrinter {
 public:
  explicit CLogPrinterFile(const char* name);
  ~CLogPrinterFile() override;

  void print(const char* text) override;
  // Whether a file is open (after a successful print).
  bool has_file() const { return file_ != nullptr; }

 private:
  struct FileCloser {
    void operator()(FILE* file) const { ::fclose(file); }
  };

  std::string name_;
  std::unique_ptr<FILE, FileCloser> file_;
  std::string translated_;  // kept, so that printing allocates only to grow
};

// |text| with every "\n" as "\r\n", the bytes a text-mode stream stores,
// put into |*out|, which is returned.
const std::string& with_crlf(const char* text, std::string* out);

// Hands text to the debugger (OutputDebugStringA), in the ANSI code page.
class CLogPrinterDebugTrace : public CLogPrinter {
 public:
  CLogPrinterDebugTrace() {}
  ~CLogPrinterDebugTrace() override {}

  void print(const char* text) override;
  bool is_enabled() const override { return CLogPrinter::is_enabled(); }
};

}  // namespace logger
}  // namespace zin

#endif  // BASECLASS_LOGGER_LOGPRINTER_H_
