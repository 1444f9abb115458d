// Properties that hold for every pair of well-formed capability sets: the
// derived records pass their own validators without an error line, what the
// client can receive is receivable, and every companion codec directly
// follows the media codec it names.
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "vexo_native/deps/libsfuclient/include/ortc.h"
#include "vexo_native/deps/libsfuclient/src/test/capability_generator.h"
#include "vexo_native/deps/libsfuclient/src/test/ortc_test_support.h"

namespace sfuclient {
namespace ortc {
namespace {

using ::testing::IsEmpty;

bool IsCompanion(const json& codec) {
  return isRtxCodec(codec) || isFlexFecCodec(codec) || isRSFecCodec(codec) ||
         isRQFecCodec(codec);
}

// Every companion names the payload type of the media codec it follows
// (through other companions only); returns a description of the first breach.
std::string CompanionBreach(const json& codecs, const char* payload_type_member) {
  const json* media = nullptr;
  for (const json& codec : codecs) {
    if (!IsCompanion(codec)) {
      media = &codec;
      continue;
    }
    if (media == nullptr) return "companion before any media codec: " + codec.dump();
    if (codec["parameters"] != json({{"apt", (*media)[payload_type_member]}}))
      return "companion " + codec.dump() + " after " + media->dump();
    if (codec["mimeType"].get<std::string>().substr(0, 5) !=
        media->value("kind", (*media)["mimeType"].get<std::string>().substr(0, 5)))
      return "companion of another kind: " + codec.dump();
  }
  return "";
}

TEST(OrtcPropertyTest, DerivedRecordsAreValidAndConsistent) {
  std::mt19937 rng(20261214);
  int receivable_codecs = 0;
  int sending_records = 0;
  for (int iteration = 0; iteration < 400; ++iteration) {
    SCOPED_TRACE(iteration);
    json local = test::RandomCapabilities(&rng);
    json router = test::RandomCapabilities(&rng);
    const json router_as_given = router;
    test::ScopedLayerLogger logger(Logger::LogLevel::LOG_ERROR, true, rtc::LS_ERROR);

    json extended;
    ASSERT_NO_THROW(extended = getExtendedRtpCapabilities(local, router));
    ASSERT_THAT(logger.ErrorTails(), IsEmpty()) << router_as_given.dump();

    // Receive capabilities pass their validator without an error line.
    json recv = getRecvRtpCapabilities(extended);
    EXPECT_EQ(CompanionBreach(recv["codecs"], "preferredPayloadType"), "");
    json recv_validated = recv;
    validateRtpCapabilities(recv_validated);
    ASSERT_THAT(logger.ErrorTails(), IsEmpty()) << recv.dump();

    // Every router payload type the client can receive is receivable: a
    // consumer's parameters built from the receive capabilities.
    for (size_t i = 0; i < recv["codecs"].size(); ++i) {
      const json& media = recv["codecs"][i];
      if (IsCompanion(media)) continue;
      json consumer = {{"codecs", json::array()}};
      json first = {{"mimeType", media["mimeType"]},
                    {"payloadType", media["preferredPayloadType"]},
                    {"clockRate", media["clockRate"]},
                    {"parameters", media["parameters"]},
                    {"rtcpFeedback", media["rtcpFeedback"]}};
      if (media.contains("channels")) first["channels"] = media["channels"];
      consumer["codecs"].push_back(first);
      for (size_t j = i + 1; j < recv["codecs"].size() && IsCompanion(recv["codecs"][j]); ++j) {
        const json& companion = recv["codecs"][j];
        consumer["codecs"].push_back({{"mimeType", companion["mimeType"]},
                                      {"payloadType", companion["preferredPayloadType"]},
                                      {"clockRate", companion["clockRate"]},
                                      {"parameters", companion["parameters"]}});
      }
      EXPECT_TRUE(canReceive(consumer, extended)) << consumer.dump();
      ++receivable_codecs;
    }
    ASSERT_THAT(logger.ErrorTails(), IsEmpty());

    for (const char* kind : {"audio", "video"}) {
      bool kind_negotiated = false;
      for (const json& codec : extended["codecs"]) kind_negotiated |= codec["kind"] == kind;
      EXPECT_EQ(canSend(kind, extended), kind_negotiated);
      if (!kind_negotiated) continue;

      for (const json& sending : {getSendingRtpParameters(kind, extended, ""),
                                  getSendingRemoteRtpParameters(kind, extended, "")}) {
        EXPECT_EQ(CompanionBreach(sending["codecs"], "payloadType"), "") << sending.dump();
        // At most one RTX and one FEC companion per media codec.
        int rtx = 0, fec = 0;
        for (const json& codec : sending["codecs"]) {
          if (!IsCompanion(codec)) {
            rtx = fec = 0;
          } else if (isRtxCodec(codec)) {
            EXPECT_EQ(++rtx, 1);
          } else {
            EXPECT_EQ(++fec, 1);
          }
        }
        // The send handler names the section before the record is used.
        json completed = sending;
        completed["mid"] = "0";
        validateRtpParameters(completed);
        ASSERT_THAT(logger.ErrorTails(), IsEmpty()) << sending.dump();
        ++sending_records;
      }
    }
  }
  // The generator must actually exercise the properties.
  EXPECT_GT(receivable_codecs, 200);
  EXPECT_GT(sending_records, 200);
}

}  // namespace
}  // namespace ortc
}  // namespace sfuclient
