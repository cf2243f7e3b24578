#ifndef BASECLASS_LOGGER_PRINTCONTROL_H_
#define BASECLASS_LOGGER_PRINTCONTROL_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>

namespace zin {
namespace logger {

// Where a print control keeps the lines it holds back. The editions keep
// them differently (one growing string here; XoKernel a list joined on
// demand); the joined text, and so what a printer receives, is the same.
class CHeldLines {
 public:
  virtual ~CHeldLines() {}
  virtual void add(std::string_view line) = 0;
  virtual void clear() = 0;
  // All lines in the order added, nothing between them; valid until the
  // next add or clear.
  virtual const std::string& joined() = 0;
};

typedef CHeldLines* (*held_lines_factory)();

// The lines as one string; its memory is kept across clears, so a channel
// that prints every line allocates nothing per line.
class CHeldText : public CHeldLines {
 public:
  void add(std::string_view line) override { text_.append(line); }
  void clear() override { text_.clear(); }
  const std::string& joined() override { return text_; }

 private:
  std::string text_;
};

CHeldLines* new_held_text();

// Holds lines back until a threshold is reached. Used by one thread at a
// time; no locks.
class CPrintControl {
 public:
  explicit CPrintControl(held_lines_factory make_held = &new_held_text)
      : held_(make_held()) {}
  virtual ~CPrintControl() {}
  CPrintControl(const CPrintControl&) = delete;
  CPrintControl& operator=(const CPrintControl&) = delete;

  virtual void append(std::string_view line) { held_->add(line); }
  virtual bool is_full() const = 0;
  virtual void reset() { held_->clear(); }
  // The lines held back, joined; valid until the next append or reset.
  virtual const std::string& buffer() { return held_->joined(); }

 private:
  std::unique_ptr<CHeldLines> held_;
};

// Full when |limit| lines came since the last reset (unsigned: a limit of 0
// is always full).
class CCountControl : public CPrintControl {
 public:
  explicit CCountControl(uint32_t limit,
                         held_lines_factory make_held = &new_held_text)
      : CPrintControl(make_held), count_(0), limit_(limit) {}

  void append(std::string_view line) override;
  bool is_full() const override { return count_ >= limit_; }
  void reset() override;

 private:
  uint32_t count_;
  uint32_t limit_;
};

// Full when the lines since the last reset total |limit| bytes or more.
class CSizeControl : public CPrintControl {
 public:
  explicit CSizeControl(uint64_t limit,
                        held_lines_factory make_held = &new_held_text)
      : CPrintControl(make_held), size_(0), limit_(limit) {}

  void append(std::string_view line) override;
  bool is_full() const override { return size_ >= limit_; }
  void reset() override;

 private:
  uint64_t size_;
  uint64_t limit_;
};

}  // namespace logger
}  // namespace zin

#endif  // BASECLASS_LOGGER_PRINTCONTROL_H_
