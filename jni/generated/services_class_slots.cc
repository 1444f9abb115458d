/*
 * Defines the exported pairs for the log sink, crypto options, histogram, ICE candidate, logging,
 * media constraints, network monitoring, peer connection, certificate, transceiver direction,
 * certificate verifier and TURN classes. Each class reference starts null until first resolved.
 * Nested types take the _00024 form in their symbol and keep "$" in their path, as with
 * CryptoOptions$SFrame and PeerConnection's state enums.
 */
#include "jni/generated/services_class_slots.h"

// JNI treats a nested class as a separate class, so each one needs its own pair. That is why
// RTCConfiguration, IceServer, IntervalRange and each state enum appear apart from PeerConnection.
// Entries are grouped by outer class for reading only; their order has no effect on linking or on
// lookup.
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_CallSessionFileRotatingLogSink,
                         "com/norvane/vexo/core/CallSessionFileRotatingLogSink")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_CryptoOptions, "com/norvane/vexo/core/CryptoOptions")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_CryptoOptions_00024SFrame,
                         "com/norvane/vexo/core/CryptoOptions$SFrame")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_CryptoOptions_00024Srtp,
                         "com/norvane/vexo/core/CryptoOptions$Srtp")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_Histogram, "com/norvane/vexo/core/Histogram")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_IceCandidate, "com/norvane/vexo/core/IceCandidate")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_JNILogging, "com/norvane/vexo/core/JNILogging")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_JniCommon, "com/norvane/vexo/core/JniCommon")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_MediaConstraints,
                         "com/norvane/vexo/core/MediaConstraints")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_MediaConstraints_00024KeyValuePair,
                         "com/norvane/vexo/core/MediaConstraints$KeyValuePair")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_NetworkMonitor,
                         "com/norvane/vexo/core/NetworkMonitor")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_NetworkMonitorAutoDetect,
                         "com/norvane/vexo/core/NetworkMonitorAutoDetect")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_NetworkMonitorAutoDetect_00024IPAddress,
                         "com/norvane/vexo/core/NetworkMonitorAutoDetect$IPAddress")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_NetworkMonitorAutoDetect_00024NetworkInformation,
                         "com/norvane/vexo/core/NetworkMonitorAutoDetect$NetworkInformation")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_PeerConnection,
                         "com/norvane/vexo/core/PeerConnection")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_PeerConnection_00024AdapterType,
                         "com/norvane/vexo/core/PeerConnection$AdapterType")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_PeerConnection_00024IceConnectionState,
                         "com/norvane/vexo/core/PeerConnection$IceConnectionState")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_PeerConnection_00024IceGatheringState,
                         "com/norvane/vexo/core/PeerConnection$IceGatheringState")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_PeerConnection_00024IceServer,
                         "com/norvane/vexo/core/PeerConnection$IceServer")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_PeerConnection_00024IntervalRange,
                         "com/norvane/vexo/core/PeerConnection$IntervalRange")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_PeerConnection_00024PeerConnectionState,
                         "com/norvane/vexo/core/PeerConnection$PeerConnectionState")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_PeerConnection_00024RTCConfiguration,
                         "com/norvane/vexo/core/PeerConnection$RTCConfiguration")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_PeerConnection_00024SignalingState,
                         "com/norvane/vexo/core/PeerConnection$SignalingState")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_RtcCertificatePem,
                         "com/norvane/vexo/core/RtcCertificatePem")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_RtpTransceiver_00024RtpTransceiverDirection,
                         "com/norvane/vexo/core/RtpTransceiver$RtpTransceiverDirection")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_SSLCertificateVerifier,
                         "com/norvane/vexo/core/SSLCertificateVerifier")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_TurnCustomizer,
                         "com/norvane/vexo/core/TurnCustomizer")
