#include "engine/presets/json_value.hpp"

#include <tuple>
#include <unordered_map>
#include <utility>

#include "engine/presets/text.hpp"

namespace kivra::presets::json {

const Value* Value::member(std::string_view name) const {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return &members[i];
  return nullptr;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::optional<Value> run() {
    for (;;) {
      // At the start of a value.
      skipSpace();
      if (atEnd()) return std::nullopt;
      Value v;
      char c = s_[i_];
      if (c == '{' || c == '[') {
        ++i_;
        stack_.push_back(Frame{});
        stack_.back().value.kind = c == '{' ? Kind::Object : Kind::Array;
        skipSpace();
        if (!atEnd() && s_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
          v = pop();
        } else {
          if (c == '{' && !readName()) return std::nullopt;
          continue;  // the first element or member value
        }
      } else if (!readScalar(v)) {
        return std::nullopt;
      }
      // A value is complete: hand it to its container, and close every
      // container that ends right after it.
      for (;;) {
        if (stack_.empty()) return v;
        Frame& top = stack_.back();
        bool object = top.value.kind == Kind::Object;
        add(top, std::move(v));
        skipSpace();
        if (atEnd()) return std::nullopt;
        char d = s_[i_++];
        if (d == ',') {
          if (object) {
            skipSpace();
            if (!readName()) return std::nullopt;
          }
          break;  // the next value
        }
        if (d != (object ? '}' : ']')) return std::nullopt;
        v = pop();
      }
    }
  }

 private:
  struct Frame {
    Value value;
    std::string name;  // objects: the name of the member being read
    // Objects with many members: name to position, so that finding a
    // repeated name does not make large objects cost quadratic time.
    std::unordered_map<std::string, std::size_t> index;
  };

  static constexpr std::size_t IndexFrom = 16;

  bool atEnd() const { return i_ >= s_.size(); }

  void skipSpace() {
    while (!atEnd() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  Value pop() {
    Value v = std::move(stack_.back().value);
    stack_.pop_back();
    return v;
  }

  static void add(Frame& f, Value v) {
    Value& c = f.value;
    if (c.kind == Kind::Array) {
      c.items.push_back(std::move(v));
      return;
    }
    // A repeated name: the later value counts.
    if (c.names.size() < IndexFrom) {
      for (std::size_t k = 0; k < c.names.size(); ++k) {
        if (c.names[k] == f.name) {
          c.members[k] = std::move(v);
          return;
        }
      }
    } else {
      if (f.index.empty())
        for (std::size_t k = 0; k < c.names.size(); ++k) f.index.emplace(c.names[k], k);
      auto [it, added] = f.index.emplace(f.name, c.names.size());
      if (!added) {
        c.members[it->second] = std::move(v);
        return;
      }
    }
    c.names.push_back(std::move(f.name));
    c.members.push_back(std::move(v));
  }

  // A member name and its colon, into the top frame.
  bool readName() {
    if (atEnd() || s_[i_] != '"') return false;
    ++i_;
    if (!readString(stack_.back().name)) return false;
    skipSpace();
    if (atEnd() || s_[i_] != ':') return false;
    ++i_;
    return true;
  }

  bool readScalar(Value& v) {
    char c = s_[i_];
    if (c == '"') {
      ++i_;
      v.kind = Kind::String;
      return readString(v.text);
    }
    if (c == '-' || isDigit(c)) {
      v.kind = Kind::Number;
      return readNumber(v.text);
    }
    for (auto [word, kind, b] : {std::tuple{"true", Kind::Bool, true}, std::tuple{"false", Kind::Bool, false},
                                 std::tuple{"null", Kind::Null, false}}) {
      std::string_view w = word;
      if (s_.substr(i_, w.size()) == w) {
        i_ += w.size();
        v.kind = kind;
        v.boolean = b;
        return true;
      }
    }
    return false;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool readNumber(std::string& out) {
    std::size_t start = i_;
    auto digits = [&] {
      std::size_t from = i_;
      while (!atEnd() && isDigit(s_[i_])) ++i_;
      return i_ > from;
    };
    if (s_[i_] == '-') ++i_;
    if (atEnd()) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (!atEnd() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (!atEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!atEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    out.assign(s_.substr(start, i_ - start));
    return true;
  }

  // Four hexadecimal digits at s_[at], or -1.
  int hex4(std::size_t at) const {
    if (at > s_.size() || s_.size() - at < 4) return -1;
    int v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int d = hexDigit(s_[at + k]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // The rest of a string after its opening quote.
  bool readString(std::string& out) {
    out.clear();
    for (;;) {
      std::size_t run = i_;
      while (!atEnd() && s_[i_] != '"' && s_[i_] != '\\' && static_cast<unsigned char>(s_[i_]) >= 0x20) ++i_;
      out.append(s_.substr(run, i_ - run));
      if (atEnd()) return false;
      char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\') return false;  // a raw control character
      if (atEnd()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          int u = hex4(i_);
          if (u < 0) return false;
          i_ += 4;
          char32_t cp = static_cast<char32_t>(u);
          if (u >= 0xD800 && u <= 0xDFFF) {
            // A high surrogate followed by an escaped low one is one
            // character; any other surrogate stands for U+FFFD, and what
            // follows it is read on its own.
            int low = (u <= 0xDBFF && s_.substr(i_, 2) == "\\u") ? hex4(i_ + 2) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
              i_ += 6;
            } else {
              cp = 0xFFFD;
            }
          }
          text::AppendUTF8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace

std::optional<Value> ReadFirstValue(std::string_view text) { return Parser(text).run(); }

}  // namespace kivra::presets::json
