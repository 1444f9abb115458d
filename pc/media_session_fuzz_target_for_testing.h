// What the answer fuzz run and its libFuzzer target feed each input through:
// the text is read as a remote offer and, when it reads, answered by an
// SDES-keyed and a DTLS-keyed offer/answer factory; every answer made must
// keep one section per offered section and write out as SDP that reads again
// (the process aborts otherwise, so the fuzzer sees it).
//
//   int answered = vrtc::media_session_fuzz::AnswerRemoteOffer(text);
#ifndef PC_MEDIA_SESSION_FUZZ_TARGET_FOR_TESTING_H_
#define PC_MEDIA_SESSION_FUZZ_TARGET_FOR_TESTING_H_

#include <string>

namespace vrtc {
namespace media_session_fuzz {

// The number of answers made (0 to 2).
int AnswerRemoteOffer(const std::string& sdp);

}  // namespace media_session_fuzz
}  // namespace vrtc

#endif  // PC_MEDIA_SESSION_FUZZ_TARGET_FOR_TESTING_H_
