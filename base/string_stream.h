// A text output stream that appends to a string it does not own.
//
//   std::string text;
//   lexora::StringOutputStream stream(&text);
//   stream << "block" << 0 << ":";
#ifndef LEXORA_BASE_STRING_STREAM_H_
#define LEXORA_BASE_STRING_STREAM_H_

#include <ostream>
#include <streambuf>
#include <string>

namespace lexora {

class StringOutputStream : public std::ostream {
 public:
  explicit StringOutputStream(std::string* target) : std::ostream(&buffer_), buffer_(target) {}

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(std::string* target) : target_(target) {}

   protected:
    int_type overflow(int_type c) override {
      if (!traits_type::eq_int_type(c, traits_type::eof())) target_->push_back(static_cast<char>(c));
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override {
      target_->append(data, static_cast<size_t>(size));
      return size;
    }

   private:
    std::string* target_;
  };

  Buffer buffer_;
};

}  // namespace lexora

#endif  // LEXORA_BASE_STRING_STREAM_H_
