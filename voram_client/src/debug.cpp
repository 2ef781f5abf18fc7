#include "voram_client/debug.hpp"

namespace voram_client::debug {

// In the multi-line form an item is finished (",\n") when the next one starts or its container
// closes, so nested values need not know where they stand.

void Writer::field(std::string_view name) {
  Frame& f = stack_.back();
  if (multiline_) {
    out_.append(f.has_items ? ",\n" : " {\n");
    indent();
  } else {
    out_.append(f.has_items ? ", " : " { ");
  }
  f.has_items = true;
  out_.append(name);
  out_.append(": ");
}

void Writer::item() {
  Frame& f = stack_.back();
  if (multiline_) {
    if (f.has_items) {
      out_.append(",\n");
    } else {
      out_.append(f.kind == Kind::Tuple ? "(\n" : "\n");
    }
    indent();
  } else if (f.has_items) {
    out_.append(", ");
  } else if (f.kind == Kind::Tuple) {
    out_.push_back('(');
  }
  f.has_items = true;
}

void Writer::close() {
  const Frame f = stack_.back();
  stack_.pop_back();
  if (f.has_items && multiline_) {
    out_.append(",\n");
    indent();
  }
  switch (f.kind) {
    case Kind::Struct:
      if (f.has_items) out_.append(multiline_ ? "}" : " }");
      break;
    case Kind::Tuple:
      if (f.has_items) out_.push_back(')');
      break;
    case Kind::List:
      out_.push_back(']');
      break;
  }
}

}  // namespace voram_client::debug
