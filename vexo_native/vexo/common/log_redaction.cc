#include "vexo_native/vexo/common/log_redaction.h"

#include <ctype.h>


namespace vexo {
namespace common {
namespace {

bool EndsToken(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\\' || c == '|';
}

// Replaces the value after each `marker` up to the end of its token (space,
// line end, quote, JSON escape or the "|" of a key's lifetime). Builds a new
// text in one pass: replacing in place would move the tail once per secret.
void MaskAfter(absl::string_view marker, std::string* text) {
  const std::string& in = *text;
  size_t pos = in.find(marker.data(), 0, marker.size());
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(in.size());
  size_t copied = 0;
  while (pos != std::string::npos) {
    const size_t start = pos + marker.size();
    size_t end = start;
    while (end < in.size() && !EndsToken(in[end])) ++end;
    out.append(in, copied, start - copied);
    out += kMaskedSecret;
    copied = end;
    pos = in.find(marker.data(), end, marker.size());
  }
  out.append(in, copied, std::string::npos);
  text->swap(out);
}

// Masks the values of credential members. A member name is a quoted token
// followed by a colon; at the top level the quotes are plain, inside a JSON
// text carried in a string they are escaped (\"). The value ends at its
// closing quote of the same level, or for a bare value (number, bool) at the
// next delimiter.
void MaskCredentialMembers(std::string* text) {
  std::string out;
  out.reserve(text->size());
  const std::string& in = *text;
  size_t i = 0;
  while (i < in.size()) {
    const size_t colon = in.find(':', i);
    if (colon == std::string::npos) break;
    // The name: `"name":` or `\"name\":`, spaces allowed before the colon.
    size_t name_end = colon;
    while (name_end > i && (in[name_end - 1] == ' ' || in[name_end - 1] == '\t')) --name_end;
    bool escaped_level = false;
    bool is_member = name_end > i && in[name_end - 1] == '"';
    size_t name_start = 0;
    if (is_member) {
      size_t close = name_end - 1;
      escaped_level = close > i && in[close - 1] == '\\';
      const size_t name_last = escaped_level ? close - 1 : close;
      // Scanning back no further than the previous colon keeps the pass linear.
      size_t open = name_last;
      while (open > i && in[open - 1] != '"') --open;
      is_member = open > i;
      if (is_member) {
        name_start = open;
        is_member = LooksLikeCredentialName(absl::string_view(in).substr(name_start, name_last - name_start));
      }
    }
    size_t value = colon + 1;
    while (is_member && value < in.size() && (in[value] == ' ' || in[value] == '\t')) ++value;
    if (!is_member || value >= in.size() || in[value] == '{' || in[value] == '[') {
      out.append(in, i, colon + 1 - i);
      i = colon + 1;
      continue;
    }
    size_t end = value;
    if (!escaped_level && in[value] == '"') {
      // A plain string: up to the first quote that is not escaped.
      for (end = value + 1; end < in.size() && in[end] != '"'; ++end)
        if (in[end] == '\\') ++end;
      out.append(in, i, value + 1 - i);
      out += kMaskedSecret;
      i = end;  // the closing quote is copied with what follows
      continue;
    }
    if (escaped_level && in.compare(value, 2, "\\\"") == 0) {
      end = in.find("\\\"", value + 2);
      if (end == std::string::npos) end = in.size();
      out.append(in, i, value + 2 - i);
      out += kMaskedSecret;
      i = end;
      continue;
    }
    // A bare value: up to the next delimiter.
    while (end < in.size() && in[end] != ',' && in[end] != '}' && in[end] != ']' && in[end] != '\\' &&
           !isspace(static_cast<unsigned char>(in[end])))
      ++end;
    out.append(in, i, value - i);
    out += kMaskedSecret;
    i = end;
  }
  if (i < in.size()) out.append(in, i, std::string::npos);
  text->swap(out);
}

}  // namespace

bool LooksLikeCredentialName(absl::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"token", "sign", "key", "secret", "password", "pwd", "authorization"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string MaskSecrets(absl::string_view text) {
  std::string masked(text);
  MaskCredentialMembers(&masked);
  MaskAfter("ice-pwd:", &masked);
  MaskAfter("inline:", &masked);
  return masked;
}

}  // namespace common
}  // namespace vexo
