#include "vexo_native/vexo/client/signal/signal_log_redaction.h"

#include <string.h>

namespace vexo {
namespace client {
namespace signal {
namespace {

// A secret value ends at white space, a quote, a JSON escape (an escaped line
// break), a list separator or the end of the text.
bool EndsSecret(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\\' || c == ',' || c == ';' ||
         c == '|' || c == '}' || c == ']';
}

// Replaces the value after every occurrence of `marker` with "***".
void MaskAfter(std::string* text, const char* marker) {
  const size_t marker_size = strlen(marker);
  size_t pos = 0;
  while ((pos = text->find(marker, pos)) != std::string::npos) {
    size_t begin = pos + marker_size;
    size_t end = begin;
    while (end < text->size() && !EndsSecret((*text)[end])) ++end;
    if (end > begin) text->replace(begin, end - begin, "***");
    pos = begin + (end > begin ? 3 : 0);
  }
}

// Replaces the string value of every JSON member named `name`.
void MaskJsonMember(std::string* text, const char* name) {
  const std::string key = std::string("\"") + name + "\":\"";
  size_t pos = 0;
  while ((pos = text->find(key, pos)) != std::string::npos) {
    size_t begin = pos + key.size();
    size_t end = begin;
    while (end < text->size() && (*text)[end] != '"') {
      end += (*text)[end] == '\\' ? 2 : 1;
    }
    if (end > text->size()) end = text->size();
    if (end > begin) text->replace(begin, end - begin, "***");
    pos = begin + (end > begin ? 3 : 0);
  }
}

}  // namespace

std::string RedactSignallingSecrets(const std::string& text) {
  std::string out = text;
  MaskAfter(&out, "ice-pwd:");
  MaskAfter(&out, "inline:");
  MaskJsonMember(&out, "icePwd");
  MaskJsonMember(&out, "pwd");
  MaskJsonMember(&out, "password");
  MaskJsonMember(&out, "keyParams");
  return out;
}

std::string CompactJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace signal
}  // namespace client
}  // namespace vexo
