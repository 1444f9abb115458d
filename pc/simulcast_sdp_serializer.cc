/*
 * Converts between simulcast and rid descriptions and the text of the simulcast and rid attribute
 * values. Reading splits the value on spaces into direction and list words, then splits layer
 * lists on ';' into alternatives and on ',' into RIDs, where a leading '~' marks a paused layer.
 * Every failure returns a SYNTAX_ERROR whose message names the problem. Writing reverses this,
 * always putting send before recv and the pt list before other restrictions, so the output reads
 * back to an equal value.
 */
#include "pc/simulcast_sdp_serializer.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"

namespace vrtc {
namespace {

using rtcmedia::RidDescription;
using rtcmedia::RidDirection;
using rtcmedia::SimulcastDescription;
using rtcmedia::SimulcastLayer;
using rtcmedia::SimulcastLayerTable;

constexpr char kSend[] = "send";
constexpr char kReceive[] = "recv";
constexpr char kPaused = '~';
constexpr char kPayloadTypes[] = "pt";

// Runs of the separator collapse, so "send  a" gives two words, not three.
std::vector<absl::string_view> SplitSkipEmpty(absl::string_view text, char sep) {
  return absl::StrSplit(text, sep, absl::SkipEmpty());
}

// Empty pieces are kept so that "a;;b" or "a,,b" can be rejected instead of silently skipped.
std::vector<absl::string_view> SplitKeepEmpty(absl::string_view text, char sep) {
  return absl::StrSplit(text, sep);
}

RTCError Syntax(std::string message) {
  return RTCError(RTCErrorType::SYNTAX_ERROR, std::move(message));
}

// Alternatives are joined by ';' and the layers inside one by ','. A paused layer gets a '~'
// prefix, so alternatives [1] and [2, paused 3] are written as "1;2,~3".
void WriteLayerTable(const SimulcastLayerTable& table, std::string* out) {
  bool first_alternative = true;
  for (const SimulcastLayerTable::Alternatives& alternatives : table) {
    if (!first_alternative) *out += ";";
    first_alternative = false;
    bool first_layer = true;
    for (const SimulcastLayer& layer : alternatives) {
      if (!first_layer) *out += ",";
      first_layer = false;
      if (layer.is_paused) *out += kPaused;
      *out += layer.rid;
    }
  }
}

RTCErrorOr<SimulcastLayerTable> ReadLayerTable(absl::string_view text) {
  std::vector<absl::string_view> alternatives = SplitKeepEmpty(text, ';');
  if (alternatives.empty()) return Syntax("Layer list cannot be empty.");
  SimulcastLayerTable table;
  for (absl::string_view alternative : alternatives) {
    if (alternative.empty()) return Syntax("Simulcast alternative layer list is empty.");
    std::vector<absl::string_view> rids = SplitKeepEmpty(alternative, ',');
    if (rids.empty()) return Syntax("Simulcast alternative layer list is malformed.");
    std::vector<SimulcastLayer> layers;
    for (absl::string_view rid : rids) {
      // A lone "~" would leave an empty RID once the prefix is removed, so it is refused along
      // with empty pieces.
      if (rid.empty() || rid == "~") return Syntax("Rid must not be empty.");
      // rid is non-empty at this point, so reading rid[0] stays in range.
      const bool paused = rid[0] == kPaused;
      if (paused) rid.remove_prefix(1);
      layers.emplace_back(std::string(rid), paused);
    }
    table.AppendAlternatives(layers);
  }
  return table;
}

bool IsDirection(absl::string_view word) {
  return word == kSend || word == kReceive;
}

}  // namespace

// An empty table is skipped entirely, and a space separates the pairs only when both are present.
// An empty description therefore gives "", and text read from "recv a send b" is written as "send
// b recv a".
std::string SimulcastSdpSerializer::WriteSimulcast(const SimulcastDescription& simulcast) const {
  std::string out;
  if (!simulcast.send_layers().empty()) {
    out += kSend;
    out += " ";
    WriteLayerTable(simulcast.send_layers(), &out);
  }
  if (!simulcast.receive_layers().empty()) {
    if (!out.empty()) out += " ";
    out += kReceive;
    out += " ";
    WriteLayerTable(simulcast.receive_layers(), &out);
  }
  return out;
}

RTCErrorOr<SimulcastDescription> SimulcastSdpSerializer::ReadSimulcast(
    absl::string_view text) const {
  // Only 2 or 4 words are accepted, meaning one or two direction/list pairs. Direction words are
  // case-sensitive, and a second pair must name the other direction.
  std::vector<absl::string_view> pieces = SplitSkipEmpty(text, ' ');
  if (pieces.size() != 2 && pieces.size() != 4) {
    return Syntax("Must have one or two <direction, streams> pairs.");
  }
  const bool two_pairs = pieces.size() == 4;
  if (!IsDirection(pieces[0]) ||
      (two_pairs && (!IsDirection(pieces[2]) || pieces[2] == pieces[0]))) {
    return Syntax("Valid values: send / recv.");
  }
  // Both lists are read before anything is stored, so a failure in either one returns its error
  // with no partial result.
  RTCErrorOr<SimulcastLayerTable> first = ReadLayerTable(pieces[1]);
  if (!first.ok()) return first.MoveError();
  SimulcastLayerTable second;
  if (two_pairs) {
    RTCErrorOr<SimulcastLayerTable> read = ReadLayerTable(pieces[3]);
    if (!read.ok()) return read.MoveError();
    second = read.MoveValue();
  }
  SimulcastDescription simulcast;
  // The first list goes to whichever direction was named first. The second table, which is empty
  // when only one pair was given, goes to the other direction.
  const bool send_first = pieces[0] == kSend;
  (send_first ? simulcast.send_layers() : simulcast.receive_layers()) = first.MoveValue();
  (send_first ? simulcast.receive_layers() : simulcast.send_layers()) = std::move(second);
  return simulcast;
}

// The first item after the direction follows a space, and each later item follows a ';'. A pt list
// of 96 and 97 with max-width 1280 therefore gives "f send pt=96,97;max-width=1280". Restrictions
// are written in the map's iteration order, and one with an empty value is written as its bare
// name.
std::string SimulcastSdpSerializer::WriteRid(const RidDescription& rid) const {
  std::string out = rid.rid;
  out += " ";
  out += rid.direction == RidDirection::kSend ? kSend : kReceive;
  const char* separator = " ";
  if (!rid.payload_types.empty()) {
    out += separator;
    out += kPayloadTypes;
    out += "=";
    for (size_t i = 0; i < rid.payload_types.size(); ++i) {
      if (i) out += ",";
      out += std::to_string(rid.payload_types[i]);
    }
    separator = ";";
  }
  for (const auto& restriction : rid.restrictions) {
    out += separator;
    out += restriction.first;
    if (!restriction.second.empty()) {
      out += "=";
      out += restriction.second;
    }
    separator = ";";
  }
  return out;
}

RTCErrorOr<RidDescription> SimulcastSdpSerializer::ReadRid(absl::string_view text) const {
  // Expects two or three space-separated words: the RID, the direction and an optional restriction
  // list. The restriction list therefore cannot contain spaces.
  std::vector<absl::string_view> pieces = SplitSkipEmpty(text, ' ');
  if (pieces.size() < 2) return Syntax("RID Description must contain <RID> <direction>.");
  if (pieces.size() > 3) return Syntax("Invalid RID Description format. Too many arguments.");
  const std::string rid_name(pieces[0]);
  if (!rtcmedia::IsLegalRidName(rid_name)) {
    return Syntax("Invalid RID value: " + rid_name + ".");
  }
  if (!IsDirection(pieces[1])) {
    return Syntax("Invalid RID direction. Supported values: send / recv.");
  }
  RidDescription rid(rid_name,
                     pieces[1] == kSend ? RidDirection::kSend : RidDirection::kReceive);
  if (pieces.size() < 3) return rid;

  // Empty entries are skipped, so "pt=96;;x" is accepted, but a list made only of ';' is an error.
  std::vector<absl::string_view> restrictions = SplitSkipEmpty(pieces[2], ';');
  if (restrictions.empty()) {
    return Syntax("Invalid RID restriction list: " + std::string(pieces[2]));
  }
  for (absl::string_view restriction : restrictions) {
    // Because empty pieces are dropped when splitting on '=', "x" and "x=" both give a name with
    // no value. "=" gives no parts and "a=1=2" gives three, and both are refused.
    std::vector<absl::string_view> parts = SplitSkipEmpty(restriction, '=');
    if (parts.empty() || parts.size() > 2) {
      return Syntax("Invalid format for restriction: " + std::string(restriction));
    }
    if (parts[0] == kPayloadTypes) {
      // pt may occur once and only before any other restriction, which is where WriteRid puts it.
      if (!rid.payload_types.empty()) return Syntax("Multiple pt= found in RID Description.");
      if (!rid.restrictions.empty()) {
        return Syntax("Payload list must appear first in the restrictions.");
      }
      std::vector<absl::string_view> types;
      if (parts.size() == 2) types = SplitSkipEmpty(parts[1], ',');
      if (types.empty()) return Syntax("Payload list must have at least one value.");
      // One lookup per entry: a walk over the list so far would make a long
      // list quadratic.
      std::unordered_set<int> seen;
      for (absl::string_view type_text : types) {
        int payload_type = 0;
        if (!absl::SimpleAtoi(type_text, &payload_type)) {
          return Syntax("Invalid payload type: " + std::string(type_text));
        }
        if (!seen.insert(payload_type).second) {
          return Syntax("Duplicate payload type in list: " + std::string(type_text));
        }
        rid.payload_types.push_back(payload_type);
      }
      continue;
    }
    const std::string name(parts[0]);
    if (rid.restrictions.count(name)) {
      return Syntax("Duplicate restriction specified: " + name);
    }
    // A name without a value is stored with an empty string, which WriteRid prints back as the
    // bare name.
    rid.restrictions[name] = parts.size() == 2 ? std::string(parts[1]) : std::string();
  }
  return rid;
}

}  // namespace vrtc
