// The method names of the signalling protocol. "VEXO:Signal:" names are the
// requests the client sends (the room client also registers handlers under
// four of them); "VEXO:Client:" names are the messages the room service sends.
// Names are exact, case-sensitive byte strings.
//
//   manager.Request(kSignalJoinRoom, BuildJoinRoomBody(...), on_joined, on_error);
//   manager.RegisterResponse(kClientUserJoinRoom, [](const std::string& data) { ... });
#ifndef VEXO_CLIENT_SIGNAL_SIGNAL_METHOD_NAMES_H_
#define VEXO_CLIENT_SIGNAL_SIGNAL_METHOD_NAMES_H_

namespace vexo {
namespace client {
namespace signal {

// Requests the client sends.
constexpr char kSignalGetRtpCapabilities[] = "VEXO:Signal:GetRtpCapabilities";
// Each constant's text is "VEXO:Signal:" or "VEXO:Client:" followed by the constant's name without
// its kSignal or kClient prefix; keep that pairing when adding a name so the string can be read
// off the constant.
constexpr char kSignalJoinRoom[] = "VEXO:Signal:JoinRoom";
constexpr char kSignalLeaveRoom[] = "VEXO:Signal:LeaveRoom";
// sizeof counts the terminating NUL: sizeof(kSignalJoinRoom) is 21 for its 20 visible bytes, so
// take a length from strlen or std::string rather than from sizeof.
constexpr char kSignalCreateVrtcTransport[] = "VEXO:Signal:CreateVrtcTransport";
constexpr char kSignalConnectVrtcTransport[] = "VEXO:Signal:ConnectVrtcTransport";
constexpr char kSignalProduce[] = "VEXO:Signal:Produce";
constexpr char kSignalDataProduce[] = "VEXO:Signal:DataProduce";
constexpr char kSignalCloseProduce[] = "VEXO:Signal:CloseProduce";
constexpr char kSignalPauseConsumer[] = "VEXO:Signal:PauseConsumer";
constexpr char kSignalResumeConsumer[] = "VEXO:Signal:ResumeConsumer";
constexpr char kSignalCloseConsumer[] = "VEXO:Signal:CloseConsumer";
// This string is a byte prefix of kSignalSubscribeStreamsByInfo and kSignalSubscribeStreamsBySdp,
// so lookups must compare whole strings; a prefix test for this name would also accept those two.
constexpr char kSignalSubscribeStreams[] = "VEXO:Signal:SubscribeStreams";
constexpr char kSignalSubscribeStreamsByInfo[] = "VEXO:Signal:SubscribeStreamsByInfo";
constexpr char kSignalSubscribeStreamsBySdp[] = "VEXO:Signal:SubscribeStreamsBySdp";
constexpr char kSignalSubscribeDataStreamsByInfo[] = "VEXO:Signal:SubscribeDataStreamsByInfo";
constexpr char kSignalUnsubscribeStreams[] = "VEXO:Signal:UnsubscribeStreams";
// A constexpr array at namespace scope is const and so has internal linkage: each source file that
// includes this header gets its own copy, and two copies may sit at different addresses, so
// compare names by content, never by pointer.
constexpr char kSignalGetChannelConsumers[] = "VEXO:Signal:GetChannelConsumers";
constexpr char kSignalChangeConsumerPreferredLayers[] = "VEXO:Signal:ChangeConsumerPreferredLayers";
constexpr char kSignalCustomSignalToRoom[] = "VEXO:Signal:CustomSignalToRoom";
constexpr char kSignalCustomSignalToPeer[] = "VEXO:Signal:CustomSignalToPeer";
constexpr char kSignalStartLiveConnectMcu[] = "VEXO:Signal:StartLiveConnectMcu";
constexpr char kSignalStopLiveConnectMcu[] = "VEXO:Signal:StopLiveConnectMcu";
constexpr char kSignalStartUserStreamForwarding[] = "VEXO:Signal:StartUserStreamForwarding";
constexpr char kSignalStopUserStreamForwarding[] = "VEXO:Signal:StopUserStreamForwarding";
constexpr char kSignalExitRoomsUserStreamForwarding[] = "VEXO:Signal:ExitRoomsUserStreamForwarding";
// Registered by the room client but never sent.
constexpr char kSignalStartMixStream[] = "VEXO:Signal:StartMixStream";
// Kept beside the sent requests so that a handler registered under this name uses the same bytes
// as any other use of it.
constexpr char kSignalUpdateMixStream[] = "VEXO:Signal:UpdateMixStream";

// Messages the room service sends (and "VEXO:Client:Connect", which the
// signalling connection raises itself).
constexpr char kClientConnect[] = "VEXO:Client:Connect";
// These messages use the "VEXO:Client:" prefix, so none of them can equal a "VEXO:Signal:" request
// name even where the part after the prefix matches.
constexpr char kClientUserJoinRoom[] = "VEXO:Client:UserJoinRoom";
constexpr char kClientUserLeaveRoom[] = "VEXO:Client:UserLeaveRoom";
constexpr char kClientStreamPublished[] = "VEXO:Client:StreamPublished";
constexpr char kClientDataStreamPublished[] = "VEXO:Client:DataStreamPublished";
constexpr char kClientStreamUnpublish[] = "VEXO:Client:StreamUnpublish";
constexpr char kClientConsumers[] = "VEXO:Client:Consumers";
constexpr char kClientConsumerSdp[] = "VEXO:Client:ConsumerSdp";
constexpr char kClientConsumerClosed[] = "VEXO:Client:ConsumerClosed";
constexpr char kClientDataStreamUnpublish[] = "VEXO:Client:DataStreamUnpublish";
constexpr char kClientDataConsumers[] = "VEXO:Client:DataConsumers";
constexpr char kClientDataConsumerClosed[] = "VEXO:Client:DataConsumerClosed";
// kClientPauseConsumer and kSignalPauseConsumer share the suffix PauseConsumer but differ in
// prefix, so a handler keyed on one never receives the other; the same holds for ResumeConsumer
// and both CustomSignal pairs.
constexpr char kClientPauseConsumer[] = "VEXO:Client:PauseConsumer";
constexpr char kClientResumeConsumer[] = "VEXO:Client:ResumeConsumer";
constexpr char kClientUpdateNickName[] = "VEXO:Client:UpdateNickName";
constexpr char kClientAudioVolumes[] = "VEXO:Client:AudioVolumes";
constexpr char kClientReceiveUserMessage[] = "VEXO:Client:ReceiveUserMessage";
constexpr char kClientRevokeMessage[] = "VEXO:Client:RevokeMessage";
constexpr char kClientAudioMuteToRoom[] = "VEXO:Client:AudioMuteToRoom";
constexpr char kClientAudioMuteToPeer[] = "VEXO:Client:AudioMuteToPeer";
constexpr char kClientVideoCloseToRoom[] = "VEXO:Client:VideoCloseToRoom";
constexpr char kClientVideoCloseToPeer[] = "VEXO:Client:VideoCloseToPeer";
constexpr char kClientForbiddenChatToRoom[] = "VEXO:Client:ForbiddenChatToRoom";
constexpr char kClientUnforbiddenChatToRoom[] = "VEXO:Client:UnforbiddenChatToRoom";
constexpr char kClientCustomSignalToRoom[] = "VEXO:Client:CustomSignalToRoom";
constexpr char kClientCustomSignalToPeer[] = "VEXO:Client:CustomSignalToPeer";
constexpr char kClientVideoConsumeDowngrade[] = "VEXO:Client:VideoConsumeDowngrade";
// This string is a byte prefix of kClientCloseProducerBySsrc, so, as with the subscribe requests,
// only an exact match keeps the two apart.
constexpr char kClientCloseProducer[] = "VEXO:Client:CloseProducer";
constexpr char kClientCloseProducerBySsrc[] = "VEXO:Client:CloseProducerBySsrc";
constexpr char kClientUpdateSdkCapabilities[] = "VEXO:Client:UpdateSdkCapabilities";
constexpr char kClientRemoved[] = "VEXO:Client:Removed";
constexpr char kClientReconnection[] = "VEXO:Client:Reconnection";
constexpr char kClientUpdateCustomStreamType[] = "VEXO:Client:UpdateCustomStreamType";
// The mixed case in ReSubStream is part of the name; a lookup that changes case would not match
// it.
constexpr char kClientReSubStream[] = "VEXO:Client:ReSubStream";
constexpr char kClientLeaveRoomByServer[] = "VEXO:Client:LeaveRoomByServer";

}  // namespace signal
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_SIGNAL_SIGNAL_METHOD_NAMES_H_
