/*
 * Turns libyaml's parser events into a tree of shared Nodes, and writes a flat block mapping back
 * out. Composer keeps a stack of Frames for the open sequences and mappings; each finished node
 * goes to attach, which makes it the document, appends it to a sequence, or takes it as the key or
 * value of the top mapping. Anchors map names to nodes so aliases share them, and merge-key values
 * gathered per mapping are folded in by resolve_merges when that mapping closes. write_mapping
 * checks every text first, then emits a fixed run of events, double-quoting values that would
 * otherwise read back as something other than a text.
 */
#include "yaml.hpp"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>

#include "voram_client/text.hpp"

namespace voramctl_config::yaml {

using voram_client::Err;
using voram_client::Result;
using voram_client::text::is_valid_utf8;

namespace {

constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";
// Merge keys may copy entries from mapping to mapping; this bounds the copying that a small
// text can ask for.
constexpr std::size_t kMaxMergedEntries = std::size_t{1} << 20;

Mark mark_of(const yaml_mark_t& m) { return Mark{m.line + 1, m.column + 1}; }

// Only A–Z are folded, so any other byte, including non-ASCII, must match exactly; texts of
// different sizes are never equal.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// An untagged node has a null tag pointer; it maps to an empty view so callers can compare tags
// without a null check.
std::string_view tag_of(const yaml_char_t* tag) {
  return tag ? std::string_view(reinterpret_cast<const char*>(tag)) : std::string_view();
}

// Null: an untagged plain scalar that is empty, "~" or null in any letter case, or any scalar
// tagged !!null. Quoted texts and texts with another tag (even "!") stay texts.
bool scalar_is_null(const yaml_event_t& ev, std::string_view text) {
  const std::string_view tag = tag_of(ev.data.scalar.tag);
  if (tag == kNullTag) return true;
  if (!tag.empty() || ev.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
  return text.empty() || text == "~" || ascii_iequals(text, "null");
}

// A merge key is either tagged !!merge or a plain, untagged "<<"; a quoted '<<' stays an ordinary
// key.
bool scalar_is_merge_key(const yaml_event_t& ev, std::string_view text) {
  const std::string_view tag = tag_of(ev.data.scalar.tag);
  if (tag == kMergeTag) return true;
  return tag.empty() && ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && text == "<<";
}

std::string parser_error(const yaml_parser_t& p) {
  std::string msg = p.problem ? p.problem : "unknown YAML error";
  if (p.error == YAML_READER_ERROR) {
    msg += " at byte " + std::to_string(p.problem_offset);
    return msg;
  }
  msg += at(mark_of(p.problem_mark));
  if (p.context) {
    msg += " (";
    msg += p.context;
    msg += at(mark_of(p.context_mark));
    msg += ")";
  }
  return msg;
}

// One open sequence or mapping. Its anchor is registered only when the collection closes, so an
// alias inside it to its own name finds an earlier node of that name or fails as unknown.
struct Frame {
  std::shared_ptr<Node> node;
  std::string anchor;
  // Mapping state: the key waiting for its value, the keys seen, the merge values.
  bool have_key = false;
  // Set when the pending key is a merge key, so its value goes to merges instead of entries.
  bool key_is_merge = false;
  std::string key;
  Mark key_mark;
  std::unordered_set<std::string> keys;
  // Each merge value with the mark of its key, resolved when the mapping ends.
  std::vector<std::pair<NodePtr, Mark>> merges;
};

// All state lives for one text: load makes a new Composer each time, so anchors and the merge
// count never carry over between texts.
class Composer {
 public:
  Result<NodePtr, std::string> run(std::string_view text) {
    yaml_parser_t parser;
    // On failure no input has been set and nothing needs deleting.
    if (!yaml_parser_initialize(&parser)) return Err{std::string("cannot initialise the YAML reader")};
    // libyaml reads straight from the view's bytes, which stay valid for the whole of run.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // Fixes the input encoding as UTF-8 instead of leaving libyaml to detect it.
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    auto result = loop(parser);
    // Every return from loop comes back here, so the parser is deleted on success and failure
    // alike.
    yaml_parser_delete(&parser);
    return result;
  }

 private:
  // Returns at stream end with the document node: nullptr for a text with no document, and a Null
  // node for a document holding only an empty, "~" or null scalar.
  Result<NodePtr, std::string> loop(yaml_parser_t& parser) {
    NodePtr document;
    bool seen_document = false;
    for (;;) {
      yaml_event_t ev;
      // A failed parse leaves no event, which is why Release is only set up after a successful
      // one.
      if (!yaml_parser_parse(&parser, &ev)) return Err{parser_error(parser)};
      struct Release {
        yaml_event_t* ev;
        ~Release() { yaml_event_delete(ev); }
      } release{&ev};
      const Mark mark = mark_of(ev.start_mark);
      switch (ev.type) {
        case YAML_STREAM_END_EVENT:
          return document;
        case YAML_DOCUMENT_START_EVENT:
          if (seen_document) return Err{"more than one document in the text" + at(mark)};
          seen_document = true;
          break;
        case YAML_SCALAR_EVENT: {
          auto node = std::make_shared<Node>();
          node->mark = mark;
          // The copy uses the event's length, so bytes after an embedded NUL are kept.
          std::string text(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
          // Decided before text may be moved into the node below.
          const bool merge_key = scalar_is_merge_key(ev, text);
          if (scalar_is_null(ev, text)) {
            node->kind = Node::Kind::Null;
          } else {
            node->kind = Node::Kind::Scalar;
            node->text = std::move(text);
          }
          // Scalar anchors are registered at once; reusing a name replaces the earlier node for
          // every alias that follows.
          register_anchor(ev.data.scalar.anchor, node);
          VORAM_TRY(attach(node, mark, merge_key, document));
          break;
        }
        case YAML_ALIAS_EVENT: {
          const std::string name(reinterpret_cast<const char*>(ev.data.alias.anchor));
          auto it = anchors_.find(name);
          if (it == anchors_.end()) return Err{"unknown anchor `" + name + "`" + at(mark)};
          // The alias shares its anchor's node; passing false means an alias used as a key is
          // never a merge key, even if it refers to "<<".
          VORAM_TRY(attach(it->second, mark, false, document));
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          // Checked before pushing, so at most kMaxDepth collections are open; the start event
          // that would make one more fails.
          if (stack_.size() >= kMaxDepth)
            return Err{"nesting deeper than " + std::to_string(kMaxDepth) + " levels" + at(mark)};
          Frame frame;
          frame.node = std::make_shared<Node>();
          frame.node->mark = mark;
          const bool is_seq = ev.type == YAML_SEQUENCE_START_EVENT;
          frame.node->kind = is_seq ? Node::Kind::Sequence : Node::Kind::Mapping;
          const yaml_char_t* anchor = is_seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor;
          if (anchor) frame.anchor = reinterpret_cast<const char*>(anchor);
          stack_.push_back(std::move(frame));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          // libyaml pairs each end event with an earlier start, so the stack holds the matching
          // frame here.
          Frame frame = std::move(stack_.back());
          stack_.pop_back();
          // Merges are folded in before the mapping is attached or anchored, so aliases to it see
          // the merged entries.
          if (frame.node->kind == Node::Kind::Mapping) VORAM_TRY(resolve_merges(frame));
          NodePtr node = frame.node;
          if (!frame.anchor.empty()) anchors_[frame.anchor] = node;
          VORAM_TRY(attach(node, node->mark, false, document));
          break;
        }
        default:
          break;
      }
    }
  }

  void register_anchor(const yaml_char_t* anchor, const NodePtr& node) {
    if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = node;
  }

  // Keys and values of a mapping alternate through have_key: a key must be a non-null scalar not
  // seen before in that mapping, and the next node becomes its value. With no open collection the
  // node is the document itself.
  Result<void, std::string> attach(const NodePtr& node, const Mark& mark, bool merge_key, NodePtr& document) {
    if (stack_.empty()) {
      document = node;
      return {};
    }
    Frame& top = stack_.back();
    Node& parent = *top.node;
    if (parent.kind == Node::Kind::Sequence) {
      parent.items.push_back(node);
      return {};
    }
    if (!top.have_key) {
      if (node->kind == Node::Kind::Null) return Err{"mapping key is null" + at(mark)};
      if (node->kind != Node::Kind::Scalar)
        return Err{"mapping key is " + std::string(describe(*node)) + ", expected a scalar" + at(mark)};
      // Keys compare by text alone, so quoted 'a' and plain a are the same key; a second "<<" in
      // one mapping is a duplicate too.
      if (!top.keys.insert(node->text).second) return Err{"duplicate key `" + node->text + "`" + at(mark)};
      top.have_key = true;
      top.key_is_merge = merge_key;
      top.key = node->text;
      top.key_mark = mark;
      return {};
    }
    top.have_key = false;
    if (top.key_is_merge) {
      top.merges.emplace_back(node, mark);
    } else {
      // The key can be moved out because the next key overwrites it before it is read again.
      parent.entries.push_back(Entry{std::move(top.key), top.key_mark, node});
    }
    return {};
  }

  // Entries of merged mappings join the mapping after its own keys; a key the mapping already
  // holds, or that an earlier merged mapping gave, is not taken again.
  Result<void, std::string> resolve_merges(Frame& frame) {
    for (const auto& [value, mark] : frame.merges) {
      std::vector<const Node*> sources;
      if (value->kind == Node::Kind::Mapping) {
        sources.push_back(value.get());
      } else if (value->kind == Node::Kind::Sequence) {
        for (const NodePtr& item : value->items) {
          if (item->kind != Node::Kind::Mapping)
            return Err{"merge key value must be a mapping or a sequence of mappings, found a sequence holding " +
                       std::string(describe(*item)) + at(mark)};
          sources.push_back(item.get());
        }
      } else {
        return Err{"merge key value must be a mapping or a sequence of mappings, found " +
                   std::string(describe(*value)) + at(mark)};
      }
      for (const Node* source : sources) {
        // The whole size of each source counts, taken or not, and the count runs across every
        // mapping of the text, so repeated merges of one large mapping still hit the bound.
        merged_ += source->entries.size();
        if (merged_ > kMaxMergedEntries) return Err{"merge keys copy too many entries" + at(mark)};
        for (const Entry& e : source->entries) {
          // The mapping's own keys went into keys during attach, so they are never overwritten by
          // merged ones.
          if (frame.keys.insert(e.key).second) frame.node->entries.push_back(e);
        }
      }
    }
    return {};
  }

  std::vector<Frame> stack_;
  // std::less<> allows lookups without building a std::string key.
  std::map<std::string, NodePtr, std::less<>> anchors_;
  std::size_t merged_ = 0;
};

// Texts that a YAML reader could take for something other than a text when written plain:
// null, booleans of YAML 1.1 and 1.2, numbers of any base or form, and the merge key.
bool resolves_to_non_text(std::string_view s) {
  if (s.empty() || s == "~" || s == "<<" || s == "=") return true;
  static constexpr std::string_view kWords[] = {"null", "true", "false", "yes", "no", "on", "off", "y", "n"};
  for (std::string_view w : kWords)
    if (ascii_iequals(s, w)) return true;
  std::string_view rest = s;
  // Examples: "-5" and "1abc" return true on the leading digit, ".5" and "-.inf" return true, "-"
  // alone leaves nothing and returns false, and "abc" returns false.
  if (rest.front() == '+' || rest.front() == '-') rest.remove_prefix(1);
  if (rest.empty()) return false;
  if (rest.front() >= '0' && rest.front() <= '9') return true;
  if (rest.front() == '.') {
    if (rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9') return true;
    return ascii_iequals(rest, ".inf") || ascii_iequals(rest, ".nan");
  }
  return false;
}

// Returning 1 tells libyaml the bytes were written; the handler never reports failure.
int append_output(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

}  // namespace

std::string at(const Mark& mark) {
  return " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
}

std::string_view describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Scalar: return "a string";
    case Node::Kind::Sequence: return "a sequence";
    case Node::Kind::Mapping: return "a mapping";
  }
  // Reached only for a kind outside the four enumerators.
  return "a value";
}

Result<NodePtr, std::string> load(std::string_view text) { return Composer().run(text); }

Result<std::string, std::string> write_mapping(const std::vector<OutEntry>& entries) {
  // libyaml's own check lets encoded surrogates and code points above U+10FFFF through, which it
  // then writes as escapes that its reader refuses: texts are checked as strictly as files read.
  constexpr std::string_view kNotUtf8 = "a text to write is not valid UTF-8";
  // Checked before any event is made, so a bad text fails with the same message whatever its
  // position.
  for (const OutEntry& e : entries)
    if (!is_valid_utf8(e.key) || (e.value != nullptr && !is_valid_utf8(*e.value))) return Err{std::string(kNotUtf8)};

  yaml_emitter_t emitter;
  if (!yaml_emitter_initialize(&emitter)) return Err{std::string("cannot initialise the YAML writer")};
  std::string out;
  yaml_emitter_set_output(&emitter, append_output, &out);
  // Non-ASCII characters are written as they are instead of as escapes; width -1 turns off line
  // folding.
  yaml_emitter_set_unicode(&emitter, 1);
  yaml_emitter_set_width(&emitter, -1);
  yaml_emitter_set_indent(&emitter, 2);

  auto scalar = [](yaml_event_t* ev, std::string_view text, yaml_scalar_style_t style) {
    return yaml_scalar_event_initialize(ev, nullptr, nullptr,
                                        reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                        static_cast<int>(text.size()), 1, 1, style);
  };
  // ok and error keep the first failure; later events are then discarded without being emitted.
  bool ok = true;
  std::string error;
  // An event that cannot be made holds a text that is not UTF-8 (libyaml checks every text).
  auto emit = [&](yaml_event_t* ev, int made) {
    if (!made) {
      if (ok) error = kNotUtf8;
      ok = false;
      return;
    }
    if (!ok) {
      yaml_event_delete(ev);
      return;
    }
    if (!yaml_emitter_emit(&emitter, ev)) {
      ok = false;
      error = emitter.problem ? emitter.problem : "cannot write the YAML text";
    }
  };

  // One event is reused, because each is handed to the emitter or deleted before the next is made.
  yaml_event_t ev;
  emit(&ev, yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING));
  // The last argument marks the document start as implicit, so no "---" is written; the document
  // end below likewise writes no "...".
  emit(&ev, yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1));
  emit(&ev, yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE));
  for (const OutEntry& e : entries) {
    // Keys ask for plain style; libyaml falls back to a quoted style where plain is not allowed.
    emit(&ev, scalar(&ev, e.key, YAML_PLAIN_SCALAR_STYLE));
    if (e.value == nullptr) {
      // A plain null reads back as a Null node through scalar_is_null.
      emit(&ev, scalar(&ev, "null", YAML_PLAIN_SCALAR_STYLE));
    } else {
      const std::string& v = *e.value;
      // Double quotes also keep a text with line breaks or other controls on its one line.
      const bool has_control = std::any_of(v.begin(), v.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      });
      // Example: "007" starts with a digit and "a\nb" holds a control, so both are written
      // double-quoted ("a\nb" with an escape) and read back as texts; "prod" leaves the style to
      // libyaml.
      emit(&ev, scalar(&ev, v,
                       resolves_to_non_text(v) || has_control ? YAML_DOUBLE_QUOTED_SCALAR_STYLE : YAML_ANY_SCALAR_STYLE));
    }
  }
  emit(&ev, yaml_mapping_end_event_initialize(&ev));
  emit(&ev, yaml_document_end_event_initialize(&ev, 1));
  emit(&ev, yaml_stream_end_event_initialize(&ev));

  // On failure the partial output in out is dropped and only the first error is returned.
  yaml_emitter_delete(&emitter);
  if (!ok) return Err{std::move(error)};
  return out;
}

}  // namespace voramctl_config::yaml
