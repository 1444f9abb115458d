/*
 * Tests how outgoing requests are built and how received envelopes are read. BuildSignalRequest
 * wraps the data in an envelope with sorted keys and takes its "msgId" from a text "requestId", or
 * else makes a fresh UUID. ParseSignalEnvelope accepts fields of the wrong type by falling back to
 * defaults, but refuses unparsable text, deep nesting and oversized element counts. The last test
 * feeds it the output of DecompressSignalPayload on a seed file, so that reading and decompression
 * are checked together.
 */
#include "vexo_native/vexo/client/signal/signal_envelope.h"

#include <fstream>
#include <iterator>
#include <string>

#include "gtest/gtest.h"
#include "rtc_base/regex.h"
#include "vexo_native/vexo/client/signal/signal_payload_codec.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

// Matches only lower-case version-4 UUID text, the form the fresh ids are expected to take.
bool IsUuid(const std::string& id) {
  static const rtc::Regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return kUuid.Search(id, nullptr);
}

TEST(SignalEnvelopeTest, RequestBytesAndIds) {
  // The data keeps its "requestId", which also becomes "msgId". The keys of both the envelope and
  // the data come out in ascending order, and "é" is kept as it was.
  SignalRequest with_id = BuildSignalRequest("VEXO:Signal:JoinRoom", R"({"requestId":"r-1","b":[1,2],"a":"é"})",
                                             1700000000123);
  EXPECT_EQ(with_id.id, "r-1");
  EXPECT_EQ(with_id.text,
            "{\"eventData\":{\"a\":\"é\",\"b\":[1,2],\"requestId\":\"r-1\"},\"eventName\":\"VEXO:Signal:JoinRoom\","
            "\"msgId\":\"r-1\",\"msgType\":1,\"timeStamp\":1700000000123}");

  // Data that is not JSON still yields a request, with "eventData" set to null and a fresh UUID as
  // its id.
  SignalRequest not_json = BuildSignalRequest("VEXO:Signal:X", "not json", 5);
  EXPECT_TRUE(IsUuid(not_json.id)) << not_json.id;
  EXPECT_EQ(not_json.text, "{\"eventData\":null,\"eventName\":\"VEXO:Signal:X\",\"msgId\":\"" + not_json.id +
                               "\",\"msgType\":1,\"timeStamp\":5}");

  // A "requestId" that is not a string, or data that is not an object: a fresh id.
  SignalRequest numeric = BuildSignalRequest("n", R"({"requestId":7})", 1);
  // A numeric "requestId" is not used as the id.
  EXPECT_TRUE(IsUuid(numeric.id));
  // The text "requestId" inside an array is not a member, so a fresh id is made here too.
  SignalRequest array = BuildSignalRequest("n", R"(["requestId"])", 1);
  EXPECT_TRUE(IsUuid(array.id));
  // Each fresh id is generated anew, so two requests never share one.
  EXPECT_NE(numeric.id, array.id);
}

// Keys come out in ascending order with status -1, for example
// {"msg":"timeout","requestId":"abc","status":-1}.
TEST(SignalEnvelopeTest, TimeoutText) {
  EXPECT_EQ(SignalTimeoutText("abc"), "{\"msg\":\"timeout\",\"requestId\":\"abc\",\"status\":-1}");
}

// Each case gives the text, whether the read succeeds, and the expected type, id, name and data. A
// field of the wrong type falls back to -1, "" or "null", and non-object "eventData" reads as
// "null". A msgType of 1.0 or one too large for int64 is not accepted as an integer.
TEST(SignalEnvelopeTest, ReadsLeniently) {
  struct Case {
    const char* text;
    bool ok;
    int64_t type;
    const char* id;
    const char* name;
    const char* data;
  } cases[] = {
      {R"({"msgType":2,"msgId":"m","eventData":{"x":1}})", true, 2, "m", "", R"({"x":1})"},
      {R"({"msgType":1,"eventName":"VEXO:Client:Notify","eventData":[1]})", true, 1, "", "VEXO:Client:Notify",
       "null"},
      {R"({"msgType":"2","msgId":5,"eventData":"s"})", true, -1, "", "", "null"},
      {R"({"msgType":2.5})", true, -1, "", "", "null"},
      {R"({"msgType":true})", true, -1, "", "", "null"},
      {R"({"msgType":1.0})", true, -1, "", "", "null"},
      {R"({"msgType":18446744073709551615})", true, -1, "", "", "null"},
      {R"({"eventName":true})", true, -1, "", "", "null"},
      {R"([1,2])", true, -1, "", "", "null"},
      {"null", false, 0, "", "", ""},
      {"{\"msgType\":", false, 0, "", "", ""},
      {"", false, 0, "", "", ""},
  };
  // Fields are compared only when the read succeeded, because a failed read promises nothing about
  // them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReceivedEnvelope envelope;
    ASSERT_EQ(ParseSignalEnvelope(c.text, &envelope), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(envelope.msg_type, c.type);
    EXPECT_EQ(envelope.msg_id, c.id);
    EXPECT_EQ(envelope.event_name, c.name);
    EXPECT_EQ(envelope.event_data, c.data);
  }
  ReceivedEnvelope envelope;
  // The compact form drops white space and sorts the keys.
  ASSERT_TRUE(ParseSignalEnvelope("{ \"b\" : 1 , \"a\" : 2 }", &envelope));
  EXPECT_EQ(envelope.compact, "{\"a\":2,\"b\":1}");
}

TEST(SignalEnvelopeTest, DeepNestingIsRefusedNotRecursedInto) {
  // 300 opening brackets followed by 300 closing ones must fail by the depth bound, not through
  // deep recursion.
  std::string deep(300, '[');
  deep += std::string(300, ']');
  ReceivedEnvelope envelope;
  EXPECT_FALSE(ParseSignalEnvelope(deep, &envelope));
  // Brackets inside strings do not count.
  std::string quoted = "{\"eventData\":{\"s\":\"" + std::string(1000, '[') + "\\\"\"},\"msgType\":1}";
  ASSERT_TRUE(ParseSignalEnvelope(quoted, &envelope));
  EXPECT_EQ(envelope.msg_type, 1);
}

// 31 bytes of brotli expand to the full 16 MiB cap of "[0,0,...": within the
// cap, so the decoder hands it over, and the reader refuses it at its element
// bound instead of building millions of values.
TEST(SignalEnvelopeTest, ABrotliBombWithinTheCapIsRefusedByTheReader) {
  // The seed's first byte is skipped below and is not passed to the decompressor.
  std::ifstream file(std::string(VEXO_SIGNAL_RECEIVE_SEEDS) + "/brotli_bomb_16mib_numbers.bin", std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::string seed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The seed stays below 100 bytes, yet it expands to almost the whole payload cap.
  ASSERT_LT(seed.size(), 100u);
  std::string text;
  // The decompressor reports success because the output stays within kMaxSignalPayloadBytes.
  ASSERT_EQ(DecompressSignalPayload(SignalCompression::kBrotli, reinterpret_cast<const uint8_t*>(seed.data()) + 1,
                                    seed.size() - 1, kMaxSignalPayloadBytes, &text),
            DecodeResult::kOk);
  // The expected output is one byte short of the cap.
  EXPECT_EQ(text.size(), kMaxSignalPayloadBytes - 1);
  ReceivedEnvelope envelope;
  EXPECT_FALSE(ParseSignalEnvelope(text, &envelope));
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace vexo
