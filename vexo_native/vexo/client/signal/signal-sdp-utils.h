// Text, time and file helpers shared by the SDK clients: version and integer
// comparison of texts, splitting and replacing, wall-clock milliseconds,
// directory creation and removal of old files.
//
//   CompareVersion("2.10.0", "2.9.9");                  // 1
//   SplitString("a..b.", ".");                          // {"a", "", "b", ""}
//   StringReplaceAll("v1.2.0-SNAPSHOT", "-SNAPSHOT", ""); // "v1.2.0"
//   CreateDirectories(data_dir + "/dump_data");         // 1 existed, 0 made, -1 failed
//   deleteFilesOlderThanDays(dump_dir, 5);
//
// Every function is safe on any thread; none keeps state.
#ifndef VEXO_CLIENT_SIGNAL_SIGNAL_SDP_UTILS_H_
#define VEXO_CLIENT_SIGNAL_SIGNAL_SDP_UTILS_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace vexo {
namespace client {
namespace signal {

// Each text read as a base-10 32-bit integer (leading blanks, a sign, digits,
// the rest ignored); a text without a number or out of range counts as 0.
// 0 when equal, 1 when a is greater, -1 when a is smaller.
int32_t CompareIntText(const std::string& a, const std::string& b);

// Compares dotted versions. Identical texts give 0. Otherwise the first four
// non-empty pieces of each ("."-separated; a missing piece is 0, a piece is
// read by its leading digits) are compared in order: 1 when a is greater, -1
// when smaller, 0 when all four are equal ("2.1" against "2.1.0").
int32_t CompareVersion(const std::string& a, const std::string& b);

// Splits at any of the `delimiters` characters, keeping empty pieces; the
// empty text gives no piece.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters);

// Appends the non-empty pieces of `text` to `output` and returns how many; an
// empty text or an empty delimiter set appends nothing.
int32_t SplitNonEmpty(std::vector<std::string>& output, const std::string& text,
                      const std::string& delimiters);

// Replaces every occurrence of `search`, scanning on after each replacement
// (so a replacement that contains `search` is not replaced again). An empty
// `search` is refused: the text comes back unchanged.
std::string StringReplaceAll(const std::string& text, const std::string& search,
                             const std::string& replacement);

// The second "."-separated piece of a text of at least four pieces, else "".
std::string GetSecondDotField(const std::string& text);

// Wall-clock milliseconds since the Unix epoch, and their decimal text.
int64_t CurrentTimeMillis();
std::string CurrentTimeMillisString();

// Creates `path` and its missing parents with mode 0755. 1 when the path
// already exists, 0 when it was created, -1 on failure (parents made so far
// stay). A path without "/" or "\" that does not exist cannot be created.
int32_t CreateDirectories(const std::string& path);

// Deletes the regular files directly in `directory` whose modification time
// is more than `dayCount` days ago; with 0, every regular file. Links,
// subdirectories and other entries stay, and the walk does not descend. Each
// failure is logged and the walk goes on; a negative count deletes nothing.
void deleteFilesOlderThanDays(const std::string& directory, int32_t dayCount);

}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_SIGNAL_SDP_UTILS_H_
