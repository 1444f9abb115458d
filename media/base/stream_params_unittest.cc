/*
 * Exercises StreamParams through its public members only: adding and looking up secondary SSRCs by
 * group semantics, choosing primary SSRCs with and without a "SIM" group, generating SSRC sets
 * with a UniqueRandomIdGenerator, formatting for logs, and the SDP id checks. Each test builds its
 * own StreamParams, so no state is shared between tests.
 */
#include "media/base/stream_params.h"

#include "gtest/gtest.h"
#include "rtc_base/unique_id_generator.h"

namespace rtcmedia {
namespace {

TEST(StreamParamsTest, SecondarySsrcsAndPrimaries) {
  StreamParams sp;
  // Primary 1 is not yet among `ssrcs`, so the add fails and leaves both vectors untouched.
  EXPECT_FALSE(sp.AddFecRsSsrc(1, 2));
  EXPECT_TRUE(sp.ssrcs.empty());
  EXPECT_TRUE(sp.ssrc_groups.empty());
  std::vector<uint32_t> primaries;
  // With no SSRCs and no "SIM" group, the single primary is first_ssrc(), which is 0 for an empty
  // list.
  sp.GetPrimarySsrcs(&primaries);
  EXPECT_EQ(std::vector<uint32_t>{0}, primaries);

  sp.add_ssrc(1);
  sp.add_ssrc(3);
  sp.ssrc_groups.emplace_back("FID", std::vector<uint32_t>{1});      // too short
  sp.ssrc_groups.emplace_back("FID", std::vector<uint32_t>{9, 10});  // other primary
  // The new FID group is appended after the two decoy groups, so the lookup below has to skip a
  // one-element FID group and a FID group whose first SSRC is another primary.
  ASSERT_TRUE(sp.AddFidSsrc(1, 2));
  ASSERT_TRUE(sp.AddFecRqSsrc(3, 4));
  uint32_t out = 0;
  EXPECT_TRUE(sp.GetFidSsrc(1, &out));
  EXPECT_EQ(2u, out);
  // SSRC 3 only has an FEC-RQ group, so a FID lookup fails: the semantics have to match, not just
  // the primary.
  EXPECT_FALSE(sp.GetFidSsrc(3, &out));
  EXPECT_TRUE(sp.GetSecondarySsrc("FEC-RQ", 3, &out));
  EXPECT_EQ(4u, out);

  sp.ssrc_groups.emplace_back("SIM", std::vector<uint32_t>{1, 3});
  primaries.clear();
  sp.GetPrimarySsrcs(&primaries);
  // Once a "SIM" group exists, its SSRCs replace the first-SSRC fallback.
  EXPECT_EQ((std::vector<uint32_t>{1, 3}), primaries);
  std::vector<uint32_t> fids;
  sp.GetFidSsrcs(primaries, &fids);
  // Only primary 1 has a FID partner, so the result has one entry rather than one per primary.
  EXPECT_EQ(std::vector<uint32_t>{2}, fids);
}

TEST(StreamParamsTest, GenerateSsrcs) {
  rtc::UniqueRandomIdGenerator generator;
  StreamParams single;
  // One layer with all four kinds gives 1 primary plus 4 secondaries, 5 SSRCs and 4 pair groups; a
  // single layer gets no "SIM" group.
  single.GenerateSsrcs(1, true, true, true, true, &generator);
  ASSERT_EQ(5u, single.ssrcs.size());
  ASSERT_EQ(4u, single.ssrc_groups.size());
  EXPECT_EQ(nullptr, single.get_ssrc_group("SIM"));
  const char* kinds[] = {"FID", "FEC-FR", "FEC-RS", "FEC-RQ"};
  // The groups come in the fixed order FID, FEC-FR, FEC-RS, FEC-RQ, and each pairs the primary
  // with the next generated SSRC.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(kinds[i], single.ssrc_groups[i].semantics);
    EXPECT_EQ((std::vector<uint32_t>{single.ssrcs[0], single.ssrcs[i + 1]}),
              single.ssrc_groups[i].ssrcs);
  }

  StreamParams layered;
  // Three layers with FID only: 3 primaries and then 3 FIDs, 6 SSRCs. The FIDs follow in the same
  // order as their primaries.
  layered.GenerateSsrcs(3, true, false, false, false, &generator);
  ASSERT_EQ(6u, layered.ssrcs.size());
  const SsrcGroup* sim = layered.get_ssrc_group("SIM");
  ASSERT_TRUE(sim);
  EXPECT_EQ(std::vector<uint32_t>(layered.ssrcs.begin(), layered.ssrcs.begin() + 3), sim->ssrcs);
  std::vector<uint32_t> fids;
  layered.GetFidSsrcs(sim->ssrcs, &fids);
  EXPECT_EQ(std::vector<uint32_t>(layered.ssrcs.begin() + 3, layered.ssrcs.end()), fids);
}

TEST(StreamParamsTest, ToString) {
  // Empty id, cname and rids are left out, but the ssrcs, ssrc_groups and stream_ids keys always
  // appear.
  EXPECT_EQ("{ssrcs:[];ssrc_groups:;stream_ids:;}", StreamParams().ToString());
  StreamParams sp;
  sp.id = "video";
  sp.add_ssrc(1);
  sp.AddFidSsrc(1, 2);
  sp.cname = "c";
  sp.stream_ids = {"s"};
  // `ssrcs` lists 2 because AddFidSsrc appends the secondary to the stream's SSRCs as well as to
  // the group.
  EXPECT_EQ("{id:video;ssrcs:[1,2];ssrc_groups:{semantics:FID;ssrcs:[1,2]};cname:c;stream_ids:s;}",
            sp.ToString());
  sp.rids = {RidDescription("f", RidDirection::kSend), RidDescription("h", RidDirection::kSend)};
  EXPECT_NE(std::string::npos, sp.ToString().find("rids:[f,h];}"));
}

TEST(StreamParamsTest, SdpIdChecks) {
  struct Case {
    std::string id;
    bool token;
    bool rid;
  };
  // The boundaries are 16 characters for a RID and 64 for a token id. Punctuation such as "-_.~!"
  // is a token but not a RID, while a blank, CR/LF, a quote or a colon is neither.
  const Case kCases[] = {
      {"abc", true, true},
      {"a-b_c.d~!", true, false},
      {"", false, false},
      {std::string(16, 'x'), true, true},
      {std::string(17, 'x'), true, false},
      {std::string(64, 'x'), true, false},
      {std::string(65, 'x'), false, false},
      {"a b", false, false},
      {"a\r\na=x", false, false},
      {"a\"b", false, false},
      {"a:b", false, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.token, IsSdpTokenId(c.id)) << c.id;
    EXPECT_EQ(c.rid, IsLegalRidName(c.id)) << c.id;
  }
  StreamParams sp;
  // A default StreamParams has only empty ids, which are not written and so pass.
  EXPECT_TRUE(HasWritableIds(sp));
  sp.cname = "c\r\n";
  EXPECT_FALSE(HasWritableIds(sp));
  sp.cname = "user3@example.com";  // RFC 3550 "user@host" form
  EXPECT_TRUE(HasWritableIds(sp));
  for (const char* bad : {"a b", "a\rb"}) {
    sp.cname = bad;
    EXPECT_FALSE(HasWritableIds(sp)) << bad;
  }
  // The explicit length of 3 keeps the embedded NUL in the string, so this case tests the NUL rule
  // rather than a one-byte "a".
  EXPECT_FALSE(IsSdpCname(std::string("a\0b", 3)));
  EXPECT_FALSE(IsSdpCname(std::string(256, 'c')));
  EXPECT_TRUE(IsSdpCname(std::string(255, 'c')));
  sp.cname = "c";
  // One bad entry among several stream ids is enough to fail.
  sp.stream_ids = {"ok", "bad id"};
  EXPECT_FALSE(HasWritableIds(sp));
  sp.stream_ids = {"ok"};
  // The hyphen is legal in a token id but not in a RID, so the check has to apply the RID rule to
  // `rids`.
  sp.rids = {RidDescription("bad-rid", RidDirection::kSend)};
  EXPECT_FALSE(HasWritableIds(sp));
}

}  // namespace
}  // namespace rtcmedia
