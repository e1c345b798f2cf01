#pragma once

#include <mutex>
#include <ostream>
#include <streambuf>

// The buffer of a CutOffStream: it passes everything on unbuffered until it is cut off.
class CutOffBuffer : public std::streambuf {
 public:
  explicit CutOffBuffer(std::ostream& inner) : inner_(inner) {}

  void CutOff() {
    std::lock_guard<std::mutex> lock(mutex_);
    cut_ = true;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cut_) inner_.write(text, count);
    return count;
  }

  int sync() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cut_) inner_.flush();
    return 0;
  }

 private:
  std::ostream& inner_;
  std::mutex mutex_;
  bool cut_ = false;
};

// An output stream that passes what is written on to another until it is cut off, and from then
// on takes everything and passes nothing on: the output of a process that has ended. The cut may
// come from any thread; it and the writes are serialized.
class CutOffStream final : private CutOffBuffer, public std::ostream {
 public:
  explicit CutOffStream(std::ostream& inner) : CutOffBuffer(inner), std::ostream(static_cast<CutOffBuffer*>(this)) {}

  using CutOffBuffer::CutOff;
};
